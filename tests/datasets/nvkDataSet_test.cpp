#include "datasets/nvkDataSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "datasets/nvkDataSet2.h"

namespace nvkDataSet {
namespace {

TEST(NvkDataSet, IsTheClientDataSetComponentUnderItsOwnName) {
  TnvkDataSet c;
  EXPECT_EQ(c.ClassName(), u"TnvkDataSet");
  EXPECT_NE(rtl::As<nvkCDSDataSetComponent::TnvkCDSDataSetComponent>(&c), nullptr);
  EXPECT_NE(rtl::As<rtl::TComponent>(&c), nullptr);
  EXPECT_THROW(rtl::As<db::TDataSet>(&c), rtl::EInvalidCast);
  EXPECT_TRUE(rtl::Is<db::TClientDataSet>(c.GetDataSet()));
  EXPECT_EQ(c.GetDataSet()->ClassName(), u"TClientDataSet");
}

// Without a dataset it raises the exception of unit nvkBaseDataSetComponent,
// which handlers of this unit's and nvkDataSet2's classes do not catch.
TEST(NvkDataSet, MissingDataSetRaisesTheBaseUnitsException) {
  auto owner = std::make_unique<rtl::TComponent>();
  TnvkDataSet c(owner.get());
  owner.reset();
  std::string caught;
  try {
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
    EXPECT_EQ(e.Message(), rtl::str("FDataSet não está instanciado em TnvkDataSet"));
  }
  EXPECT_EQ(caught, "nvkBaseDataSetComponent");
}

TEST(NvkDataSet, TheThreeExceptionClassesAreDistinctAndUnrelated) {
  using E0 = nvkBaseDataSetComponent::EnvkDataSetException;
  using E1 = nvkDataSet::EnvkDataSetException;
  using E2 = nvkDataSet2::EnvkDataSetException;
  static_assert(std::is_base_of_v<rtl::Exception, E0>);
  static_assert(std::is_base_of_v<rtl::Exception, E1>);
  static_assert(std::is_base_of_v<rtl::Exception, E2>);
  static_assert(!std::is_base_of_v<E0, E1> && !std::is_base_of_v<E1, E0>);
  static_assert(!std::is_base_of_v<E0, E2> && !std::is_base_of_v<E2, E0>);
  static_assert(!std::is_base_of_v<E1, E2> && !std::is_base_of_v<E2, E1>);
  E1 e(u"texto");
  EXPECT_EQ(e.Message(), u"texto");
}

}  // namespace
}  // namespace nvkDataSet
