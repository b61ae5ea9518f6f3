#pragma once
// One program per data folder. The first start holds an flock on the data folder for its whole life (the kernel
// lets it go with the process, however it ends, and no child is given it) and listens on a socket of its own: in
// $XDG_RUNTIME_DIR, named after the data folder, else <data folder>/korvane.sock; it is removed when the program
// ends. A later start on the same folder asks it there to bring its window forward, and ends without touching
// anything. Both ends of that exchange are here: the holder's requests are taken on a thread of their own, so
// that no number of them holds the window's thread for more than one bringing forward at a time.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "support/file_descriptor.h"

namespace korvane::platform {

inline constexpr const char* already_open_text = "Korvane est déjà ouvert.";
inline constexpr const char* window_brought_forward_text =
    "Korvane est déjà ouvert : sa fenêtre passe au premier plan.";

// Brings the window forward from any thread; true once it has come forward, false when it cannot (no window,
// or the window's thread does not take the request in time).
using BringForward = std::function<bool()>;

// The data folder, held while this object lives.
class DataFolderLock {
public:
    // Not held (the folder could not be locked; the program runs as it did without one).
    DataFolderLock();
    DataFolderLock(FileDescriptor folder, FileDescriptor listener, std::filesystem::path socket);
    DataFolderLock(DataFolderLock&&) noexcept;
    // Stops taking requests and removes the socket, then lets the folder go.
    ~DataFolderLock();

    bool held() const { return folder_.get() >= 0; }
    // Whether later starts can ask for the window (a socket is listening).
    bool takes_window_requests() const;
    // From now on each later start's request brings the window forward through bring_forward and is answered
    // once it has; requests waiting together are answered after one bringing forward.
    void serve_window_requests(BringForward bring_forward);

private:
    struct Requests;
    FileDescriptor folder_{-1};
    std::unique_ptr<Requests> requests_;  // after folder_: it goes first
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
// forward; a holder that ends meanwhile is taken over. Every step is bounded by limits. A folder that cannot be
// locked is logged and answered as a lock not held.
std::variant<DataFolderLock, HeldElsewhere> claim_data_folder(const std::filesystem::path& data_folder,
                                                              ClaimLimits limits = {});

}  // namespace korvane::platform
