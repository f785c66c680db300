#include <nvk/tools/firebird_database.h>

namespace nvk::database {

std::unique_ptr<Database> OpenFirebirdFile(const std::string& path, OpenMode) {
  Fail("cannot open " + path + ": Firebird is not built in");
}

std::unique_ptr<Database> OpenFirebirdServer(const std::string& url, OpenMode) {
  Fail("cannot open " + RedactPassword(url) + ": Firebird is not built in");
}

}  // namespace nvk::database
