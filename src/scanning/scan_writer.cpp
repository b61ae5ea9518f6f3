/*
 * Groups the scan's writes into one transaction, holding the database lock as long as it is open.
 * Asking for the connection opens a batch, reporting a recorded file may close it, and the commit
 * releases the lock before it renames the saves of moved games.
 */
#include "scanning/scan_writer.h"

#include <fmt/format.h>

#include "saves/renamed_game_files.h"

namespace korvane {

std::expected<sqlite::Connection*, std::string> ScanWriter::connection(std::string_view name) {
    last_name_ = name;
    if (guard_) return &**guard_;
    auto locked = db_.lock("Erreur lock DB : ");
    if (!locked) return std::unexpected(locked.error());
    // Immediate: the write lock is waited for here, on the busy timeout, never refused later inside the batch.
    auto batch = sqlite::Transaction::begin(**locked, sqlite::Kind::Immediate);
    if (!batch) return std::unexpected(failure(batch.error()));
    guard_.emplace(std::move(*locked));
    batch_.emplace(std::move(*batch));
    files_ = 0;
    deadline_ = std::chrono::steady_clock::now() + scan_batch_time;
    return &**guard_;
}

std::expected<void, std::string> ScanWriter::file_recorded() {
    ++files_;
    if (!guard_) return {};
    // SQLite can roll a transaction back by itself after some errors; the batch is then closed at
    // once, whatever its count or age.
    if ((*guard_)->in_transaction() && files_ < scan_batch_files && std::chrono::steady_clock::now() < deadline_)
        return {};
    return commit();
}

std::string ScanWriter::failure(std::string_view error) const {
    return fmt::format("Erreur insertion jeu '{}' : {}", last_name_, error);
}

void ScanWriter::follow_on_commit(std::filesystem::path from, std::filesystem::path to) {
    moves_.emplace_back(std::move(from), std::move(to));
}

std::expected<void, std::string> ScanWriter::commit() {
    if (!guard_) return {};
    std::expected<void, std::string> outcome;
    if (auto committed = batch_->commit(); !committed) outcome = std::unexpected(failure(committed.error()));
    batch_.reset();
    guard_.reset();
    // Emptied on failure too, so a move that was rolled back is not renamed by a later batch.
    auto moves = std::exchange(moves_, {});
    if (outcome) {
        for (const auto& [from, to] : moves) rename_game_files(from, to);
    }
    return outcome;
}

}  // namespace korvane
