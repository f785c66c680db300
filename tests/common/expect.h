#pragma once
// Checks shared by the tests of every folder.

#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/string.h"

namespace rtl::testing {

// Runs f and checks that it raises E with exactly that message.
template <typename E>
void ExpectRaises(const std::function<void()>& f, const rtl::String& message) {
  try {
    f();
    ADD_FAILURE() << "nothing raised, expected " << rtl::to_utf8(message);
  } catch (const E& e) {
    EXPECT_EQ(rtl::to_utf8(e.Message()), rtl::to_utf8(message));
  }
}

}  // namespace rtl::testing
