/*
 * Tests the HTTP text helpers on tables of cases, then the client against a local server whose
 * handler picks its behaviour by path or parameter. The client reports at two levels: the result
 * itself fails when there is no usable answer, and body_error is set when a status arrived but its
 * body could not be kept. Tests therefore assert the answer first and read status, body or
 * body_error afterwards. The server records its requests, which lets a test check what was really
 * sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "support/http.h"
#include "testkit/http_server.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// A space becomes "+", so a literal "+" has to be escaped as %2B. Other characters are escaped
// byte by byte in UTF-8: "é" gives %C3%A9. An empty value keeps its "=", and an empty list gives
// an empty text.
TEST(HttpText, FormEncodingKeepsOnlyTheUnreservedSet) {
    struct Case {
        http::QueryPairs pairs;
        const char* encoded;
    } cases[] = {
        {{{"romnom", "Super Game (USA).sfc"}}, "romnom=Super+Game+%28USA%29.sfc"},
        {{{"a", "*-._~!'"}, {"b", ""}}, "a=*-._%7E%21%27&b="},
        {{{"k&y", "1+1=2"}, {"t", "é/?#%"}}, "k%26y=1%2B1%3D2&t=%C3%A9%2F%3F%23%25"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http::form_urlencode(c.pairs), c.encoded);
}

// A code without a known reason, such as 430, keeps its number and gets the mark in place of the
// reason.
TEST(HttpText, StatusTextsHaveTheStandardReasonOrTheUnknownMark) {
    struct Case {
        long status;
        const char* text;
    } cases[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {503, "503 Service Unavailable"},
        {430, "430 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::status_text(c.status), c.text);
}

// Parameter names match whole, so "keys" keeps its value although "key" is hidden. A hidden value
// ends at "&" or "#", which leaves the fragment in place, and a bare "key" without "=" stays as it
// is.
TEST(HttpText, RedactedAddressesHideEveryCredentialValue) {
    struct Case {
        const char* address;
        const char* redacted;
    } cases[] = {
        {"https://x.test/m.php?devid=D&devpassword=P&softname=S&ssid=U&sspassword=W&media=box",
         "https://x.test/m.php?devid=***&devpassword=***&softname=S&ssid=***&sspassword=***&media=box"},
        {"https://x.test/api?key=SECRET#top", "https://x.test/api?key=***#top"},
        {"https://x.test/a/b.png", "https://x.test/a/b.png"},
        {"https://x.test/?keys=1&key", "https://x.test/?keys=1&key"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::redact_address(c.address), c.redacted);
}

TEST(HttpClient, SendsTheUserAgentAndTheQueryAsGiven) {
    test::HttpServer server([](const httplib::Request&, httplib::Response& response) {
        response.status = 201;
        response.set_content("body", "text/plain");
    });
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    auto answer = client->get(server.base() + "/path", {{"a", "1 2"}, {"b", "é"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "body");
    EXPECT_FALSE(answer->body_error);
    ASSERT_EQ(server.requests().size(), 1u);
    // The query goes through the same form encoding as above: the space is sent as "+" and "é" as
    // two escaped bytes.
    EXPECT_EQ(server.requests()[0].target, "/path?a=1+2&b=%C3%A9");
    EXPECT_EQ(server.requests()[0].user_agent, "Korvane/0.1.0");
}

// An http address gets no answer here even for the name localhost, and ftp gets none even for
// 127.0.0.1. Only the failure is checked, not its text.
TEST(HttpClient, RefusesPlainHttpBeyondLoopbackAndBadAddresses) {
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    for (const char* address :
         {"http://example.com/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "not an address", "http://localhost/x"}) {
        auto answer = client->get(address);
        EXPECT_FALSE(answer) << address;
    }
}

TEST(HttpClient, SeparatesNoAnswerFromAnUnreadableBody) {
    test::HttpServer server([](const httplib::Request& request, httplib::Response& response) {
        // Twice the client's 200 ms limit, so the request ends with no answer at all.
        if (request.path == "/slow") std::this_thread::sleep_for(400ms);
        if (request.path == "/cut") test::send_truncated(response, "abc", 1000);
    });
    auto client = http::Client::create(200ms);
    ASSERT_TRUE(client);

    auto slow = client->get(server.base() + "/slow");
    ASSERT_FALSE(slow);
    // The error text must not repeat the address that was asked for.
    EXPECT_EQ(slow.error().find("127.0.0.1"), std::string::npos) << slow.error();

    auto cut = client->get(server.base() + "/cut");
    // The status came through before the body broke off, so this counts as an answer with status
    // 200 and the fault goes to body_error.
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->status, 200);
    EXPECT_TRUE(cut->body_error);

    std::string gone;
    {
        // Started only to obtain an address; once the scope ends the server is gone and a request
        // there must fail.
        test::HttpServer stopped([](const httplib::Request&, httplib::Response&) {});
        gone = stopped.base();
    }
    EXPECT_FALSE(client->get(gone + "/x"));
}

// The first target is refused for its scheme. The second passes that check because it is https,
// then fails to connect. Comparing the whole error text also proves that the target's query, with
// its key, is left out of it.
TEST(HttpClient, ARedirectionThatCannotBeFollowedIsAFailureNotItsStatus) {
    test::HttpServer server([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/to-plain-http") response.set_redirect("http://127.0.0.1:1/cover.png?key=SECRET");
        if (request.path == "/to-closed-port") response.set_redirect("https://127.0.0.1:1/cover.png?key=SECRET");
        if (request.path == "/nowhere") response.status = 302;
    });
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    struct Case {
        const char* path;
        const char* error;
    } cases[] = {
        {"/to-plain-http", "redirection refusée : seules les adresses https sont suivies"},
        {"/to-closed-port", "redirection impossible : Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        auto answer = client->get(server.base() + c.path);
        ASSERT_FALSE(answer) << c.path << " answered " << answer->status;
        EXPECT_EQ(answer.error(), c.error);
    }
    // A redirection status with nowhere to go is the server's answer.
    auto nowhere = client->get(server.base() + "/nowhere");
    ASSERT_TRUE(nowhere) << nowhere.error();
    EXPECT_EQ(nowhere->status, 302);
}

TEST(HttpClient, ReadsTheWaitARetryAfterHeaderAsksFor) {
    test::HttpServer server([](const httplib::Request& request, httplib::Response& response) {
        response.status = 429;
        // The test chooses the header through the query: the server copies the "header" parameter
        // into Retry-After, and sends no such header when the parameter is absent.
        if (request.has_param("header")) response.set_header("Retry-After", request.get_param_value("header"));
    });
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    const auto retry_after = [&](const char* header) {
        auto answer =
            client->get(server.base() + "/", header ? http::QueryPairs{{"header", header}} : http::QueryPairs{});
        EXPECT_TRUE(answer) << answer.error();
        // EXPECT_TRUE does not end the lambda, so a failed answer must not be dereferenced here.
        return answer ? answer->retry_after : std::nullopt;
    };
    EXPECT_EQ(retry_after("7"), 7s);
    // A wait of zero seconds reads the same as no wait asked.
    EXPECT_EQ(retry_after("0"), std::nullopt);
    EXPECT_EQ(retry_after("soon"), std::nullopt);
    EXPECT_EQ(retry_after(nullptr), std::nullopt);
    // The date form: a minute from now.
    const std::time_t later = std::time(nullptr) + 60;
    std::tm utc{};
    gmtime_r(&later, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    const auto dated = retry_after(date);
    ASSERT_TRUE(dated) << date;
    // The date carries whole seconds and the request itself takes time, so up to two seconds may
    // be missing from the 60.
    EXPECT_GE(*dated, 58s);
    EXPECT_LE(*dated, 60s);
}

// The limit is inclusive: a body of 2000 bytes is refused at 1999 and kept whole at 2000. A
// refused body is left empty rather than cut short, while the answer itself still succeeds.
TEST(HttpClient, KeepsNoBodyBeyondItsLimit) {
    const std::string big(2000, 'x');
    test::HttpServer server([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/sized") response.set_content(big, "text/plain");
        if (request.path == "/huge") response.set_content(std::string(http::json_body_limit + 1, 'x'), "text/plain");
        if (request.path == "/chunked") {
            response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
                // Four pieces of 500 bytes make the same 2000 bytes as /sized, but chunked
                // encoding announces no total, so the size is known only by counting what arrives.
                for (int i = 0; i < 4; ++i) sink.write(big.data(), 500);
                sink.done();
                return true;
            });
        }
    });
    auto client = http::Client::create();
    ASSERT_TRUE(client);
    for (const char* path : {"/sized", "/chunked"}) {
        auto refused = client->get(server.base() + path, {}, 1999);
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_EQ(refused->body_error, "réponse trop volumineuse (plus de 1999 octets)") << path;
        EXPECT_TRUE(refused->body.empty());
        auto kept = client->get(server.base() + path, {}, 2000);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_FALSE(kept->body_error) << path;
        EXPECT_EQ(kept->body, big);
    }
    // With no limit given, the default applies; this body is one byte over json_body_limit.
    auto huge = client->get(server.base() + "/huge");
    ASSERT_TRUE(huge) << huge.error();
    EXPECT_EQ(huge->body_error, "réponse trop volumineuse (plus de 1 Mio)");
}

}  // namespace
}  // namespace korvane
