#pragma once
// Checks shared by the tests of every folder.

#include <gtest/gtest.h>
#include <nvk/rtl/string.h>

#include <functional>

namespace nvk::rtl::test_support {

// Runs f and checks that it raises E with exactly that message.
template <typename E>
void ExpectRaises(const std::function<void()>& f, const nvk::rtl::String& message) {
  try {
    f();
    ADD_FAILURE() << "nothing raised, expected " << nvk::rtl::ToUtf8(message);
  } catch (const E& e) {
    EXPECT_EQ(nvk::rtl::ToUtf8(e.Message()), nvk::rtl::ToUtf8(message));
  }
}

}  // namespace nvk::rtl::test_support
