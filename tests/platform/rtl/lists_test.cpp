/*
 * Covers how a pointer list orders and finds items, when an object list deletes them, and how a
 * string list splits and joins lines. Ownership shows through Counted, whose objects move a
 * counter kept outside them. The count can therefore be read after an object is gone.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/strings.h>

namespace nvk::rtl {
namespace {

struct Counted : TObject {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  int* alive_;
};

TEST(TList, KeepsOrderAndReportsBadIndexes) {
  int alive = 0;
  TList list;
  Counted a(&alive), b(&alive);
  list.Add(&a);
  list.Insert(0, &b);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), &b);
  EXPECT_EQ(list.IndexOf(&a), 1);
  try {
    list.Items(2);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (2)");
  }
  EXPECT_EQ(list.Remove(&b), 0);
  // A second removal finds nothing and returns -1 instead of raising.
  EXPECT_EQ(list.Remove(&b), -1);
}

TEST(TObjectList, OwningListFreesItsItemsNotOwningDoesNot) {
  int alive = 0;
  {
    TObjectList owning;
    owning.Add(new Counted(&alive));
    owning.Add(new Counted(&alive));
    owning.Delete(0);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  Counted kept(&alive);
  {
    TObjectList borrowing(false);
    borrowing.Add(&kept);
  }
  EXPECT_EQ(alive, 1);
  TObjectList owning;
  auto* c = new Counted(&alive);
  owning.Add(c);
  // Extract takes the object out without deleting it: kept and c leave the count at 2, and the
  // test must delete c itself.
  EXPECT_EQ(owning.Extract(c), c);
  EXPECT_EQ(alive, 2);
  delete c;
}

TEST(TStringList, TextSplitsAtEveryLineBreakForm) {
  TStringList sl;
  sl.SetText(u"[DIAGNOSTIC]\r\nA=1\nB=2\rC=3\r\n\r\nD=4");
  ASSERT_EQ(sl.Count(), 6);
  EXPECT_EQ(sl.Strings(0), u"[DIAGNOSTIC]");
  EXPECT_EQ(sl.Strings(3), u"C=3");
  EXPECT_EQ(sl.Strings(4), u"");
  EXPECT_EQ(sl.Strings(5), u"D=4");
  TStringList two;
  two.Add(u"a");
  two.Add(u"b");
  EXPECT_EQ(two.Text(), String(u"a") + String(sLineBreak) + u"b" + String(sLineBreak));
}

}  // namespace
}  // namespace nvk::rtl
