// The plain forms of the nvk tool through the built binary: show as CSV,
// JSON and NDJSON, tables aligned by display width, and convert from plain
// JSON back to a document.

#include <gmock/gmock.h>

#include "tool_runner.h"

namespace {

using nvk_test::ToolTest;
using ::testing::HasSubstr;

// Orders with their items: a comma, quotation marks and a line break in
// values, a NULL, a character beyond the BMP, and an order without items.
constexpr const char* kShopSql = R"sql(
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, note TEXT);
CREATE TABLE items (id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT, price REAL);
INSERT INTO orders VALUES (1, 'Zé, "Bom"', 'two' || char(10) || 'lines'),
                          (2, 'Ana', NULL), (3, 'Sem itens', 'x');
INSERT INTO items VALUES (10, 1, 'Pão 😀', 1.5), (11, 1, 'Leite', 4), (20, 2, '007', 2.25);
)sql";

class FormatsTest : public ToolTest {
 protected:
  // The shop as a document, details linked (SuperObject form).
  std::string ShopDocument() {
    const std::string db = MakeDb("shop.db", kShopSql);
    Ok({"export", "--db", db, "-o", Path("shop.json"), "--query",
        "orders=SELECT * FROM orders ORDER BY id", "--query",
        "items=SELECT * FROM items ORDER BY id", "--link", "items:orders:order_id:id"});
    return Path("shop.json");
  }

  // The README's demo document: the shop of scripts/demo.sql, three levels.
  std::string DemoDocument() {
    const std::string db = MakeDb("demo.db", nvk_test::ReadFile(NVK_DEMO_SQL));
    Ok({"export", "--db", db, "-o", Path("demo.json"), "--query",
        "orders=SELECT id, customer, city, placed_on, note FROM orders ORDER BY id", "--query",
        "items=SELECT id, order_id, product, quantity, unit_price FROM items ORDER BY id",
        "--query", "taxes=SELECT id, item_id, kind, rate FROM taxes ORDER BY id", "--link",
        "items:orders:order_id:id", "--link", "taxes:items:item_id:id"});
    return Path("demo.json");
  }
};

TEST_F(FormatsTest, ShowWritesEachFormat) {
  const std::string doc = ShopDocument();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--format", "csv"},
       "id,customer,note\r\n"
       "1,\"Zé, \"\"Bom\"\"\",\"two\nlines\"\r\n"
       "2,Ana,\r\n"
       "3,Sem itens,x\r\n"},
      // A detail alone: every record once, not once per master.
      {{"--format", "csv", "--dataset", "items"},
       "id,order_id,product,price\r\n10,1,Pão 😀,1.5\r\n11,1,Leite,4\r\n20,2,007,2.25\r\n"},
      {{"--format", "json"},
       "{\"orders\":[\n"
       "{\"id\":\"1\",\"customer\":\"Zé, \\\"Bom\\\"\",\"note\":\"two\\nlines\",\"items\":["
       "{\"id\":\"10\",\"order_id\":\"1\",\"product\":\"Pão 😀\",\"price\":\"1.5\"},"
       "{\"id\":\"11\",\"order_id\":\"1\",\"product\":\"Leite\",\"price\":\"4\"}]},\n"
       "{\"id\":\"2\",\"customer\":\"Ana\",\"note\":\"\",\"items\":["
       "{\"id\":\"20\",\"order_id\":\"2\",\"product\":\"007\",\"price\":\"2.25\"}]},\n"
       "{\"id\":\"3\",\"customer\":\"Sem itens\",\"note\":\"x\",\"items\":[]}\n"
       "]}\n"},
      // "007" is no JSON number, so product stays text.
      {{"--format", "ndjson", "--dataset", "ITEMS", "--typed"},
       "{\"id\":10,\"order_id\":1,\"product\":\"Pão 😀\",\"price\":1.5}\n"
       "{\"id\":11,\"order_id\":1,\"product\":\"Leite\",\"price\":4}\n"
       "{\"id\":20,\"order_id\":2,\"product\":\"007\",\"price\":2.25}\n"},
      {{"--format", "ndjson", "--dataset", "orders", "--typed"},
       "{\"id\":1,\"customer\":\"Zé, \\\"Bom\\\"\",\"note\":\"two\\nlines\",\"items\":["
       "{\"id\":10,\"order_id\":1,\"product\":\"Pão 😀\",\"price\":1.5},"
       "{\"id\":11,\"order_id\":1,\"product\":\"Leite\",\"price\":4}]}\n"
       "{\"id\":2,\"customer\":\"Ana\",\"note\":\"\",\"items\":["
       "{\"id\":20,\"order_id\":2,\"product\":\"007\",\"price\":2.25}]}\n"
       "{\"id\":3,\"customer\":\"Sem itens\",\"note\":\"x\",\"items\":[]}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"show"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(doc);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Ok(args), c.out);
  }
}

TEST_F(FormatsTest, JsonEscapesEveryControlCharacterAndTypesOnlyWholeColumns) {
  const std::string db = MakeDb("c.db", R"sql(
    CREATE TABLE t (a TEXT, b TEXT, c TEXT);
    INSERT INTO t VALUES (char(1) || char(9) || char(127) || char(133) || '\', '1e3', '-0.5'),
                         ('/', '', '+1');
  )sql");
  Ok({"export", "--db", db, "-o", Path("c.json"), "--query", "t=SELECT * FROM t"});
  // b: every value with text is a number, the empty one is null; c: "+1" is
  // no JSON number, so the whole column stays text.
  EXPECT_EQ(Ok({"show", "--format", "ndjson", "--typed", Path("c.json")}),
            "{\"a\":\"\\u0001\\t\\u007f\\u0085\\\\\",\"b\":1e3,\"c\":\"-0.5\"}\n"
            "{\"a\":\"/\",\"b\":null,\"c\":\"+1\"}\n");
}

TEST_F(FormatsTest, JsonOutputOfTheDemoIsReadByJqAndPythonAndConvertsBack) {
  const std::string doc = DemoDocument();
  for (const char* typed : {"", "--typed"}) {
    std::vector<std::string> args = {"show", "--format", "json", doc};
    if (*typed) args.push_back(typed);
    nvk_test::WriteFile(Path("plain.json"), Ok(args));
    if (nvk_test::OnPath("jq")) {
      const nvk_test::ToolResult jq =
          RunProgram("jq", {"-r", ".orders[0].items[1].product, .orders[0].items[0].taxes[2].kind",
                            Path("plain.json")});
      EXPECT_EQ(jq.code, 0) << jq.err;
      EXPECT_EQ(jq.out, "Fermento biológico\nCOFINS\n");
    }
    if (nvk_test::OnPath("python3")) {
      const nvk_test::ToolResult py =
          RunProgram("python3", {"-m", "json.tool", Path("plain.json")});
      EXPECT_EQ(py.code, 0) << py.err;
    }
    Ok({"convert", "--from-format", "json", "--link", "items:orders:order_id:id", "--link",
        "taxes:items:item_id:id", "-o", Path("back.json"), Path("plain.json")});
    EXPECT_EQ(Ok({"show", Path("back.json")}), Ok({"show", doc}));
  }
}

TEST_F(FormatsTest, ShowFormatUsageErrors) {
  const std::string db = MakeDb("two.db", "CREATE TABLE a(x); INSERT INTO a VALUES (1);");
  Ok({"export", "--db", db, "-o", Path("two.json"), "--query", "a=SELECT x FROM a", "--query",
      "b=SELECT x FROM a"});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--format", "csv"},
       "--format csv shows one dataset; name it with --dataset (the document has a, b)"},
      {{"--format", "ndjson"}, "name it with --dataset"},
      {{"--dataset", "c"}, "--dataset c: the document has no dataset of that name (it has a, b)"},
      {{"--format", "xml"}, "--format"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"show"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Path("two.json"));
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const nvk_test::ToolResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(FormatsTest, TableAlignsByDisplayWidthAndCutsAtMaxWidth) {
  // "José" with a combining acute accent (5 code points, 4 columns), and two
  // wide characters (2 code points, 4 columns).
  const std::string db = MakeDb("w.db", R"sql(
    CREATE TABLE w (name TEXT, n TEXT);
    INSERT INTO w VALUES ('Jose' || char(769), '1'), ('日本', '2'), ('abcdefgh', '3');
  )sql");
  Ok({"export", "--db", db, "-o", Path("w.json"), "--query", "w=SELECT * FROM w"});
  struct Case {
    std::string max_width, out;
  };
  const Case cases[] = {
      {"0",
       "w (3 records)\n name     | n\n----------+---\n Jose\xCC\x81     | 1\n 日本     | 2\n"
       " abcdefgh | 3\n\n"},
      {"5",
       "w (3 records)\n name  | n\n-------+---\n Jose\xCC\x81  | 1\n 日本  | 2\n abcd… | 3\n\n"},
      // A wide character that would cross the cut goes whole.
      {"2", "w (3 records)\n n… | n\n----+---\n J… | 1\n …  | 2\n a… | 3\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--max-width " + c.max_width);
    EXPECT_EQ(Ok({"show", "--max-width", c.max_width, Path("w.json")}), c.out);
  }
}

TEST_F(FormatsTest, FilterShowsOnlyPassingRecordsWithTheirDetails) {
  const std::string doc = ShopDocument();
  struct Case {
    std::vector<std::string> filters;
    std::string out;  // ndjson of orders
  };
  const Case cases[] = {
      {{"orders=customer LIKE 'A%'"},
       "{\"id\":\"2\",\"customer\":\"Ana\",\"note\":\"\",\"items\":["
       "{\"id\":\"20\",\"order_id\":\"2\",\"product\":\"007\",\"price\":\"2.25\"}]}\n"},
      // A detail's filter leaves its master records all there.
      {{"ITEMS=price >= 4 OR product = '007'"},
       "{\"id\":\"1\",\"customer\":\"Zé, \\\"Bom\\\"\",\"note\":\"two\\nlines\",\"items\":["
       "{\"id\":\"11\",\"order_id\":\"1\",\"product\":\"Leite\",\"price\":\"4\"}]}\n"
       "{\"id\":\"2\",\"customer\":\"Ana\",\"note\":\"\",\"items\":["
       "{\"id\":\"20\",\"order_id\":\"2\",\"product\":\"007\",\"price\":\"2.25\"}]}\n"
       "{\"id\":\"3\",\"customer\":\"Sem itens\",\"note\":\"x\",\"items\":[]}\n"},
      {{"orders=id <> 2", "items=product = 'Leite'"},
       "{\"id\":\"1\",\"customer\":\"Zé, \\\"Bom\\\"\",\"note\":\"two\\nlines\",\"items\":["
       "{\"id\":\"11\",\"order_id\":\"1\",\"product\":\"Leite\",\"price\":\"4\"}]}\n"
       "{\"id\":\"3\",\"customer\":\"Sem itens\",\"note\":\"x\",\"items\":[]}\n"},
      {{"orders=customer = 'nobody'"}, ""},
      // --fold: accents and letter case do not count.
      {{"orders=customer = 'ZE, \"BOM\"'", "--fold"},
       "{\"id\":\"1\",\"customer\":\"Zé, \\\"Bom\\\"\",\"note\":\"two\\nlines\",\"items\":["
       "{\"id\":\"10\",\"order_id\":\"1\",\"product\":\"Pão 😀\",\"price\":\"1.5\"},"
       "{\"id\":\"11\",\"order_id\":\"1\",\"product\":\"Leite\",\"price\":\"4\"}]}\n"},
      {{"orders=customer = 'ZE, \"BOM\"'"}, ""},
      {{"items=product LIKE 'pao%'", "orders=id = 1", "--fold"},
       "{\"id\":\"1\",\"customer\":\"Zé, \\\"Bom\\\"\",\"note\":\"two\\nlines\",\"items\":["
       "{\"id\":\"10\",\"order_id\":\"1\",\"product\":\"Pão 😀\",\"price\":\"1.5\"}]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.filters));
    std::vector<std::string> args = {"show", "--format", "ndjson", doc};
    for (const std::string& f : c.filters) {
      if (f != "--fold") args.push_back("--filter");
      args.push_back(f);
    }
    EXPECT_EQ(Ok(args), c.out);
  }
  struct Bad {
    std::string filter, message;
  };
  const Bad bad[] = {
      {"orders", "--filter \"orders\": give DATASET=EXPRESSION"},
      {"taxes=id = 1", "the document has no dataset named taxes (it has orders, items)"},
      {"orders=(", "--filter \"orders=(\": Filter expression error at position"},
      {"orders=nope = 1", "Field 'nope' not found"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.filter);
    const nvk_test::ToolResult r = Run({"show", "--filter", b.filter, doc});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(b.message));
  }
}

// --- convert --from-format json -------------------------------------------

TEST_F(FormatsTest, PlainJsonConvertsBackToTheSameDatasetsAndRecords) {
  const std::string doc = ShopDocument();
  const std::string tables = Ok({"show", doc});
  struct Case {
    std::vector<std::string> show, convert;
  };
  const Case cases[] = {
      {{}, {"--link", "items:orders:order_id:id"}},
      {{"--typed"}, {"--link", "items:orders:order_id:id"}},
      // No --link: order_id is the first field of items whose values are
      // those of an orders field in every nested record.
      {{}, {}},
      {{}, {"--to", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.show) + ::testing::PrintToString(c.convert));
    std::vector<std::string> show = {"show", "--format", "json", doc};
    show.insert(show.end(), c.show.begin(), c.show.end());
    nvk_test::WriteFile(Path("plain.json"), Ok(show));
    std::vector<std::string> convert = {"convert", "--from-format",   "json",
                                        "-o",      Path("back.json"), Path("plain.json")};
    convert.insert(convert.end(), c.convert.begin(), c.convert.end());
    Ok(convert);
    const bool lk = c.convert.size() == 2 && c.convert[0] == "--to";
    EXPECT_EQ(Ok({"show", "--from", lk ? "1" : "2", Path("back.json")}), tables);
  }
}

TEST_F(FormatsTest, PlainJsonThatCannotBeADocumentIsRefusedSayingWhere) {
  struct Case {
    std::string input;
    std::vector<std::string> links;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"not json", {}, 1, "in.json: not plain JSON"},
      {"[]", {}, 1, "in.json: $: the top is not an object of dataset names"},
      {R"({"a":{"x":"1"}})", {}, 1, "in.json: a: a dataset is an array of records"},
      {R"({"a":[{"x":{"y":1}}]})", {}, 1, "in.json: a[0].x: a value is a string, number"},
      {R"({"a":[]})", {}, 1, "dataset a has no field in any record"},
      {R"({"a b":[{"x":"1"}]})", {}, 1, "the dataset name a b is not an identifier"},
      {R"({"a":[{"x":"1","b":[{"y":"2"}]}]})", {}, 2, "give --link b:a:INDEXFIELDS:MASTERFIELDS"},
      {R"({"a":[{"x":"1","b":[{"x":"2"}]}]})",
       {"--link", "b:a:x:x"},
       1,
       "some records of b are nested in a master record whose fields do not match theirs"},
      {R"({"a":[{"x":"1","b":[{"x":"1"}]}]})",
       {"--link", "c:a:x:x"},
       2,
       "--link: the input has no dataset named c"},
      {R"({"a":[{"x":"1","b":[{"x":"1"}]}]})",
       {"--link", "b:a:x"},
       2,
       "give DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    nvk_test::WriteFile(Path("in.json"), c.input);
    std::vector<std::string> args = {"convert", "--from-format", "json", "in.json"};
    args.insert(args.end(), c.links.begin(), c.links.end());
    args[3] = Path("in.json");
    const nvk_test::ToolResult r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(FormatsTest, PlainJsonValuesBecomeTextAndFieldsTakeTheLongestValue) {
  // Numbers keep their text, null is empty, fields missing from a record are
  // empty, and fields first met in a later record are added.
  nvk_test::WriteFile(Path("in.json"),
                      R"({"t":[{"n":1.50,"b":true,"z":null},{"n":-2,"extra":"long value"}]})");
  Ok({"convert", "--from-format", "json", "-o", Path("doc.json"), Path("in.json")});
  EXPECT_EQ(Ok({"show", "--format", "csv", Path("doc.json")}),
            "n,b,z,extra\r\n1.50,true,,\r\n-2,,,long value\r\n");
  const std::string doc = nvk_test::ReadFile(Path("doc.json"));
  EXPECT_THAT(doc, HasSubstr(R"("Size":10,"Name":"extra")"));
  EXPECT_THAT(doc, HasSubstr(R"("Size":4,"Name":"n")"));
}

}  // namespace
