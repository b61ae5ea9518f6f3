#pragma once
// A read-only folder made from outside, as a full or locked-down disk would be: a tmpfs mounted in a private
// mount namespace of a child process, so nothing of it outlives the test.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvane::test {

// Runs work in a child process where folder (which must exist) is a fresh tmpfs, filled by fill while it is
// writable and then remounted read-only; answers the text work answered. nullopt when this machine grants no
// mount namespace, in which case the caller skips.
std::optional<std::string> in_read_only_folder(const std::filesystem::path& folder,
                                               const std::function<void()>& fill,
                                               const std::function<std::string()>& work);

}  // namespace korvane::test
