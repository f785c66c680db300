/*
 * Exercises the component that makes and wraps a client dataset of its own. The owner given at
 * construction goes to that dataset, not to the component, so the tests free owner, dataset and
 * component in different orders and check that the others cope. The operations that the base class
 * leaves abstract are carried out here by the client dataset, and fail with a cast error if the
 * wrapped dataset is of another class. The last test links two components as master and detail and
 * follows records through both.
 */
#include <gtest/gtest.h>
#include <nvk/datasets/nvkCDSDataSetComponent.h>
#include <nvk/datasets/nvkDataSet.h>

#include <functional>
#include <memory>

#include "platform/db/test_util.h"

namespace nvkCDSDataSetComponent {
namespace {

using nvk::db::test_support::AddField;
using nvk::rtl::String;
using nvk::rtl::test_support::ExpectRaises;
using nvkBaseDataSetComponent::EnvkDataSetException;
using nvkBaseDataSetComponent::TnvkBaseDataSetComponentClass;

TEST(CDSComponent, OnlyTheClientDataSetEntersTheOwner) {
  nvk::rtl::TComponent owner;
  auto c = std::make_unique<TnvkCDSDataSetComponent>(&owner);
  // Null although an owner was passed: whoever makes the component has to free it, as the owner
  // will free just the dataset.
  EXPECT_EQ(c->Owner(), nullptr);
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), c->GetDataSet());
  EXPECT_TRUE(nvk::rtl::Is<nvk::db::TClientDataSet>(c->GetDataSet()));
  nvk::db::TDataSet* ds = c->GetDataSet();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_EQ(ds->FieldDefs()->Count(), 0);
  c.reset();  // frees the client dataset, which leaves the owner
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(CDSComponent, WideStringPropertiesPassTextUnchanged) {
  TnvkCDSDataSetComponent c;
  // The text mixes accents, Chinese characters, an emoji that takes two UTF-16 units and a
  // no-break space, so a detour through a narrow code page or a split surrogate pair would change
  // it.
  const String index = u"Código;Preço;名前;😀;\u00a0x";
  const String master = u"Ação;Ümlaut;\U0001F600";
  c.SetIndexFieldNames(index);
  c.SetMasterFields(master);
  EXPECT_EQ(c.GetIndexFieldNames(), index);
  EXPECT_EQ(c.IndexFieldNames(), index);
  EXPECT_EQ(c.GetMasterFields(), master);
  // Reads the client dataset directly, to show that the values reached it and are not merely
  // remembered by the component.
  auto* cds = nvk::rtl::As<nvk::db::TClientDataSet>(c.GetDataSet());
  EXPECT_EQ(cds->IndexFieldNames(), index);
  EXPECT_EQ(cds->MasterFields(), master);
  EXPECT_EQ(c.GetMasterDataSource(), nullptr);
}

TEST(CDSComponent, CreateDataSetWithAttachedFieldsAndEmptyDataSet) {
  TnvkCDSDataSetComponent c;
  // The attached fields alone give the dataset its structure: FieldDefs is left untouched, and
  // CreateDataSet has to work from the two fields.
  AddField(*c.GetDataSet(), new nvk::db::TStringField, u"A");
  AddField(*c.GetDataSet(), new nvk::db::TStringField, u"B");
  c.CreateDataSet();
  EXPECT_TRUE(c.Active());
  EXPECT_EQ(c.FieldCount(), 2);
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_TRUE(c.IsEmpty());
  c.AppendRecord({u"1", u"2"});
  c.AppendRecord({u"3", u"4"});
  EXPECT_EQ(c.RecordCount(), 2);
  c.EmptyDataSet();
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_TRUE(c.IsEmpty());
}

// A derived class that replaces the wrapped dataset with one that is no
// client dataset: this class's operations refuse it, the base ones work.
class TOverPlainDataSet : public TnvkCDSDataSetComponent {
 public:
  // The order matters: cds_ is read from GetDataSet() in the initializer list, before the body
  // replaces the wrapped dataset. Afterwards the component no longer leads to the client dataset,
  // so this class has to keep the pointer and delete it.
  TOverPlainDataSet() : plain_(new nvk::db::TDataSet), cds_(GetDataSet()) { SetDataSet(plain_); }
  ~TOverPlainDataSet() override { delete cds_; }

 private:
  // Not deleted by this class: the component holds it after SetDataSet, and frees it in the base
  // destructor.
  nvk::db::TDataSet* plain_;
  nvk::db::TDataSet* cds_;  // the client dataset made by the construction
};

TEST(CDSComponent, OperationsOfItsOwnNeedAClientDataSet) {
  TOverPlainDataSet c;
  nvk::db::TDataSource src;
  const std::function<void()> ops[] = {
      [&] { c.GetMasterDataSource(); },    [&] { c.SetMasterDataSource(&src); },
      [&] { c.GetIndexFieldNames(); },     [&] { c.GetMasterFields(); },
      [&] { c.SetIndexFieldNames(u"A"); }, [&] { c.SetMasterFields(u"A"); },
      [&] { c.CreateDataSet(); },          [&] { c.EmptyDataSet(); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    ExpectRaises<nvk::rtl::EInvalidCast>(ops[i], u"Invalid class typecast");
  }
  // FieldCount and SetName need no more than a TDataSet, so they work on the same object that has
  // just refused the eight operations above.
  EXPECT_EQ(c.FieldCount(), 0);
  c.SetName(u"Plain");
  EXPECT_EQ(c.GetDataSet()->Name(), u"Plain");
}

TEST(CDSComponent, ClassReferenceChosenAtRunTimeConstructsWithAnOwner) {
  struct Case {
    // A pointer to the class reference, not a copy, because the test compares it by address with
    // what ClassRef() returns.
    const TnvkBaseDataSetComponentClass* cls;
    const char16_t* name;
  };
  const Case cases[] = {
      {&TnvkCDSDataSetComponent::ClassType(), u"TnvkCDSDataSetComponent"},
      {&nvkDataSet::TnvkDataSet::ClassType(), u"TnvkDataSet"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(k.name));
    nvk::rtl::TComponent owner;
    // Declared after owner and so destroyed first: the component frees its dataset, which leaves
    // the owner while that is still alive.
    std::unique_ptr<nvkBaseDataSetComponent::TnvkBaseDataSetComponent> c(k.cls->Create(&owner));
    EXPECT_EQ(c->ClassName(), k.name);
    EXPECT_EQ(k.cls->ClassName(), k.name);
    EXPECT_EQ(&c->ClassRef(), k.cls);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), c->GetDataSet());
    c->CreateDataSet();
    EXPECT_TRUE(c->Active());
  }
}

TEST(CDSComponent, OwnerDestroyedFirstLeavesTheComponentWithoutDataSet) {
  auto owner = std::make_unique<nvk::rtl::TComponent>();
  auto c = std::make_unique<TnvkCDSDataSetComponent>(owner.get());
  c->CreateDataSet();
  owner.reset();  // frees the client dataset
  const String msg = nvk::rtl::FromUtf8("FDataSet não está instanciado em TnvkCDSDataSetComponent");
  ExpectRaises<EnvkDataSetException>([&] { c->First(); }, msg);
  // The check for a missing dataset comes before the cast to a client dataset, so this raises the
  // same exception as First and not EInvalidCast.
  ExpectRaises<EnvkDataSetException>([&] { c->SetIndexFieldNames(u"A"); }, msg);
  c.reset();  // frees nothing twice
}

// A component owned by its own wrapped dataset goes with the dataset, and
// freeing the component instead frees the dataset once, whichever is freed.
TEST(CDSComponent, ComponentOwnedByItsOwnDataSetIsFreedOnceEitherWay) {
  for (bool free_dataset : {true, false}) {
    SCOPED_TRACE(free_dataset ? "dataset freed" : "component freed");
    auto* c = new TnvkCDSDataSetComponent(nullptr);
    nvk::db::TDataSet* ds = c->GetDataSet();
    // This closes a circle: the component frees its dataset, and the dataset now frees the
    // component it owns. Whichever destructor starts, the other must not delete that object again.
    ds->InsertComponent(c);
    ASSERT_EQ(ds->ComponentCount(), 1);
    if (free_dataset)
      delete ds;  // LeakSanitizer reports the component if it stays behind
    else
      delete c;
  }
}

// The reader's order of use: construct without owner, name, link, attach
// fields to the wrapped dataset, CreateDataSet; master and detail work
// through the components.
TEST(CDSComponent, MasterDetailThroughComponentsInTheReadersOrder) {
  TnvkCDSDataSetComponent master, detail;
  master.SetName(u"Pedido");
  nvk::db::TDataSource src;
  src.SetDataSet(master.GetDataSet());
  detail.SetName(u"Item");
  detail.SetMasterDataSource(&src);
  detail.SetIndexFieldNames(u"PEDIDO");
  detail.SetMasterFields(u"ID");
  EXPECT_EQ(detail.MasterSource(), &src);
  AddField(*detail.GetDataSet(), new nvk::db::TStringField, u"PEDIDO");
  AddField(*detail.GetDataSet(), new nvk::db::TStringField, u"DESCR");
  // The detail is created while the master has no ID field yet, so naming ID in SetMasterFields
  // must not require that the field exists.
  detail.CreateDataSet();
  AddField(*master.GetDataSet(), new nvk::db::TStringField, u"ID");
  master.CreateDataSet();
  for (const char16_t* id : {u"1", u"2"}) {
    master.Append();
    master.FieldByName(u"ID")->SetAsString(id);
    // PEDIDO is not set by hand: the new detail record takes it from the ID of the master record,
    // which is still being inserted. ID must therefore be set before this Append.
    detail.Append();
    detail.FieldByName(u"DESCR")->SetAsString(String(u"item ") + id);
    detail.Post();
    master.Post();
  }
  nvk::rtl::TList list;
  master.GetDetailDataSets(&list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0), detail.GetDataSet());  // the dataset, not the component
  master.First();
  master.Next();
  // Two detail records exist, with PEDIDO 1 and 2. The master stands on its second record, so the
  // detail shows just the one for 2.
  EXPECT_EQ(detail.RecordCount(), 1);
  EXPECT_EQ(detail.FieldByName(u"DESCR")->AsString(), u"item 2");
}

}  // namespace
}  // namespace nvkCDSDataSetComponent
