/*
 * Turns a breakdown into server behaviour by counting requests against the share; a negative
 * status sends the client to the silent server instead.
 */
#include "testkit/lost_service.h"

namespace korvane::test {

LostService::LostService(HttpServer::Handler serve, int share, const Breakdown& breakdown)
    : breakdown_(breakdown),
      serve_(std::move(serve)),
      share_(share),
      server_([this](const httplib::Request& request, httplib::Response& response) {
          if (++answered_ <= share_) serve_(request, response);
          // Checked after serve_ has filled in the answer, so the last request of the share is
          // still served. With a share of 2 and status 500, requests 1 and 2 are served and
          // request 3 gets the 500.
          if (answered_ == share_ && breakdown_.status == 0) server_.stop_listening(response);
          if (answered_ <= share_) return;
          response.status = breakdown_.status;
          if (breakdown_.status == 503) response.set_header("Retry-After", "1");
      }) {}

std::string LostService::base() const { return breakdown_.status < 0 ? silent_.base() : server_.base(); }

std::chrono::milliseconds LostService::timeout() const {
    return breakdown_.status < 0 ? std::chrono::milliseconds(50) : http::request_timeout;
}

nlohmann::ordered_json LostService::games_left(std::uint32_t left) const {
    GamesLeft figures;
    figures.of(breakdown_.outcome) = left;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    add_games_left(out, figures);
    return out;
}

}  // namespace korvane::test
