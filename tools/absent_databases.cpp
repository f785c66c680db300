// The Firebird and PostgreSQL openers of a build made without their client
// libraries (the Windows build): each scheme is known, and says that it is
// not available here.

#include <nvk/tools/database.h>
#include <nvk/tools/firebird_database.h>
#include <nvk/tools/postgres_database.h>

namespace nvk::database {

namespace {

[[noreturn]] void Unavailable(const std::string& target, const char* engine) {
  Fail(RedactPassword(target) + ": " + engine + " databases are not available in this build");
}

}  // namespace

std::unique_ptr<Database> OpenFirebirdFile(const std::string& path, OpenMode /*mode*/) {
  Unavailable("firebird:" + path, "Firebird");
}

std::unique_ptr<Database> OpenFirebirdServer(const std::string& url, OpenMode /*mode*/) {
  Unavailable(url, "Firebird");
}

std::unique_ptr<Database> OpenPostgres(const std::string& uri, OpenMode /*mode*/) {
  Unavailable(uri, "PostgreSQL");
}

}  // namespace nvk::database
