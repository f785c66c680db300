#include <gtest/gtest.h>
#include <nvk/package/modules.h>

#include <exception>
#include <memory>

namespace nvk::package {
namespace {

// The test program's own module, registered as a library registers its own.
TModuleRegistration ProgramRegistration;
int program_data = 0;
void ProgramFunction() {}

TEST(ModuleRegistry, ListsRegisteredModulesNewestFirstUntilUnregistered) {
  int a_image = 0, b_image = 0;
  TLibModule a{&a_image}, b{&b_image};
  const std::vector<HMODULE> before = RegisteredModules();

  RegisterModule(&a);
  RegisterModule(&b);
  RegisterModule(&a);  // already there: no second entry
  std::vector<HMODULE> now = RegisteredModules();
  ASSERT_EQ(now.size(), before.size() + 2);
  EXPECT_EQ(now[0], &b_image);
  EXPECT_EQ(now[1], &a_image);
  EXPECT_TRUE(IsModuleRegistered(&a_image));

  UnregisterModule(&a);
  UnregisterModule(&a);  // not registered any more: ignored
  EXPECT_FALSE(IsModuleRegistered(&a_image));
  EXPECT_TRUE(IsModuleRegistered(&b_image));
  UnregisterModule(&b);
  EXPECT_EQ(RegisteredModules(), before);
}

TEST(ModuleRegistry, FindsTheModuleOfCodeAndStaticData) {
  HMODULE program = FindHInstance(reinterpret_cast<const void*>(&ProgramFunction));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(FindHInstance(&program_data), program);
  // The C++ runtime is a module of its own. Its default terminate handler is
  // taken at run time: the address of a runtime function named in the
  // program can be a stub of the program's own (Windows import thunks).
  HMODULE runtime = FindHInstance(reinterpret_cast<const void*>(std::get_terminate()));
  EXPECT_NE(runtime, nullptr);
  EXPECT_NE(runtime, program);
  // Heap and stack belong to no module.
  auto heap = std::make_unique<int>(0);
  int stack = 0;
  EXPECT_EQ(FindHInstance(heap.get()), nullptr);
  EXPECT_EQ(FindHInstance(&stack), nullptr);
}

TEST(ModuleRegistry, StaticRegistrationRegistersItsOwnModule) {
  HMODULE program = FindHInstance(reinterpret_cast<const void*>(&ProgramFunction));
  EXPECT_EQ(ProgramRegistration.Instance(), program);
  EXPECT_TRUE(IsModuleRegistered(program));
}

}  // namespace
}  // namespace nvk::package
