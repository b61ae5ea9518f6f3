/*
 * Runs cpp-httplib on a thread of its own, on a port the system picks. Handlers run on the
 * library's threads, so the request list is kept under a mutex and handed out as a copy. A handler
 * or the destructor may stop the server, and stopped_ lets only the first of them do it. The
 * silent server is a bare listening socket instead.
 */
#include "testkit/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace korvane::test {

HttpServer::HttpServer(Handler handler) {
    server_.Get(".*",
                [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                    {
                        // The lock ends before the handler runs, so a handler that blocks in
                        // hold() does not block requests().
                        std::lock_guard lock(mutex_);
                        requests_.push_back(
                            {request.target, request.get_header_value("User-Agent"), std::chrono::steady_clock::now()});
                    }
                    handler(request, response);
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: no port");
    // The port is bound already. The constructor then waits for the accept loop, so that a later
    // stop() has a running loop to end.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    if (!stopped_.exchange(true)) server_.stop();
    // Needed even when a handler has already stopped the server: destroying a thread that is still
    // joinable ends the program.
    thread_.join();
}

void HttpServer::stop_listening(httplib::Response& last_answer) {
    last_answer.set_header("Connection", "close");
    if (!stopped_.exchange(true)) server_.stop();
}

void HeldRequests::hold() {
    // Nothing sets released_ back, so a hold() that comes after release() returns at once.
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [this] { return released_; });
}

void HeldRequests::release() {
    {
        // Set under the mutex, so a waiter between its check and its sleep cannot miss the
        // notification.
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

std::string HttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> HttpServer::targets() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.target);
    return out;
}

SilentServer::SilentServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose, and getsockname reads the choice back into address.
    if (socket_.get() < 0 || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_.get(), 64) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("silent server: no port");
    }
    port_ = ntohs(address.sin_port);
}

std::string SilentServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void send_truncated(httplib::Response& response, const std::string& start, std::size_t announced) {
    response.set_content_provider(announced, "application/octet-stream",
                                  [start](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // With 10 bytes of 100 announced, the first call sends the
                                      // 10 and the next, at offset 10, answers false, which ends
                                      // the response 90 bytes short.
                                      if (offset == 0) sink.write(start.data(), start.size());
                                      return offset == 0;
                                  });
}

}  // namespace korvane::test
