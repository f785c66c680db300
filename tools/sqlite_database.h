#pragma once
// SQLite behind the tool's database interface, through the SQLite bridge.

#include <nvk/tools/database.h>

#include <memory>
#include <string>

namespace nvk::database {

// Opens the SQLite database file at path (UTF-8); ReadWrite creates it when
// it does not exist, and Discard removes a file made so.
std::unique_ptr<Database> OpenSqlite(const std::string& path, OpenMode mode);

}  // namespace nvk::database
