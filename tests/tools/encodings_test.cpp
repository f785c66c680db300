// Legacy encodings and the names of the text forms, through the built nvk
// binary: documents read with --encoding (or a UTF-16 byte order mark),
// written with --output-encoding, and --form / --from-form beside the unit
// numbers.

#include <gmock/gmock.h>

#include "tool_runner.h"

namespace {

using nvk_test::ToolTest;
using ::testing::HasSubstr;

// A one-field document (so no field order to mind) with the value given in
// whatever bytes the encoding at hand spells it.
std::string Doc(const std::string& city) {
  return R"([{"Items":[[{"Value":")" + city +
         R"(","Type":"string","Size":9,"Name":"city"}],[{"Value":"Rio","Type":"string","Size":9,"Name":"city"}]],"Name":"t"}])";
}

// UTF-16 of ASCII-and-Latin-1 text, code unit by code unit.
std::string Utf16(const std::string& latin1, bool little) {
  std::string out;
  for (char c : latin1) {
    out.push_back(little ? c : '\0');
    out.push_back(little ? '\0' : c);
  }
  return out;
}

class EncodingsTest : public ToolTest {};

TEST_F(EncodingsTest, EveryReadingCommandTakesTheDocumentInItsEncoding) {
  const std::string utf8 = Doc("S\xC3\xA3o Paulo");
  const std::string latin1 = Doc("S\xE3o Paulo");  // the same in Windows-1252 and ISO-8859-1
  struct Case {
    std::string bytes;
    std::vector<std::string> encoding;
  };
  const Case cases[] = {
      {latin1, {"--encoding", "windows-1252"}},
      {latin1, {"--encoding", "iso-8859-1"}},
      {Utf16(latin1, true), {"--encoding", "utf-16le"}},
      {Utf16(latin1, false), {"--encoding", "UTF-16BE"}},
      // A byte order mark names UTF-16 without the option, and is dropped.
      {"\xFF\xFE" + Utf16(latin1, true), {}},
      {"\xFE\xFF" + Utf16(latin1, false), {}},
      {"\xEF\xBB\xBF" + utf8, {"--encoding", "utf-8"}},
  };
  nvk_test::WriteFile(Path("utf8.json"), utf8);
  for (const char* command : {"convert", "show", "validate"}) {
    const std::string expected = Ok({command, Path("utf8.json")});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + ::testing::PrintToString(c.encoding));
      nvk_test::WriteFile(Path("in.json"), c.bytes);
      std::vector<std::string> args = {command, Path("in.json")};
      args.insert(args.end(), c.encoding.begin(), c.encoding.end());
      const std::string out = Ok(args);
      // validate names the file; what follows the name is the same.
      auto tail = [](const std::string& s) { return s.substr(s.find(".json: ") + 1); };
      EXPECT_EQ(std::string(command) == "validate" ? tail(out) : out,
                std::string(command) == "validate" ? tail(expected) : expected);
    }
  }
  // import too: the same rows as from the UTF-8 document.
  nvk_test::WriteFile(Path("in.json"), latin1);
  EXPECT_THAT(Ok({"import", "--db", Path("a.db"), "--encoding", "windows-1252", Path("in.json")}),
              HasSubstr("2 rows"));
  EXPECT_EQ(Ok({"export", "--db", Path("a.db"), "--table", "t"}),
            Ok({"convert", "--form", "superobject", Path("utf8.json")}));
}

TEST_F(EncodingsTest, WritingCommandsWriteTheDocumentInTheOutputEncoding) {
  nvk_test::WriteFile(Path("utf8.json"), Doc("S\xC3\xA3o Paulo"));
  struct Case {
    std::string encoding, bytes;
  };
  const std::string latin1 = Doc("S\xE3o Paulo");
  const Case cases[] = {
      {"windows-1252", latin1},           {"iso-8859-1", latin1},
      {"utf-16le", Utf16(latin1, true)},  // no byte order mark
      {"utf-16be", Utf16(latin1, false)}, {"utf-8", Doc("S\xC3\xA3o Paulo")},
  };
  const std::string db = MakeDb("t.db", R"(CREATE TABLE t (city TEXT);
      INSERT INTO t VALUES ('São Paulo'), ('Rio');)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    EXPECT_EQ(Ok({"convert", "--output-encoding", c.encoding, Path("utf8.json")}), c.bytes);
    Ok({"export", "--db", db, "--query", "t=SELECT city FROM t", "--output-encoding", c.encoding,
        "-o", Path("out.json")});
    EXPECT_EQ(nvk_test::ReadFile(Path("out.json")), c.bytes);
  }
}

TEST_F(EncodingsTest, WhatAnEncodingCannotHoldIsAnErrorNamingIt) {
  struct Case {
    std::vector<std::string> args;
    std::string input, message;
  };
  const Case cases[] = {
      // "€" is in Windows-1252 (0x80) but not in ISO-8859-1.
      {{"--output-encoding", "iso-8859-1"},
       Doc("\xE2\x82\xAC"),
       "U+20AC '\xE2\x82\xAC' at character 22 cannot be written in iso-8859-1"},
      {{"--output-encoding", "windows-1252"},
       Doc("a\xE4\xB8\xAD"),
       "U+4E2D '\xE4\xB8\xAD' at character 23 cannot be written in windows-1252"},
      // A character beyond the BMP counts as one.
      {{"--output-encoding", "windows-1252"},
       Doc("\xF0\x9F\x98\x80\xE4\xB8\xAD"),
       "U+1F600 '\xF0\x9F\x98\x80' at character 22 cannot be written in windows-1252"},
      {{},
       Doc("S\xE3o"),
       "invalid UTF-8 at byte 23 (the input must be UTF-8, or name its encoding with --encoding)"},
      {{"--encoding", "utf-16le"}, "[ x", "UTF-16 ends in half a code unit at byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    nvk_test::WriteFile(Path("in.json"), c.input);
    std::vector<std::string> args = {"convert", Path("in.json"), "-o", Path("out.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const nvk_test::ToolResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(Path("out.json")));
  }
  const nvk_test::ToolResult r = Run({"convert", "--encoding", "ebcdic", Path("in.json")});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("--encoding"));
}

TEST_F(EncodingsTest, LoneSurrogatesTravelThroughUtf16) {
  // U+D800 alone, in the generalized UTF-8 form.
  const std::string doc = Doc("x\xED\xA0\x80y");
  nvk_test::WriteFile(Path("in.json"), doc);
  nvk_test::WriteFile(Path("u16.json"),
                      Ok({"convert", "--output-encoding", "utf-16be", Path("in.json")}));
  EXPECT_THAT(nvk_test::ReadFile(Path("u16.json")), HasSubstr(std::string("\0x\xD8\x00\0y", 6)));
  EXPECT_EQ(Ok({"convert", "--encoding", "utf-16be", Path("u16.json")}), doc);
}

TEST_F(EncodingsTest, FormNamesStandForUnits) {
  const std::string doc = Doc("Rio");
  nvk_test::WriteFile(Path("in.json"), doc);
  struct Case {
    std::vector<std::string> named, numbered;
  };
  const Case cases[] = {
      {{"--form", "ulkjson"}, {"--to", "1"}},
      {{"--form", "SuperObject"}, {"--to", "2"}},
      {{"--from-form", "superobject", "--form", "ulkjson"}, {"--from", "2", "--to", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.named));
    std::vector<std::string> named = {"convert", Path("in.json")}, numbered = named;
    named.insert(named.end(), c.named.begin(), c.named.end());
    numbered.insert(numbered.end(), c.numbered.begin(), c.numbered.end());
    EXPECT_EQ(Ok(named), Ok(numbered));
  }
  nvk_test::WriteFile(Path("lk.json"), Ok({"convert", "--to", "1", Path("in.json")}));
  EXPECT_EQ(Ok({"show", "--from-form", "ulkjson", Path("lk.json")}), Ok({"show", Path("in.json")}));
  for (const std::vector<std::string>& both :
       {std::vector<std::string>{"--from", "1", "--from-form", "ulkjson"},
        std::vector<std::string>{"--to", "1", "--form", "ulkjson"},
        std::vector<std::string>{"--form", "xml"}}) {
    std::vector<std::string> args = {"convert", Path("in.json")};
    args.insert(args.end(), both.begin(), both.end());
    EXPECT_EQ(Run(args).code, 2) << ::testing::PrintToString(both);
  }
}

}  // namespace
