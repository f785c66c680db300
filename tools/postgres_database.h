#pragma once
// PostgreSQL behind the tool's database interface, through libpq.

#include <nvk/tools/database.h>

#include <memory>
#include <string>

namespace nvk::database {

// Connects to the server a libpq connection URI names, with UTF8 as the
// client encoding. The password comes from the URI or from libpq's own
// environment (PGPASSWORD, ~/.pgpass) and never appears in a message.
std::unique_ptr<Database> OpenPostgres(const std::string& uri, OpenMode mode);

}  // namespace nvk::database
