/*
 * Checks how a controller's button mapping is read, listed and saved. The reader tests compare the
 * rewritten mapping, or the error text, for a parsed JSON value and for stored text. The other
 * tests run the list and save commands of a fresh TestApp against rows put straight into the
 * controllers table, since a save needs a row that is already there. Expectations are largely
 * exact strings, so key order and the French messages count as behaviour.
 */
#include <gtest/gtest.h>

#include <string>

#include "input/controller_profiles.h"
#include "testkit/test_env.h"

namespace korvane {
namespace {

using test::TestApp;

constexpr const char* default_mapping =
    R"({"confirm":"South","back":"East","favorite":"North","secondary":"West","menu":"Start",)"
    R"("filter_prev":"LeftTrigger","filter_next":"RightTrigger"})";

// The array form has no keys and goes by position: confirm, back, favorite, secondary, menu,
// filter_prev, filter_next. It must hold the same values as default_mapping, because the tests
// expect one to read as the other.
constexpr const char* default_array = R"(["South","East","North","West","Start","LeftTrigger","RightTrigger"])";

// The mapping's written form, or the reader's message.
std::string read_outcome(const std::expected<ControllerMapping, std::string>& mapping) {
    if (!mapping) return "error: " + mapping.error();
    return nlohmann::ordered_json(*mapping).dump();
}

// Unknown keys are dropped, key order is free, and button names may be empty or repeated. When
// several roles are absent, the first in written order is named: the object without back, menu and
// both filters answers `back`. An array must hold exactly seven strings, and one too short and one
// too long have different texts.
TEST(ControllerMappingReader, AcceptsBothFormsAndNamesWhatIsWrong) {
    struct Case {
        const char* json;
        std::string outcome;
    } cases[] = {
        {default_mapping, default_mapping},
        {default_array, default_mapping},
        {R"({"filter_next":"R","filter_prev":"L","menu":"M","secondary":"S","favorite":"F","back":"B",)"
         R"("confirm":"C","extra":[1,{"menu":2}]})",
         R"({"confirm":"C","back":"B","favorite":"F","secondary":"S","menu":"M","filter_prev":"L","filter_next":"R"})"},
        {R"(["", "é", "x", "x", "x", "x", "x"])",
         R"({"confirm":"","back":"é","favorite":"x","secondary":"x","menu":"x","filter_prev":"x","filter_next":"x"})"},
        {R"({"confirm":"South","back":"East","favorite":"North","secondary":"West",)"
         R"("filter_prev":"LeftTrigger","filter_next":"RightTrigger"})",
         "error: missing field `menu`"},
        {R"({"confirm":"South","favorite":"North","secondary":"West"})", "error: missing field `back`"},
        {R"({"confirm":"South","back":5,"favorite":"North","secondary":"West","menu":"Start",)"
         R"("filter_prev":"LeftTrigger","filter_next":"RightTrigger"})",
         "error: invalid type: integer `5`, expected a string"},
        {R"(["South","East","North","West","Start","LeftTrigger"])",
         "error: invalid length 6, expected struct ControllerMapping with 7 elements"},
        {"[]", "error: invalid length 0, expected struct ControllerMapping with 7 elements"},
        {R"(["South","East","North","West","Start","LeftTrigger","RightTrigger","Select"])",
         "error: invalid length 8, expected fewer elements in array"},
        {R"(["South","East",null,"West","Start","LeftTrigger","RightTrigger"])",
         "error: invalid type: null, expected a string"},
        {R"("South")", "error: invalid type: string \"South\", expected struct ControllerMapping"},
        {"7", "error: invalid type: integer `7`, expected struct ControllerMapping"},
        {"1.5", "error: invalid type: floating point `1.5`, expected struct ControllerMapping"},
        {"true", "error: invalid type: boolean `true`, expected struct ControllerMapping"},
        {"null", "error: invalid type: null, expected struct ControllerMapping"},
    };
    // Parsing to a tree first keeps a single value for a repeated key, so repeats can only be
    // tested on text, as the next test does.
    for (const auto& c : cases) {
        EXPECT_EQ(read_outcome(read_controller_mapping(nlohmann::json::parse(c.json))), c.outcome) << c.json;
    }
}

// The ban on repeats covers the roles at the top level: a doubled `x`, or a doubled `menu` inside
// an unknown key's value, still reads, while a second `confirm` does not. A byte order mark or a
// second document also makes the text unreadable.
TEST(ControllerMappingReader, StoredTextAllowsOnlyWhitespaceAfterAndNoRepeatedRole) {
    // `object.substr(1)` drops the opening brace, so a case can put members of its own in front of
    // the seven roles.
    const std::string object = default_mapping;
    struct Case {
        std::string text;
        bool readable;
    } cases[] = {
        {object + " \t\r\n", true},
        {std::string(" \n") + default_array, true},
        {R"({"x":1,"x":2,)" + object.substr(1), true},
        {R"({"extra":{"menu":1,"menu":2},)" + object.substr(1), true},
        {object + " x", false},
        {object + object, false},
        {"\xEF\xBB\xBF" + object, false},
        {R"({"confirm":"A",)" + object.substr(1), false},
        {"{\"confirm\":\"South\"", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_controller_mapping(c.text).has_value(), c.readable) << c.text;
    // The column is that of the closing quote of the second key: `{"back":"A",` fills columns 1 to
    // 12, `"confirm":"South",` 13 to 30, and `"back"` 31 to 36.
    EXPECT_EQ(parse_controller_mapping(R"({"back":"A",)" + object.substr(1)).error(),
              "duplicate field `back` at line 1 column 36");
}

// The payload of save_controller_mapping with the mapping's JSON text.
std::string save_payload(const std::string& guid, const std::string& mapping_json) {
    // Both arguments go in unescaped. That lets mapping_json be an object or an array, but guid
    // must hold nothing that JSON would escape.
    return R"j({"guid":")j" + guid + R"j(","mapping":)j" + mapping_json + "}";
}

// mapping_sql is an SQL expression with its own quotes, so a caller can store text, NULL or a
// blob. guid and name are quoted here and must not contain an apostrophe.
void insert_profile(TestApp& app, const std::string& guid, const std::string& name, const std::string& mapping_sql) {
    app.exec("INSERT INTO controllers (guid, name, type, mapping_json) VALUES ('" + guid + "', '" + name +
             "', 'xbox', " + mapping_sql + ")");
}

TEST(ControllerProfiles, EmptyLibraryHasNoProfilesAndRefusesEverySave) {
    TestApp app;
    EXPECT_EQ(app.call("get_controller_profiles").json, "[]");
    EXPECT_EQ(app.call("save_controller_mapping", save_payload("GamepadId(0)", default_mapping)).error(),
              "Manette GamepadId(0) introuvable en DB");
}

TEST(ControllerProfiles, ListByBinaryNameOrderWithReadableMappingsOrNull) {
    TestApp app;
    const std::string object = default_mapping;
    insert_profile(app, "g-b", "beta", "'" + std::string(default_array) + "'");
    insert_profile(app, "g-a", "alpha", "'" + object + " x'");
    insert_profile(app, "g-z", "Zeta", "NULL");
    insert_profile(app, "g-m", "Mid", "'" + object + "'");
    insert_profile(app, "g-n", "alphabet", "'not json'");
    insert_profile(app, "g-c", "beta2", R"('{"confirm":"South"}')");

    const auto profiles = app.call("get_controller_profiles").value();
    std::vector<std::string> names;
    for (const auto& profile : profiles) names.push_back(profile["name"]);
    // Binary order puts capitals before small letters, so Zeta comes ahead of alpha, and a name
    // comes ahead of longer ones that start with it.
    EXPECT_EQ(names, (std::vector<std::string>{"Mid", "Zeta", "alpha", "alphabet", "beta", "beta2"}));
    // The id is 4 because g-m was the fourth row inserted, although it is listed first.
    EXPECT_EQ(profiles[0].dump(),
              R"({"id":4,"guid":"g-m","name":"Mid","controller_type":"xbox","mapping":)" + object + "}");
    EXPECT_EQ(profiles[4]["mapping"].dump(), object);  // stored as an array
    // These hold NULL, an object followed by `x`, text that is not JSON, and an object lacking six
    // roles. Each gives null for its own profile without failing the list.
    for (int unreadable : {1, 2, 3, 5}) EXPECT_TRUE(profiles[unreadable]["mapping"].is_null()) << unreadable;
}

TEST(ControllerProfiles, ListFailuresAnswerTheirTexts) {
    TestApp app;
    insert_profile(app, "g-b", "blob", "x'00'");
    // A blob, unlike unreadable text, fails the whole list. Only the start of the message is
    // compared.
    EXPECT_EQ(app.call("get_controller_profiles").error().rfind("Erreur collect controllers : ", 0), 0u);

    app.exec("DROP TABLE controllers");
    EXPECT_EQ(app.call("get_controller_profiles").error(), "Erreur prepare controllers : no such table: controllers");
}

// Reads through the list command, so `null` stands for an empty and an unreadable mapping alike.
// `no profile` is not JSON and cannot be mistaken for a mapping.
std::string stored_mapping(TestApp& app, const std::string& guid) {
    const auto profiles = app.call("get_controller_profiles").value();
    for (const auto& profile : profiles) {
        if (profile["guid"] == guid) return profile["mapping"].dump();
    }
    return "no profile";
}

TEST(ControllerProfiles, SaveStoresTheCompactObjectAndReplacesIt) {
    TestApp app;
    insert_profile(app, "GamepadId(0)", "Pad", "NULL");
    test::LogCapture log;

    EXPECT_EQ(app.call("save_controller_mapping", save_payload("GamepadId(0)", default_array)).json, "null");
    EXPECT_EQ(stored_mapping(app, "GamepadId(0)"), default_mapping);
    EXPECT_EQ(log.messages("korvane_lib::controller_profiles"),
              (std::vector<std::string>{"Mapping mis à jour pour la manette GamepadId(0)"}));

    // The keys are out of order and `note` is no role: the mapping must come back in the fixed
    // order without it.
    const std::string other =
        R"({"menu":"Select","confirm":"East","back":"South","favorite":"West","secondary":"North",)"
        R"("filter_prev":"DPadLeft","filter_next":"DPadRight","note":"kept out"})";
    EXPECT_EQ(app.call("save_controller_mapping", save_payload("GamepadId(0)", other)).json, "null");
    EXPECT_EQ(stored_mapping(app, "GamepadId(0)"),
              R"({"confirm":"East","back":"South","favorite":"West","secondary":"North","menu":"Select",)"
              R"("filter_prev":"DPadLeft","filter_next":"DPadRight"})");

    EXPECT_EQ(app.call("save_controller_mapping", save_payload("gamepadid(0)", other)).error(),
              "Manette gamepadid(0) introuvable en DB");
}

TEST(ControllerProfiles, MalformedMappingIsRefusedBeforeTheUpdate) {
    TestApp app;
    insert_profile(app, "GamepadId(0)", "Pad", "NULL");
    // The delimiter `j` is needed because the `)"` in the guid would end a plain raw string.
    struct Case {
        const char* payload;
        const char* detail;
    } cases[] = {
        {R"j({"guid":"GamepadId(0)","mapping":["a","b","c","d","e","f"]})j",
         "invalid length 6, expected struct ControllerMapping with 7 elements"},
        {R"j({"guid":"GamepadId(0)","mapping":["a","b","c","d","e","f","g","h"]})j",
         "invalid length 8, expected fewer elements in array"},
        {R"j({"guid":"GamepadId(0)","mapping":{"confirm":"a","back":"b","favorite":"c","secondary":"d",)j"
         R"("filter_prev":"e","filter_next":"f"}})",
         "missing field `menu`"},
        {R"j({"guid":"GamepadId(0)","mapping":["a","b",3,"d","e","f","g"]})j",
         "invalid type: integer `3`, expected a string"},
        {R"j({"guid":"GamepadId(0)"})j", "command save_controller_mapping missing required key mapping"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app.call("save_controller_mapping", c.payload).error(),
                  std::string("invalid args `mapping` for command `save_controller_mapping`: ") + c.detail)
            << c.payload;
    }
    EXPECT_EQ(stored_mapping(app, "GamepadId(0)"), "null");
}

TEST(ControllerProfiles, FailedUpdateAndPoisonedLockAnswerTheirTexts) {
    TestApp app;
    insert_profile(app, "GamepadId(0)", "Pad", "NULL");
    app.exec("CREATE TRIGGER no_update BEFORE UPDATE ON controllers BEGIN SELECT RAISE(ABORT, 'refusé'); END");
    const std::string save = save_payload("GamepadId(0)", default_array);
    EXPECT_EQ(app.call("save_controller_mapping", save).error(), "Erreur update mapping : refusé");

    // Poisoning comes last because both commands fail at the lock from here on. The trigger is
    // still in place, so the lock's text also shows that the save stops before its update.
    app.db().conn().poison();
    const std::string poisoned = test::poisoned_lock_error("Erreur lock DB : ");
    EXPECT_EQ(app.call("save_controller_mapping", save).error(), poisoned);
    EXPECT_EQ(app.call("get_controller_profiles").error(), poisoned);
}

}  // namespace
}  // namespace korvane
