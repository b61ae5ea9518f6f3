// The shell's pure parts: asset lookup and content types, decompression, the open rule, the grants and the
// reading of call messages.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/runtime.h"
#include "shell/shell.h"

namespace korvane::shell {
namespace {

// Tables of inputs and expected answers check the shell's pure functions on data held in memory:
// asset lookup, content types, decompression, the open rule, the page's own origin, the grants and
// the reading of call messages. Most tests loop over a local table and print the input that
// failed. `brotli` makes the compressed bytes for the two compression tests, while `call_text` and
// `nested_arrays` build the JSON for the call message tests. The tests change no shared state, so
// they can run in any order.
std::vector<unsigned char> brotli(const std::string& text, int quality = BROTLI_MAX_QUALITY) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // `size` goes in as the room in `out` and comes back as the bytes written; the resize below
    // then cuts off the unused tail, which would otherwise be taken for part of the stream.
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// The contents stay empty because the lookup test compares paths and nothing else.
const std::vector<EmbeddedAsset> lookup_table{
    {"/index.html", {}},
    {"/assets/index-C4u0Jn4T.css", {}},
    {"/about.html", {}},
    {"/docs/index.html", {}},
};

// An exact path is served as it is. Otherwise ".html" or "/index.html" is added, and "/index.html"
// at the root answers whatever is left. "/docs/" loses its slash, has no "/docs.html" in this
// table and so ends at "/docs/index.html". A missing script also gets the page, not a null.
TEST(AssetLookup, FollowsTheFallbackOrder) {
    const struct {
        std::string_view request;
        std::string_view served;
    } cases[] = {
        {"/assets/index-C4u0Jn4T.css", "/assets/index-C4u0Jn4T.css"},
        {"/assets/index-C4u0Jn4T.css/", "/assets/index-C4u0Jn4T.css"},  // one trailing "/" dropped
        {"assets/index-C4u0Jn4T.css", "/assets/index-C4u0Jn4T.css"},    // leading "/" added
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/settings", "/index.html"},  // a route of the page
        {"/settings/controllers", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/ASSETS/index-C4u0Jn4T.css", "/index.html"},  // paths are exact
    };
    for (const auto& c : cases) {
        const auto* asset = find_asset(lookup_table, c.request);
        // The assertion ends the test on a null, which the next line would dereference.
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
}

// The last fallback is itself an entry of the table. Without "/index.html" an unknown path gives
// null, while exact matches still work.
TEST(AssetLookup, AnswersNothingWithoutAPageDocument) {
    const std::vector<EmbeddedAsset> table{{"/assets/app.js", {}}};
    EXPECT_EQ(find_asset(table, "/settings"), nullptr);
    EXPECT_EQ(find_asset(table, "/assets/app.js")->path, "/assets/app.js");
}

// The extension is what follows the last dot of the last path segment, in either case.
// "/archive.tar.gz" therefore counts as "gz", which has no type of its own here, and the dot in
// "/dir.js/file" belongs to a folder. Both get the general binary type.
TEST(AssetLookup, GivesContentTypesByExtension) {
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        // clang-format off
        {"/index.html", "text/html"},          {"/assets/index-x.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"},   {"/logo.svg", "image/svg+xml"},
        {"/a.png", "image/png"},               {"/cover.webp", "image/webp"},
        {"/f/inter.woff2", "font/woff2"},      {"/manifest.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},      {"/UPPER.PNG", "image/png"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AssetCompression, RoundTripsThroughBrotli) {
    std::string text;
    // Each line has 10 bytes besides its digits (the "é" takes two in UTF-8), and the digits add
    // 88,890, so the text comes to 288,890 bytes before the zero byte below.
    for (int i = 0; i < 20000; ++i) text += "ligne " + std::to_string(i) + " é\n";  // several output buffers
    // A zero byte at the end would be lost if the restored text were ever handled as a C string.
    text.push_back('\0');
    const auto stored = brotli(text);
    ASSERT_LT(stored.size(), text.size());
    const auto restored = decompress_asset({"/big.js", stored});
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(*restored, text);

    const auto empty = brotli("");
    // The fallback "x" keeps a failure apart from a success that restored nothing; with "" both
    // would pass.
    EXPECT_EQ(decompress_asset({"/empty.txt", empty}).value_or("x"), "");
}

TEST(AssetCompression, ReportsDamagedData) {
    const auto stored = brotli("some text that is long enough to be worth compressing, some text, some text");
    // The first half of a valid stream starts well and then runs out, so the decoder must report
    // input that ends early and not return the part it has restored.
    const std::vector<unsigned char> truncated(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
    const auto cut = decompress_asset({"/cut.js", truncated});
    ASSERT_FALSE(cut.has_value());
    // The error has to name the asset.
    EXPECT_NE(cut.error().find("/cut.js"), std::string::npos);

    const std::vector<unsigned char> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
    EXPECT_FALSE(decompress_asset({"/garbage.js", garbage}).has_value());
}

TEST(OpenRule, AdmitsOnlyMailTelephoneAndWebAddresses) {
    const struct {
        std::string_view target;
        bool allowed;
    } cases[] = {
        {"mailto:a@b", true},
        {"tel:123", true},
        {"https://x.y", true},
        {"http://a/", true},
        {"https://rawg.io/apidocs", true},
        {"http://a", false},  // one word character and nothing after it
        {"https://", false},
        {"https://x", false},
        {"mailto:", false},
        {"tel:+33123", true},  // the international form
        {"tel:+3", false},
        {"tel:++33123", false},
        {"mailto:+a@b", false},
        {"https:///etc/passwd", false},
        {"/home/x", false},
        {"file:///etc", false},
        {"javascript:", false},
        {"javascript:alert(1)", false},
        {"HTTPS://x.y", false},  // the prefixes are case-sensitive
        {" https://x.y", false},
        {"ftp://x.y", false},
        {"https://a\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_open(c.target), c.allowed) << c.target;
}

TEST(OwnOrigin, IsKorvaneLocalhostOnly) {
    const struct {
        std::string_view uri;
        bool own;
    } cases[] = {
        {"korvane://localhost/", true},
        {"korvane://localhost", true},
        {"korvane://localhost/settings?x=1#top", true},
        {"KORVANE://localhost/", true},  // schemes are case-insensitive
        {"korvane://localhost.evil.example/", false},
        {"korvane://evil/", false},
        {"korvane://localhost:8080/", false},
        {"korvane://user@localhost/", false},
        {"http://localhost/", false},
        {"https://localhost:5173/", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
        {"korvane:/localhost/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

// Both the command and the window name must match exactly, with no trimming or case folding: one
// trailing space in "plugin:dialog|open " is enough to refuse it. A listed command is still
// refused to a window other than "main", and "main" is refused whatever is not listed.
TEST(Grants, AllowOnlyListedPluginCommandsOnWindowMain) {
    ApplicationContext context;
    context.grants = {"plugin:dialog|open", "plugin:dialog|save", "plugin:event|listen", "plugin:event|unlisten",
                      "plugin:shell|open"};
    const struct {
        std::string_view command;
        std::string_view window;
        bool granted;
    } cases[] = {
        {"plugin:dialog|open", "main", true},       {"plugin:dialog|save", "main", true},
        {"plugin:shell|open", "main", true},        {"plugin:event|listen", "main", true},
        {"plugin:window|set_title", "main", false}, {"plugin:webview|create_webview", "main", false},
        {"plugin:dialog|open", "other", false},     {"plugin:dialog|open", "Main", false},
        {"plugin:dialog|open", "", false},          {"plugin:dialog|OPEN", "main", false},
        {"plugin:dialog|open ", "main", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_granted(context, c.command, c.window), c.granted) << c.command << " " << c.window;
}

}  // namespace
}  // namespace korvane::shell

namespace korvane::shell {
namespace {

// Two levels give "[[]]", which is valid JSON at any depth from one up.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `args` is pasted in unescaped, so it must be JSON text itself. Passing "{" leaves the outer
// object open, which a later test uses as broken input.
std::string call_text(const std::string& args) {
    return R"({"token":"t","id":"a:1","cmd":"save_controller_mapping","args":)" + args + "}";
}

// The arguments object is itself the first level. With 127 arrays inside it the depth is 128,
// which is accepted; with 128 it is 129 and refused. The case of a million levels could exhaust
// the stack of a reader that recurses once per level. Even when refused, the message still gives
// its id and command.
TEST(CallMessage, RefusesNestingPastTheLimitAndStillReadsTheCall) {
    struct Case {
        std::size_t levels;  // arrays inside the arguments object
        bool refused;
    } cases[] = {{1, false}, {127, false}, {128, true}, {5'000, true}, {1'000'000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        const auto read = read_call_message(call_text(R"({"mapping":)" + nested_arrays(c.levels) + "}"));
        ASSERT_TRUE(read.message.is_object());
        EXPECT_EQ(read.message.at("id"), "a:1");
        EXPECT_EQ(read.message.at("cmd"), "save_controller_mapping");
        EXPECT_EQ(read.refusal.has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(*read.refusal, "its arguments nest deeper than 128 levels");
        }
    }
}

TEST(CallMessage, RefusesLoneSurrogatesAndKeepsPairs) {
    struct Case {
        const char* text;  // the JSON string value of the argument
        bool refused;
        const char* kept;  // the argument as read, when accepted
    } cases[] = {
        {R"("\ud800")", true, nullptr},
        {R"("a\udc00b")", true, nullptr},
        {R"("\ud800\u0041")", true, nullptr},
        {R"("\udbff\udbff")", true, nullptr},
        {R"("\ud83d\ude00")", false, "\xF0\x9F\x98\x80"},
        {R"("\\ud800")", false, "\\ud800"},
        {R"("\"\ud800")", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_call_message(call_text(std::string(R"({"name":)") + c.text + "}"));
        ASSERT_TRUE(read.message.is_object());
        EXPECT_EQ(read.message.at("id"), "a:1");
        EXPECT_EQ(read.refusal.has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(*read.refusal, "an argument text holds a lone UTF-16 surrogate");
        } else {
            // `kept` is null in the refused cases, so it is read only in this branch.
            EXPECT_EQ(read.message.at("args").at("name"), c.kept);
        }
    }
}

TEST(CallMessage, TextsThatAreNoJsonAreDiscardedWithoutRefusal) {
    // Every text here is left unfinished or was never JSON. The million brackets and the lone
    // surrogate would each earn a refusal in a complete call, but being no JSON takes precedence.
    const std::string texts[] = {"not json", std::string(1'000'000, '['), R"({"id":"\ud800)", call_text("{")};
    for (const auto& text : texts) {
        const auto read = read_call_message(text);
        EXPECT_TRUE(read.message.is_discarded()) << text.substr(0, 40);
        EXPECT_FALSE(read.refusal) << text.substr(0, 40);
    }
}

}  // namespace
}  // namespace korvane::shell
