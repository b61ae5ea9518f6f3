#pragma once
// One program per data folder. The first start holds an flock on the data folder for its whole life (the kernel
// lets it go with the process, however it ends, and no child is given it) and listens on
// <data folder>/korvane.sock; a later start on the same folder asks it there to bring its window forward, and
// ends without touching anything.
#include <chrono>
#include <filesystem>
#include <variant>

#include "support/file_descriptor.h"

namespace korvane::platform {

inline constexpr const char* already_open_text = "Korvane est déjà ouvert.";
inline constexpr const char* window_brought_forward_text =
    "Korvane est déjà ouvert : sa fenêtre passe au premier plan.";

// The data folder, held while this object lives.
class DataFolderLock {
public:
    // Not held (the folder could not be locked; the program runs as it did without one).
    DataFolderLock() = default;
    DataFolderLock(FileDescriptor folder, FileDescriptor listener)
        : folder_(std::move(folder)), listener_(std::move(listener)) {}

    bool held() const { return folder_.get() >= 0; }
    // Where later starts ask for the window: a listening socket (non-blocking, close-on-exec), each of whose
    // connections asks once, answered with one byte once the window is forward; -1 when there is none.
    int window_requests() const { return listener_.get(); }

private:
    FileDescriptor folder_{-1};
    FileDescriptor listener_{-1};
};

// Another program holds the data folder.
struct HeldElsewhere {
    bool window_brought_forward = false;  // it answered that its window came forward
};

struct ClaimLimits {
    std::chrono::milliseconds holder_starting{2000};  // how long a holder not listening yet is waited for
    std::chrono::milliseconds answer{10000};          // how long a holder is waited for once asked
};

// The socket later starts ask for the window on.
std::filesystem::path window_requests_path(const std::filesystem::path& data_folder);

// Takes data_folder (made when missing) for this program, or asks the program that holds it to bring its window
// forward. A folder that cannot be locked is logged and answered as a lock not held.
std::variant<DataFolderLock, HeldElsewhere> claim_data_folder(const std::filesystem::path& data_folder,
                                                              ClaimLimits limits = {});

}  // namespace korvane::platform
