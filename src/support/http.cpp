/*
 * Runs GET requests through libcurl on one reused handle and turns each outcome into a response or
 * an error text. Client::create prepares the library and the handle; get then builds the address,
 * checks it, sets the options and runs the transfer, while the callbacks fill a transfer object on
 * its stack. A failure before any usable answer is returned as the error, a later one in the body
 * travels in the response's body_error. The helpers for form encoding, status texts and masked
 * addresses need no client.
 */
#include "support/http.h"

#include <array>
#include <cstdint>

#include <curl/curl.h>
#include <fmt/format.h>

namespace korvane::http {
namespace {

struct url_deleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a text that curl_url_get allocated. curl_free accepts null, so a query that failed needs no
// special case.
struct curl_text {
    char* text = nullptr;
    ~curl_text() { curl_free(text); }
};

// State the callbacks share with get for one request. The body never grows past body_limit, which
// keeps the subtraction in on_body from wrapping below zero.
struct transfer {
    std::size_t body_limit;
    std::string body;
    bool answered = false;  // a status line has arrived
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& received = *static_cast<transfer*>(user);
    // Compared with the room left, before anything is appended: with a limit of 10 and 8 bytes
    // held, a block of 3 exceeds the remaining 2 and none of it is kept.
    if (size * count > received.body_limit - received.body.size()) {
        received.too_large = true;
        return 0;  // stops the transfer
    }
    received.body.append(data, size * count);
    return size * count;
}

std::string too_large_text(std::size_t limit) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    // A limit of 3145728 reads as 3 Mio; 1000 is no whole number of mebibytes and is given in
    // octets.
    if (limit % mebibyte == 0) return fmt::format("réponse trop volumineuse (plus de {} Mio)", limit / mebibyte);
    return fmt::format("réponse trop volumineuse (plus de {} octets)", limit);
}

// Only the arrival of a header line matters, not its text. Returning the full size tells libcurl
// to go on.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<transfer*>(user)->answered = true;
    return size * count;
}

// Why the redirection an answer asked for was not followed to a final answer.
std::string redirect_failure_text(CURLcode code) {
    // This code arises on a redirection because get allows only https there.
    if (code == CURLE_UNSUPPORTED_PROTOCOL) return "redirection refusée : seules les adresses https sont suivies";
    if (code == CURLE_TOO_MANY_REDIRECTS) return "trop de redirections";
    return std::string("redirection impossible : ") + curl_easy_strerror(code);
}

std::optional<std::chrono::seconds> retry_after_of(CURL* curl) {
    curl_off_t seconds = 0;
    // libcurl reports 0 when the answer has no Retry-After header, so 0 means no delay was asked
    // for.
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &seconds) != CURLE_OK || seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

void ensure_global_init() {
    // A local static is initialised once even when several threads create clients together; the
    // others wait for it to finish.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

// Only https, or http to the loopback address the tests' servers listen on.
std::expected<void, std::string> check_address(const std::string& address) {
    std::unique_ptr<CURLU, url_deleter> url(curl_url());
    if (!url) return std::unexpected(std::string("adresse invalide"));
    // Without flags libcurl guesses no scheme, so an address lacking one is refused here.
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(std::string("adresse invalide"));
    }
    curl_text scheme;
    curl_text host;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) {
        return std::unexpected(std::string("adresse invalide"));
    }
    const std::string_view scheme_text = scheme.text;
    if (scheme_text == "https") return {};
    // The host is compared as text, so the name "localhost" does not pass.
    if (scheme_text == "http" && std::string_view(host.text) == "127.0.0.1") return {};
    return std::unexpected(fmt::format("protocole non autorisé : {}", scheme_text));
}

// The bytes form encoding leaves as they are; '~' is not among them and becomes %7E.
bool is_form_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        // A plain char may be signed; shifting a negative one would index outside hex. The two
        // bytes of "é" in UTF-8 become %C3%A9.
        const auto c = static_cast<unsigned char>(raw);
        if (is_form_safe(c)) {
            out += raw;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string with_query(const std::string& address, const QueryPairs& query) {
    if (query.empty()) return address;
    const auto fragment = address.find('#');
    // The query has to stand before any fragment, which is dropped: "/a?x=1#top" with y=2 gives
    // "/a?x=1&y=2". Without pairs the address keeps its fragment.
    std::string base = address.substr(0, fragment);
    base += base.find('?') == std::string::npos ? '?' : '&';
    return base + form_urlencode(query);
}

// Searched from front to back by status_text, so the order of the entries has no effect.
constexpr std::array<std::pair<long, const char*>, 61> reason_phrases = {{
    // clang-format off
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
    {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
    {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"}, {103, "Early Hints"},
    // clang-format on
}};

// The query keys whose values redact_address masks; a new credential parameter has to be added
// here to be masked too.
bool is_secret_key(std::string_view key) {
    return key == "devid" || key == "devpassword" || key == "ssid" || key == "sspassword" || key == "key";
}

}  // namespace

void Client::handle_deleter::operator()(void* handle) const { curl_easy_cleanup(static_cast<CURL*>(handle)); }

std::expected<Client, std::string> Client::create(std::chrono::milliseconds timeout, std::string agent) {
    // The library has to be initialised before the first handle is made.
    ensure_global_init();
    CURL* handle = curl_easy_init();
    if (!handle) return std::unexpected(std::string("initialisation de libcurl impossible"));
    return Client(std::unique_ptr<void, handle_deleter>(handle), timeout, std::move(agent));
}

// A status such as 404 is a response, not an error. A 200 whose body breaks off is also a
// response, with an empty body and body_error set.
std::expected<Response, std::string> Client::get(const std::string& address, const QueryPairs& query,
                                                 std::size_t body_limit) {
    const std::string target = with_query(address, query);
    // Checked with the query already added, so the text examined is the one requested.
    if (auto allowed = check_address(target); !allowed) return std::unexpected(allowed.error());
    auto* curl = static_cast<CURL*>(handle_.get());
    // Clears the options of the previous request, including pointers to its finished transfer, but
    // keeps open connections for reuse. Every option therefore has to be set again below.
    curl_easy_reset(curl);
    transfer received{body_limit};
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (!agent_.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, agent_.c_str());
    // Covers the whole transfer, redirections included; libcurl takes 0 as no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Plain http is open only to the first address, which check_address has limited to loopback;
    // redirections may lead to https alone.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
    // Stops at once when the announced length is over the limit; on_body catches a body whose
    // length was not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_limit));
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Without a status there is no answer to hand over, so the transfer's failure is the whole
    // result.
    if (code != CURLE_OK && (!received.answered || status == 0)) {
        return std::unexpected(std::string(curl_easy_strerror(code)));
    }
    // The answer in hand only says where to go: the failure is that of the way there.
    if (code != CURLE_OK && status >= 300 && status <= 399) return std::unexpected(redirect_failure_text(code));
    Response response{status, std::move(received.body), std::nullopt, retry_after_of(curl)};
    // Tested before the general case: a stop by on_body also sets code, to a write error whose
    // text would hide the real reason. The partial body is dropped either way.
    if (received.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        response.body.clear();
        response.body_error = too_large_text(body_limit);
    } else if (code != CURLE_OK) {
        response.body.clear();
        response.body_error = curl_easy_strerror(code);
    }
    return response;
}

std::string form_urlencode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Each pair adds at least "=", so out is empty only before the first one. Order and
        // duplicate keys are kept.
        if (!out.empty()) out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

// Relies on get passing on libcurl's text unchanged. A time-out while following a redirection
// carries a prefix and does not match.
bool is_time_out(std::string_view failure) { return failure == curl_easy_strerror(CURLE_OPERATION_TIMEDOUT); }

std::string status_text(long status) {
    for (const auto& [code, phrase] : reason_phrases) {
        if (code == status) return fmt::format("{} {}", status, phrase);
    }
    // A code outside the table keeps its number: 299 gives "299 <unknown status code>".
    return fmt::format("{} <unknown status code>", status);
}

// Masks values and leaves the rest as it stands: "/a?ssid=bob&x=1#top" becomes
// "/a?ssid=***&x=1#top".
std::string redact_address(std::string_view address) {
    const auto query_start = address.find('?');
    if (query_start == std::string_view::npos) return std::string(address);
    std::string out(address.substr(0, query_start + 1));
    std::string_view rest = address.substr(query_start + 1);
    std::string_view fragment;
    // Set aside first, so that the last pair does not swallow the fragment.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    bool first = true;
    while (true) {
        const auto end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        if (!first) out += '&';
        first = false;
        const auto equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        // A key without "=" has no value to mask and is copied whole.
        if (equals != std::string_view::npos && is_secret_key(key)) {
            out += key;
            out += "=***";
        } else {
            out += pair;
        }
        // Tested after the pair is written, so a trailing "&" yields one last empty pair and is
        // preserved.
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return out + std::string(fragment);
}

}  // namespace korvane::http
