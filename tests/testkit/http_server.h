#pragma once
// A small HTTP server on 127.0.0.1 for the tests: one handler answers every GET, and every raw request
// target (path and query exactly as sent) is recorded in arrival order, with the time it arrived.
#include <atomic>
#include <chrono>
#include <condition_variable>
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
    // Stops taking connections, from a handler too: every connection after it is refused. The handler's own
    // answer still goes out, with "Connection: close" so that no later request rides on its connection.
    void stop_listening(httplib::Response& last_answer);

private:
    httplib::Server server_;
    std::atomic<bool> stopped_ = false;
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

// Requests held unanswered until released: a handler that calls hold() never answers before the client gives up.
// Release before the server holding them is destroyed (its destructor waits for its handlers).
class HeldRequests {
public:
    void hold();
    void release();

private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

// Answers with a body whose announced length is longer than what is sent, then drops the connection.
void send_truncated(httplib::Response& response, const std::string& start, std::size_t announced);

}  // namespace korvane::test
