#pragma once
// HTTP GET over libcurl: one client per job run, a total time-out per request, a fixed user agent and
// certificate checks. Only https addresses are fetched, and http only on 127.0.0.1 (the tests' servers).
// Failure descriptions never contain the request's address or query.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::http {

inline constexpr const char* user_agent = "Korvane/0.1.0";
inline constexpr std::chrono::seconds request_timeout{30};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Largest body read into memory: a JSON answer of a service, an image.
inline constexpr std::size_t json_body_limit = std::size_t{1} << 20;
inline constexpr std::size_t image_body_limit = std::size_t{32} << 20;

// An answer: its status, then either the whole body or why the body could not be read, and the wait its
// Retry-After header asks for (in seconds or as a date), when it asks for one.
struct Response {
    long status = 0;
    std::string body;
    std::optional<std::string> body_error;
    std::optional<std::chrono::seconds> retry_after;
};

class Client {
public:
    // Fails with the library's description when no handle can be made. An empty agent sends no
    // User-Agent header.
    static std::expected<Client, std::string> create(std::chrono::milliseconds timeout = request_timeout,
                                                     std::string agent = user_agent);

    // GET address, with the pairs form-encoded as its query when there are any; redirections to https
    // addresses are followed. The error is a failure before any answer arrived (refused address, connection,
    // TLS, time-out, a redirection that could not be followed). A body longer than body_limit is not kept:
    // its body_error says it is too large.
    std::expected<Response, std::string> get(const std::string& address, const QueryPairs& query = {},
                                             std::size_t body_limit = json_body_limit);

private:
    struct handle_deleter {
        void operator()(void* handle) const;
    };
    Client(std::unique_ptr<void, handle_deleter> handle, std::chrono::milliseconds timeout, std::string agent)
        : handle_(std::move(handle)), timeout_(timeout), agent_(std::move(agent)) {}

    std::unique_ptr<void, handle_deleter> handle_;
    std::chrono::milliseconds timeout_;
    std::string agent_;
};

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept, space as "+", every other byte
// as "%XX" in upper-case hex; pairs joined by "&". The one encoder of query pairs; the RAWG search value and the
// thumbnail archive's path segments are escaped apart, each as its address needs.
std::string form_urlencode(const QueryPairs& pairs);

// Whether a failure of get (or a body_error) is the time-out: the service took the request and did not answer
// in time, or the connection could not be made in time.
bool is_time_out(std::string_view failure);

// "404 Not Found", or "<unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

// The address with the values of credential parameters (devid, devpassword, ssid, sspassword, key)
// replaced by "***", fit for a log line.
std::string redact_address(std::string_view address);

}  // namespace korvane::http
