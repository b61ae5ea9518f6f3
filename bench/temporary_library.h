/*
 * Points XDG_DATA_HOME at a new directory before opening the database, so later database_new calls
 * in the process reach the same library. The variable is process-wide, so use one object at a
 * time.
 */
#pragma once
// A library database in a data home of its own under /tmp, removed with the object.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "library/database.h"

class TemporaryLibrary {
public:
    TemporaryLibrary() : home_(made_home()) {
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        auto db = korvane::database_new();
        if (!db) throw std::runtime_error(db.error());
        db_ = std::move(*db);
    }
    TemporaryLibrary(const TemporaryLibrary&) = delete;
    TemporaryLibrary& operator=(const TemporaryLibrary&) = delete;
    ~TemporaryLibrary() {
        // Closes the database before its files go; the error_code overload keeps the destructor
        // from throwing.
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    korvane::Database& db() { return *db_; }
    const std::filesystem::path& home() const { return home_; }

private:
    static std::filesystem::path made_home() {
        std::string pattern = "/tmp/korvane-bench-XXXXXX";
        // mkdtemp overwrites the X's in place, so pattern then holds the real path.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        return pattern;
    }

    std::filesystem::path home_;
    std::unique_ptr<korvane::Database> db_;
};
