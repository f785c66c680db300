#pragma once
// Firebird behind the tool's database interface, through libfbclient's ISC
// API, connected with the UTF8 character set so that the server transcodes
// every column's text to UTF-8.

#include <nvk/tools/database.h>

#include <memory>
#include <string>

namespace nvk::database {

// Opens a database file with the embedded engine (no server). ReadWrite
// creates the file, with UTF8 as its default character set, when missing.
std::unique_ptr<Database> OpenFirebirdFile(const std::string& path, OpenMode mode);

// Connects to a server: firebird://[USER[:PASSWORD]@]HOST[:PORT]/PATH. The
// user and password default to ISC_USER and ISC_PASSWORD.
std::unique_ptr<Database> OpenFirebirdServer(const std::string& url, OpenMode mode);

}  // namespace nvk::database
