// The six serializer units side by side: what each binds, and what they
// share.
#include <gtest/gtest.h>
#include <nvk/datasets/nvkDataSet.h>
#include <nvk/datasets/nvkDataSet2.h>
#include <nvk/json/document.h>
#include <nvk/json/error.h>
#include <nvk/json/value.h>
#include <nvk/serialization/nvkSerializer.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/nvkSerializer3.h>
#include <nvk/serialization/nvkSerializer4.h>
#include <nvk/serialization/nvkSerializer5.h>
#include <nvk/serialization/nvkSerializer6.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "serialization/fixtures.h"

namespace nvk::serialization {
namespace {

using test_support::Describe;
using test_support::ListOf;
using test_support::Table;
using test_support::U8;

// One serializer unit as a pair of plain function pointers. The tests also compare these pointers
// to single out a unit that behaves differently, so the entries must point at the units' own
// functions and not at wrappers.
struct Unit {
  const char* name;
  nvk::rtl::String (*serialize)(const nvk::rtl::TObjectList*);
  nvk::rtl::TObjectList* (*deserialize)(std::u16string_view);
};
const Unit kUnits[] = {
    {"nvkSerializer", nvkSerializer::SerializeTDataSourceList,
     nvkSerializer::DeSerializeTDataSourceList},
    {"nvkSerializer2", nvkSerializer2::SerializeTDataSourceList,
     nvkSerializer2::DeSerializeTDataSourceList},
    {"nvkSerializer3", nvkSerializer3::SerializeTDataSourceList,
     nvkSerializer3::DeSerializeTDataSourceList},
    {"nvkSerializer4", nvkSerializer4::SerializeTDataSourceList,
     nvkSerializer4::DeSerializeTDataSourceList},
    {"nvkSerializer5", nvkSerializer5::SerializeTDataSourceList,
     nvkSerializer5::DeSerializeTDataSourceList},
    {"nvkSerializer6", nvkSerializer6::SerializeTDataSourceList,
     nvkSerializer6::DeSerializeTDataSourceList},
};

// The cast is unchecked: the item at i has to be a data source, as it is in the lists the readers
// return.
nvk::db::TDataSet* DataSetAt(const nvk::rtl::TObjectList* list, int i) {
  return static_cast<nvk::db::TDataSource*>(list->Items(i))->DataSet();
}

// An order with two items, one of them with a tax, and a second order
// without items; values with characters that the forms escape differently.
class Orders : public ::testing::Test {
 protected:
  // The tables are open and the list is filled before this body runs. Masters get their records
  // before the details that refer to them. Walked from Pedido, order 1 nests items 1 and 2, the
  // tax hangs under item 2 only, and order 2 has an empty Itens.
  Orders() {
    pedido.Add({u"1", u"Ana\t\"A\"\x01"}).Add({u"2", u"José/Ltda\n"});
    itens.Add({u"1", u"1", u"Café"}).Add({u"1", u"2", u"Pão"});
    impostos.Add({u"1", u"2", u"ICMS"});
  }
  Table pedido{u"Pedido", {{u"Id", 10}, {u"Cliente", 40}}};
  // Linked by the first index field alone: PedidoId follows the master's Id, while Seq only orders
  // the items within one order.
  Table itens{u"Itens",
              {{u"PedidoId", 10}, {u"Seq", 5}, {u"Produto", 30}},
              &pedido,
              u"PedidoId;Seq",
              u"Id"};
  // A third level, linked by both key fields, so a tax belongs to one item (1;2) and not to the
  // whole order.
  Table impostos{u"Impostos",
                 {{u"PedidoId", 10}, {u"Seq", 5}, {u"Nome", 10}},
                 &itens,
                 u"PedidoId;Seq",
                 u"PedidoId;Seq"};
  // Declared after the tables because its initializer takes their data sources; it is also
  // destroyed before them. The list order is the order in which the readers' results are expected:
  // master, detail, detail of the detail.
  std::unique_ptr<nvk::rtl::TObjectList> list = ListOf({&pedido, &itens, &impostos});
};

TEST_F(Orders, UnitsTwoToSixWriteTheSameText) {
  // Unit 2 gives the reference and is compared with itself in the loop too, so a second run over
  // the same datasets must write the same text although the first one has walked their records.
  const nvk::rtl::String text = nvkSerializer2::SerializeTDataSourceList(list.get());
  for (const Unit& unit : kUnits) {
    SCOPED_TRACE(unit.name);
    // Unit 1 is left out by its function pointer; its text differs, as the next test shows.
    if (unit.serialize != nvkSerializer::SerializeTDataSourceList) {
      EXPECT_EQ(unit.serialize(list.get()), text);
    }
  }
  // The detail entries carry the detail client dataset's link.
  EXPECT_NE(
      U8(nvkSerializer3::SerializeTDataSourceList(list.get()))
          .find(
              R"("IndexFieldNames":"PedidoId;Seq","MasterFields":"Id","Type":"dataset","Name":"Itens")"),
      std::string::npos);
}

TEST_F(Orders, UnitOneDiffersOnlyInMemberOrderAndControlEscapes) {
  const nvk::rtl::String lk = nvkSerializer::SerializeTDataSourceList(list.get());
  const nvk::rtl::String so = nvkSerializer2::SerializeTDataSourceList(list.get());
  // Guards the comparison below: if both units wrote the same text, rewriting one into the form of
  // the other would show nothing.
  EXPECT_NE(lk, so);
  EXPECT_NE(U8(lk).find(R"(\t\"A\"\u0001)"), std::string::npos);
  // The same values: rewritten in the SuperObject form, unit 1's text is
  // unit 2's.
  const nvk::json::Document doc = nvk::json::Document::ParseLkJSON(lk);
  // Parsing and writing again removes differences of form, such as member order and escapes, so
  // what is left to compare is the names and values themselves.
  EXPECT_EQ(nvk::json::Value::FromNode(doc.Root()).ToText(nvk::json::TextForm::SuperObject), so);
}

TEST_F(Orders, EveryReaderBuildsTheSameDataSetsFromItsOwnUnitsText) {
  DataSourceListPtr reference(nvkSerializer2::DeSerializeTDataSourceList(
      nvkSerializer2::SerializeTDataSourceList(list.get())));
  const std::string expected = Describe(reference.get());
  // Pins the reference itself, since the loop only shows that the units agree. The cut at the
  // first " (" keeps the first dataset's class, name and fields and drops its records. Cliente
  // comes before Id here although the fixture declares Id first, and both fields have display
  // width 20.
  EXPECT_EQ(expected.substr(0, expected.find(" (")),
            "TClientDataSet Pedido {Cliente/40/20/Cliente/Cliente Id/10/20/Id/Id}");
  for (const Unit& unit : kUnits) {
    SCOPED_TRACE(unit.name);
    // Each unit reads its own text, because unit 1 writes another form than the rest.
    DataSourceListPtr read(unit.deserialize(unit.serialize(list.get())));
    std::string got = Describe(read.get());
    if (unit.deserialize == nvkSerializer5::DeSerializeTDataSourceList ||
        unit.deserialize == nvkSerializer6::DeSerializeTDataSourceList) {
      // The same datasets under the other class name.
      for (size_t at; (at = got.find("TnvkDataSet ")) != std::string::npos;)
        got.replace(at, 11, "TClientDataSet");
    }
    EXPECT_EQ(got, expected);
  }
}

TEST_F(Orders, UnitsFiveAndSixBuildTheClientDataSetClassOfNvkDataSet2) {
  for (auto deserialize :
       {nvkSerializer5::DeSerializeTDataSourceList, nvkSerializer6::DeSerializeTDataSourceList}) {
    // Both readers get the text of unit 5, which is the same as that of unit 6.
    DataSourceListPtr read(deserialize(nvkSerializer5::SerializeTDataSourceList(list.get())));
    ASSERT_EQ(read->Count(), 3);
    for (int i = 0; i < read->Count(); ++i) {
      nvk::db::TDataSet* ds = DataSetAt(read.get(), i);
      // The object is a TnvkDataSet and a TClientDataSet at once, so callers that expect a client
      // dataset can go on using it. Nothing is wrapped, hence no owned components below, unlike
      // the results of units 3 and 4.
      EXPECT_TRUE(nvk::rtl::Is<nvkDataSet2::TnvkDataSet>(ds));
      EXPECT_NE(nvk::rtl::As<nvk::db::TClientDataSet>(ds), nullptr);
      EXPECT_EQ(ds->ClassName(), u"TnvkDataSet");
      EXPECT_EQ(ds->ComponentCount(), 0);
    }
  }
}

TEST_F(Orders, UnitsThreeAndFourGiveTheWrappedClientDataSetsOfComponents) {
  for (auto deserialize :
       {nvkSerializer3::DeSerializeTDataSourceList, nvkSerializer4::DeSerializeTDataSourceList}) {
    DataSourceListPtr read(deserialize(nvkSerializer3::SerializeTDataSourceList(list.get())));
    // Stops the test here on a wrong count; the names array and the later access to item 1 rely on
    // exactly three items.
    ASSERT_EQ(read->Count(), 3);
    const char* names[] = {"Pedido", "Itens", "Impostos"};
    for (int i = 0; i < read->Count(); ++i) {
      nvk::db::TDataSet* ds = DataSetAt(read.get(), i);
      EXPECT_EQ(ds->ClassName(), u"TClientDataSet");
      EXPECT_EQ(U8(ds->Name()), names[i]);
      // Ownership runs from the dataset to the component: the dataset has no owner and the caller
      // frees it, while the TnvkDataSet is its one owned component and points back through
      // GetDataSet.
      EXPECT_EQ(ds->Owner(), nullptr);
      ASSERT_EQ(ds->ComponentCount(), 1);
      auto* component = dynamic_cast<nvkDataSet::TnvkDataSet*>(ds->Components(0));
      ASSERT_NE(component, nullptr);
      EXPECT_EQ(component->GetDataSet(), ds);
      EXPECT_EQ(component->TComponent::Name(), u"");  // the component stays unnamed
    }
    auto* read_itens = static_cast<nvk::db::TClientDataSet*>(DataSetAt(read.get(), 1));
    // The link must lead to the data source in the list just read, not to the one of the fixture's
    // Pedido table.
    EXPECT_EQ(read_itens->MasterSource(), read->Items(0));
    EXPECT_EQ(U8(read_itens->IndexFieldNames()), "PedidoId;Seq");
  }
}

// Told of the destruction of every component it watches, and logs it.
class FreeLog : public nvk::rtl::TComponent {
 public:
  void Watch(nvk::rtl::TComponent* component, std::string label) {
    // Asks the component to send Notification to this log when it is destroyed. The label is
    // stored now, because the name should not be asked of an object that is already being
    // destroyed.
    FreeNotification(component);
    labels_[component] = std::move(label);
  }
  // The labels of the watched components freed so far, sorted.
  std::vector<std::string> Freed() const {
    std::vector<std::string> freed = freed_;
    std::sort(freed.begin(), freed.end());
    return freed;
  }

 protected:
  void Notification(nvk::rtl::TComponent* component, nvk::rtl::TOperation operation) override {
    if (operation != nvk::rtl::TOperation::opRemove) return;
    // Components without a label are ignored. The entry stays in the map, so a second notice for
    // the same component would add its label again and make the comparison with the expected
    // labels fail.
    if (auto it = labels_.find(component); it != labels_.end()) freed_.push_back(it->second);
  }

 private:
  std::map<const nvk::rtl::TComponent*, std::string> labels_;
  std::vector<std::string> freed_;
};

TEST_F(Orders, ReleasingTheDataSetsAsDocumentedFreesTheComponentsToo) {
  // Whatever order the caller frees the result in, every dataset and every
  // component goes, each once.
  struct Release {
    const char* name;
    void (*free)(nvk::rtl::TObjectList* read);
  };
  const Release releases[] = {
      {"datasets, then data sources",
       [](nvk::rtl::TObjectList* read) {
         // The data sources are the only way to the datasets here, so they are deleted second. The
         // list goes last, and as its items are gone by then, it must not own them.
         for (nvk::rtl::TObject* item : *read)
           delete static_cast<nvk::db::TDataSource*>(item)->DataSet();
         for (nvk::rtl::TObject* item : *read) delete item;
         delete read;
       }},
      {"data sources (masters first), then datasets",
       [](nvk::rtl::TObjectList* read) {
         // The datasets are collected first, since they can no longer be reached once the data
         // sources are deleted.
         std::vector<nvk::db::TDataSet*> data_sets;
         for (int i = 0; i < read->Count(); ++i) data_sets.push_back(DataSetAt(read, i));
         for (nvk::rtl::TObject* item : *read) delete item;
         for (nvk::db::TDataSet* ds : data_sets) delete ds;
         delete read;
       }},
      {"FreeDataSourceList", [](nvk::rtl::TObjectList* read) { FreeDataSourceList(read); }},
  };
  // In sorted order, as Freed returns its labels: a name comes before the longer label that starts
  // with it.
  const std::vector<std::string> all = {"Impostos", "Impostos's component",
                                        "Itens",    "Itens's component",
                                        "Pedido",   "Pedido's component"};
  const nvk::rtl::String text = nvkSerializer3::SerializeTDataSourceList(list.get());
  for (auto deserialize :
       {nvkSerializer3::DeSerializeTDataSourceList, nvkSerializer4::DeSerializeTDataSourceList}) {
    for (const Release& release : releases) {
      SCOPED_TRACE(release.name);
      FreeLog log;
      nvk::rtl::TObjectList* read = deserialize(text);
      for (int i = 0; i < read->Count(); ++i) {
        nvk::db::TDataSet* ds = DataSetAt(read, i);
        // All components are watched before anything is freed. The log lives until the end of the
        // iteration, so it is still there for every notice.
        log.Watch(ds, U8(ds->Name()));
        ASSERT_EQ(ds->ComponentCount(), 1);
        log.Watch(ds->Components(0), U8(ds->Name()) + "'s component");
      }
      release.free(read);
      EXPECT_EQ(log.Freed(), all);
    }
  }
}

TEST(Units, ErrorsFreeWhatWasBuiltInEveryUnit) {
  // A structural fault after a master and its detail were built and opened.
  const std::string text =
      R"([{"Name":"M","Items":[[{"Name":"Id","Value":"1","Size":5,"Type":"string"},)"
      R"({"Name":"D","Type":"dataset","IndexFieldNames":"Id","MasterFields":"Id",)"
      R"("Items":[[{"Name":"Id","Value":"1","Size":5,"Type":"string"}]]}],7]}])";
  for (const Unit& unit : kUnits) {
    SCOPED_TRACE(unit.name);
    try {
      // Frees the result should a unit accept the text, so that the missing error is reported
      // without a leak on top.
      FreeDataSourceList(unit.deserialize(nvk::rtl::FromUtf8(text)));
      ADD_FAILURE() << "no error";
    } catch (const nvk::json::EJSONError& e) {
      EXPECT_NE(U8(e.Message()).find("the record is not an array at $[0].Items[1]"),
                std::string::npos);
    }
  }
}

TEST(Units, EmptyInputGivesEmptyResultsInEveryUnit) {
  nvk::rtl::TObjectList empty(false);
  for (const Unit& unit : kUnits) {
    SCOPED_TRACE(unit.name);
    // No list and a list without items give the same empty text, and reading that text gives a
    // list with no items, not a null pointer.
    EXPECT_EQ(unit.serialize(nullptr), u"");
    EXPECT_EQ(unit.serialize(&empty), u"");
    DataSourceListPtr read(unit.deserialize(u""));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Count(), 0);
  }
}

TEST(Units, UnitOneReadsWhatUnitTwoRefusesAndTheOtherWayRound) {
  const std::string doc =
      R"([{"Name":"M","Items":[[{"Name":"Id","Value":"1","Size":5,"Type":"string"}]]}])";
  // The byte order mark characters: unit 1 skips them.
  DataSourceListPtr marked(
      nvkSerializer::DeSerializeTDataSourceList(nvk::rtl::FromUtf8("\u00EF\u00BB\u00BF" + doc)));
  EXPECT_EQ(Describe(marked.get()), "TClientDataSet M {Id/5/20/Id/Id} (1)\n");
  EXPECT_THROW(
      nvkSerializer2::DeSerializeTDataSourceList(nvk::rtl::FromUtf8("\u00EF\u00BB\u00BF" + doc)),
      nvk::json::EJSONError);
  // A lone number: an empty list in unit 1, an error in unit 2.
  EXPECT_EQ(DataSourceListPtr(nvkSerializer::DeSerializeTDataSourceList(u"5"))->Count(), 0);
  EXPECT_THROW(nvkSerializer2::DeSerializeTDataSourceList(u"5"), nvk::json::EJSONError);
  // A field entry without "Size": an error in unit 1, the default size in unit 2.
  const std::u16string no_size =
      u"[{\"Name\":\"M\",\"Items\":[[{\"Name\":\"Id\",\"Value\":\"1\",\"Type\":\"string\"}]]}]";
  EXPECT_THROW(nvkSerializer::DeSerializeTDataSourceList(no_size), nvk::json::EJSONError);
  DataSourceListPtr sized(nvkSerializer2::DeSerializeTDataSourceList(no_size));
  // The text names no size, so the 20 comes from the reader.
  EXPECT_EQ(DataSetAt(sized.get(), 0)->Fields()->Fields(0)->Size(), 20);
}

}  // namespace
}  // namespace nvk::serialization
