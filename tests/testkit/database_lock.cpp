#include "testkit/database_lock.h"

#include <stdexcept>
#include <string>

#include "testkit/test_env.h"

namespace korvane::test {
namespace fs = std::filesystem;

DatabaseWriteLock::DatabaseWriteLock(const fs::path& database) {
    const fs::path taken = database.parent_path() / "write-lock-taken";
    fs::remove(taken);
    shell_.reset(::popen(("sqlite3 '" + database.string() + "'").c_str(), "w"));
    if (!shell_) throw std::runtime_error("sqlite3 could not be started");
    const std::string script = ".bail on\n.timeout 10000\nBEGIN IMMEDIATE;\n.shell touch '" + taken.string() + "'\n";
    std::fputs(script.c_str(), shell_.get());
    std::fflush(shell_.get());
    if (!wait_until([&] { return fs::exists(taken); })) throw std::runtime_error("sqlite3 took no write lock");
    fs::remove(taken);
}

DatabaseWriteLock::~DatabaseWriteLock() {
    std::fputs("ROLLBACK;\n.quit\n", shell_.get());
    std::fflush(shell_.get());
}

fs::path library_file(const fs::path& data_dir) { return data_dir / "db" / "library.sqlite"; }

}  // namespace korvane::test
