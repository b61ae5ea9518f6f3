#pragma once
// A stand-in service lost part-way: it answers its share of requests as the test's handler does, then refuses
// connections, answers a server error to everything, or it never answers at all.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "metadata/service_watch.h"
#include "testkit/http_server.h"

namespace korvane::test {

struct Breakdown {
    const char* name;
    int status;  // answered after the share; 0: connections refused; -1: no answer ever, from the first request
    ServiceOutcome outcome;
};
inline constexpr Breakdown breakdowns[] = {{"refused", 0, ServiceOutcome::unreachable},
                                           {"503 with Retry-After", 503, ServiceOutcome::server_error},
                                           {"500", 500, ServiceOutcome::server_error},
                                           {"no answer", -1, ServiceOutcome::no_answer}};

class LostService {
public:
    LostService(HttpServer::Handler serve, int share, const Breakdown& breakdown);
    std::string base() const;
    // Short where no answer ever comes; an answer that does come is never cut short.
    std::chrono::milliseconds timeout() const;
    // The games left figures of a run it stopped: `left` games under the breakdown's figure.
    nlohmann::ordered_json games_left(std::uint32_t left) const;

private:
    Breakdown breakdown_;
    HttpServer::Handler serve_;
    int share_;
    int answered_ = 0;
    SilentServer silent_;
    HttpServer server_;
};

}  // namespace korvane::test
