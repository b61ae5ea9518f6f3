#pragma once
// A small HTTP server on 127.0.0.1 for the tests: one handler answers every GET, and every raw request
// target (path and query exactly as sent) is recorded in arrival order, with the time it arrived.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/file_descriptor.h"

namespace korvane::test {

struct RecordedRequest {
    std::string target;
    std::string user_agent;
    std::chrono::steady_clock::time_point arrived;
};

class HttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:{port}"
    std::string base() const;
    std::vector<RecordedRequest> requests() const;
    std::vector<std::string> targets() const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// A server on 127.0.0.1 that takes connections (the system completes them) and never answers a request.
class SilentServer {
public:
    SilentServer();
    // "http://127.0.0.1:{port}"
    std::string base() const;

private:
    FileDescriptor socket_;
    int port_ = 0;
};

// Answers with a body whose announced length is longer than what is sent, then drops the connection.
void send_truncated(httplib::Response& response, const std::string& start, std::size_t announced);

}  // namespace korvane::test
