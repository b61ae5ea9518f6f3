#pragma once
// The library database's write lock held by another process (the sqlite3 shell), as a second program writing to
// the library would: the program's writes wait their busy timeout, then fail with "database is locked".
#include <cstdio>
#include <filesystem>
#include <memory>

namespace korvane::test {

class DatabaseWriteLock {
public:
    // Returns once the lock is taken; throws when it cannot be.
    explicit DatabaseWriteLock(const std::filesystem::path& database);
    // Gives the lock back and waits for the process to end.
    ~DatabaseWriteLock();
    DatabaseWriteLock(const DatabaseWriteLock&) = delete;
    DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;

private:
    struct closer {
        void operator()(FILE* shell) const { ::pclose(shell); }
    };
    std::unique_ptr<FILE, closer> shell_;
};

// The library file of the test's data folder.
std::filesystem::path library_file(const std::filesystem::path& data_dir);

}  // namespace korvane::test
