/*
 * Checks the behaviour that dataset components inherit from their base class, using a bare
 * subclass. Calls on the component are forwarded to the dataset it holds. With none held they
 * raise an exception that names the run-time class, and the operations left abstract raise
 * EAbstractError. Ownership is the other theme: the component frees the dataset it still holds,
 * and lets go of one that was freed elsewhere first. The tests therefore hand over datasets made
 * with new and do not delete them directly.
 */
#include <gtest/gtest.h>
#include <nvk/datasets/nvkBaseDataSetComponent.h>
#include <nvk/db/client_dataset.h>

#include <functional>
#include <memory>

#include "platform/db/test_util.h"

namespace nvkBaseDataSetComponent {
namespace {

using nvk::db::test_support::AddField;
using nvk::rtl::String;
using nvk::rtl::test_support::ExpectRaises;

// A concrete class that implements none of the abstract operations; it holds
// the dataset it is given, or none.
class TBare : public TnvkBaseDataSetComponent {
 public:
  explicit TBare(nvk::db::TDataSet* ds = nullptr) {
    if (ds != nullptr) SetDataSet(ds);
  }
};

TEST(BaseComponentWithoutDataSet, EveryOperationRaisesWithTheClassName) {
  // The message ends in the class of the object, TBare, not in that of the base class whose code
  // raises it.
  const String msg = nvk::rtl::FromUtf8("FDataSet não está instanciado em TBare");
  // The size counts UTF-16 units. The letters ã and á take one unit each but two bytes in UTF-8,
  // so 35 bytes become 33 units; another number would mean that the accents were decoded wrongly.
  EXPECT_EQ(nvk::rtl::FromUtf8("FDataSet não está instanciado em ").size(), 33u);
  TBare c;
  nvk::rtl::TList list;
  // The calls are stored here and run one by one in the loop below, on the same component. None of
  // them gives it a dataset, so a later call meets the same state as the first.
  const std::function<void()> ops[] = {
      [&] { c.Post(); },
      [&] { (void)c.Eof(); },
      [&] { (void)c.Name(); },
      [&] { c.SetName(u"X"); },
      [&] { c.GetDataSet(); },
      [&] { c.FieldCount(); },
      [&] { c.RecordCount(); },
      [&] { c.Active(); },
      [&] { c.SetActive(true); },
      [&] { c.Open(); },
      [&] { c.Close(); },
      [&] { c.Append(); },
      [&] { c.First(); },
      [&] { c.Next(); },
      [&] { c.Prior(); },
      [&] { c.Last(); },
      [&] { c.Edit(); },
      [&] { c.Insert(); },
      [&] { c.Cancel(); },
      [&] { c.IsEmpty(); },
      [&] { c.FieldByName(u"A"); },
      [&] { c.FindField(u"A"); },
      [&] { c.GetDetailDataSets(&list); },
      [&] { c.AppendRecord({u"a"}); },
      [&] { c.Locate(u"A", u"a", {}); },
      [&] { c.FieldDefs(); },
      [&] { c.SetFieldDefs(nullptr); },
      [&] { c.FieldList(); },
      [&] { c.Fields(); },
      [&] { c.Filtered(); },
      [&] { c.SetFiltered(true); },
      [&] { c.Filter(); },
      [&] { c.SetFilter(u"A = 1"); },
      [&] { c.State(); },
      [&] { c.RecNo(); },
      [&] { c.SetRecNo(1); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    // The lambdas have no names, so a failure reports the index in ops: 0 is Post, 1 is Eof, and
    // so on.
    SCOPED_TRACE(i);
    ExpectRaises<EnvkDataSetException>(ops[i], msg);
  }
  // GetDetailDataSets was given this list, and has to raise before it adds anything to it.
  EXPECT_EQ(list.Count(), 0);
  // Destroying a component without a dataset frees it and raises nothing.
  auto bare = std::make_unique<TBare>();
  bare.reset();
}

TEST(BaseComponent, AbstractOperationsRaiseAbstractError) {
  // The component holds a dataset here, so what the calls raise cannot come from the check for a
  // missing one.
  TBare c(new nvk::db::TClientDataSet);
  const std::function<void()> ops[] = {
      [&] { c.GetMasterDataSource(); },    [&] { c.SetMasterDataSource(nullptr); },
      [&] { c.GetIndexFieldNames(); },     [&] { c.GetMasterFields(); },
      [&] { c.SetIndexFieldNames(u"A"); }, [&] { c.SetMasterFields(u"A"); },
      [&] { c.CreateDataSet(); },          [&] { c.EmptyDataSet(); },
      [&] { c.IndexFieldNames(); },        [&] { c.MasterSource(); },
      [&] { c.MasterFields(); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    ExpectRaises<nvk::rtl::EAbstractError>(ops[i], u"Abstract Error");
  }
  // Creating an object through the class reference of the base class fails in the same way, though
  // the reference itself exists and can be asked for its name.
  ExpectRaises<nvk::rtl::EAbstractError>(
      [] { TnvkBaseDataSetComponent::ClassType().Create(nullptr); }, u"Abstract Error");
  EXPECT_EQ(TnvkBaseDataSetComponent::ClassType().ClassName(), u"TnvkBaseDataSetComponent");
}

TEST(BaseComponent, ForwardsToTheSameDataSetAndItsOwnObjects) {
  // Kept as a plain pointer for the comparisons below. The component frees the dataset at the end
  // of the test, so a delete here would free it twice.
  auto* ds = new nvk::db::TClientDataSet;
  TBare c(ds);
  EXPECT_EQ(c.GetDataSet(), ds);
  EXPECT_EQ(c.GetDataSet(), c.GetDataSet());
  EXPECT_EQ(c.FieldCount(), 0);
  AddField(*c.GetDataSet(), new nvk::db::TStringField, u"NOME");
  EXPECT_EQ(c.FieldCount(), 1);
  EXPECT_EQ(c.FieldDefs(), ds->FieldDefs());
  EXPECT_EQ(c.Fields(), ds->Fields());
  EXPECT_EQ(c.FieldList(), ds->FieldList());
  c.SetActive(true);
  EXPECT_EQ(c.State(), nvk::db::TDataSetState::dsBrowse);
  c.AppendRecord({u"Ana"});
  c.Append();
  c.FieldByName(u"NOME")->SetAsString(u"Bia");
  c.Post();
  EXPECT_EQ(c.RecordCount(), 2);
  // The records are Ana, then Bia. With case ignored, the search for "ana" matches the first and
  // moves the cursor to it, hence RecNo 1 on the next line.
  EXPECT_TRUE(c.Locate(u"NOME", u"ana", {nvk::db::TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(c.RecNo(), 1);
  c.SetFilter(u"NOME = 'Bia'");
  c.SetFiltered(true);
  EXPECT_EQ(c.Getfilter(), u"NOME = 'Bia'");
  // The count follows the filter: of the two records, Bia alone passes.
  EXPECT_EQ(c.RecordCount(), 1);
  // FindField answers an unknown name with null, where FieldByName below raises.
  EXPECT_EQ(c.FindField(u"X"), nullptr);
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { c.FieldByName(u"X"); }, u"Field 'X' not found");
  nvk::rtl::TList list;
  c.GetDetailDataSets(&list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(BaseComponent, NameNamesTheWrappedDataSetOnly) {
  auto* ds = new nvk::db::TClientDataSet;
  TBare c(ds);
  c.SetName(u"Pedidos");
  EXPECT_EQ(c.Name(), u"Pedidos");
  EXPECT_EQ(ds->Name(), u"Pedidos");
  // The qualified call bypasses an override and reads the name stored in the component itself,
  // which stays empty because SetName went to the dataset.
  EXPECT_EQ(static_cast<nvk::rtl::TComponent&>(c).TComponent::Name(), u"");
  ExpectRaises<nvk::rtl::EComponentError>([&] { c.SetName(u"Itens Pedido"); },
                                          u"'Itens Pedido' is not a valid component name");
  // A refused name leaves the earlier one in place.
  EXPECT_EQ(ds->Name(), u"Pedidos");
}

// A client dataset that counts its destructions.
class TCountedDataSet : public nvk::db::TClientDataSet {
 public:
  TCountedDataSet(nvk::rtl::TComponent* owner, int* destroyed)
      : TClientDataSet(owner), destroyed_(destroyed) {}
  ~TCountedDataSet() override { ++*destroyed_; }

 private:
  // Points to a counter of the test, which must outlive the dataset because the destructor writes
  // through it.
  int* destroyed_;
};

// A dataset freed by its owner while the component holds it: the component
// learns of it, then raises instead of touching freed memory, and its own
// destruction frees nothing a second time.
TEST(BaseComponent, DataSetFreedByItsOwnerIsLetGo) {
  int destroyed = 0;
  auto owner = std::make_unique<nvk::rtl::TComponent>();
  auto c = std::make_unique<TBare>(new TCountedDataSet(owner.get(), &destroyed));
  owner.reset();
  EXPECT_EQ(destroyed, 1);
  ExpectRaises<EnvkDataSetException>([&] { c->Post(); },
                                     nvk::rtl::FromUtf8("FDataSet não está instanciado em TBare"));
  c.reset();
  EXPECT_EQ(destroyed, 1);
}

// The component frees the dataset it still holds, once.
TEST(BaseComponent, DestroyingTheComponentFreesItsDataSet) {
  int destroyed = 0;
  // With a null owner, the component is the one party left to free the dataset.
  auto c = std::make_unique<TBare>(new TCountedDataSet(nullptr, &destroyed));
  EXPECT_EQ(destroyed, 0);
  c.reset();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace nvkBaseDataSetComponent
