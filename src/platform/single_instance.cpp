#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/data_dir.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr auto holder_poll = std::chrono::milliseconds(50);
constexpr int waiting_requests = 8;

const auto& instance_log() { return log::logger(log::Target::Instance); }

// The socket address of path; none when the path is too long for one.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// What stands at path, a link not followed.
fs::file_type entry_type(const fs::path& path) {
    std::error_code unknown;
    return fs::symlink_status(path, unknown).type();
}

// The holder's listening socket; a socket left by a holder that has ended is replaced, anything else at its
// path is left alone (no socket then).
FileDescriptor listen_for_window_requests(const fs::path& path) {
    const auto address = socket_address(path);
    if (!address) {
        instance_log()->warn("Chemin trop long pour une socket : {}", path_to_text_lossy(path));
        return FileDescriptor(-1);
    }
    if (entry_type(path) == fs::file_type::socket) ::unlink(path.c_str());
    if (entry_type(path) != fs::file_type::not_found) {
        instance_log()->warn("Pas de socket d'instance : {} est occupé par autre chose", path_to_text_lossy(path));
        return FileDescriptor(-1);
    }
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener.get(), waiting_requests) != 0) {
        instance_log()->warn("Socket d'instance non créée ({}) : {}", path_to_text_lossy(path), os_error_text(errno));
        return FileDescriptor(-1);
    }
    return listener;
}

enum class Asked { BroughtForward, NoAnswer, NobodyListens };

// Asks the holder listening at path to bring its window forward.
Asked ask_for_window(const fs::path& path, std::chrono::milliseconds answer_limit) {
    const auto address = socket_address(path);
    const auto type = entry_type(path);
    if (!address || (type != fs::file_type::socket && type != fs::file_type::not_found)) return Asked::NoAnswer;
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return Asked::NoAnswer;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return errno == ENOENT || errno == ECONNREFUSED ? Asked::NobodyListens : Asked::NoAnswer;
    }
    pollfd answer{connection.get(), POLLIN, 0};
    char byte = 0;
    if (::poll(&answer, 1, static_cast<int>(answer_limit.count())) == 1 && ::read(connection.get(), &byte, 1) == 1) {
        return Asked::BroughtForward;
    }
    return Asked::NoAnswer;
}

enum class Locked { Taken, HeldElsewhere, Failed };

Locked lock_folder(const FileDescriptor& folder) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) return Locked::Taken;
    return errno == EWOULDBLOCK ? Locked::HeldElsewhere : Locked::Failed;
}

DataFolderLock not_held(const fs::path& folder, const std::string& reason) {
    instance_log()->warn("Dossier de données non verrouillé ({}) : {}", path_to_text_lossy(folder), reason);
    return DataFolderLock();
}

}  // namespace

fs::path window_requests_path(const fs::path& data_folder) { return data_folder / "korvane.sock"; }

std::variant<DataFolderLock, HeldElsewhere> claim_data_folder(const fs::path& data_folder, ClaimLimits limits) {
    if (auto made = create_data_subdir(data_folder); !made) return not_held(data_folder, made.error());
    FileDescriptor folder(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return not_held(data_folder, os_error_text(errno));
    const auto requests = window_requests_path(data_folder);
    // A holder that has just taken the folder and does not listen yet, or has just ended, is waited for a while.
    const auto deadline = std::chrono::steady_clock::now() + limits.holder_starting;
    for (;;) {
        switch (lock_folder(folder)) {
            case Locked::Taken: return DataFolderLock(std::move(folder), listen_for_window_requests(requests));
            case Locked::Failed: return not_held(data_folder, os_error_text(errno));
            case Locked::HeldElsewhere: break;
        }
        const auto asked = ask_for_window(requests, limits.answer);
        if (asked != Asked::NobodyListens || std::chrono::steady_clock::now() >= deadline) {
            return HeldElsewhere{asked == Asked::BroughtForward};
        }
        std::this_thread::sleep_for(holder_poll);
    }
}

}  // namespace korvane::platform
