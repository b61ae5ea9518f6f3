// The page API script, run in a bare JavaScript context with a stand-in for the message channel and the document.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

// The JavaScript engine keeps pointers in its own mapped heap, which the leak checker does not scan.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace korvane::shell {
namespace {

using nlohmann::json;

// Runs before the page script, so window, document and setTimeout exist when that loads. Messages
// to korvane are parsed and collected in sent. A message to korvaneAnswer returns a promise that
// stays pending under its request text until replyPart settles it, which lets a test hold a part
// back. track records each outcome by name in results and the order of outcomes in settled.
constexpr const char* page_stand_in = R"js(
  var window = globalThis;
  var sent = [];
  var results = {};
  var setTimeout = (callback) => Promise.resolve().then(callback);  // tasks stand in as microtasks
  var partRequests = {};
  window.webkit = { messageHandlers: {
    korvane: { postMessage(text) { sent.push(JSON.parse(text)); } },
    korvaneAnswer: { postMessage(text) { return new Promise((resolve, reject) => { partRequests[text] = { resolve, reject }; }); } },
  } };
  class Element {
    constructor(link) { this.link = link; }
    closest(selector) { return selector === "a" ? this.link : null; }
  }
  var clickListeners = [];
  var document = { addEventListener(type, listener) { if (type === "click") clickListeners.push(listener); } };
  function click(link) {
    const event = { defaultPrevented: false, target: new Element(link), preventDefault() { this.defaultPrevented = true; } };
    clickListeners.forEach((listener) => listener(event));
    return event.defaultPrevented;
  }
  var settled = [];
  function track(name, promise) {
    promise.then((value) => { results[name] = { ok: true, value }; settled.push(name); },
                 (error) => { results[name] = { ok: false, error }; settled.push(name); });
  }
  function replyPart(request, text) {
    const { resolve, reject } = partRequests[request];
    delete partRequests[request];
    text === null ? reject(new Error("no such answer")) : resolve(text);
  }
)js";

// GoogleTest builds a new fixture for each test, so each gets its own context, with sent, results
// and settled empty. JavaScriptCore runs pending promise reactions before an evaluation returns,
// so what one run call settles can be read by the next.
class PageScript : public ::testing::Test {
protected:
    PageScript() : context_(jsc_context_new()) {
        run(page_stand_in);
        run(page_script("secret"));
    }

    // Evaluates a script and brings its value back as JSON. A thrown exception fails the test but
    // does not end it, and null is returned. Undefined and JavaScript null also come back as null,
    // so a caller can't tell these apart by the value.
    json run(const std::string& script) {
        GObjectPtr<JSCValue> value(jsc_context_evaluate(context_.get(), script.c_str(), -1));
        if (JSCException* exception = jsc_context_get_exception(context_.get())) {
            ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << script;
            // The exception stays on the context until cleared; left there, the next run call
            // would report it again for a script that did nothing wrong.
            jsc_context_clear_exception(context_.get());
            return nullptr;
        }
        if (jsc_value_is_undefined(value.get())) return nullptr;
        GCharPtr text(jsc_value_to_json(value.get(), 0));
        return text ? json::parse(text.get()) : json(nullptr);
    }

    json sent() { return run("sent"); }
    // Dumping the name turns it into a quoted JavaScript string, so names with spaces work. A call
    // that has not settled yet gives null.
    json result(const std::string& name) { return run("results[" + json(name).dump() + "] ?? null"); }
    // The id is dumped back into the literal form the page sent it in. The value is already JSON
    // text, so a string answer has to carry its own quotes.
    void answer(const json& call_id, bool ok, const std::string& value) {
        run(answer_script(call_id.dump(), ok, value));
    }
    // Serves the one part the page asks for from `store`; answers the request ("<ticket>/<part>").
    std::string take_requested_part(AnswerStore& store) {
        // replyPart deletes a request when it answers it, so the keys left are the parts still
        // waited for.
        const json requests = run("Object.keys(partRequests)");
        EXPECT_EQ(requests.size(), 1u);  // one part at a time
        // The made-up request keeps the parsing below from throwing when nothing is pending; the
        // size check above has already failed the test by then.
        const std::string request = requests.empty() ? "none/0" : requests[0].get<std::string>();
        // Splits at the last slash: "t/1" gives ticket "t" and part 1.
        const auto slash = request.rfind('/');
        const auto part = store.take(request.substr(0, slash), std::stoul(request.substr(slash + 1)));
        EXPECT_TRUE(part.has_value()) << request;
        // The part is JSON text and is dumped once more, so the page receives it as a string and
        // not as a parsed value. The fallback is likewise the text "null", which resolves the
        // promise; only a JavaScript null rejects it.
        run("replyPart(" + json(request).dump() + ", " + json(part.value_or("null")).dump() + ")");
        return request;
    }

    GObjectPtr<JSCContext> context_;
};

TEST_F(PageScript, InvokeSendsOneMessageAndSettlesWithTheAnswer) {
    run(R"(track("first", __KORVANE__.invoke("get_game", { gameId: 3 }));
           track("second", __KORVANE__.invoke("get_settings"));
           track("third", __KORVANE__.invoke("launch_game", { gameId: 9 }));)");
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["token"], "secret");
    EXPECT_EQ(messages[0]["cmd"], "get_game");
    EXPECT_EQ(messages[0]["args"], json({{"gameId", 3}}));
    EXPECT_EQ(messages[1]["args"], json::object());  // no arguments: an empty object
    // Answers are matched to calls by id alone, so two calls in flight must not share one.
    EXPECT_NE(messages[0]["id"], messages[1]["id"]);

    // Answers arrive in any order; an unknown or repeated answer changes nothing.
    answer(messages[1]["id"], true, R"([{"key":"theme","value":"dark"}])");
    // The value is a JSON string that itself holds JSON. It is decoded once, so the caller is
    // rejected with the text {"type":"EmulatorNotFound"} and not with an object.
    answer(messages[2]["id"], false, R"("{\"type\":\"EmulatorNotFound\"}")");
    answer(messages[0]["id"], false, R"("Jeu introuvable")");
    answer(messages[0]["id"], true, "1");
    // The page never issued this id. run reports thrown exceptions, so the answer has to be
    // dropped without an error.
    answer("nobody", true, "1");
    EXPECT_EQ(result("first"), json({{"ok", false}, {"error", "Jeu introuvable"}}));
    EXPECT_EQ(result("second"), json({{"ok", true}, {"value", json::parse(R"([{"key":"theme","value":"dark"}])")}}));
    EXPECT_EQ(result("third"), json({{"ok", false}, {"error", R"({"type":"EmulatorNotFound"})"}}));
}

TEST_F(PageScript, ListenDeliversNamedEventsUntilStopped) {
    // The stop function is kept on window for a later run call, and the promise yields a plain
    // word because a function has no JSON form for result to read.
    run(R"(var received = [];
           track("listen", __KORVANE__.listen("scan_progress", (event) => received.push(event))
             .then((stop) => { window.stop = stop; return "listening"; }));)");
    const auto request = sent().at(0);
    EXPECT_EQ(request["cmd"], "plugin:event|listen");
    EXPECT_EQ(request["args"], json({{"event", "scan_progress"}}));
    // The answer to the listen call is the subscription's id: 7 comes back as the id of each
    // delivered event and as eventId when unlistening.
    answer(request["id"], true, "7");
    ASSERT_EQ(result("listen")["value"], "listening");

    run(event_script("scan_progress", R"({"current":1,"total":4})"));
    // Nobody listens to this name, so it must leave no entry in received.
    run(event_script("scan_complete", "{}"));
    // An empty payload text reaches the handler as null.
    run(event_script("scan_progress", ""));
    EXPECT_EQ(run("received"), json::parse(R"([{"event":"scan_progress","id":7,"payload":{"current":1,"total":4}},
                              {"event":"scan_progress","id":7,"payload":null}])"));

    run("stop(); stop();");
    run(event_script("scan_progress", "{}"));
    EXPECT_EQ(run("received.length"), 2);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 2u);  // one unlisten, however often the stop function runs
    EXPECT_EQ(messages[1]["cmd"], "plugin:event|unlisten");
    EXPECT_EQ(messages[1]["args"], json({{"event", "scan_progress"}, {"eventId", 7}}));
}

// A small answer goes ahead of a large one still being read, but not ahead of an event that arrived before it;
// the event waits for the large answer. The event's mark goes behind the reactions to answers settled before it.
TEST_F(PageScript, LargeAnswersAreTakenPartByPartAndOnlySmallAnswersPassThem) {
    // The handler adds its mark through a microtask, the same queue that promise reactions use, so
    // settled shows the event's real place among the answers.
    run(R"(var received = [];
           track("listen", __KORVANE__.listen("scan_progress", (event) => {
             received.push(event.payload);
             Promise.resolve().then(() => settled.push("event"));
           }));
           track("large", __KORVANE__.invoke("get_all_games"));
           track("small", __KORVANE__.invoke("get_settings"));
           track("after the event", __KORVANE__.invoke("get_settings"));
           track("lost", __KORVANE__.invoke("get_all_games"));)");
    const auto messages = sent();
    answer(messages[0]["id"], true, "1");
    // With a limit of L, the large answer is 3(L+2) characters of strings plus 2 commas and 2
    // brackets, 3L+10 in all. At a part size of L+10 it is cut into two parts, so there is a
    // moment when it is half read.
    AnswerStore store(inline_answer_limit + 10);
    const std::string large = json(std::vector<std::string>(3, std::string(inline_answer_limit, 'x'))).dump();

    // The same function delivers both kinds: this answer is over the inline limit and goes through
    // the store, while "[]" is carried in the script itself.
    run(answer_delivery_script(store, messages[1]["id"].dump(), true, large));
    run(answer_delivery_script(store, messages[2]["id"].dump(), true, "[]"));
    run(event_script("scan_progress", "3"));
    run(answer_delivery_script(store, messages[3]["id"].dump(), true, "[]"));
    EXPECT_EQ(run("settled"), json::array({"listen", "small"}));
    const std::string first = take_requested_part(store);
    EXPECT_EQ(run("settled"), json::array({"listen", "small"}));  // the event and the answer behind it wait
    const std::string ticket = first.substr(0, first.rfind('/'));
    EXPECT_FALSE(store.take(ticket, 0));  // each part once
    EXPECT_FALSE(store.take(ticket, 2));  // and in turn
    // The refused takes above must not use anything up: part 1 is still there to be served.
    take_requested_part(store);
    EXPECT_EQ(run("settled"), json::array({"listen", "small", "large", "event", "after the event"}));
    EXPECT_EQ(result("large")["value"], json::parse(large));
    EXPECT_EQ(run("received"), json::array({3}));
    EXPECT_FALSE(store.take(ticket, 2));  // the store let the answer go with its last part

    // A ticket the store no longer holds rejects its call, once.
    run(stored_answer_script(messages[4]["id"].dump(), true, "gone", 1));
    run(R"(replyPart("gone/0", null))");
    EXPECT_EQ(result("lost")["ok"], false);
    // Six entries: the five tracked calls and the event's mark.
    EXPECT_EQ(run("settled.length"), 6);
}

// Many large answers in flight are taken one after another, each whole before the next one's first part is
// asked for, and each settles its own call in order.
TEST_F(PageScript, LargeAnswersInFlightAreTakenOneAfterAnother) {
    run(R"(track("a", __KORVANE__.invoke("get_all_games")); track("b", __KORVANE__.invoke("get_all_games"));)");
    const auto messages = sent();
    AnswerStore store(inline_answer_limit + 10);
    const auto large = [](char letter) {
        return json(std::vector<std::string>(3, std::string(inline_answer_limit, letter))).dump();  // 2 parts
    };
    // Both answers are stored before either is delivered, so the store has to hold two at once and
    // keep their parts apart by ticket.
    const auto first = store.put(large('a'));
    const auto second = store.put(large('b'));
    run(stored_answer_script(messages[0]["id"].dump(), true, first.id, first.parts));
    run(stored_answer_script(messages[1]["id"].dump(), true, second.id, second.parts));
    std::vector<std::string> requests;
    // Two answers of two parts make four requests. take_requested_part also checks that exactly
    // one is pending each time, so a request for the second answer made too early fails there.
    for (int part = 0; part < 4; ++part) requests.push_back(take_requested_part(store));
    EXPECT_EQ(requests,
              (std::vector<std::string>{first.id + "/0", first.id + "/1", second.id + "/0", second.id + "/1"}));
    EXPECT_EQ(run("settled"), json::array({"a", "b"}));
    EXPECT_EQ(result("a")["value"], json::parse(large('a')));
    EXPECT_EQ(result("b")["value"], json::parse(large('b')));
}

// Whatever the cut, the parts read back in turn give the answer; only arrays long enough are cut.
TEST(AnswerParts, PartsPutTogetherGiveTheAnswer) {
    // An object stays whole even at size 1, and arrays of no or one element have nowhere to be
    // cut. Commas and brackets inside strings or nested values are no cutting points: the sixth
    // case has 6 outer elements and gives 6 parts. In the last, the first two elements and their
    // comma take 21 characters, past the size of 20, and the other two take 19, hence 2 parts.
    const struct {
        std::string json;
        std::size_t part_size;
        std::size_t parts;
    } cases[] = {
        {R"({"a":[1,2,3]})", 1, 1},
        {"[]", 1, 1},
        {"[1]", 1, 1},
        {"[1,2,3]", 100, 1},
        {"[1,2,3]", 1, 3},
        {R"(["a,b","c\",\"]",{"d":[1,{"e":","}]},[[",",2]],null,"\\"])", 1, 6},
        {R"([{"n":"x,y"},{"n":"]"},{"n":"}"},{"n":"z"}])", 20, 2},
    };
    for (const auto& [text, part_size, parts] : cases) {
        AnswerStore store(part_size);
        const auto ticket = store.put(text);
        EXPECT_EQ(ticket.parts, parts) << text;
        json whole = json::array();
        for (std::size_t part = 0; part < ticket.parts; ++part) {
            const auto piece = store.take(ticket.id, part);
            ASSERT_TRUE(piece.has_value()) << text;
            // An uncut answer is the original text and may be an object, so it replaces the empty
            // array. Each part of a cut answer is an array of its own, whose elements are appended
            // in turn.
            if (ticket.parts == 1) {
                whole = json::parse(*piece);
            } else {
                for (auto& element : json::parse(*piece)) whole.push_back(element);
            }
        }
        EXPECT_EQ(whole, json::parse(text)) << text;
        // Taking the last part releases the answer, so even its first part can't be had again.
        EXPECT_FALSE(store.take(ticket.id, 0)) << text;
    }
}

TEST_F(PageScript, AHandlerThatThrowsDoesNotStopTheOthers) {
    // The throwing handler is registered first, so a count of 1 shows that the second one was
    // still reached. The replaced console discards error output.
    run(R"(var calls = 0; console = { error() {} };
           __KORVANE__.onDragDropEvent(() => { throw new Error("boom"); });
           __KORVANE__.onDragDropEvent((event) => { calls++; window.last = event; })
             .then((stop) => { window.stopDrag = stop; });)");
    const json drop = {{"type", "drop"}, {"paths", {"/roms/a.sfc"}}, {"position", {{"x", 3}, {"y", 4}}}};
    run("__KORVANE_IPC__.dragDrop(" + drop.dump() + ")");
    EXPECT_EQ(run("[calls, last]"), json::array({1, drop}));
    // Only the second handler is stopped. The first still throws on this event, and run would
    // report it if the exception escaped dragDrop.
    run("stopDrag(); __KORVANE_IPC__.dragDrop({ type: 'leave', position: { x: 0, y: 0 } });");
    EXPECT_EQ(run("calls"), 1);
    EXPECT_TRUE(sent().empty());  // drag-and-drop subscriptions stay in the page
}

TEST_F(PageScript, OutsideLinksInNewWindowsGoToTheOpener) {
    // A link is handed over only when it both asks for a new window and has an https, mailto or
    // tel address. Either condition alone is not enough, and the last case is a click outside any
    // link.
    const struct {
        const char* link;
        bool opened;
    } cases[] = {
        {R"({ target: "_blank", href: "https://rawg.io/apidocs" })", true},
        {R"({ target: "_blank", href: "mailto:a@b.c" })", true},
        {R"({ target: "_blank", href: "tel:123" })", true},
        {R"({ target: "", href: "https://rawg.io/" })", false},
        {R"({ target: "_blank", href: "korvane://localhost/stats" })", false},
        {R"({ target: "_blank", href: "file:///etc/passwd" })", false},
        {"null", false},
    };
    // sent is never emptied between cases, so the expected count grows by one with each opened
    // link.
    size_t expected_messages = 0;
    for (const auto& c : cases) {
        // click returns whether the default action was prevented. That must match opened, so the
        // page leaves the other clicks to their normal handling.
        EXPECT_EQ(run(std::string("click(") + c.link + ")"), c.opened) << c.link;
        const auto messages = sent();
        if (c.opened) {
            ++expected_messages;
            ASSERT_EQ(messages.size(), expected_messages) << c.link;
            EXPECT_EQ(messages.back()["cmd"], "plugin:shell|open");
            // The parentheses make the braces an object literal; at the start of a script they
            // would be read as a block.
            EXPECT_EQ(messages.back()["args"]["path"], run(std::string("(") + c.link + ").href"));
        }
        EXPECT_EQ(messages.size(), expected_messages) << c.link;
    }
}

}  // namespace
}  // namespace korvane::shell
