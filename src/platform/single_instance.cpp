#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/data_dir.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr auto holder_poll = std::chrono::milliseconds(50);
constexpr int waiting_requests = 8;
// The most requests answered after one bringing forward.
constexpr std::size_t requests_per_turn = 64;
// How long the taking of requests pauses when no descriptor is left for one.
constexpr int out_of_descriptors_pause_ms = 100;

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

// FNV-1a: a name for the data folder's socket that the next program computes alike.
std::uint64_t path_digest(std::string_view path) {
    std::uint64_t digest = 14695981039346656037ull;
    for (const unsigned char byte : path) digest = (digest ^ byte) * 1099511628211ull;
    return digest;
}

// The user's runtime folder, when it names one.
std::optional<fs::path> runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    std::error_code unknown;
    if (!fs::is_directory(runtime, unknown)) return std::nullopt;
    return fs::path(runtime);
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

// The connections waiting now, at most requests_per_turn; an error other than none waiting is errno's.
std::vector<FileDescriptor> take_waiting(int listener, int& error) {
    std::vector<FileDescriptor> waiting;
    error = 0;
    while (waiting.size() < requests_per_turn) {
        FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() >= 0) {
            waiting.push_back(std::move(connection));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN) error = errno;
        break;
    }
    return waiting;
}

// Waits until fd is readable or cancel is written (or timeout_ms passes, -1 for none); false on the cancel.
bool wait_readable(int fd, int cancel, int timeout_ms) {
    pollfd watched[2] = {{cancel, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, fd < 0 ? 1 : 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return watched[0].revents == 0;
    }
}

void answer_requests(int listener, int cancel, const BringForward& bring_forward) {
    while (wait_readable(listener, cancel, -1)) {
        int error = 0;
        const auto waiting = take_waiting(listener, error);
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            if (!wait_readable(-1, cancel, out_of_descriptors_pause_ms)) return;
        } else if (error != 0) {
            instance_log()->warn("Demandes de fenêtre abandonnées : {}", os_error_text(error));
            return;
        }
        // A request is answered only once the window has come forward; otherwise it is closed unanswered.
        if (waiting.empty() || !bring_forward()) continue;
        for (const auto& connection : waiting) {
            const char answer = '\n';
            (void)::send(connection.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        instance_log()->info("Fenêtre passée au premier plan pour {} autre(s) démarrage(s)", waiting.size());
    }
}

enum class Asked { BroughtForward, CannotAsk, NobodyListens, Busy, HolderGone, NoAnswer };

Asked connected_answer(const FileDescriptor& connection, steady::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
    pollfd answer{connection.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&answer, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return Asked::NoAnswer;
    char byte = 0;
    return ::read(connection.get(), &byte, 1) == 1 ? Asked::BroughtForward : Asked::HolderGone;
}

// Asks the holder listening at path to bring its window forward, waiting for its answer until deadline. Nothing
// here blocks: a holder whose queue of requests is full is Busy.
Asked ask_for_window(const fs::path& path, steady::time_point deadline) {
    const auto address = socket_address(path);
    const auto type = entry_type(path);
    if (!address || (type != fs::file_type::socket && type != fs::file_type::not_found)) return Asked::CannotAsk;
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return Asked::CannotAsk;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return Asked::NobodyListens;
        return errno == EAGAIN ? Asked::Busy : Asked::CannotAsk;
    }
    return connected_answer(connection, deadline);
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

// Whether the claim asks again after this answer, by now.
bool asks_again(Asked asked, steady::time_point now, steady::time_point starting_end, steady::time_point answer_end) {
    switch (asked) {
        case Asked::NobodyListens: return now < starting_end;
        case Asked::Busy:
        case Asked::HolderGone: return now < answer_end;
        case Asked::BroughtForward:
        case Asked::CannotAsk:
        case Asked::NoAnswer: return false;
    }
    return false;
}

}  // namespace

struct DataFolderLock::Requests {
    Requests(FileDescriptor listener, fs::path socket)
        : listener(std::move(listener)), socket(std::move(socket)), cancel(::eventfd(0, EFD_CLOEXEC)) {}
    ~Requests() {
        if (server.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(cancel.get(), &one, sizeof one);
            server.join();
        }
        if (listener.get() >= 0 && entry_type(socket) == fs::file_type::socket) ::unlink(socket.c_str());
    }
    FileDescriptor listener;
    fs::path socket;
    FileDescriptor cancel;
    std::thread server;
};

DataFolderLock::DataFolderLock() = default;
DataFolderLock::DataFolderLock(FileDescriptor folder, FileDescriptor listener, fs::path socket)
    : folder_(std::move(folder)), requests_(std::make_unique<Requests>(std::move(listener), std::move(socket))) {}
DataFolderLock::DataFolderLock(DataFolderLock&&) noexcept = default;
DataFolderLock::~DataFolderLock() { requests_.reset(); }

bool DataFolderLock::takes_window_requests() const { return requests_ && requests_->listener.get() >= 0; }

void DataFolderLock::serve_window_requests(BringForward bring_forward) {
    if (!takes_window_requests() || requests_->cancel.get() < 0 || requests_->server.joinable()) return;
    requests_->server =
        std::thread([listener = requests_->listener.get(), cancel = requests_->cancel.get(),
                     bring_forward = std::move(bring_forward)] { answer_requests(listener, cancel, bring_forward); });
}

fs::path window_requests_path(const fs::path& data_folder) {
    if (const auto runtime = runtime_folder()) {
        auto beside_runtime = *runtime / fmt::format("korvane-{:016x}.sock", path_digest(data_folder.native()));
        if (socket_address(beside_runtime)) return beside_runtime;
    }
    return data_folder / "korvane.sock";
}

std::variant<DataFolderLock, HeldElsewhere> claim_data_folder(const fs::path& data_folder, ClaimLimits limits) {
    if (auto made = create_data_subdir(data_folder); !made) return not_held(data_folder, made.error());
    FileDescriptor folder(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return not_held(data_folder, os_error_text(errno));
    const auto requests = window_requests_path(data_folder);
    // A holder that has just taken the folder and does not listen yet, or is busy, is waited for a while; one
    // that has ended is taken over.
    const auto started = steady::now();
    const auto starting_end = started + limits.holder_starting;
    const auto answer_end = started + limits.answer;
    for (;;) {
        switch (lock_folder(folder)) {
            case Locked::Taken: {
                auto listener = listen_for_window_requests(requests);
                return DataFolderLock(std::move(folder), std::move(listener), requests);
            }
            case Locked::Failed: return not_held(data_folder, os_error_text(errno));
            case Locked::HeldElsewhere: break;
        }
        const auto asked = ask_for_window(requests, answer_end);
        if (!asks_again(asked, steady::now(), starting_end, answer_end)) {
            return HeldElsewhere{asked == Asked::BroughtForward};
        }
        std::this_thread::sleep_for(holder_poll);
    }
}

}  // namespace korvane::platform
