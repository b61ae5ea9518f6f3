#pragma once
// File fingerprint: MD5 as 32 lower-case hex digits, of the whole file up to 10 MiB, else of its first 2 MiB.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvane {

inline constexpr std::uintmax_t whole_file_hash_limit = 10 * 1024 * 1024;
inline constexpr std::uintmax_t partial_hash_budget = 2 * 1024 * 1024;

std::expected<std::string, std::string> hash_file_md5(const std::filesystem::path& path);

}  // namespace korvane
