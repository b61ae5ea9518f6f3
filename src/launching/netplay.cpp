/*
 * Finds this machine's Hamachi address and starts a game in RetroArch as a netplay host or client,
 * reporting success or a French error text. A start goes from the game's database row to a checked
 * set of paths, then to an argument list, then to a child process whose log is polled until a
 * message, the process's end or a time limit settles it. The log object must be created before the
 * arguments, which name its path, and must outlive the process, since destroying it deletes the
 * file. Nearly every step returns std::expected, so the first failure travels up unchanged as the
 * text shown.
 */
#include "launching/netplay.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "consoles/consoles.h"
#include "platform/data_dir.h"
#include "platform/process.h"
#include "retroarch/retroarch.h"
#include "support/atomic_file.h"
#include "support/file_descriptor.h"
#include "support/file_queries.h"
#include "support/log.h"
#include "support/os_error.h"
#include "support/text.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const auto& netplay_log() { return log::logger(log::Target::Netplay); }

// Case-sensitive, and matches neither "IPv6 Address" nor "Link-local IPv6 Address", because "IP
// Address" needs the space right after "IP".
bool names_address(std::string_view line) {
    return line.find("IPv4") != std::string_view::npos || line.find("IP Address") != std::string_view::npos;
}

// Accepted inside a Hamachi section.
bool hamachi_section_address(std::string_view address) {
    // The wider "5." prefix is accepted here because the section or interface name already points
    // to Hamachi; without that evidence the callers use the narrower test below.
    return address.starts_with("25.") || address.starts_with("5.");
}

// Accepted anywhere.
bool hamachi_range_address(std::string_view address) { return address.size() >= 3 && address.starts_with("25."); }

std::string value_after_last_colon(std::string_view line) {
    const auto colon = line.rfind(':');
    return trim_unicode(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

// Splits on line feeds after the conversion to UTF-8. The loop condition is <= so that the piece
// after the last line feed is kept too: "a\n" gives "a" and "", and empty output gives one empty
// line. When no line feed is left, end is the text's size and start passes it, which ends the
// loop.
std::vector<std::string> trimmed_lines(std::string_view output) {
    const std::string text = to_utf8_lossy(output);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(trim_unicode(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// Walks the lines with one flag. A line naming Hamachi or LogMeIn opens a section and is not
// itself searched for an address. An address with another prefix does not stop the walk, so a
// later section can still answer.
std::optional<std::string> address_in_hamachi_section(const std::vector<std::string>& lines) {
    bool in_section = false;
    for (const auto& line : lines) {
        if (line.find("Hamachi") != std::string::npos || line.find("LogMeIn") != std::string::npos) {
            in_section = true;
        } else if (!line.empty() && line.find(':') == std::string::npos) {
            // A non-empty line without a colon is taken as the header of another adapter. Empty
            // lines must not end the section, since ipconfig puts one between an adapter's header
            // and its properties.
            in_section = false;
        } else if (in_section && names_address(line)) {
            auto address = value_after_last_colon(line);
            if (hamachi_section_address(address)) return address;
        }
    }
    return std::nullopt;
}

struct GameFile {
    std::string file_path;
    std::string console_id;
};

// The query has two layers of result: an error when the read itself failed, and an empty optional
// when no game has this id. They must be tested in that order, as *row is valid only when row
// holds a value.
std::expected<GameFile, std::string> read_game_file(Database& db, std::int64_t game_id) {
    auto conn = db.lock(lock_db_prefix);
    if (!conn) return std::unexpected(conn.error());
    auto row = sqlite::query_optional_row<GameFile>(
        **conn, "SELECT g.file_path, g.console_id FROM games g WHERE g.id = ?1",
        [](const sqlite::Statement& statement) {
            sqlite::RowReader take;
            return take.finish(GameFile{take(statement.text(0)), take(statement.text(1))});
        },
        game_id);
    if (!row) return std::unexpected(fmt::format("Erreur lecture jeu : {}", row.error()));
    if (!*row) return std::unexpected(std::string("Jeu introuvable"));
    return std::move(**row);
}

// An unknown console, one without netplay and one without a core all give nullopt, so the caller
// reports the three alike as an unsupported console.
std::optional<std::string> netplay_core(std::string_view console_id) {
    const Console* console = find_console(console_id);
    if (!console || !console->netplay) return std::nullopt;
    return core_for_console(console_id);
}

// A missing config file is no error and leaves args as they were. The flag and its value are added
// together, after the list has been built, so a failure never leaves "--appendconfig" without its
// value.
std::expected<void, std::string> append_config(std::vector<std::string>& args, const NetplayLaunch& launch) {
    if (!entry_exists(launch.config_file)) return {};
    auto list = append_config_list({launch.config_file});
    if (!list) return std::unexpected(list.error());
    args.emplace_back("--appendconfig");
    args.push_back(*list);
    return {};
}

std::expected<std::vector<std::string>, std::string> with_config_and_log(std::vector<std::string> args,
                                                                         const NetplayLaunch& launch,
                                                                         const fs::path& log_file) {
    if (auto appended = append_config(args, launch); !appended) return std::unexpected(appended.error());
    args.emplace_back("--verbose");
    args.push_back("--log-file=" + log_file.string());
    return args;
}

constexpr auto verdict_poll = std::chrono::milliseconds(50);
constexpr std::string_view info_tag = "[INFO] [Netplay] ";
constexpr std::string_view error_tag = "[ERROR] [Netplay] ";
// These mark where the next message starts, whichever part of RetroArch wrote it, so they leave
// out the "[Netplay]" part.
constexpr std::string_view level_tags[] = {"[INFO] ", "[WARN] ", "[ERROR] ", "[DEBUG] "};
// A message without an end past this many bytes is taken as it is.
constexpr std::size_t longest_message = 4096;
// The most of RetroArch's message a failure quotes.
constexpr std::size_t quoted_message = 200;
// The most of the log read at one time.
constexpr std::size_t log_read_bound = 8 << 20;

// text is a view into the log passed to first_netplay_message. When that log is LogTail's buffer,
// the next read_more overwrites or moves the bytes, so the message must be used before then.
struct NetplayMessage {
    bool error = false;
    std::size_t tag_at = 0;
    std::string_view text;
    bool complete = false;  // its end was written, or it is too long to wait for
};

// Where text first holds part at or after from; memmem keeps the search of a log of megabytes short.
std::size_t find_in(std::string_view text, std::string_view part, std::size_t from = 0) {
    // Without this test the unsigned subtraction below would wrap round and memmem would search
    // far past the end.
    if (from > text.size()) return std::string_view::npos;
    const void* found = ::memmem(text.data() + from, text.size() - from, part.data(), part.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// The first message of RetroArch's netplay at INFO or ERROR level; a message ends at a line feed or where the
// next one starts (RetroArch leaves the line feed out of some).
std::optional<NetplayMessage> first_netplay_message(std::string_view log) {
    const auto info_at = find_in(log, info_tag);
    const auto error_at = find_in(log, error_tag);
    if (info_at == std::string_view::npos && error_at == std::string_view::npos) return std::nullopt;
    // npos is the largest size_t, so a tag that is absent compares as later than one that is
    // present. With error_at = 40 and info_at = npos this is true; with error_at = npos it is
    // false.
    const bool is_error = error_at < info_at;
    const auto tag_at = is_error ? error_at : info_at;
    const auto start = tag_at + (is_error ? error_tag : info_tag).size();
    auto end = log.find('\n', start);
    // In "[INFO] [Netplay] Waiting[WARN] x" the text runs up to "[WARN] " and is "Waiting". A tag
    // not found gives npos, which std::min ignores as long as another end is known.
    for (const auto tag : level_tags) end = std::min(end, find_in(log, tag, start));
    // An end is forced only once more than longest_message bytes follow the tag. Up to that size
    // the message stays incomplete and its text is whatever has been written so far.
    if (end == std::string_view::npos && log.size() - start > longest_message) end = start + longest_message;
    const bool complete = end != std::string_view::npos;
    return NetplayMessage{is_error, tag_at, log.substr(start, complete ? end - start : std::string_view::npos),
                          complete};
}

// At most quoted_message bytes of RetroArch's words, cut between characters.
std::string quoted_words(std::string_view said) {
    if (said.size() <= quoted_message) return to_utf8_lossy(said);
    // said[cut] is the first byte left out; while it is a UTF-8 continuation byte (10xxxxxx), the
    // cut would split a character. If a two-byte character sits at bytes 199 and 200, cut goes
    // from 200 to 199 and the whole character is dropped.
    std::size_t cut = quoted_message;
    while (cut > 0 && (static_cast<unsigned char>(said[cut]) & 0xC0) == 0x80) --cut;
    return to_utf8_lossy(said.substr(0, cut)) + "…";
}

// The English prefixes are matched against RetroArch's own wording, so they must stay as RetroArch
// writes them. A message that matches none still fails the start, with its words quoted. The
// hosting branch returns in every case, so the client prefixes are never tried for a host.
std::string failure_reason(std::string_view message, const NetplayStart& start) {
    const std::string said = trim_unicode(message);
    if (start.hosting) {
        if (said.starts_with("Failed to bind port")) {
            return fmt::format("Port {} déjà utilisé : impossible d'héberger la partie", start.port);
        }
        return "RetroArch n'a pas pu héberger la partie : " + quoted_words(said);
    }
    if (said.starts_with("Failed to resolve host")) {
        return fmt::format("Hôte introuvable : aucune adresse pour « {} »", start.host_ip);
    }
    if (said.starts_with("Failed to connect to host")) {
        return fmt::format("Hôte injoignable : rien ne répond à {}:{}", start.host_ip, start.port);
    }
    return "RetroArch n'a pas pu rejoindre la partie : " + quoted_words(said);
}

std::string ended_text(const NetplayStart& start) {
    if (start.hosting) return "RetroArch s'est fermé avant d'héberger la partie";
    return fmt::format("RetroArch s'est fermé avant de rejoindre {}:{}", start.host_ip, start.port);
}

std::string timeout_text(const NetplayStart& start, std::chrono::milliseconds waited) {
    // Rounds up, so that a limit of 1500 ms reads as 2 s and one under a second does not read as 0
    // s.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(waited).count();
    if (start.hosting) return fmt::format("RetroArch n'a pas confirmé l'hébergement après {} s", seconds);
    return fmt::format("Pas de réponse de {}:{} après {} s", start.host_ip, start.port, seconds);
}

// RetroArch's log as read so far, of which only what can still hold the deciding message is kept. Only a regular
// file is read, never through a link nor anything that could block (a FIFO, a device), from where the last read
// stopped and at most log_read_bound bytes at a time, into one buffer made once; another file put at the path is
// read from its start.
class LogTail {
public:
    // Reads what was added; true when there is more than one read takes.
    bool read_more(const fs::path& path) {
        // The type is checked by name first so that a FIFO or device is not even opened. The path
        // can change before open, hence the flags that refuse a link and do not block, and the
        // second check on the descriptor actually obtained. On failure the state is kept and the
        // next call tries again.
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
        // A different file, or the same one now shorter than what was read, makes the old offset
        // meaningless. The kept bytes are dropped with it, so that text from two files is never
        // joined into one message. After this test offset_ is at most st_size, so the subtraction
        // below cannot go negative.
        if (FileIdentity::of(opened) != file_ || opened.st_size < offset_) {
            file_ = FileIdentity::of(opened);
            offset_ = 0;
            kept_ = 0;
        }
        const auto waiting = static_cast<std::size_t>(opened.st_size - offset_);
        // New bytes go right behind the kept ones, so a tag or message split between two reads
        // becomes whole again. kept_ is at most most_kept and the read at most log_read_bound,
        // which together are the buffer's size.
        const ssize_t got = ::pread(file.get(), buffer_.get() + kept_, std::min(waiting, log_read_bound), offset_);
        if (got <= 0) return false;
        offset_ += got;
        keep_deciding_part(kept_ + static_cast<std::size_t>(got));
        // With 20 MiB waiting, full reads take 8, 8 and 4 MiB: the first two return true and the
        // third false. A read that returns fewer bytes than asked also gives true if some remain.
        return static_cast<std::size_t>(got) < waiting;
    }
    // Valid until the next read_more, which reuses the same buffer.
    std::string_view text() const { return {buffer_.get(), kept_}; }

private:
    // Room for the longer tag (18 bytes), a message of 4096 and one byte more. That extra byte
    // matters: first_netplay_message calls an endless message complete only when its text exceeds
    // longest_message, so without it a trimmed error could wait for ever as incomplete.
    static constexpr std::size_t most_kept = error_tag.size() + longest_message + 1;

    // Of the size bytes read, from the first netplay message on as much as decides it; before one, only what may
    // begin one.
    void keep_deciding_part(std::size_t size) {
        const std::string_view read(buffer_.get(), size);
        // A tag cut off by the end of the read has at most 17 of its 18 bytes here, so keeping the
        // last 17 is enough. If the read ends in "[ERROR] [Net", those bytes stay and the next
        // read completes the tag.
        std::size_t from = size - std::min(size, error_tag.size() - 1);
        if (const auto message = first_netplay_message(read)) from = message->tag_at;
        kept_ = std::min(size - from, most_kept);
        // The source and target ranges can overlap, which memcpy does not allow.
        std::memmove(buffer_.get(), buffer_.get() + from, kept_);
    }

    // The bytes are left uninitialised; just the first kept_ of them have meaning between reads.
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(most_kept + log_read_bound);
    std::size_t kept_ = 0;
    FileIdentity file_{};
    off_t offset_ = 0;
};

// For "host-aB3xY9.log", 15 characters less 5 for the side and 4 for ".log" leave the 6 that
// mkstemps filled in. The subtraction cannot wrap, because "host-" or "client-" cannot overlap
// ".log". This must stay in step with the templates in NetplayLog::create, or old logs are no
// longer recognised.
bool is_log_name(std::string_view name) {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (const std::string_view side : {"host-", "client-"}) {
        if (!name.starts_with(side) || !name.ends_with(".log")) continue;
        const auto unique = name.substr(side.size(), name.size() - side.size() - 4);
        return unique.size() == 6 && unique.find_first_not_of(alphabet) == std::string_view::npos;
    }
    return false;
}

// The netplay folder, made when missing; a link put in its place is replaced, never followed.
std::expected<fs::path, std::string> netplay_folder() {
    const auto folder = platform::data_dir_path().value_or(fs::temp_directory_path()) / "netplay";
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        netplay_log()->warn("Lien remplacé par un dossier : {}", path_to_text_lossy(folder));
        // Removes the link itself and leaves its target alone. A failure is not reported here; the
        // check after the folder is made catches a link that is still there.
        fs::remove(folder, error);
    }
    if (auto made = platform::create_data_subdir(folder); !made) {
        return std::unexpected("Erreur création dossier netplay : " + made.error());
    }
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        return std::unexpected("Erreur création dossier netplay : " + path_to_text_lossy(folder) + " est un lien");
    }
    return folder;
}

// RetroArch's log of one netplay start: a private file, locked while this object lives and removed with it. The
// logs a program that has quit left behind (their lock went with it) go when the next one is made.
class NetplayLog {
public:
    static std::expected<NetplayLog, std::string> create(bool hosting) {
        const auto folder = netplay_folder();
        if (!folder) return std::unexpected(folder.error());
        remove_abandoned_logs(*folder);
        std::string name = (*folder / (hosting ? "host-XXXXXX.log" : "client-XXXXXX.log")).string();
        // mkstemps replaces the six X's in name itself, so name holds the real path afterwards.
        // The 4 is the length of the ".log" suffix it must leave untouched.
        FileDescriptor file(::mkstemps(name.data(), 4));
        if (file.get() < 0 || ::flock(file.get(), LOCK_EX) != 0) {
            // errno is saved first because unlink may change it. The file exists by now if only
            // the lock failed, so it is removed here; no NetplayLog owns it yet.
            const int error = errno;
            if (file.get() >= 0) ::unlink(name.c_str());
            return std::unexpected("Erreur création journal netplay : " + os_error_text(error));
        }
        return NetplayLog(fs::path(name), std::move(file));
    }
    // The source's path must end up empty, as its destructor would otherwise delete the file the
    // new object now owns. std::exchange guarantees that, while a plain move leaves the old path
    // unspecified.
    NetplayLog(NetplayLog&& other) noexcept : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
    NetplayLog(const NetplayLog&) = delete;
    NetplayLog& operator=(const NetplayLog&) = delete;
    NetplayLog& operator=(NetplayLog&&) = delete;
    // The body runs before the members are destroyed, so the file is removed while its lock is
    // still held.
    ~NetplayLog() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    NetplayLog(fs::path path, FileDescriptor lock) : path_(std::move(path)), lock_(std::move(lock)) {}

    // Only the names this class gives go.
    static void remove_abandoned_logs(const fs::path& folder) {
        // If the folder cannot be opened, the iterator starts at its end and nothing is removed.
        // The cleanup reports no error, so a leftover log does not prevent a new start.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            std::error_code removal;
            if (is_log_name(entry.path().filename().native())) remove_if_unlocked(entry.path(), removal);
        }
    }

    fs::path path_;
    FileDescriptor lock_;
};

// Waits, at most limit, until RetroArch's log decides the start.
std::expected<void, std::string> await_verdict(platform::ChildProcess& child, const NetplayLog& log,
                                               const NetplayStart& start, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    LogTail tail;
    bool more = false;
    for (;;) {
        // The exit is tested before the log is read. In the other order, RetroArch could write its
        // last message and quit between the two, and ended would be true for a text lacking that
        // message. While more is left to read the wait is zero, so a large log is caught up
        // without pauses.
        const bool ended = child.wait_for_exit(more ? std::chrono::milliseconds(0) : verdict_poll);
        more = tail.read_more(log.path());
        // Nothing more will come once the process has ended and its log is read to the end.
        if (auto verdict = netplay_log_verdict(tail.text(), start, ended && !more)) return *verdict;
        // Tested after the verdict, so even a zero limit reads the log once, and a message found
        // on the last pass still counts.
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(timeout_text(start, limit));
    }
}

// Starts RetroArch and answers once it hosts or is connected; it then runs on its own, a background waiter
// reaping it and removing its log when it ends. A start that fails is ended at once.
std::expected<void, std::string> start_netplay(const NetplayLaunch& launch, const std::vector<std::string>& args,
                                               NetplayLog log, const NetplayStart& start,
                                               const LaunchEnvironment& environment, std::string_view failure) {
    // On each failing return below, log goes out of scope and its file is deleted; after a refused
    // start that happens once terminate has returned.
    auto child = platform::ChildProcess::spawn(launch.program, args, environment.clock);
    if (!child) return std::unexpected(std::string(failure) + child.error());
    if (auto verdict = await_verdict(*child, log, start, environment.netplay_wait); !verdict) {
        netplay_log()->warn("Netplay refusé : {}", verdict.error());
        (void)child->terminate(environment.stop_grace);
        return verdict;
    }
    // The thread takes ownership of both objects. If log stayed in this function, its destructor
    // would delete the file and release the lock while RetroArch was still running. The hour is
    // just the length of one wait, repeated until the process exits.
    std::thread([process = std::move(*child), log = std::move(log)]() mutable {
        while (!process.wait_for_exit(std::chrono::hours(1))) {}
    }).detach();
    return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NetplayResult& result) {
    out = nlohmann::ordered_json{{"success", result.success}, {"message", result.message}};
}

std::string hamachi_address_from_ipconfig(std::string_view output) {
    const auto lines = trimmed_lines(output);
    if (auto address = address_in_hamachi_section(lines)) return *address;
    for (const auto& line : lines) {
        if (!names_address(line)) continue;
        auto address = value_after_last_colon(line);
        if (hamachi_range_address(address)) return address;
    }
    return no_hamachi_text;
}

std::string hamachi_address_from_interfaces(std::span<const platform::InterfaceAddress> addresses) {
    for (const auto& entry : addresses) {
        if (entry.name.starts_with("ham") && hamachi_section_address(entry.address)) return entry.address;
    }
    for (const auto& entry : addresses) {
        if (hamachi_range_address(entry.address)) return entry.address;
    }
    return no_hamachi_text;
}

std::expected<void, std::string> check_netplay_host(std::string_view host_ip, std::int32_t host_port) {
    // isalnum is undefined for negative values other than EOF, hence the cast for bytes above 127.
    // all_of is true for an empty range, so the empty host needs its own test below.
    const bool name_characters = std::all_of(host_ip.begin(), host_ip.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    });
    // The host becomes a separate argument after "--connect", where a leading '-' could be read as
    // an option. 253 is the longest a DNS name can be in text form. A ':' is refused, which
    // excludes IPv6 addresses.
    if (host_ip.empty() || host_ip.size() > 253 || !name_characters || host_ip.starts_with('-')) {
        return std::unexpected(fmt::format("Adresse de l'hôte invalide : \"{}\"", host_ip));
    }
    if (host_port < 1 || host_port > 65535) {
        return std::unexpected(fmt::format("Port de l'hôte invalide : {} (1-65535 uniquement)", host_port));
    }
    return {};
}

std::string netplay_detect_ip_body() { return hamachi_address_from_interfaces(platform::ipv4_interface_addresses()); }

namespace {

// RetroArch as netplay finds it (six candidates beside the executable), with netplay's texts of a failure.
std::expected<RetroArchInstall, std::string> netplay_retroarch(Database& db, const HostLocations& host) {
    auto install = find_retroarch(db, host, netplay_search);
    if (install) return *install;
    // The kinds that return carry their own text; NotFound leaves the switch for the general
    // message after it.
    switch (install.error().kind) {
        case ResolveFailure::SettingUnread:
            return std::unexpected(std::string(lock_db_prefix) + install.error().detail);
        case ResolveFailure::NoExecutable: return std::unexpected("Erreur exe : " + install.error().detail);
        case ResolveFailure::NoParentFolder: return std::unexpected(std::string("Dossier parent introuvable"));
        case ResolveFailure::NotFound: break;
    }
    return std::unexpected(std::string("RetroArch introuvable"));
}

}  // namespace

// The checks run in a fixed order and the first that fails gives the message: game row, ROM file,
// core for the console, RetroArch itself, then the core's file in that installation. The core's
// file comes last because its folder is known only from the installation.
std::expected<NetplayLaunch, std::string> resolve_netplay_launch(Database& db, const HostLocations& host,
                                                                 std::int64_t game_id) {
    auto game = read_game_file(db, game_id);
    if (!game) return std::unexpected(game.error());
    if (!entry_exists(game->file_path)) return std::unexpected(std::string("Le fichier ROM est introuvable"));
    const auto core = netplay_core(game->console_id);
    if (!core) return std::unexpected(fmt::format("Console '{}' non supportee pour le netplay", game->console_id));
    auto install = netplay_retroarch(db, host);
    if (!install) return std::unexpected(install.error());
    const auto core_path = install->cores_dir / *core;
    if (!entry_exists(core_path)) return std::unexpected(fmt::format("Core {} introuvable", *core));
    return NetplayLaunch{install->program, core_path, retroarch_content_path(game->file_path, game->console_id),
                         install->config_file};
}

// Each list element is one argument, so paths with spaces need no quotes. The result reads -L core
// content --host --port 55435 --nick Host, then the optional config, then the log options.
std::expected<std::vector<std::string>, std::string> netplay_host_arguments(const NetplayLaunch& launch,
                                                                            const fs::path& log_file) {
    return with_config_and_log({"-L", launch.core.string(), launch.content.string(), "--host", "--port",
                                std::to_string(netplay_port), "--nick", "Host"},
                               launch, log_file);
}

// host_ip and host_port are used as given; netplay_join runs check_netplay_host before it gets
// here.
std::expected<std::vector<std::string>, std::string> netplay_join_arguments(const NetplayLaunch& launch,
                                                                            const std::string& host_ip,
                                                                            std::int32_t host_port,
                                                                            const fs::path& log_file) {
    return with_config_and_log({"-L", launch.core.string(), launch.content.string(), "--connect", host_ip, "--port",
                                std::to_string(host_port), "--nick", "Client"},
                               launch, log_file);
}

std::optional<std::expected<void, std::string>> netplay_log_verdict(std::string_view log, const NetplayStart& start,
                                                                    bool ended) {
    const auto message = first_netplay_message(log);
    // An error waits for its end because its wording selects the reason. "[ERROR] [Netplay] Failed
    // to conn" gives no verdict while the process runs; once the rest of the line is there, it
    // becomes the unreachable-host text. If the process has ended, the partial text is used.
    if (message && message->error && (message->complete || ended)) {
        return std::unexpected(failure_reason(message->text, start));
    }
    // Comes before the success test, so a process that has already gone counts as a failure even
    // if its first message was at INFO level. An INFO message needs no end, since its text is not
    // used.
    if (ended) return std::unexpected(ended_text(start));
    if (message && !message->error) return std::expected<void, std::string>{};
    return std::nullopt;
}

namespace {

// Starts one side of a netplay game and waits for its outcome.
std::expected<void, std::string> run_netplay_side(const NetplayLaunch& launch, const NetplayStart& start,
                                                  const LaunchEnvironment& environment) {
    auto log = NetplayLog::create(start.hosting);
    if (!log) return std::unexpected(log.error());
    auto args = start.hosting ? netplay_host_arguments(launch, log->path())
                              : netplay_join_arguments(launch, start.host_ip, start.port, log->path());
    if (!args) return std::unexpected(args.error());
    // args already holds the log's path as text, and moving the log keeps the file in place under
    // that same path.
    return start_netplay(launch, *args, std::move(*log), start, environment,
                         start.hosting ? "Erreur lancement RetroArch host : " : "Erreur lancement RetroArch client : ");
}

}  // namespace

std::expected<NetplayResult, std::string> netplay_host(Database& db, const LaunchEnvironment& environment,
                                                       std::int64_t game_id) {
    auto launch = resolve_netplay_launch(db, environment.host(), game_id);
    if (!launch) return std::unexpected(launch.error());
    const std::string address = netplay_detect_ip_body();
    netplay_log()->info("Netplay Host : {} -L {} \"{}\" --host --port {}", path_to_text_lossy(launch->program),
                        path_to_text_lossy(launch->core), path_to_text_lossy(launch->content), netplay_port);
    if (auto started = run_netplay_side(*launch, NetplayStart{true, "", netplay_port}, environment); !started) {
        return std::unexpected(started.error());
    }
    return NetplayResult{true, fmt::format("{}:{}", address, netplay_port)};
}

std::expected<NetplayResult, std::string> netplay_join(Database& db, const LaunchEnvironment& environment,
                                                       const std::string& host_ip, std::int32_t host_port,
                                                       std::int64_t game_id) {
    // Runs before the database is read or a log file is made, so an invalid host or port leaves
    // nothing to undo.
    if (auto valid = check_netplay_host(host_ip, host_port); !valid) return std::unexpected(valid.error());
    auto launch = resolve_netplay_launch(db, environment.host(), game_id);
    if (!launch) return std::unexpected(launch.error());
    const std::string target = fmt::format("{}:{}", host_ip, host_port);
    netplay_log()->info("Netplay Client : {} -L {} \"{}\" --connect {}", path_to_text_lossy(launch->program),
                        path_to_text_lossy(launch->core), path_to_text_lossy(launch->content), target);
    if (auto started = run_netplay_side(*launch, NetplayStart{false, host_ip, host_port}, environment); !started) {
        return std::unexpected(started.error());
    }
    return NetplayResult{true, "Connecte a " + target};
}

}  // namespace korvane
