/*
 * Checks how InitUnits walks a unit table forward and FinalizeUnits walks it backward, including
 * the rollback after a failing Init. Tables are built from small step descriptions, whose
 * generated functions log into the shared events vector and may throw. TInitContext carries the
 * progress between the two calls, so the same context must be passed to both. The vector is
 * cleared before each phase so that initialization and finalization are compared apart.
 */
#include <gtest/gtest.h>
#include <nvk/package/units.h>
#include <nvk/rtl/exception.h>

#include <string>
#include <vector>

namespace nvk::package {
namespace {

std::vector<std::string> events;

// What a unit does when it is initialized or finalized.
enum class Step { kNothing, kWork, kFail };

// Table entries are plain function pointers and cannot capture a number, so the unit's number is a
// template argument and each unit gets a function of its own.
template <int N>
void Init() {
  events.push_back("init " + std::to_string(N));
}
template <int N>
void InitFails() {
  // Logged before the throw, so a failing unit still shows that it was started: unit 3 failing
  // leaves "init 3" as the last init event.
  events.push_back("init " + std::to_string(N));
  throw nvk::rtl::EDatabaseError(u"unit " + nvk::rtl::IntToStr(N) + u" cannot initialize");
}
template <int N>
void FInit() {
  events.push_back("finalize " + std::to_string(N));
}
template <int N>
void FInitFails() {
  events.push_back("finalize " + std::to_string(N));
  throw nvk::rtl::EDatabaseError(u"unit " + nvk::rtl::IntToStr(N) + u" cannot finalize");
}

struct UnitSteps {
  Step init;
  Step finit;
};

template <int N>
PackageUnitEntry MakeEntry(UnitSteps s) {
  // The pointers stay null for Step::kNothing, which is how a table marks a unit without that
  // function.
  PackageUnitEntry e{"unit", nullptr, nullptr};
  if (s.init == Step::kWork) e.Init = Init<N>;
  if (s.init == Step::kFail) e.Init = InitFails<N>;
  if (s.finit == Step::kWork) e.FInit = FInit<N>;
  if (s.finit == Step::kFail) e.FInit = FInitFails<N>;
  return e;
}

std::vector<PackageUnitEntry> MakeTable(const std::vector<UnitSteps>& units) {
  using Maker = PackageUnitEntry (*)(UnitSteps);
  // Unit numbers start at 1 while the index starts at 0, so makers[0] builds unit 1. A case may
  // have at most four units unless more makers are added here.
  const Maker makers[] = {MakeEntry<1>, MakeEntry<2>, MakeEntry<3>, MakeEntry<4>};
  std::vector<PackageUnitEntry> table;
  for (size_t i = 0; i < units.size(); ++i) table.push_back(makers[i](units[i]));
  return table;
}

// Runs f and gives the message of the nvk::rtl::Exception it raises, or "" when
// it raises nothing.
template <typename F>
std::u16string ErrorOf(F f) {
  // Only the class thrown by InitFails and FInitFails is caught, so any other exception fails the
  // test.
  try {
    f();
  } catch (const nvk::rtl::EDatabaseError& e) {
    return e.Message();
  }
  return u"";
}

// Short names keep the rows of the case table readable: {W, F} is a unit whose Init works and
// whose FInit throws.
constexpr Step W = Step::kWork;
constexpr Step N = Step::kNothing;
constexpr Step F = Step::kFail;

// One table with what both phases should log and raise; an empty error text means that nothing is
// thrown.
struct Case {
  const char* name;
  std::vector<UnitSteps> units;
  std::vector<std::string> init_events;
  std::u16string init_error;
  // Units with a null Init count too: the four-unit case with two null Inits expects 4. After a
  // failed InitUnits the count is back at 0.
  int init_count;  // initialized units after InitUnits
  std::vector<std::string> finalize_events;
  std::u16string finalize_error;
};

// Take units {W, W}, {W, W}, {F, W}, {W, W}: unit 3 throws, unit 4 is never started, units 2 and 1
// are finalized in that order, and unit 3's error reaches the caller.
TEST(InitUnits, RunsTheTableForwardAndFinalizesTheInitializedBackward) {
  const Case cases[] = {
      {"every unit has work",
       {{W, W}, {W, W}, {W, W}},
       {"init 1", "init 2", "init 3"},
       u"",
       3,
       {"finalize 3", "finalize 2", "finalize 1"},
       u""},
      {"units without Init or FInit are skipped",
       {{W, W}, {N, N}, {N, W}, {W, N}},
       {"init 1", "init 4"},
       u"",
       4,
       {"finalize 3", "finalize 1"},
       u""},
      {"an empty table", {}, {}, u"", 0, {}, u""},
      {"a failing Init finalizes the units before it, backward",
       {{W, W}, {W, W}, {F, W}, {W, W}},
       {"init 1", "init 2", "init 3", "finalize 2", "finalize 1"},
       u"unit 3 cannot initialize",
       0,
       {},
       u""},
      {"the first unit failing leaves nothing to finalize",
       {{F, W}, {W, W}},
       {"init 1"},
       u"unit 1 cannot initialize",
       0,
       {},
       u""},
      {"a FInit failing in the rollback does not hide the Init error",
       {{W, F}, {W, W}, {F, W}},
       {"init 1", "init 2", "init 3", "finalize 2", "finalize 1"},
       u"unit 3 cannot initialize",
       0,
       {},
       u""},
      {"failing FInits do not stop the others; the first error is raised",
       {{W, F}, {W, W}, {W, F}, {W, W}},
       {"init 1", "init 2", "init 3", "init 4"},
       u"",
       4,
       {"finalize 4", "finalize 3", "finalize 2", "finalize 1"},
       u"unit 3 cannot finalize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table only points at this vector's elements, so the vector must outlive both calls and
    // must not grow in between.
    std::vector<PackageUnitEntry> entries = MakeTable(c.units);
    PackageInfoTable table{static_cast<int32_t>(entries.size()), entries.data()};
    TInitContext context;

    events.clear();
    EXPECT_EQ(ErrorOf([&] { InitUnits(table, context); }), c.init_error);
    EXPECT_EQ(events, c.init_events);
    EXPECT_EQ(context.InitCount, c.init_count);

    events.clear();
    // Called even after a failed InitUnits, where the rollback has already finalized the units; it
    // must then log nothing and raise nothing.
    EXPECT_EQ(ErrorOf([&] { FinalizeUnits(table, context); }), c.finalize_error);
    EXPECT_EQ(events, c.finalize_events);
    // Holds after a failing finalizer as well: unit 3's error is raised, but the remaining units
    // are finished first.
    EXPECT_EQ(context.InitCount, 0);
  }
}

TEST(InitUnits, RunsEachUnitOnceAcrossRepeatedCalls) {
  std::vector<PackageUnitEntry> entries = MakeTable({{W, W}, {W, W}});
  PackageInfoTable table{2, entries.data()};
  TInitContext context;
  events.clear();
  InitUnits(table, context);
  // The context already records both units as initialized, so this call adds no event; the second
  // FinalizeUnits below is likewise empty.
  InitUnits(table, context);
  EXPECT_EQ(events, (std::vector<std::string>{"init 1", "init 2"}));
  events.clear();
  FinalizeUnits(table, context);
  FinalizeUnits(table, context);
  EXPECT_EQ(events, (std::vector<std::string>{"finalize 2", "finalize 1"}));
  // A finalized table can be initialized again.
  events.clear();
  InitUnits(table, context);
  EXPECT_EQ(events, (std::vector<std::string>{"init 1", "init 2"}));
  FinalizeUnits(table, context);
}

}  // namespace
}  // namespace nvk::package
