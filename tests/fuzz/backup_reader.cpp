// Outside text through the backup reader. A backup it accepts must write back to a document that it reads
// to the same backup.
#include <string_view>

#include "maintenance/backup.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto backup = korvane::deserialize_library_backup(text);
    if (!backup) return 0;
    const std::string written = korvane::serialize_library_backup(*backup);
    const auto again = korvane::deserialize_library_backup(written);
    if (!again || korvane::serialize_library_backup(*again) != written) __builtin_trap();
    return 0;
}
