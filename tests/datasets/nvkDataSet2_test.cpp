/*
 * Runs a master and a detail through the calls that a reader makes, with a class that is itself a
 * client dataset and not a wrapper around one. The fields are attached first, then both datasets
 * are created, and the detail is filled through the list that the master reports.
 */
#include <gtest/gtest.h>
#include <nvk/datasets/nvkDataSet2.h>

namespace nvkDataSet2 {
namespace {

// The reader's order of use on a master and a detail of this class.
TEST(NvkDataSet2, WorksAsTheReaderUsesIt) {
  TnvkDataSet master, detail;
  master.SetName(u"Nota");
  nvk::db::TDataSource src;
  src.SetDataSet(&master);
  detail.SetName(u"Imposto");
  detail.SetMasterSource(&src);
  detail.SetIndexFieldNames(u"NOTA");
  detail.SetMasterFields(u"NUM");
  // The first pair spells out its type; the braced ones after it take theirs from it.
  for (auto [ds, name] : {std::pair<nvk::db::TDataSet*, const char16_t*>{&detail, u"VALOR"},
                          {&detail, u"NOTA"},
                          {&master, u"NUM"}}) {
    auto* f = new nvk::db::TStringField;
    f->SetSize(30);
    f->SetDisplayWidth(20);
    f->SetName(name);
    f->SetFieldName(name);
    f->SetDisplayLabel(name);
    f->SetDataSet(ds);
  }
  detail.CreateDataSet();
  master.CreateDataSet();
  master.Append();
  EXPECT_EQ(master.FieldCount(), 1);
  master.FieldByName(u"NUM")->SetAsString(u"10");
  nvk::rtl::TList list;
  master.GetDetailDataSets(&list);
  ASSERT_EQ(list.Count(), 1);
  auto* d = static_cast<nvk::db::TDataSet*>(list.Items(0));
  d->Append();
  d->FieldByName(u"VALOR")->SetAsString(u"1.5");
  d->Post();
  master.Post();
  EXPECT_EQ(detail.RecordCount(), 1);
  // NOTA was not set by the test: it was filled with NUM, "10", through the master link.
  EXPECT_EQ(detail.FieldByName(u"NOTA")->AsString(), u"10");
}

}  // namespace
}  // namespace nvkDataSet2
