#pragma once
// Internal to platform/db, not part of the library interface.
//
// What the dataset, its data links and data sources share.

#include <nvk/rtl/string.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace nvk::db::detail {

// A stamp that increases with every call, across all datasets and threads:
// the order in which data links joined, the version of a field list.
uint64_t NextStamp() noexcept;

// Raises EDatabaseError with message.
[[noreturn]] void DatabaseError(const nvk::rtl::String& message);

// Splits "A; B;C" into its trimmed, non-empty names.
std::vector<nvk::rtl::String> SplitNames(std::u16string_view names);

}  // namespace nvk::db::detail
