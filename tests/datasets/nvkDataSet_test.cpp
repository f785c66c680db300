/*
 * Keeps apart two classes that are both called TnvkDataSet: one is a component that wraps a client
 * dataset, the other is a client dataset itself. Casts at run time and assertions at compile time
 * show that neither converts to the other. The remaining tests do the same for the three exception
 * classes that share the name EnvkDataSetException, where a handler for the wrong one would miss
 * the error.
 */
#include <gtest/gtest.h>
#include <nvk/datasets/nvkDataSet.h>
#include <nvk/datasets/nvkDataSet2.h>

#include <functional>
#include <memory>
#include <type_traits>

namespace nvkDataSet {
namespace {

// Checked conversions of objects of both TnvkDataSet classes.
TEST(NvkDataSet, CheckedConversionsOfBothClasses) {
  TnvkDataSet component;
  nvkDataSet2::TnvkDataSet client;
  // Held as TObject pointers, so that the conversions are decided at run time and the ones that
  // must fail still compile.
  nvk::rtl::TObject* c = &component;
  nvk::rtl::TObject* d = &client;
  struct Case {
    const char* what;
    std::function<void()> cast;
    bool passes;
  };
  const Case cases[] = {
      {"component to TnvkCDSDataSetComponent",
       [&] { nvk::rtl::As<nvkCDSDataSetComponent::TnvkCDSDataSetComponent>(c); }, true},
      {"component to TnvkBaseDataSetComponent",
       [&] { nvk::rtl::As<nvkBaseDataSetComponent::TnvkBaseDataSetComponent>(c); }, true},
      {"component to TComponent", [&] { nvk::rtl::As<nvk::rtl::TComponent>(c); }, true},
      {"component to TDataSet", [&] { nvk::rtl::As<nvk::db::TDataSet>(c); }, false},
      {"component to nvkDataSet2::TnvkDataSet", [&] { nvk::rtl::As<nvkDataSet2::TnvkDataSet>(c); },
       false},
      {"client to TClientDataSet", [&] { nvk::rtl::As<nvk::db::TClientDataSet>(d); }, true},
      {"client to TDataSet", [&] { nvk::rtl::As<nvk::db::TDataSet>(d); }, true},
      {"client to TnvkBaseDataSetComponent",
       [&] { nvk::rtl::As<nvkBaseDataSetComponent::TnvkBaseDataSetComponent>(d); }, false},
      {"client to nvkDataSet::TnvkDataSet", [&] { nvk::rtl::As<TnvkDataSet>(d); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.passes) {
      EXPECT_NO_THROW(k.cast());
    } else {
      try {
        k.cast();
        // Reached when a cast that should fail returns normally; without this line such a case
        // would pass unnoticed.
        ADD_FAILURE() << "converted";
      } catch (const nvk::rtl::EInvalidCast& e) {
        EXPECT_EQ(e.Message(), u"Invalid class typecast");
      }
    }
  }
  // Both classes report the same name, so ClassName() cannot tell them apart; the casts above go
  // by the class itself.
  EXPECT_EQ(component.ClassName(), u"TnvkDataSet");
  EXPECT_EQ(client.ClassName(), u"TnvkDataSet");
  EXPECT_EQ(component.GetDataSet()->ClassName(), u"TClientDataSet");
  static_assert(!std::is_base_of_v<TnvkDataSet, nvkDataSet2::TnvkDataSet>);
  static_assert(!std::is_base_of_v<nvkDataSet2::TnvkDataSet, TnvkDataSet>);
}

// Without a dataset it raises the exception of unit nvkBaseDataSetComponent,
// which handlers of this unit's and nvkDataSet2's classes do not catch.
TEST(NvkDataSet, MissingDataSetRaisesTheBaseUnitsException) {
  auto owner = std::make_unique<nvk::rtl::TComponent>();
  TnvkDataSet c(owner.get());
  // Frees the client dataset that the component made, which leaves c without one.
  owner.reset();
  std::string caught;
  try {
    // The handlers are tried from the inside out. If one of the two inner classes were the class
    // raised or a base of it, its handler would take the exception first and leave its unit's name
    // in caught.
    try {
      try {
        c.Post();
      } catch (const nvkDataSet2::EnvkDataSetException&) {
        caught = "nvkDataSet2";
      }
    } catch (const nvkDataSet::EnvkDataSetException&) {
      caught = "nvkDataSet";
    }
  } catch (const nvkBaseDataSetComponent::EnvkDataSetException& e) {
    caught = "nvkBaseDataSetComponent";
    EXPECT_EQ(e.Message(), nvk::rtl::FromUtf8("FDataSet não está instanciado em TnvkDataSet"));
  }
  // An empty string here would mean that Post raised nothing.
  EXPECT_EQ(caught, "nvkBaseDataSetComponent");
}

TEST(NvkDataSet, TheThreeExceptionClassesAreDistinctAndUnrelated) {
  using E0 = nvkBaseDataSetComponent::EnvkDataSetException;
  using E1 = nvkDataSet::EnvkDataSetException;
  using E2 = nvkDataSet2::EnvkDataSetException;
  static_assert(std::is_base_of_v<nvk::rtl::Exception, E0>);
  static_assert(std::is_base_of_v<nvk::rtl::Exception, E1>);
  static_assert(std::is_base_of_v<nvk::rtl::Exception, E2>);
  // With no inheritance in either direction, a handler for one class does not catch another. Code
  // that wants to handle the three together can catch their common base, nvk::rtl::Exception.
  static_assert(!std::is_base_of_v<E0, E1> && !std::is_base_of_v<E1, E0>);
  static_assert(!std::is_base_of_v<E0, E2> && !std::is_base_of_v<E2, E0>);
  static_assert(!std::is_base_of_v<E1, E2> && !std::is_base_of_v<E2, E1>);
  E1 e(u"texto");
  EXPECT_EQ(e.Message(), u"texto");
}

}  // namespace
}  // namespace nvkDataSet
