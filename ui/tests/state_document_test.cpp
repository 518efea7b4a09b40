// The user-interface state's document: reading by keys and by position with
// the reader's exact refusals, the written text, the state value and the
// checks that keep a stored state readable.

#include "ui/state/ui_state.hpp"

#include "model/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace state_document_test {

using dravelin::ui::UiState;
namespace json = dravelin::model::json;

// Runs the two stages a stored document passes through, text to tree and tree to state. The
// "parse: " prefix marks a failure of the first stage, so a malformed test document cannot pass
// for one of deserialize's own refusals.
std::expected<UiState, std::string> read_text(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected("parse: " + tree.error().text());
  return UiState::deserialize(*tree);
}

// The default document's member values in document order, for the array form.
std::vector<nlohmann::ordered_json> default_values_in_order() {
  // The ordered type keeps the members as to_text wrote them. Plain nlohmann::json would sort them
  // by key, and the positions would no longer match those the array form is read by.
  auto doc = nlohmann::ordered_json::parse(UiState::make_default().to_text());
  std::vector<nlohmann::ordered_json> values;
  for (auto& [key, value] : doc.items()) values.push_back(value);
  return values;
}

// Reads the bytes unchanged, with no newline translation. A file that cannot be opened gives an
// empty string rather than an error, so the caller has to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace state_document_test

using namespace state_document_test;

// Each document is well-formed JSON with a member of the wrong shape, and the whole refusal text
// is compared, so any change of wording fails here.
TEST(UiStateDocument, RefusesWithTheReadersTexts) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // Integers and floating-point numbers are kept apart: 48000.0 is refused as a u32 although it is
  // whole, and 1e3 is reported as `1000.0`. 4294967296 is 2^32, one more than a u32 holds, so it
  // is refused as an invalid value and not as an invalid type.
  const Case cases[] = {
      {R"(5)", "invalid type: integer `5`, expected struct UiState"},
      {R"(null)", "invalid type: null, expected struct UiState"},
      {R"({"window": "mix"})", "unknown variant `mix`, expected `Edit` or `Mix`"},
      {R"({"window": {}})", "invalid value: map, expected map with a single key"},
      {R"({"window": {"Mix": null, "Edit": null}})", "invalid value: map, expected map with a single key"},
      {R"({"window": {"Mix": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"window": true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"theme": "Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"show_transport": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"show_tracks_list": null})", "invalid type: null, expected a boolean"},
      {R"({"window_size": [1600]})", "invalid length 1, expected an array of length 2"},
      {R"({"window_size": [1600, 1000, 1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"window_size": 1600})", "invalid type: integer `1600`, expected an array of length 2"},
      {R"({"window_size": [1600, null]})", "invalid type: null, expected f32"},
      {R"({"status": null})", "invalid type: null, expected a string"},
      {R"({"workspace_dir": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"darodeduzi": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"recent_sessions": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"mix_views": ["io", 2]})", "invalid type: integer `2`, expected a string"},
      {R"({"track_tint": null})", "invalid type: null, expected f32"},
      {R"({"ui_scale": "1"})", "invalid type: string \"1\", expected f32"},
      // Beyond the 32-bit range: it would read as infinity, which nothing
      // could store again.
      {R"({"ui_scale": 1e39})", "invalid value: floating point `1e39`, expected a number in range"},
      {R"({"track_tint": -1e300})", "invalid value: floating point `-1e300`, expected a number in range"},
      {R"({"window_size": [1600, 1e300]})", "invalid value: floating point `1e300`, expected a number in range"},
      {R"({"audio": 5})", "invalid type: integer `5`, expected struct AudioConfig"},
      {R"({"audio": {"sample_rate": 48000.0}})", "invalid type: floating point `48000.0`, expected u32"},
      {R"({"audio": {"sample_rate": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"audio": {"buffer_size": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"audio": {"system": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"audio": [null, null, null, null, null, null]})", "invalid length 6, expected fewer elements in array"},
      {R"({"plugin_windows": {}})", "invalid type: map, expected a sequence"},
      {R"({"plugin_windows": [5]})", "invalid type: integer `5`, expected a tuple of size 2"},
      {R"({"plugin_windows": [[1]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"plugin_windows": [[1, 2, 3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"plugin_windows": [[-1, 0]]})", "invalid value: integer `-1`, expected u64"},
      {R"({"plugin_windows": [[1, -1]]})", "invalid value: integer `-1`, expected usize"},
      {R"({"plugin_windows": [[1.0, 0]]})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"plugin_windows": [[1, 1e3]]})", "invalid type: floating point `1000.0`, expected usize"},
      {R"({"configurations": {}})", "invalid type: map, expected a sequence"},
      {R"({"configurations": ["A"]})", "invalid type: string \"A\", expected a tuple of size 2"},
      {R"({"configurations": [["A"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"configurations": [["A", 1, 2]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"configurations": [[5, {}]]})", "invalid type: integer `5`, expected a string"},
      {R"({"docking": null})", "invalid type: null, expected struct Workspace"},
      {R"({"mix_docking": {"layout": {"root": "Tabs", "floating": []}}})",
       "invalid type: unit variant, expected struct variant"},
      // Several faults: the key first in byte order decides.
      {R"({"show_about": 1, "audio": 5})", "invalid type: integer `5`, expected struct AudioConfig"},
      {R"({"window": "x", "theme": "y"})", "unknown variant `y`, expected one of `system`, `light`, `dark`"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.doc);
    // Has to stop the test, since error() may only be called on a result that holds no value.
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), c.error) << c.doc;
  }
}

TEST(UiStateDocument, ReadsByKeysWithDefaultsForTheRest) {
  // An empty object and an empty array both name no member, so each must read as exactly this
  // state.
  const UiState dflt = UiState::make_default();
  EXPECT_EQ(read_text("{}").value(), dflt);
  EXPECT_EQ(read_text("[]").value(), dflt);
  // A key of another version is passed over without looking at its value.
  EXPECT_EQ(read_text(R"({"show_everything": {"x": [1, 2]}, "Show_about": true})").value(), dflt);

  // One document with many accepted spellings: an enum value as a map with a single null entry,
  // null for an optional string, an integer for a float and a partly filled audio object. What it
  // leaves out is compared with the defaults further down.
  auto s = read_text(R"({"window": {"Mix": null}, "darodeduzi": null, "status": "Finish or cancel the bounce first",
                         "audio": {"sample_rate": 48000}, "theme": {"light": null}, "show_about": true,
                         "show_about": false, "track_tint": 0.75, "ui_scale": 2,
                         "plugin_windows": [[7, 18446744073709551615]],
                         "configurations": [["A", 5], ["B", {"b": 1, "a": [2.5]}]]})")
               .value();
  EXPECT_EQ(s.window, dravelin::ui::MainWindow::Mix);
  // Null is accepted here because the member is optional; the refusal table shows that status, a
  // plain string, rejects it.
  EXPECT_EQ(s.darodeduzi, std::nullopt);
  EXPECT_EQ(s.status, "Finish or cancel the bounce first");
  EXPECT_EQ(s.audio.sample_rate, 48000u);
  EXPECT_EQ(s.audio.system, std::nullopt);
  EXPECT_EQ(s.audio.buffer_size, std::nullopt);
  EXPECT_EQ(s.theme, dravelin::ui::ThemeMode::Light);
  EXPECT_FALSE(s.show_about);  // a repeated key keeps its last value
  EXPECT_EQ(s.track_tint, 0.75f);
  EXPECT_EQ(s.ui_scale, 2.0f);
  ASSERT_EQ(s.plugin_windows.size(), 1u);
  EXPECT_EQ(s.plugin_windows[0].first, 7u);
  // The document holds 18446744073709551615, the largest 64-bit unsigned number. It must arrive
  // without a detour through a double, which would round it to 2^64.
  EXPECT_EQ(s.plugin_windows[0].second, dravelin::ui::kInstrumentSlot);
  ASSERT_EQ(s.configurations.size(), 2u);
  EXPECT_EQ(s.configurations[0].second.get(), 5);
  // The stored value was written with "b" before "a". nlohmann::json sorts object keys, so the
  // order in the text makes no difference to equality.
  EXPECT_EQ(s.configurations[1].second.get(), nlohmann::json::parse(R"({"a": [2.5], "b": 1})"));
  // Every member not named keeps its default.
  EXPECT_EQ(s.mix_views, dflt.mix_views);
  EXPECT_TRUE(s.show_tracks_list);
  EXPECT_EQ(s.window_size, dflt.window_size);

  // The dock layouts: an absent one takes its window's default, a present
  // one fills what it leaves out from the Edit window's default.
  EXPECT_EQ(dflt.docking, docking::default_workspace());
  EXPECT_EQ(dflt.mix_docking, docking::default_mix_workspace());
  // The two defaults must differ, or the next check could not tell which of them filled the empty
  // mix_docking.
  EXPECT_NE(dflt.docking, dflt.mix_docking);
  EXPECT_EQ(read_text(R"({"mix_docking": {}})").value().mix_docking, docking::default_workspace());
  EXPECT_EQ(read_text(R"({"docking": []})").value().docking, docking::default_workspace());

  // The nested audio struct can be read by position too: system first, then output, then input.
  // The two values given fill the first two, and the rest stay unset.
  auto audio = read_text(R"({"audio": ["alsa", "hw:1"]})").value().audio;
  EXPECT_EQ(audio.system, "alsa");
  EXPECT_EQ(audio.output, "hw:1");
  EXPECT_EQ(audio.input, std::nullopt);
}

TEST(UiStateDocument, ReadsByPosition) {
  auto values = default_values_in_order();
  // The member count appears again in the value test, and as 55 in the refusal below, so adding a
  // member to the state means changing all three.
  ASSERT_EQ(values.size(), 54u);
  // The braces make a JSON array holding one string, the shape recent_sessions needs, and not a
  // bare string.
  values[0] = {"/s/a.dravel"};
  values.back() = 1.25;  // ui_scale, the last member
  // deserialize is given plain json, so the ordered values go through text to change type. Array
  // elements keep their positions on the way.
  auto s = UiState::deserialize(nlohmann::json::parse(nlohmann::ordered_json(values).dump())).value();
  EXPECT_EQ(s.recent_sessions, std::vector<std::string>{"/s/a.dravel"});
  EXPECT_EQ(s.ui_scale, 1.25f);

  // A short array leaves the rest at their defaults.
  auto shortened = read_text(R"([["/s/b.dravel"]])").value();
  UiState expected = UiState::make_default();
  expected.recent_sessions = {"/s/b.dravel"};
  EXPECT_EQ(shortened, expected);

  // One element beyond the 54 members. The array is refused for its length, whatever the extra
  // element holds.
  values.push_back(nullptr);
  auto long_form = UiState::deserialize(nlohmann::json::parse(nlohmann::ordered_json(values).dump()));
  ASSERT_FALSE(long_form.has_value());
  EXPECT_EQ(long_form.error(), "invalid length 55, expected fewer elements in array");
}

TEST(UiStateDocument, DefaultStateWritesTheGoldenText) {
  const std::string golden = read_file(DRAVELIN_UI_TEST_DATA "/ui_state_default.json");
  // read_file gives an empty string for a file it could not open, so this separates a missing
  // golden file from a changed default.
  ASSERT_FALSE(golden.empty());
  // The comparison is exact to the byte, so changing a default, a member's place or the
  // indentation needs a new golden file. to_text ends at the closing brace, so a newline added at
  // the end of that file also fails.
  EXPECT_EQ(UiState::make_default().to_text(), golden);
}

TEST(UiStateDocument, WritesFloatsShortestAndStoredValuesSorted) {
  UiState s = UiState::make_default();
  s.ui_scale = 0.1f;
  s.track_tint = 2.5e-7f;
  // The float nearest to 1e13 is 9999999827968, yet the text must say 1e+13: the fewest digits
  // that read back as the same float.
  s.window_size = {1600.0f, 1e13f};
  s.configurations = {{"A", dravelin::ui::StoredValue(nlohmann::json::parse(R"({"b": 1, "a": 1e16})"))}};
  const std::string text = s.to_text();
  // No comma follows the number because ui_scale is the document's last member, while track_tint
  // below needs one.
  EXPECT_NE(text.find("\"ui_scale\": 0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"track_tint\": 2.5e-7,"), std::string::npos);
  EXPECT_NE(text.find("\"window_size\": [\n    1600.0,\n    1e+13\n  ],"), std::string::npos);
  // The value was parsed with "b" first and is written with "a" first, since stored objects are
  // kept sorted by key. The state's own members keep their document order.
  EXPECT_NE(text.find("\"configurations\": [\n    [\n      \"A\",\n      {\n        \"a\": 1e+16,\n        \"b\": 1\n"
                      "      }\n    ]\n  ],"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');
  // Short number texts must lose nothing: reading the document gives back an equal state.
  EXPECT_EQ(read_text(text).value(), s);
}

TEST(UiStateDocument, NumberTextsOfTheInterfaceForm) {
  // The pairs stand on both sides of the change to an exponent: 0.000001 and 1000000000000.0 are
  // written out, 1e-7 and 1e+13 are not. Whole numbers keep ".0", so they read back as floating
  // point, and negative zero keeps its sign.
  struct F32 {
    float v;
    const char* text;
  };
  // clang-format off
  const F32 f32s[] = {
      {0.1f, "0.1"},          {1600.0f, "1600.0"},      {1.0f, "1.0"},        {0.0f, "0.0"},
      {-0.0f, "-0.0"},        {0.000001f, "0.000001"},  {1e-7f, "1e-7"},      {2.5e-7f, "2.5e-7"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},     {1.5e13f, "1.5e+13"}, {-3.25e20f, "-3.25e+20"},
      {0.85f, "0.85"},        {1.1f, "1.1"},            {168.0f, "168.0"},    {std::numeric_limits<float>::max(), "3.4028235e+38"},
  };
  // clang-format on
  for (const auto& c : f32s) EXPECT_EQ(json::format_f32(c.v, json::FloatForm::Interface), c.text) << c.text;

  // Doubles change form at other points than floats: 0.00001 and 1e15 are written out, 1e-6 and
  // 1e16 take an exponent. A float widened to double shows its exact neighbour, so 1.1f gives
  // 1.100000023841858 instead of 1.1.
  struct F64 {
    double v;
    const char* text;
  };
  // clang-format off
  const F64 f64s[] = {
      {double(1.1f), "1.100000023841858"}, {double(0.85f), "0.8500000238418579"}, {0.5, "0.5"},
      {1600.0, "1600.0"},                  {1e15, "1000000000000000.0"},          {1e16, "1e+16"},
      {0.00001, "0.00001"},                {1e-6, "1e-6"},                        {2.5e-7, "2.5e-7"},
      {-1.5e300, "-1.5e+300"},
  };
  // clang-format on
  for (const auto& c : f64s) EXPECT_EQ(json::format_f64(c.v, json::FloatForm::Interface), c.text) << c.text;

  // The session files keep their own form.
  EXPECT_EQ(json::format_f64(1e20), "1e20");
  // Without the form argument, positive exponents carry no plus sign and the change comes earlier
  // for small floats: 1e-6f gives 1e-6 here, but 0.000001 in the interface form.
  EXPECT_EQ(json::format_f32(1e17f), "1e17");
  EXPECT_EQ(json::format_f32(1e-6f), "1e-6");
}

// to_value gives a tree and not text, so it differs from to_text in two ways: its keys are sorted,
// and its floats are widened to double.
TEST(UiStateValue, SortedKeysAndWidenedFloats) {
  UiState s = UiState::make_default();
  s.track_tint = 0.85f;
  s.ui_scale = std::numeric_limits<float>::infinity();
  const nlohmann::json v = s.to_value();
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 54u);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  ASSERT_GE(keys.size(), 3u);
  // In sorted order audio leads, whereas recent_sessions comes first in the document's own order.
  EXPECT_EQ(keys[0], "audio");
  EXPECT_EQ(keys[1], "configurations");
  EXPECT_EQ(keys[2], "darodeduzi");
  EXPECT_EQ(keys[3], "docking");
  EXPECT_EQ(keys[4], "edit_views");
  EXPECT_EQ(keys[5], "mix_docking");
  EXPECT_EQ(keys.back(), "workspace_dir");
  EXPECT_EQ(v["docking"], docking::default_workspace().to_value());
  EXPECT_EQ(v["audio"],
            nlohmann::json::parse(
                R"({"system": null, "output": null, "input": null, "sample_rate": null, "buffer_size": null})"));
  // JSON has no infinity, so it becomes null in the value, and deserialize would refuse that null
  // for a float.
  EXPECT_TRUE(v["ui_scale"].is_null());
  const std::string printed = json::write(v, json::Style::Compact, json::FloatForm::Interface);
  // 0.85f was widened before printing, so the digits of the double appear; to_text would write
  // 0.85.
  EXPECT_NE(printed.find("\"track_tint\":0.8500000238418579,"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\"window_size\":[1600.0,1000.0]"), std::string::npos);

  // The value reads back as the same state, its floats as the same 32-bit numbers.
  s.ui_scale = 1.1f;
  // Works only once ui_scale is finite again. Widening a float to double is exact, so narrowing it
  // on reading returns the same float.
  EXPECT_EQ(UiState::deserialize(s.to_value()).value(), s);
  EXPECT_EQ(dravelin::ui::theme_to_value(dravelin::ui::ThemeMode::System), "system");
}

// check_storable guards the way out: it refuses a state whose document could not be read back. The
// message names the member at fault, so each case starts from a fresh default with a single bad
// number.
TEST(UiStateStorable, RefusesNonFiniteNumbersAndTooDeepValues) {
  using dravelin::ui::check_storable;
  using dravelin::ui::kMaxDocumentDepth;
  EXPECT_TRUE(check_storable(UiState::make_default()).has_value());

  UiState s = UiState::make_default();
  s.track_tint = std::numeric_limits<float>::infinity();
  EXPECT_EQ(check_storable(s).error(), "Settings hold a number that is not finite: `track_tint`");
  s = UiState::make_default();
  // Only the second element is bad, so the check has to look at both; the message still names the
  // whole member.
  s.window_size[1] = std::nanf("");
  EXPECT_EQ(check_storable(s).error(), "Settings hold a number that is not finite: `window_size`");
  s = UiState::make_default();
  s.ui_scale = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(check_storable(s).error(), "Settings hold a number that is not finite: `ui_scale`");
  s = UiState::make_default();
  // Stored values are searched inside as well, here for a NaN in an array after a good number.
  s.configurations = {{"A", dravelin::ui::StoredValue(nlohmann::json::array({1.0, std::nan("")}))}};
  EXPECT_EQ(check_storable(s).error(), "Settings hold a number that is not finite: `configurations`");

  // A stored value of n nested arrays sits n + 3 levels deep in the document.
  auto nested = [](std::size_t levels) {
    // Builds the brackets as text, so levels 3 gives [[[]]], an empty array inside two others.
    std::string text(levels, '[');
    text.append(levels, ']');
    return dravelin::ui::StoredValue(nlohmann::json::parse(text));
  };
  s = UiState::make_default();
  // The three outer levels are the document object, the configurations array and the name-value
  // pair. With the limit of 256, 253 nested arrays reach level 256 exactly, the deepest that is
  // accepted.
  s.configurations = {{"deepest", nested(kMaxDocumentDepth - 3)}};
  ASSERT_TRUE(check_storable(s).has_value());
  // What is accepted reads back through the bounded parse.
  nlohmann::json tree;
  ASSERT_TRUE(json::parse_into(s.to_text(), tree, kMaxDocumentDepth).has_value());
  EXPECT_EQ(UiState::deserialize(tree).value(), s);

  // One level more: 254 nested arrays reach level 257. The first entry stays within the limit, so
  // the check has to go on past it to find the second.
  s.configurations.push_back({"deeper", nested(kMaxDocumentDepth - 2)});
  EXPECT_EQ(check_storable(s).error(), "Settings nest deeper than the 256-level limit");
  // The bounded parse refuses the same text, so check_storable and the reader must count levels
  // alike. If they drifted apart, a state could be saved that no longer loads.
  EXPECT_FALSE(json::parse_into(s.to_text(), tree, kMaxDocumentDepth).has_value());
}

TEST(UiStateRecentSessions, MostRecentFirstWithoutCopies) {
  UiState s = UiState::make_default();
  // Twelve different paths go into a list that holds ten, so the oldest two, /s/0 and /s/1, drop
  // off the end. The result is true whenever the list changed.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(dravelin::ui::put_recent_session(s, "/s/" + std::to_string(i)));
  ASSERT_EQ(s.recent_sessions.size(), dravelin::ui::kMaxRecentSessions);
  EXPECT_EQ(s.recent_sessions.front(), "/s/11");
  EXPECT_EQ(s.recent_sessions.back(), "/s/2");

  // Already first: nothing changes and nothing wants saving.
  const auto before = s.recent_sessions;
  // False tells the caller that there is nothing to save.
  EXPECT_FALSE(dravelin::ui::put_recent_session(s, "/s/11"));
  EXPECT_EQ(s.recent_sessions, before);

  // Further down: moved to the front, its copy removed, the rest kept in order.
  s.recent_sessions.push_back("/s/5");  // a copy, as a hand-edited file might hold
  // The list now holds eleven entries, two of them /s/5. Both are taken out and one goes to the
  // front, which leaves ten.
  EXPECT_TRUE(dravelin::ui::put_recent_session(s, "/s/5"));
  EXPECT_EQ(s.recent_sessions, (std::vector<std::string>{"/s/5", "/s/11", "/s/10", "/s/9", "/s/8", "/s/7", "/s/6",
                                                         "/s/4", "/s/3", "/s/2"}));
}
