/*
 * Checks the path from a gamepad to the `controller_input` events, first in pieces and then whole.
 * The GamepadNavigation tests pass in instants of their own, so presses and stick timelines run
 * without waiting. The GamepadThreadTest cases run the real thread against SDL virtual pads: a
 * test changes a pad or the clock, calls settle() so that the thread has seen it, then compares
 * the recorded events, the controller list and the log. Changes made without a settle() between
 * them may fall into the same pass.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/input.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Instant = GamepadNavigation::Instant;

// Case does not count, and the order of the groups settles names that fit several. `WIRELESS
// CONTROLLER (XBOX)` has the words that alone mean playstation, yet xbox is tried first; `8BitDo
// Pro Controller` has the words that alone mean switch, yet 8bitdo is tried first. An unmatched or
// empty name is generic.
TEST(ControllerType, FirstMatchingGroupOfWordsDecides) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"Xbox Wireless Controller", "xbox"},
        {"WIRELESS CONTROLLER (XBOX)", "xbox"},
        {"XInput Controller", "xbox"},
        {"Generic X-Box pad", "xbox"},
        {"Wireless Controller", "playstation"},
        {"Sony DualSense", "playstation"},
        {"PS4 Controller", "playstation"},
        {"8BitDo Pro Controller", "8bitdo"},
        {"Nintendo Switch Pro Controller", "switch"},
        {"Pro Controller", "switch"},
        {"Joy-Con (L)", "switch"},
        {"ÉLITE PLAYSTATION", "playstation"},
        {"Logitech Dual Action", "generic"},
        {"", "generic"},
    };
    for (const auto& c : cases) EXPECT_EQ(controller_type_for(c.name), c.type) << c.name;
}

// Widened to a double, 0.8f would print as 0.800000011920929. The payload must give the fewest
// digits that read back to the same float, and keep `.0` on whole numbers.
TEST(ControllerInputPayload, ValueIsTheShortestTextOfThe32BitNumber) {
    struct Case {
        float value;
        const char* json;
    } cases[] = {
        {1.0f, R"({"action":"a","button":"b","value":1.0})"},
        {0.8f, R"({"action":"a","button":"b","value":0.8})"},
        {-0.50003052f, R"({"action":"a","button":"b","value":-0.5000305})"},
        {16384.0f / 32768.0f, R"({"action":"a","button":"b","value":0.5})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nlohmann::ordered_json(ControllerInput{"a", "b", c.value}).dump(), c.json) << c.value;
    }
    EXPECT_EQ(gamepad_guid(3), "GamepadId(3)");
}

std::vector<std::string> actions(const std::vector<ControllerInput>& inputs) {
    std::vector<std::string> names;
    for (const auto& input : inputs) names.push_back(input.action + "/" + input.button);
    return names;
}

// A sequence of presses ("+Name") and releases ("-Name") and every event it sends, in order.
TEST(GamepadNavigation, StickButtonCombinationAndButtonTable) {
    // The combination clears both held marks when it fires, so the next one needs two new presses
    // but no release: left, right, right, left sends it twice, while right, left, left sends it
    // once. A release clears the mark of its own button. Releases and buttons outside the table
    // send nothing.
    struct Case {
        std::vector<std::string> steps;
        std::vector<std::string> sent;
    } cases[] = {
        {{"+LeftThumb", "+RightThumb"}, {"overlay_toggle/L3+R3"}},
        {{"+RightThumb", "+LeftThumb", "+LeftThumb"}, {"overlay_toggle/L3+R3"}},
        {{"+LeftThumb", "-LeftThumb", "+RightThumb"}, {}},
        {{"+LeftThumb", "+LeftThumb", "-RightThumb"}, {}},
        {{"+LeftThumb", "+RightThumb", "+RightThumb", "+LeftThumb"}, {"overlay_toggle/L3+R3", "overlay_toggle/L3+R3"}},
        {{"+South", "+East", "+North", "+West", "+Start"},
         {"action_confirm/South", "action_back/East", "action_favorite/North", "action_secondary/West",
          "action_menu/Start"}},
        {{"+LeftTrigger", "+RightTrigger", "+DPadUp", "+DPadDown", "+DPadLeft", "+DPadRight"},
         {"filter_prev/LeftTrigger", "filter_next/RightTrigger", "navigation_up/DPadUp", "navigation_down/DPadDown",
          "navigation_left/DPadLeft", "navigation_right/DPadRight"}},
        {{"+Select", "+Mode", "+LeftTrigger2", "+RightTrigger2", "+Unknown", "-South"}, {}},
    };
    for (const auto& c : cases) {
        GamepadNavigation navigation(Instant{});
        std::vector<ControllerInput> sent;
        for (const auto& step : c.steps) {
            const std::string button = step.substr(1);
            if (step[0] == '+') {
                for (auto& input : navigation.press(button)) sent.push_back(std::move(input));
            } else {
                navigation.release(button);
            }
        }
        EXPECT_EQ(actions(sent), c.sent) << testing::PrintToString(c.steps);
        for (const auto& input : sent) EXPECT_EQ(input.value, 1.0f);
    }
}

// The combination held over into another press is sent before that press's own action.
TEST(GamepadNavigation, PressWhileBothStickButtonsAreHeldSendsTheCombinationFirst) {
    GamepadNavigation navigation(Instant{});
    navigation.press("LeftThumb");
    EXPECT_EQ(actions(navigation.press("RightThumb")), (std::vector<std::string>{"overlay_toggle/L3+R3"}));
    // Nothing is left of the combination after the press that completed it, although neither stick
    // button was released, so South sends only its own action.
    EXPECT_EQ(actions(navigation.press("South")), (std::vector<std::string>{"action_confirm/South"}));
}

std::optional<ControllerInput> stick(const char* action, float value) {
    return ControllerInput{action, std::string("Stick_") + action, value};
}

// The dead zone includes its edge: 0.5 sends nothing, -0.51 does. Positive vertical values mean
// up. The value passes through unchanged, and a first direction goes out at once, even 1 ms after
// the navigation was made.
TEST(GamepadNavigation, StickDirectionsAndDeadZone) {
    struct Case {
        LeftStickAxis axis;
        float value;
        std::optional<ControllerInput> sent;
    } cases[] = {
        {LeftStickAxis::Horizontal, 0.8f, stick("navigation_right", 0.8f)},
        {LeftStickAxis::Horizontal, -0.51f, stick("navigation_left", -0.51f)},
        {LeftStickAxis::Horizontal, 0.5f, std::nullopt},
        {LeftStickAxis::Horizontal, -0.5f, std::nullopt},
        {LeftStickAxis::Vertical, 1.0f, stick("navigation_up", 1.0f)},
        {LeftStickAxis::Vertical, -0.7f, stick("navigation_down", -0.7f)},
        {LeftStickAxis::Vertical, 0.5f, std::nullopt},
        {LeftStickAxis::Vertical, -0.5f, std::nullopt},
    };
    for (const auto& c : cases) {
        GamepadNavigation navigation(Instant{});
        EXPECT_EQ(navigation.left_stick_moved(c.axis, c.value, Instant{} + 1ms), c.sent) << c.value;
    }
}

// Runs a timeline: at each instant an optional axis change, then the pass's repeat check.
struct Pass {
    std::chrono::milliseconds at;
    std::optional<std::pair<LeftStickAxis, float>> move;
    std::vector<std::string> sent;  // "action value"
};

// One navigation lives through all the passes, so each row depends on the rows before it. The move
// and the repeat check share one instant, so a row with a single entry also shows that a move is
// not doubled by a repeat in its own pass.
void run_timeline(const std::vector<Pass>& passes) {
    GamepadNavigation navigation(Instant{});
    for (const auto& pass : passes) {
        const Instant now = Instant{} + pass.at;
        std::vector<std::string> sent;
        auto note = [&](const std::optional<ControllerInput>& input) {
            if (input) sent.push_back(input->action + " " + nlohmann::ordered_json(*input)["value"].dump());
        };
        if (pass.move) note(navigation.left_stick_moved(pass.move->first, pass.move->second, now));
        note(navigation.repeat_due(now));
        EXPECT_EQ(sent, pass.sent) << "at " << pass.at.count() << " ms";
    }
}

constexpr auto H = LeftStickAxis::Horizontal;
constexpr auto V = LeftStickAxis::Vertical;

// The push at 1000 sets the first repeat for 1400, and that one sets the next for 1550, so 1549 is
// silent and the pass at 1560 sends. Repeats carry 1.0 in place of the stick's 0.8. Falling back
// to 0.2 ends them.
TEST(GamepadNavigation, HeldStickRepeatsAfter400ThenEvery150Milliseconds) {
    run_timeline({
        {1000ms, std::pair{H, 0.8f}, {"navigation_right 0.8"}},
        {1399ms, std::nullopt, {}},
        {1400ms, std::nullopt, {"navigation_right 1.0"}},
        {1549ms, std::nullopt, {}},
        {1560ms, std::nullopt, {"navigation_right 1.0"}},
        {1720ms, std::nullopt, {"navigation_right 1.0"}},
        {1730ms, std::pair{H, 0.2f}, {}},
        {3000ms, std::nullopt, {}},
    });
}

// Turning left at 1450 drops the right repeat due at 1550, so 1600 is silent and left waits until
// 1450 + 400 = 1850. Down at 1900 takes over in the same way and is due at 2300, although the
// horizontal axis was not recentred.
TEST(GamepadNavigation, NewDirectionSendsAtOnceAndRestartsTheDelay) {
    run_timeline({
        {1000ms, std::pair{H, 0.9f}, {"navigation_right 0.9"}},
        {1400ms, std::nullopt, {"navigation_right 1.0"}},
        {1450ms, std::pair{H, -0.9f}, {"navigation_left -0.9"}},
        {1600ms, std::nullopt, {}},
        {1850ms, std::nullopt, {"navigation_left 1.0"}},
        {1900ms, std::pair{V, -0.9f}, {"navigation_down -0.9"}},
        {2299ms, std::nullopt, {}},
        {2300ms, std::nullopt, {"navigation_down 1.0"}},
    });
}

// The move at 1400 takes the place of the repeat and sets the next one 150 ms later, at 1550,
// without a new 400 ms delay. After the direction is cleared at 1560, the push to the right at
// 2010 counts as new and is sent at once.
TEST(GamepadNavigation, AxisChangesInTheHeldDirection) {
    run_timeline({
        {1000ms, std::pair{H, 0.8f}, {"navigation_right 0.8"}},
        {1200ms, std::pair{H, 0.9f}, {}},  // before the repeat is due: nothing, and the due time stays
        {1400ms, std::pair{H, 0.7f}, {"navigation_right 0.7"}},  // due now: the raw value, no second repeat
        {1549ms, std::nullopt, {}},
        {1550ms, std::nullopt, {"navigation_right 1.0"}},
        {1560ms, std::pair{V, 0.1f}, {}},  // the other axis in the dead zone clears the held direction
        {2000ms, std::nullopt, {}},
        {2010ms, std::pair{H, 0.8f}, {"navigation_right 0.8"}},
    });
}

// SDL virtual game controllers with every standard button and axis.
constexpr int virtual_buttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
constexpr int virtual_axes = SDL_CONTROLLER_AXIS_MAX;

// Owns one attached virtual device and the open handle through which its state is set. SDL must be
// running from construction until detach(), so the fixture destroys its pads before it shuts SDL
// down.
class VirtualPad {
public:
    explicit VirtualPad(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = virtual_axes;
        desc.nbuttons = virtual_buttons;
        // One bit for each button, so 15 buttons give 0x7FFF. With no gaps in the masks, a
        // controller button's or axis's enum value is also its raw number, which button() and
        // axis() rely on.
        desc.button_mask = (1u << virtual_buttons) - 1;
        desc.axis_mask = (1u << virtual_axes) - 1;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) throw std::runtime_error(SDL_GetError());
        joystick_ = SDL_JoystickOpen(index);
        if (!joystick_) throw std::runtime_error(SDL_GetError());
        // A device index can shift when other devices come or go, so the instance id is kept
        // instead, and detach() looks the current index up from it.
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;
    ~VirtualPad() { detach(); }

    std::string guid() const { return gamepad_guid(id_); }
    void button(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
    }
    void axis(SDL_GameControllerAxis axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, axis, value); }
    // Takes effect once: the handle becomes null, so the destructor does nothing more after a test
    // has unplugged the pad itself.
    void detach() {
        if (!joystick_) return;
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == id_) SDL_JoystickDetachVirtual(index);
        }
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
    }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
};

// The real gamepad thread over a test app's InputState, with a clock the test moves and a pass counter.
class GamepadThreadTest : public ::testing::Test {
protected:
    GamepadThreadTest() {
        // Set before SDL starts so that it leaves SIGINT and SIGTERM to the test program.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) throw std::runtime_error(SDL_GetError());
    }
    ~GamepadThreadTest() override {
        // The order matters: the thread uses SDL and this fixture's members, so it ends first, and
        // the pads need SDL to detach, so they go before it shuts down. Left to the member
        // destructors, both would come too late.
        stop();
        pads.clear();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // Replaces the interval, the clock and the pass hook in the given options and leaves others,
    // such as init_library, as passed. It must not be called while a thread is running, since
    // assigning over a joinable std::thread ends the program.
    void start(GamepadOptions options = {}) {
        options.pass_interval = 1ms;
        options.now = [this] { return Instant{} + std::chrono::milliseconds(clock_ms.load()); };
        options.after_pass = [this] {
            std::lock_guard lock(mutex);
            ++passes;
            pass_done.notify_all();
        };
        auto& input = *app.state().input;
        // The thread shares the app state's stop flag and controller list, so commands called on
        // app see what it records, while its events go to the fixture's own sink.
        thread = std::thread(run_gamepad_thread, shell::AppHandle(sink), input.keep_running, input.controllers,
                             std::move(options));
    }

    // Does nothing if the thread was never started or a test has joined it already. The flag must
    // be cleared before the join, which would otherwise wait for a thread still told to run.
    void stop() {
        if (!thread.joinable()) return;
        app.state().input->keep_running->store(false);
        thread.join();
    }

    // Returns once the thread has finished two whole passes after this call: one that may have begun before
    // it, and one that began after it and so saw every change made before.
    void settle() {
        std::unique_lock lock(mutex);
        // With 7 passes done, the eighth may have polled the pads before the test's change, but
        // the ninth begins after it, so the wait is for 9.
        const long target = passes + 2;
        ASSERT_TRUE(pass_done.wait_for(lock, 20s, [&] { return passes >= target; })) << "gamepad thread stalled";
    }

    // Pads are held by pointer so that the returned reference stays valid when the vector grows.
    VirtualPad& attach(const char* name) { return *pads.emplace_back(std::make_unique<VirtualPad>(name)); }

    std::vector<std::string> inputs() const {
        std::vector<std::string> sent;
        for (const auto& event : sink->named("controller_input")) sent.push_back(event.payload);
        return sent;
    }

    test::LogCapture log;
    test::TestApp app;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
    std::vector<std::unique_ptr<VirtualPad>> pads;
    // The thread's time stands still until a test adds to it, so repeats do not depend on the
    // machine's speed. It is atomic because the thread reads it while the test writes.
    std::atomic<long> clock_ms{1000};
    std::mutex mutex;
    std::condition_variable pass_done;
    long passes = 0;
    std::thread thread;
};

// Builds the text with the same JSON conversion as the application's type, so comparisons with it
// check values and order rather than the key names.
std::string connected_json(const std::string& guid, const std::string& name, const std::string& type) {
    return nlohmann::ordered_json(ConnectedController{guid, name, type}).dump();
}

TEST_F(GamepadThreadTest, PadsPresentAtStartAreListedOnceThenFollowConnections) {
    auto& xbox = attach("Virtual Xbox Pad");
    auto& sony = attach("Wireless Controller");
    start();
    settle();

    const std::vector<std::string> present{connected_json(xbox.guid(), "Virtual Xbox Pad", "xbox"),
                                           connected_json(sony.guid(), "Wireless Controller", "playstation")};
    EXPECT_EQ(app.call("get_connected_controllers").json, "[" + present[0] + "," + present[1] + "]");
    std::vector<std::string> connected;
    for (const auto& event : sink->named("controller_connected")) connected.push_back(event.payload);
    EXPECT_EQ(connected, present);
    // Pads found at the start are logged as `détectée` and later ones as `connectée`, though both
    // send a `controller_connected` event.
    EXPECT_EQ(log.messages("korvane_lib::input"),
              (std::vector<std::string>{"Système d'input initialisé — polling manettes actif",
                                        "Manette détectée : Virtual Xbox Pad (xbox)",
                                        "Manette détectée : Wireless Controller (playstation)"}));

    const std::string gone = xbox.guid();
    xbox.detach();
    auto& late = attach("8BitDo Lite");
    settle();
    EXPECT_EQ(app.call("get_connected_controllers").json,
              "[" + present[1] + "," + connected_json(late.guid(), "8BitDo Lite", "8bitdo") + "]");
    ASSERT_EQ(sink->named("controller_disconnected").size(), 1u);
    EXPECT_EQ(sink->named("controller_disconnected")[0].payload, R"({"guid":")" + gone + R"("})");
    EXPECT_EQ(sink->named("controller_connected").size(), 3u);

    // The thread is stopped before the log is read because its last line is written as it ends.
    stop();
    const auto lines = log.messages("korvane_lib::input");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"Manette déconnectée : Virtual Xbox Pad",
                                        "Manette connectée : 8BitDo Lite (8bitdo)", "Polling manettes arrêté"}));
    EXPECT_TRUE(inputs().empty());
}

TEST_F(GamepadThreadTest, ButtonsFromAnyPadGoThroughTheTable) {
    auto& first = attach("Pad one");
    auto& second = attach("Pad two");
    start();
    settle();

    // Held buttons are shared between pads: the left stick button of one and the right stick
    // button of the other complete the combination. SDL's left shoulder button goes by the name
    // LeftTrigger, and Back and the release send nothing, so the eight steps give five events.
    struct Step {
        VirtualPad& pad;
        SDL_GameControllerButton button;
        bool down;
    } steps[] = {
        {first, SDL_CONTROLLER_BUTTON_A, true},          {first, SDL_CONTROLLER_BUTTON_A, false},
        {first, SDL_CONTROLLER_BUTTON_BACK, true},       {first, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true},
        {first, SDL_CONTROLLER_BUTTON_LEFTSTICK, true},  {second, SDL_CONTROLLER_BUTTON_RIGHTSTICK, true},
        {second, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true}, {second, SDL_CONTROLLER_BUTTON_Y, true},
    };
    for (const auto& step : steps) {
        step.pad.button(step.button, step.down);
        // One settle per step keeps the order across pads and lets the press and the release of A
        // be seen apart.
        settle();
    }
    first.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    second.axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    settle();

    EXPECT_EQ(inputs(), (std::vector<std::string>{
                            R"({"action":"action_confirm","button":"South","value":1.0})",
                            R"({"action":"filter_prev","button":"LeftTrigger","value":1.0})",
                            R"({"action":"overlay_toggle","button":"L3+R3","value":1.0})",
                            R"({"action":"navigation_left","button":"DPadLeft","value":1.0})",
                            R"({"action":"action_favorite","button":"North","value":1.0})",
                        }));
    EXPECT_TRUE(sink->named("controller_disconnected").empty());
}

TEST_F(GamepadThreadTest, LeftStickSendsAtOnceThenRepeatsOnTheClock) {
    auto& pad = attach("Pad");
    start();
    settle();

    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 26214);  // 0.8 of the range
    settle();
    // The clock is now at 1399, 1 ms short of the first repeat at 1000 + 400. The later steps
    // reach 1400 and 1550, one repeat each.
    clock_ms += 399;
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);  // ignored, and no repeat yet
    settle();
    clock_ms += 1;
    settle();
    clock_ms += 150;
    settle();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // up
    settle();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    settle();
    clock_ms += 1000;
    settle();

    // The first value is 26214 / 32768 = 0.7999878 as a float. The vertical axis at -32768 gives
    // +1.0 because SDL counts downwards as positive and the sign is turned round.
    EXPECT_EQ(inputs(), (std::vector<std::string>{
                            R"({"action":"navigation_right","button":"Stick_navigation_right","value":0.7999878})",
                            R"({"action":"navigation_right","button":"Stick_navigation_right","value":1.0})",
                            R"({"action":"navigation_right","button":"Stick_navigation_right","value":1.0})",
                            R"({"action":"navigation_up","button":"Stick_navigation_up","value":1.0})",
                        }));
}

// SDL recentres the axes of a pad that goes away, so a stick held at the disconnection stops repeating.
TEST_F(GamepadThreadTest, PadUnpluggedWithTheStickHeldStopsTheRepeats) {
    auto& pad = attach("Pad");
    start();
    settle();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    settle();
    pad.detach();
    // The thread must see the pad go before the clock jumps, or the direction still held would be
    // overdue and could repeat once more.
    settle();
    clock_ms += 1000;
    settle();
    EXPECT_EQ(
        inputs(),
        (std::vector<std::string>{R"({"action":"navigation_left","button":"Stick_navigation_left","value":-1.0})"}));
}

TEST_F(GamepadThreadTest, ListWithAPoisonedLockStaysAsItIsWhileEventsStillGo) {
    // Poisoned before the thread starts, so neither the connection nor the disconnection changes
    // the list, and the command answers an empty list in place of an error.
    app.state().input->controllers->poison();
    start();
    auto& pad = attach("Pad");
    settle();
    pad.detach();
    settle();
    EXPECT_EQ(sink->named("controller_connected").size(), 1u);
    EXPECT_EQ(sink->named("controller_disconnected").size(), 1u);
    EXPECT_EQ(app.call("get_connected_controllers").json, "[]");
}

TEST_F(GamepadThreadTest, LibraryThatCannotStartEndsTheThreadSilently) {
    // With a pad present, an empty sink shows that the thread gave up before looking for pads, not
    // that there were none to find.
    attach("Pad");
    GamepadOptions options;
    options.init_library = [] { return std::expected<void, std::string>(std::unexpected(std::string("no pads"))); };
    start(std::move(options));
    thread.join();  // ends by itself
    std::vector<std::string> input_lines;
    for (const auto& line : log.lines()) {
        if (line.starts_with("korvane_lib::input|")) input_lines.push_back(line);
    }
    EXPECT_EQ(input_lines, (std::vector<std::string>{"korvane_lib::input|error|Erreur initialisation SDL2 : no pads"}));
    EXPECT_TRUE(sink->events().empty());
    EXPECT_EQ(app.call("get_connected_controllers").json, "[]");
    EXPECT_EQ(passes, 0);
}

}  // namespace
}  // namespace korvane
