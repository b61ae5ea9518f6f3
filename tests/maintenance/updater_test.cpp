/*
 * Tests the update check from version parsing up to the command. Pure functions are checked with
 * tables of versions; the check itself is pointed at a local HTTP server through an environment
 * variable, and its JSON answer and log lines are compared. Whatever goes wrong with the address,
 * the request or the manifest, the answer is the same "no update" object, so the log is what tells
 * the causes apart. The server and the variable must both stay in place while a check runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "testkit/http_server.h"
#include "testkit/test_env.h"
#include "maintenance/updater.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

using test::ScopedEnv;

// ordered_json keeps the fields in the order they were written, so the result can be compared with
// a literal string.
std::string info_json(const UpdateInfo& info) { return nlohmann::ordered_json(info).dump(); }

// The answer to each failed check. A manifest that was read but offers nothing newer differs from
// it, since it still reports its version.
constexpr const char* unavailable = R"({"available":false,"version":null,"notes":null,"download_url":null})";

TEST(Updater, VersionComparison) {
    // The text is split at dots and pieces that are not plain numbers are dropped: "1", "0",
    // "0-beta", "2" leaves 1, 0, 2.
    EXPECT_EQ(parse_version_parts("1.0.0-beta.2"), (std::vector<std::uint32_t>{1, 0, 2}));
    // A leading plus and leading zeros are accepted, giving 1 and 7. The empty piece, "x", "-1"
    // and " 2" with its space are dropped, and so is 4294967296, one more than 32 bits can hold.
    EXPECT_EQ(parse_version_parts("+1.007..x.4294967295.4294967296.-1. 2"),
              (std::vector<std::uint32_t>{1, 7, 4294967295}));
    EXPECT_TRUE(parse_version_parts("").empty());
    const struct {
        const char* latest;
        bool newer;
    } cases[] = {
        // clang-format off
        {"v0.2.0", true}, {"vv0.1.1", true}, {"0.1.1", true}, {"1.0.0-beta.2", true}, {"0.1.0.5", false},
        {"0.1", false},   {"V9", false},     {"0.0.9", false}, {"0.1.0", false},      {"", false},
        {"0.2", true},    {"1", true},       {"0.1.+1", true},
        // A pre-release ranks below its release; build metadata does not count.
        {"0.1.0-beta.2", false}, {"0.1.0-rc.1.1", false}, {"v0.1.0-rc.1", false}, {"0.1.0+build.7", false},
        {"0.1.1-alpha", true},   {"0.1.1+build", true},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(current_version, c.latest), c.newer) << c.latest;
    // The v is skipped on the installed side as well, and two parts can be compared with three.
    EXPECT_TRUE(is_newer_version("v0.9.9", "1.0"));
    EXPECT_FALSE(is_newer_version("2.0.0", "1.9.9"));
    // Pre-release precedence, each step newer than the one before.
    const char* ladder[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                            "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                            "1.0.0-rc.1",  "1.0.0-rc.1.1",  "1.0.0-rc.99999999999999999999",
                            "1.0.0"};
    // Starts at 1 to compare each step with the one before it, in both directions. beta.2 before
    // beta.11 requires comparing numbers rather than text, and the twenty-digit rc exceeds 64
    // bits, so its size must not break the comparison.
    for (std::size_t i = 1; i < std::size(ladder); ++i) {
        EXPECT_TRUE(is_newer_version(ladder[i - 1], ladder[i])) << ladder[i - 1] << " < " << ladder[i];
        EXPECT_FALSE(is_newer_version(ladder[i], ladder[i - 1])) << ladder[i] << " > " << ladder[i - 1];
    }
    // 02 and 2 have the same value, so neither spelling may appear as an update to the other.
    EXPECT_FALSE(is_newer_version("1.0.0-beta.02", "1.0.0-beta.2"));
}

TEST(Updater, AStableInstallIsOfferedStableReleasesOnly) {
    // Being newer is not enough: 0.1.0 is not offered 1.0.0-beta.2, whereas 0.2.0-rc.1 is offered
    // 0.3.0-beta. Build metadata does not make a pre-release, so 0.1.1+build.3 is offered to a
    // stable install. Going back from rc.2 to rc.1 is refused in any case.
    const struct {
        const char* current;
        const char* latest;
        bool offered;
    } cases[] = {
        {"0.1.0", "0.2.0-rc.1", false},     {"0.1.0", "1.0.0-beta.2", false},
        {"0.1.0", "0.1.1-alpha", false},    {"0.1.0", "0.1.1", true},
        {"0.1.0", "0.1.1+build.3", true},   {"0.1.0", "v1.0", true},
        {"0.2.0-rc.1", "0.2.0-rc.2", true}, {"0.2.0-rc.1", "0.2.0", true},
        {"0.2.0-rc.1", "0.3.0-beta", true}, {"0.2.0-rc.2", "0.2.0-rc.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_offered_update(c.current, c.latest), c.offered) << c.current << " → " << c.latest;
}

TEST(Updater, ManifestAddress) {
    {
        ScopedEnv unset(update_url_variable, nullptr);
        EXPECT_EQ(update_manifest_url(), default_update_url);
    }
    {
        // A variable set to nothing is not the same as an unset one: the empty address is returned
        // as it is, and the default is not used.
        ScopedEnv empty(update_url_variable, "");
        EXPECT_EQ(update_manifest_url(), "");
    }
    // The byte 0xff cannot occur in UTF-8, so the value is ignored and the default address
    // applies.
    ScopedEnv not_unicode(update_url_variable, "https://x/\xff");
    EXPECT_EQ(update_manifest_url(), default_update_url);
    EXPECT_NE(std::string(default_update_url).find("https://"), std::string::npos);
    EXPECT_TRUE(std::string(default_update_url).ends_with("/updates/latest.json"));
}

// Fixture that serves one configurable response and directs the update check to it. The order of
// the members matters: the server's handler reads status and body, and the address is built from
// the server, so each is declared after what it uses and destroyed before it.
class UpdateCheck : public ::testing::Test {
protected:
    int status = 200;
    std::string body;
    // The handler reads the two fields at each request, so a test can change them between checks
    // without starting another server. They should be set before the check begins, since the
    // handler does not lock them.
    test::HttpServer server{[this](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/json");
    }};
    ScopedEnv address{update_url_variable, (server.base() + "/updates/latest.json").c_str()};
};

TEST_F(UpdateCheck, AnswersFromTheManifest) {
    // Each row gives a manifest, the JSON answer and the second log line. Optional parts that
    // cannot be used, such as platforms given as a list or a numeric url, only turn download_url
    // into null; the new version is still announced. A wrong type for pub_date, a repeated version
    // or text after the object rejects the whole manifest.
    const struct {
        const char* body;
        // download_url does not depend on available: the 0.1.0-rc.1.1 row is not an update, yet
        // its https address is still returned. The linux-x86_64 entry is the one used, and a
        // manifest with only a Windows entry gives null.
        const char* answer;
        // Parse errors include a position. For the repeated version it is column 28, where the
        // second "version" key ends; for the trailing x it is column 21, the x itself.
        const char* last_line;
    } cases[] = {
        {R"({"version":"0.1.0"})", R"({"available":false,"version":"0.1.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Application à jour (0.1.0)"},
        {R"({"version":"v0.2.0","notes":"Nouveautés","pub_date":null,"other":[1],)"
         R"("platforms":{"linux-x86_64":{"url":"https://dl/k.tar.gz"},"windows-x86_64":{"url":"https://dl/k.msi"}}})",
         R"({"available":true,"version":"v0.2.0","notes":"Nouveautés","download_url":"https://dl/k.tar.gz"})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → v0.2.0"},
        {R"({"version":"0.3.0","platforms":[{"url":"x"}]})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://dl/k.msi"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":7}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        // Only an https address is offered for download.
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"HTTPS://dl/k.tar.gz"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":"HTTPS://dl/k.tar.gz"})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"http://dl/k.tar.gz"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"javascript:alert(1)//https://x"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        // No pre-release is offered to a stable install, not even of a later version.
        {R"({"version":"0.2.0-rc.1","notes":"Candidate"})",
         R"({"available":false,"version":"0.2.0-rc.1","notes":"Candidate","download_url":null})",
         "korvane_lib::updater|info|Application à jour (0.1.0)"},
        // An address holding control characters is not offered.
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://dl/k.tar.gz\nSet-Cookie: x"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://dl/k.tar.gz\u0000.exe"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://dl/k\u0085.tar.gz"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":null})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://dl/café.tar.gz"}}})",
         R"({"available":true,"version":"0.3.0","notes":null,"download_url":"https://dl/café.tar.gz"})",
         "korvane_lib::updater|info|Mise à jour disponible : 0.1.0 → 0.3.0"},
        // A pre-release of the running version is not offered.
        {R"({"version":"0.1.0-rc.1.1","platforms":{"linux-x86_64":{"url":"https://dl/k.tar.gz"}}})",
         R"({"available":false,"version":"0.1.0-rc.1.1","notes":null,"download_url":"https://dl/k.tar.gz"})",
         "korvane_lib::updater|info|Application à jour (0.1.0)"},
        {R"({"version":"rien","notes":"n"})", R"({"available":false,"version":"rien","notes":"n","download_url":null})",
         "korvane_lib::updater|info|Application à jour (0.1.0)"},
        {R"({"notes":"n"})", unavailable,
         "korvane_lib::updater|warning|Erreur parsing latest.json : missing field `version` at line 1 column 13"},
        {R"({"version":"0.2.0","pub_date":20240101})", unavailable,
         "korvane_lib::updater|warning|Erreur parsing latest.json : invalid type: integer, expected a "
         "string at line 1 column 38"},
        {R"({"version":"0.2.0"} x)", unavailable,
         "korvane_lib::updater|warning|Erreur parsing latest.json : trailing characters at line 1 column 21"},
        {R"({"version":"0.2.0","version":"0.3.0"})", unavailable,
         "korvane_lib::updater|warning|Erreur parsing latest.json : duplicate field `version` at line 1 column 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        body = c.body;
        // A new capture for each row keeps the lines of earlier rows out of the count below.
        test::LogCapture logs;
        EXPECT_EQ(info_json(check_for_update()), c.answer);
        const Texts lines = logs.lines();
        // Each check logs one line at the start and one for its outcome. This is an ASSERT because
        // the lines are then read by index.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "korvane_lib::updater|info|Vérification des mises à jour (version actuelle : 0.1.0)");
        EXPECT_EQ(lines[1], c.last_line);
    }
}

TEST_F(UpdateCheck, RequestFailuresAnswerNoUpdate) {
    status = 404;
    test::LogCapture logs;
    EXPECT_EQ(info_json(check_for_update()), unavailable);
    // The server is set back to 200, so the status from the first check cannot explain the next
    // two failures.
    status = 200;
    {
        ScopedEnv empty(update_url_variable, "");
        EXPECT_EQ(info_json(check_for_update()), unavailable);
    }
    {
        // Refused for its scheme: the message names the protocol, not a connection or status
        // problem.
        ScopedEnv plain(update_url_variable, "http://example.com/updates/latest.json");
        EXPECT_EQ(info_json(check_for_update()), unavailable);
    }
    // Three checks give three pairs of messages in call order, so each cause is tied to its own
    // check.
    EXPECT_EQ(
        logs.messages("korvane_lib::updater"),
        (Texts{"Vérification des mises à jour (version actuelle : 0.1.0)", "Réponse update non-200 : 404 Not Found",
               "Vérification des mises à jour (version actuelle : 0.1.0)",
               "Impossible de vérifier les mises à jour : adresse invalide",
               "Vérification des mises à jour (version actuelle : 0.1.0)",
               "Impossible de vérifier les mises à jour : protocole non autorisé : http"}));
}

TEST(UpdateCheckServer, SilentOrCutShortServers) {
    test::HttpServer server{[](const httplib::Request& request, httplib::Response& response) {
        // The wait is far longer than the 200 ms allowed below. The handler then goes on to offer
        // 9.0.0, so a check that ignored its limit would report an update and fail the test.
        if (request.path == "/slow") std::this_thread::sleep_for(1500ms);
        // Returns at once so that the complete manifest below does not replace the truncated one.
        if (request.path == "/cut") return test::send_truncated(response, R"({"version":)", 500);
        response.set_content(R"({"version":"9.0.0"})", "application/json");
    }};
    test::LogCapture logs;
    {
        ScopedEnv address(update_url_variable, (server.base() + "/slow").c_str());
        EXPECT_EQ(info_json(check_for_update(200ms)), unavailable);
    }
    {
        ScopedEnv address(update_url_variable, (server.base() + "/cut").c_str());
        // No limit is passed here, so the default applies and the failure comes from the
        // incomplete body, not from a short wait.
        EXPECT_EQ(info_json(check_for_update()), unavailable);
    }
    const Texts messages = logs.messages("korvane_lib::updater");
    // Two checks with two messages each, so the outcomes are at indexes 1 and 3.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1], "Impossible de vérifier les mises à jour : Timeout was reached");
    // Only the prefix is compared; the rest depends on where the parser stopped in the incomplete
    // text.
    EXPECT_TRUE(messages[3].starts_with("Erreur parsing latest.json : ")) << messages[3];
}

TEST(UpdateCheckServer, CommandRunsOnTheWorkersWithoutUserAgent) {
    test::HttpServer server{[](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"version":"0.1.1","notes":null})", "application/json");
    }};
    ScopedEnv address(update_url_variable, (server.base() + "/updates/latest.json").c_str());
    test::TestApp app;
    // An argument the command does not know must not make it fail.
    auto answer = app.call("check_for_update", R"({"ignored":true})");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, R"({"available":true,"version":"0.1.1","notes":null,"download_url":null})");
    // Exactly one request shows that a check neither retries nor fetches anything else.
    ASSERT_EQ(server.requests().size(), 1u);
    // The handler answers on any path, so the path requested has to be checked separately.
    EXPECT_EQ(server.requests()[0].target, "/updates/latest.json");
    EXPECT_EQ(server.requests()[0].user_agent, "");
}

}  // namespace
}  // namespace korvane
