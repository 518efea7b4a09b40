// Record descriptions: reading from value trees and from text, writing text
// and value trees, on small records made for the test.

#include "model/json_record.hpp"

#include "json_rows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace json = dravelin::model::json;

namespace toy {

// Enumerators and kShapeNames run in the same order: SCurve has value 2 and its name is entry 2. A
// new shape needs its name at the matching place and a larger array size.
enum class Shape : std::uint8_t { Linear, EqualPower, SCurve };
// The order here is also the order in which an unknown name's error lists the choices: `Linear`,
// `EqualPower`, `SCurve`.
inline constexpr std::array<std::string_view, 3> kShapeNames = {"Linear", "EqualPower", "SCurve"};
constexpr auto json_enum(json::tag_t<Shape>) { return json::unit_enum<Shape>(kShapeNames); }

// With just two names the error for an unknown one is worded differently, "expected `Horizontal`
// or `Vertical`", which the three-name Shape cannot show.
enum class Axis : std::uint8_t { Horizontal, Vertical };
inline constexpr std::array<std::string_view, 2> kAxisNames = {"Horizontal", "Vertical"};
constexpr auto json_enum(json::tag_t<Axis>) { return json::unit_enum<Axis>(kAxisNames); }

// The initial EqualPower matters in memory but is no default for reading: an object without
// `shape` is rejected, while one without `curvature` gets 0.
struct Fade {
  std::int64_t len = 0;
  Shape shape = Shape::EqualPower;
  float curvature = 0;
  bool operator==(const Fade&) const = default;
};
// The json_record functions in this namespace are found by argument-dependent lookup: tag_t<Fade>
// brings in the namespace of its template argument, so each one must stay in the same namespace as
// its type.
constexpr auto json_record(json::tag_t<Fade>) {
  using namespace json;
  return record<Fade>("Fade", field<&Fade::len>("len"), field<&Fade::shape>("shape"),
                      field<&Fade::curvature>("curvature", or_value(0.0f)));
}

namespace route {
// None and Main hold no data, so any two values of the same type are equal and only the variant's
// index tells the routes apart. As the first alternative, None is also what a default Route holds.
struct None {
  bool operator==(const None&) const = default;
};
struct Main {
  bool operator==(const Main&) const = default;
};
// The single member is described as a newtype, so its value stands directly under the name:
// {"Bus":9}, without an inner object naming `id`.
struct Bus {
  std::uint64_t id = 0;
  bool operator==(const Bus&) const = default;
};
struct Hardware {
  std::string name;
  bool operator==(const Hardware&) const = default;
};
}  // namespace route
using Route = std::variant<route::None, route::Main, route::Bus, route::Hardware>;
}  // namespace toy

// The alternatives of Route live in toy::route, where lookup would not find a
// function in toy: the description is attached by specialisation instead.
template <>
struct json::Description<toy::Route> {
  static constexpr auto get() {
    using namespace json;
    using namespace toy;
    // The four descriptions follow the order of the alternatives in the Route variant. Adding or
    // moving an alternative means changing both lists together.
    return variant_enum<Route>(unit("None"), unit("Main"), newtype<&toy::route::Bus::id>("Bus"),
                               newtype<&toy::route::Hardware::name>("Hardware"));
  }
};

namespace toy {

// Neither field has a reading default, so the initial pitch of 60 must not show up in a note read
// from an object without `pitch`.
struct Note {
  std::uint8_t pitch = 60;
  std::int64_t start = 0;
  bool operator==(const Note&) const = default;
};
constexpr auto json_record(json::tag_t<Note>) {
  using namespace json;
  return record<Note>("Note", field<&Note::pitch>("pitch"), field<&Note::start>("start"));
}

struct AudioBody {
  std::uint64_t source = 0;
  std::int64_t offset = 0;
  bool operator==(const AudioBody&) const = default;
};
constexpr auto json_record(json::tag_t<AudioBody>) {
  using namespace json;
  // This name stands for the alternative rather than the C++ type. It surfaces in messages such as
  // "expected struct variant Content::Audio with 2 elements".
  return record<AudioBody>("Content::Audio", field<&AudioBody::source>("source"), field<&AudioBody::offset>("offset"));
}
struct MidiBody {
  std::vector<Note> notes;
  bool operator==(const MidiBody&) const = default;
};
constexpr auto json_record(json::tag_t<MidiBody>) {
  using namespace json;
  // A record of a single field, which makes its length message use the singular: "with 1 element".
  return record<MidiBody>("Content::Midi", field<&MidiBody::notes>("notes"));
}
// Named fields, named fields, one value that is the alternative itself.
using Content = std::variant<AudioBody, MidiBody, double>;
// Lookup finds this function because AudioBody and MidiBody are template arguments of the variant
// and live in toy; double on its own would not bring in that namespace.
constexpr auto json_enum(json::tag_t<Content>) {
  using namespace json;
  // Audio and Midi take a record as their body. Seconds takes the bare double, so 2 is held as
  // {"Seconds":2.0}.
  return variant_enum<Content>(struct_variant("Audio"), struct_variant("Midi"), newtype("Seconds"));
}

using Rgb = std::array<std::uint8_t, 3>;

// Thirteen members are described and the first five are required. That split explains both the
// shortest object that reads, kMinimalClip, and the shortest array, which has five elements.
struct Clip {
  std::uint64_t id = 0;
  std::string name;
  std::int64_t start = 0;
  std::int64_t length = 0;
  Content content;
  float gain_db = 0;
  std::vector<std::pair<std::int64_t, float>> gain_env;
  Fade fade_in;
  bool muted = false;
  std::uint8_t rating = 0;
  std::optional<Rgb> color;
  double stretch = 1.0;
  std::optional<std::uint64_t> group;
  // It is left out of the description, yet the defaulted comparison still includes it. Clips that
  // are written and read back compare equal because both sides keep 7; a test that changed it
  // before a round trip would see a mismatch.
  int not_stored = 7;  // in memory only
  bool operator==(const Clip&) const = default;
};
constexpr auto json_record(json::tag_t<Clip>) {
  using namespace json;
  // The order of the fields has three effects: keys are written to text in this order, array
  // elements are matched to it, and of several missing keys the first one here is reported.
  return record<Clip>("Clip", field<&Clip::id>("id"), field<&Clip::name>("name"), field<&Clip::start>("start"),
                      field<&Clip::length>("length"), field<&Clip::content>("content"),
                      field<&Clip::gain_db>("gain_db", or_default), field<&Clip::gain_env>("gain_env", or_default),
                      field<&Clip::fade_in>("fade_in", or_else([] {
                                              // Supplies the whole fade when `fade_in` is absent.
                                              // It has to equal Fade's own initial values, since a
                                              // test compares a clip read without the key to one
                                              // whose fade was never touched.
                                              return Fade{0, Shape::EqualPower, 0.0f};
                                            })),
                      field<&Clip::muted>("muted", or_default), field<&Clip::rating>("rating", or_default),
                      field<&Clip::color>("color", or_default), field<&Clip::stretch>("stretch", or_value(1.0)),
                      field<&Clip::group>("group", or_default));
}

// Defaulted fields between required ones.
struct Strip {
  float volume = 0;
  bool mute = false;
  bool solo_safe = false;
  // The initial value is true, so the description names true as well; or_default, as used for
  // solo_safe, would give false.
  bool folder_open = true;
  Route input;
  std::optional<std::uint64_t> vca;
  bool operator==(const Strip&) const = default;
};
constexpr auto json_record(json::tag_t<Strip>) {
  using namespace json;
  // By position, volume and mute are elements 0 and 1, the defaulted solo_safe and folder_open are
  // 2 and 3, and the required input is 4. An array can therefore leave out vca alone.
  return record<Strip>("Strip", field<&Strip::volume>("volume"), field<&Strip::mute>("mute"),
                       field<&Strip::solo_safe>("solo_safe", or_default),
                       field<&Strip::folder_open>("folder_open", or_value(true)), field<&Strip::input>("input"),
                       field<&Strip::vca>("vca", or_default));
}

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Range&) const = default;
};
constexpr auto json_record(json::tag_t<Range>) {
  using namespace json;
  return record<Range>("Range", field<&Range::start>("start"), field<&Range::end>("end"));
}

struct Take {
  std::uint64_t track = 0;
  std::string path;
  bool operator==(const Take&) const = default;
};
constexpr auto json_record(json::tag_t<Take>) {
  using namespace json;
  return record<Take>("Take", field<&Take::track>("track"), field<&Take::path>("path"));
}

// Optionals without a default: none when absent from an object, required in
// the array form.
struct Recording {
  std::int64_t start = 0;
  // Compare Strip::vca, which has or_default. Here the array [0] is too short, though an object
  // without `pass` and `punch` reads well, so adding a default to these two would change the array
  // form.
  std::optional<std::int64_t> pass;
  std::optional<Range> punch;
  std::uint32_t rate = 0;
  std::vector<Take> takes;
  bool operator==(const Recording&) const = default;
};
constexpr auto json_record(json::tag_t<Recording>) {
  using namespace json;
  return record<Recording>("Recording", field<&Recording::start>("start"), field<&Recording::pass>("pass"),
                           field<&Recording::punch>("punch"), field<&Recording::rate>("rate"),
                           field<&Recording::takes>("takes"));
}

// Only plugin is required, so the array ["eq"] is a whole insert: no params, active true, no state
// and no sample.
struct Insert {
  std::string plugin;
  std::map<std::string, double> params;
  bool active = true;
  std::optional<std::string> state;
  std::optional<std::uint64_t> sample;
  bool operator==(const Insert&) const = default;
};
constexpr auto json_record(json::tag_t<Insert>) {
  using namespace json;
  // With omit_if_none an empty state or sample leaves no key at all, where the optionals of Strip
  // and Recording are written as null.
  return record<Insert>("Insert", field<&Insert::plugin>("plugin"), field<&Insert::params>("params", or_default),
                        field<&Insert::active>("active", or_value(true)),
                        field<&Insert::state>("state", or_default, omit_if_none),
                        field<&Insert::sample>("sample", or_default, omit_if_none));
}

// Every remaining kind of value.
struct Prefs {
  std::set<std::string> flags;
  std::map<std::string, double> values;
  std::map<std::uint64_t, Range> by_clip;
  // The braces zero the array. Without them a plain `Prefs p;` would hold indeterminate doubles
  // and comparing two such values would mean nothing.
  std::array<double, 5> presets{};
  std::vector<std::tuple<std::uint64_t, Shape>> heights;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::int8_t i8 = 0;
  // The description names the Usize codec explicitly. std::size_t is usually the same type as one
  // of the fixed-width integers, so the type alone could not ask for errors that say "expected
  // usize".
  std::size_t active = 0;
  // The default given in the description repeats this initial value, so an object without `letter`
  // still yields "a".
  char32_t letter = U'a';
  std::vector<std::optional<Insert>> slots;
  // A default nlohmann value is null, so an untouched member appears as "extra":null in the
  // written record.
  nlohmann::json extra;
  Axis axis = Axis::Horizontal;
  bool operator==(const Prefs&) const = default;
};
constexpr auto json_record(json::tag_t<Prefs>) {
  using namespace json;
  return record<Prefs>("Prefs", field<&Prefs::flags>("flags", or_default), field<&Prefs::values>("values", or_default),
                       field<&Prefs::by_clip>("by_clip", or_default), field<&Prefs::presets>("presets", or_default),
                       field<&Prefs::heights>("heights", or_default), field<&Prefs::u16>("u16", or_default),
                       field<&Prefs::i32>("i32", or_default), field<&Prefs::i8>("i8", or_default),
                       field<&Prefs::active, Usize>("active", or_default),
                       field<&Prefs::letter>("letter", or_value(U'a')), field<&Prefs::slots>("slots", or_default),
                       field<&Prefs::extra>("extra", or_default), field<&Prefs::axis>("axis", or_default));
}

// A hand-written codec: parameter values narrowed to 32 bits, and entries
// that are null or not finite at that width dropped.
struct FiniteParams {
  using Map = std::map<std::string, float>;
  // Opens the object, then alternates between next_key and reading one value until no key is left.
  // The first failure is returned as it came; entries stored before it stay in out, so a caller
  // must not use the map after an error.
  static json::Status read(json::Reader& r, Map& out) {
    if (auto s = json::open_object(r, json::expect::kMap); !s) return s;
    // Old entries go only once an object has been opened. If the input is some other kind of
    // value, this function returns before touching out.
    out.clear();
    std::string_view key;
    while (true) {
      auto more = r.next_key(key);
      // Two outcomes must be kept apart here: an error in the reader ends the read with that
      // error, while a false result is the normal end of the object and returns success.
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      // The key arrives as a view that does not own its characters. Copying it before the value is
      // read keeps it valid whatever the reader does with its buffers meanwhile.
      std::string k(key);
      // The optional lets null through as an empty value instead of an error. A text such as "x"
      // still fails, with "expected f32".
      std::optional<float> v;
      if (auto s = json::read(r, v); !s) return s;
      // For {"a": null, "b": 0.5, "c": 1e300} only b is kept: a is empty, and c is beyond the
      // range of float and so not finite at this width. Should a key come twice, a later finite
      // value replaces the earlier one, but a later null leaves it standing.
      if (v && std::isfinite(*v)) out[k] = *v;
    }
  }
  // Writing does not filter. An infinite entry reaches a value tree as null and disappears when
  // that tree is read again, so such a map does not survive a round trip unchanged.
  static void write(json::Sink& s, const Map& m) { json::write(s, m); }
};

// Has the same two leading members as Insert, but with float values and the codec above, so null
// and oversized numbers are tolerated here where the plain map of doubles reports an error.
struct Knobs {
  std::string plugin;
  std::map<std::string, float> params;
  bool operator==(const Knobs&) const = default;
};
constexpr auto json_record(json::tag_t<Knobs>) {
  using namespace json;
  // The second template argument of field replaces the usual handling of this one member. The
  // default still covers an absent `params` key, since the codec runs only on a value that is
  // there.
  return record<Knobs>("Knobs", field<&Knobs::plugin>("plugin"),
                       field<&Knobs::params, FiniteParams>("params", or_default));
}

// Puts a free-form value tree inside a described record, so the layout of the one can be checked
// within the other.
struct Tagged {
  std::string name;
  nlohmann::json extra;
  bool operator==(const Tagged&) const = default;
};
constexpr auto json_record(json::tag_t<Tagged>) {
  using namespace json;
  return record<Tagged>("Tagged", field<&Tagged::name>("name"), field<&Tagged::extra>("extra", or_default));
}

// With no fields there is nothing to miss: any object reads, its keys all unknown, and so does the
// array of length 0.
struct Empty {
  bool operator==(const Empty&) const = default;
};
constexpr auto json_record(json::tag_t<Empty>) { return json::record<Empty>("Empty"); }

}  // namespace toy

namespace {

// Holds exactly the five required keys of Clip. Several tests use the result of reading it as
// their expected value, and one inserts more keys right after the opening brace, so the text has
// to keep beginning with it.
constexpr const char* kMinimalClip = R"({"id": 3, "name": "Kick", "start": -5, "length": 100,
  "content": {"Audio": {"source": 12, "offset": 7}}})";

}  // namespace

// Rows pair an input with either "ok" and the value written back or the full error text. A whole
// number outside the range of the target is an "invalid value", as 256 is for u8. A number of the
// wrong kind is an "invalid type", so 3.0 does not pass for an integer even though it is whole.
TEST(JsonRecord, ScalarKindsAndTheirErrors) {
  // Some rows rest on number limits. 18446744073709551616 is 2^64, one too many for 64 bits, so it
  // is already a floating point number in the tree; -0 becomes one too, to keep its sign. For
  // float, 16777217 is 2^24 + 1, which has no exact 32-bit form and rounds to 16777216.
  rows::run({
      rows::tree<std::uint8_t>("255", "ok 255"),
      rows::tree<std::uint8_t>("256", "invalid value: integer `256`, expected u8"),
      rows::tree<std::uint8_t>("-1", "invalid value: integer `-1`, expected u8"),
      rows::tree<std::uint8_t>("3.0", "invalid type: floating point `3.0`, expected u8"),
      rows::tree<std::uint16_t>("65536", "invalid value: integer `65536`, expected u16"),
      rows::tree<std::uint32_t>("4294967295", "ok 4294967295"),
      rows::tree<std::uint32_t>("\"5\"", "invalid type: string \"5\", expected u32"),
      rows::tree<std::uint32_t>("1e0", "invalid type: floating point `1.0`, expected u32"),
      rows::tree<std::uint64_t>("-1", "invalid value: integer `-1`, expected u64"),
      rows::tree<std::uint64_t>("18446744073709551615", "ok 18446744073709551615"),
      rows::tree<std::uint64_t>("18446744073709551616",
                                "invalid type: floating point `1.8446744073709552e19`, expected u64"),
      rows::tree<std::uint64_t>("-0", "invalid type: floating point `-0.0`, expected u64"),
      rows::tree<std::int8_t>("-129", "invalid value: integer `-129`, expected i8"),
      rows::tree<std::int32_t>("-2147483648", "ok -2147483648"),
      rows::tree<std::int32_t>("2147483648", "invalid value: integer `2147483648`, expected i32"),
      rows::tree<std::int64_t>("9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"),
      rows::tree<std::int64_t>("1.0", "invalid type: floating point `1.0`, expected i64"),
      rows::tree<std::int64_t>("true", "invalid type: boolean `true`, expected i64"),
      rows::tree<double>("3", "ok 3.0"),
      rows::tree<double>("-7", "ok -7.0"),
      rows::tree<double>("1e20", "ok 1e20"),
      rows::tree<double>("null", "invalid type: null, expected f64"),
      rows::tree<double>("[]", "invalid type: sequence, expected f64"),
      rows::tree<float>("0.1", "ok 0.1"),
      rows::tree<float>("16777217", "ok 16777216.0"),
      rows::tree<float>("{}", "invalid type: map, expected f32"),
      rows::tree<bool>("false", "ok false"),
      rows::tree<bool>("null", "invalid type: null, expected a boolean"),
      rows::tree<bool>("1", "invalid type: integer `1`, expected a boolean"),
      rows::tree<std::string>("\"tab\\t \\\"q\\\" é\"", "ok \"tab\\t \\\"q\\\" é\""),
      rows::tree<std::string>("5", "invalid type: integer `5`, expected a string"),
      rows::tree<std::string>("1.5e-7", "invalid type: floating point `1.5e-7`, expected a string"),
      rows::tree<char32_t>("\"é\"", "ok \"é\""),
      rows::tree<char32_t>("\"ab\"", "invalid value: string \"ab\", expected a character"),
      rows::tree<char32_t>("\"\"", "invalid value: string \"\", expected a character"),
      rows::tree<char32_t>("7", "invalid type: integer `7`, expected a character"),
  });
}

TEST(JsonRecord, DescriptionsOfValuesFound) {
  rows::run({
      rows::tree<bool>("\"a\\\"b\\\\c\\nd\\u0001\"",
                       "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected a boolean"),
      rows::tree<bool>("-12", "invalid type: integer `-12`, expected a boolean"),
      rows::tree<bool>("2.5e300", "invalid type: floating point `2.5e300`, expected a boolean"),
      rows::tree<bool>("0.000001", "invalid type: floating point `1e-6`, expected a boolean"),
      rows::tree<bool>("{\"a\": 1}", "invalid type: map, expected a boolean"),
  });
}

// Covers records read from objects: which keys may be absent, what takes their place, and that a
// key differing only in case counts as unknown, so "Start" does not satisfy `start`.
TEST(JsonRecord, ObjectFormTakesDefaultsAndSkipsUnknownKeys) {
  auto tree = json::parse(kMinimalClip);
  ASSERT_TRUE(tree);
  auto clip = json::from_value<toy::Clip>(*tree);
  ASSERT_TRUE(clip) << clip.error().text();
  // Starts from a default Clip and sets only the five required members. The comparison below thus
  // also checks the eight defaulted fields, and that not_stored kept its initial value.
  toy::Clip expect;
  expect.id = 3;
  expect.name = "Kick";
  expect.start = -5;
  expect.length = 100;
  expect.content = toy::AudioBody{12, 7};
  EXPECT_EQ(*clip, expect);

  // Defaults replace in-memory initial values: 60 is the in-memory pitch,
  // but nothing defaults a note's pitch when it is read.
  rows::run({
      rows::tree<toy::Fade>(R"({"len": 4, "shape": "Linear"})", R"(ok {"len":4,"shape":"Linear","curvature":0.0})"),
      rows::tree<toy::Fade>(R"({"len": 4, "curvature": 1})", "missing field `shape`"),
      rows::tree<toy::Note>(R"({"start": 1})", "missing field `pitch`"),
      rows::tree<toy::Strip>(
          R"({"volume": -6, "mute": false, "input": "Main"})",
          R"(ok {"volume":-6.0,"mute":false,"solo_safe":false,"folder_open":true,"input":"Main","vca":null})"),
      rows::tree<toy::Strip>(
          R"({"volume": 0, "mute": true, "folder_open": false, "input": {"Bus": 9}, "vca": 4})",
          R"(ok {"volume":0.0,"mute":true,"solo_safe":false,"folder_open":false,"input":{"Bus":9},"vca":4})"),
      // Keys match exactly; anything else is skipped unread, however deep.
      rows::tree<toy::Range>(
          R"({"Start": "x", "start": 1, "end": 2, "deep": )" + std::string(100, '[') + std::string(100, ']') + "}",
          R"(ok {"start":1,"end":2})"),
      rows::tree<toy::Range>(R"({"Start": 1, "end": 2})", "missing field `start`"),
      rows::tree<toy::Empty>(R"({"anything": [1, {"x": null}]})", "ok {}"),
      rows::tree<toy::Empty>("[]", "ok {}"),
  });
}

// A parsed tree keeps its keys sorted and no longer knows their order in the text. That is why
// `name` is reported before `start` in {"start": "x", "name": 5}; the same input read straight
// from text reports `start`.
TEST(JsonRecord, FailureOrderInAValueTree) {
  // A repeated key is settled while the tree is built. In the Range row "bad" is replaced by 1
  // before the record is read, so its wrong type is never seen.
  rows::run({
      // Several missing: the first in declaration order.
      rows::tree<toy::Clip>(R"({"start": 0, "length": 1})", "missing field `id`"),
      rows::tree<toy::Clip>(R"({"id": 1, "start": 0, "length": 1})", "missing field `name`"),
      // A bad value comes before any missing key; of several bad values,
      // the one whose key comes first in byte order.
      rows::tree<toy::Clip>(R"({"start": "x", "name": 5})", "invalid type: integer `5`, expected a string"),
      rows::tree<toy::Clip>(R"({"rating": 300, "length": 1.5})", "invalid type: floating point `1.5`, expected i64"),
      rows::tree<toy::Range>(R"({"end": null})", "invalid type: null, expected i64"),
      // A repeated key keeps its last value and is no error.
      rows::tree<toy::Range>(R"({"start": "bad", "end": 2, "start": 1})", R"(ok {"start":1,"end":2})"),
      // A failure deep inside is handed up unchanged.
      rows::tree<toy::MidiBody>(R"({"notes": [{"pitch": 1, "start": 0}, [2, 0], {"pitch": 300, "start": 0}]})",
                                "invalid value: integer `300`, expected u8"),
  });
}

// In the array form, values are matched by position and defaults can only fill the end. Lengths in
// errors count all fields, defaulted ones included, which is why a clip array of four is told
// about 13 elements although five would do.
TEST(JsonRecord, ArrayForm) {
  // Take the strip [1.5, true]: elements 2 and 3 are filled from defaults, then input at position
  // 4 has none, so the message says length 4 rather than 2. [1.5, true, true] stops at the same
  // field and gives the same text. Too many elements are reported with the real length, 5 for [0,
  // 1, 2, [3], {}].
  rows::run({
      rows::tree<toy::Range>("[0, 48000]", R"(ok {"start":0,"end":48000})"),
      rows::tree<toy::Range>("[0]", "invalid length 1, expected struct Range with 2 elements"),
      rows::tree<toy::Range>("[]", "invalid length 0, expected struct Range with 2 elements"),
      rows::tree<toy::Range>("[0, 1, 2]", "invalid length 3, expected fewer elements in array"),
      rows::tree<toy::Range>("[0, 1, 2, [3], {}]", "invalid length 5, expected fewer elements in array"),
      rows::tree<toy::Note>("[61]", "invalid length 1, expected struct Note with 2 elements"),
      // A clip array of its first five values reads like the object with
      // those five keys.
      rows::tree<toy::Clip>(R"([3, "Kick", -5, 100, {"Audio": {"source": 12, "offset": 7}}])",
                            rows::read_tree<toy::Clip>(kMinimalClip)),
      rows::tree<toy::Clip>(R"([3, "Kick", -5, 100])", "invalid length 4, expected struct Clip with 13 elements"),
      // Stopping inside a defaulted stretch that a required field follows
      // names that field's position.
      rows::tree<toy::Strip>("[1.5, true]", "invalid length 4, expected struct Strip with 6 elements"),
      rows::tree<toy::Strip>("[1.5, true, true]", "invalid length 4, expected struct Strip with 6 elements"),
      rows::tree<toy::Strip>(
          R"([1.5, true, true, false, "None"])",
          R"(ok {"volume":1.5,"mute":true,"solo_safe":true,"folder_open":false,"input":"None","vca":null})"),
      // Optionals without a default must be present in the array form.
      rows::tree<toy::Recording>(R"([0, null, null, 48000, []])",
                                 R"(ok {"start":0,"pass":null,"punch":null,"rate":48000,"takes":[]})"),
      rows::tree<toy::Recording>("[0]", "invalid length 1, expected struct Recording with 5 elements"),
      rows::tree<toy::Insert>("[]", "invalid length 0, expected struct Insert with 5 elements"),
      rows::tree<toy::Insert>(R"(["eq"])", R"(ok {"plugin":"eq","params":{},"active":true})"),
      // Any other kind of value.
      rows::tree<toy::Fade>("null", "invalid type: null, expected struct Fade"),
      rows::tree<toy::Fade>("\"Fade\"", "invalid type: string \"Fade\", expected struct Fade"),
      rows::tree<std::vector<toy::Range>>("null", "invalid type: null, expected a sequence"),
      rows::tree<std::vector<toy::Range>>(R"({"start": 1})", "invalid type: map, expected a sequence"),
  });
}

// An optional may be absent or null, but a value of the wrong kind is still an error and does not
// turn into none. The last row inserts null keys after the opening brace of kMinimalClip and
// expects the same clip as without them.
TEST(JsonRecord, OptionalsInTheObjectForm) {
  rows::run({
      rows::tree<toy::Recording>(
          R"({"start": 5, "rate": 44100, "takes": [{"track": 2, "path": "a.wav"}]})",
          R"(ok {"start":5,"pass":null,"punch":null,"rate":44100,"takes":[{"track":2,"path":"a.wav"}]})"),
      rows::tree<toy::Recording>(R"({"start": 5, "pass": 96, "punch": [1, 2], "rate": 1, "takes": []})",
                                 R"(ok {"start":5,"pass":96,"punch":{"start":1,"end":2},"rate":1,"takes":[]})"),
      rows::tree<toy::Recording>(R"({"start": 5, "pass": 1.5, "rate": 1, "takes": []})",
                                 "invalid type: floating point `1.5`, expected i64"),
      rows::tree<toy::Clip>(std::string(kMinimalClip).replace(1, 0, R"("color": null, "group": null, )"),
                            rows::read_tree<toy::Clip>(kMinimalClip)),
  });
}

// Containers report the error of the element that failed, unchanged. Fixed-length arrays, pairs
// and tuples check their length both ways: too short names the expected size, too long asks for
// fewer elements.
TEST(JsonRecord, ContainerKinds) {
  // Integer keys must be complete decimal numbers within the key type's range, so "12a", "+1", the
  // empty key and 2^64 share one message, while "-5" is fine for a signed key. Written order is
  // numeric: 12 comes before 105, although as text "105" would sort first.
  rows::run({
      // Sets of texts keep one of each, sorted.
      rows::tree<toy::Prefs>(R"({"flags": ["b", "a", "b"]})", R"(ok {"flags":["a","b"],"values":{},"by_clip":{},)"
                                                              R"("presets":[0.0,0.0,0.0,0.0,0.0],"heights":[],"u16":0,)"
                                                              R"("i32":0,"i8":0,"active":0,"letter":"a","slots":[],)"
                                                              R"("extra":null,"axis":"Horizontal"})"),
      rows::tree<std::set<std::string>>("\"a\"", "invalid type: string \"a\", expected a sequence"),
      rows::tree<std::set<std::string>>("[\"a\", 1]", "invalid type: integer `1`, expected a string"),
      // Text-keyed maps of numbers.
      rows::tree<std::map<std::string, double>>(R"({"z": 3, "a": -0.5})", R"(ok {"a":-0.5,"z":3.0})"),
      rows::tree<std::map<std::string, double>>(R"({"x": "a"})", "invalid type: string \"a\", expected f64"),
      rows::tree<std::map<std::string, double>>("[]", "invalid type: sequence, expected a map"),
      // Integer-keyed maps: decimal key texts, written in numeric order.
      rows::tree<std::map<std::uint64_t, toy::Range>>(R"({"105": [1, 2], "12": [3, 4]})",
                                                      R"(ok {"12":{"start":3,"end":4},"105":{"start":1,"end":2}})"),
      rows::tree<std::map<std::uint64_t, toy::Range>>(R"({"x": [1, 2]})",
                                                      "invalid value: expected key to be a number in quotes"),
      rows::tree<std::map<std::uint64_t, bool>>(R"({"12a": true})",
                                                "invalid value: expected key to be a number in quotes"),
      rows::tree<std::map<std::uint64_t, bool>>(R"({"+1": true})",
                                                "invalid value: expected key to be a number in quotes"),
      rows::tree<std::map<std::uint64_t, bool>>(R"({"": true})",
                                                "invalid value: expected key to be a number in quotes"),
      rows::tree<std::map<std::uint64_t, bool>>(R"({"18446744073709551616": true})",
                                                "invalid value: expected key to be a number in quotes"),
      rows::tree<std::map<std::int32_t, bool>>(R"({"-5": true, "7": false})", R"(ok {"-5":true,"7":false})"),
      rows::tree<std::map<std::uint64_t, bool>>(R"({"18446744073709551615": true})",
                                                R"(ok {"18446744073709551615":true})"),
      // Fixed-length arrays.
      rows::tree<toy::Rgb>("[1, 2, 3]", "ok [1,2,3]"),
      rows::tree<toy::Rgb>("[1, 2]", "invalid length 2, expected an array of length 3"),
      rows::tree<toy::Rgb>("[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"),
      rows::tree<toy::Rgb>("[1, 2, 256]", "invalid value: integer `256`, expected u8"),
      rows::tree<toy::Rgb>("null", "invalid type: null, expected an array of length 3"),
      rows::tree<std::optional<toy::Rgb>>("null", "ok null"),
      rows::tree<std::array<double, 5>>("[1, 2, 3, 4]", "invalid length 4, expected an array of length 5"),
      // Pairs and tuples.
      rows::tree<std::pair<std::int64_t, float>>("[5, 0.5]", "ok [5,0.5]"),
      rows::tree<std::pair<std::int64_t, float>>("[5]", "invalid length 1, expected a tuple of size 2"),
      rows::tree<std::pair<std::int64_t, float>>("[5, 0.5, 1]", "invalid length 3, expected fewer elements in array"),
      rows::tree<std::pair<std::int64_t, float>>("5", "invalid type: integer `5`, expected a tuple of size 2"),
      rows::tree<std::tuple<std::uint64_t, toy::Shape>>(R"([7, "SCurve"])", R"(ok [7,"SCurve"])"),
      rows::tree<std::tuple<std::uint64_t, toy::Shape>>(
          R"([7, "Curve"])", "unknown variant `Curve`, expected one of `Linear`, `EqualPower`, `SCurve`"),
      // Slot lists of optional records.
      rows::tree<std::vector<std::optional<toy::Insert>>>(
          R"([null, ["eq"], null])", R"(ok [null,{"plugin":"eq","params":{},"active":true},null])"),
      // usize, and any value kept as a value tree.
      rows::tree<toy::Prefs>(R"({"active": -1})", "invalid value: integer `-1`, expected usize"),
      rows::tree<toy::Prefs>(R"({"active": 1.0})", "invalid type: floating point `1.0`, expected usize"),
      rows::tree<nlohmann::json>(R"({"b": [1, -2, 2.5, "s", null, true], "a": {}})",
                                 R"(ok {"a":{},"b":[1,-2,2.5,"s",null,true]})"),
  });
}

// An alternative is given as its bare name or as an object with that name as its single key. Unit
// alternatives accept both forms, the second with null; the others need the object, because a bare
// name carries no data.
TEST(JsonRecord, Enumerations) {
  using toy::Content;
  using toy::Route;
  using toy::Shape;
  // In a value tree the body of a struct alternative must be an object, so {"Audio": [1, 2]} is
  // refused here. The text reader accepts an array in that place, which its own test covers.
  rows::run({
      rows::tree<Shape>("\"SCurve\"", "ok \"SCurve\""),
      rows::tree<Shape>(R"({"SCurve": null})", "ok \"SCurve\""),
      rows::tree<Shape>("\"scurve\"", "unknown variant `scurve`, expected one of `Linear`, `EqualPower`, `SCurve`"),
      rows::tree<Shape>(R"({"SCurve": 1})", "invalid type: integer `1`, expected unit"),
      rows::tree<Shape>(R"({"SCurve": null, "Linear": null})", "invalid value: map, expected map with a single key"),
      rows::tree<Shape>("{}", "invalid value: map, expected map with a single key"),
      rows::tree<Shape>("1", "invalid type: integer `1`, expected string or map"),
      rows::tree<Shape>("null", "invalid type: null, expected string or map"),
      rows::tree<toy::Axis>("\"Diagonal\"", "unknown variant `Diagonal`, expected `Horizontal` or `Vertical`"),
      // The name is checked before the data.
      rows::tree<Shape>(R"({"Nope": 1})", "unknown variant `Nope`, expected one of `Linear`, `EqualPower`, `SCurve`"),
      rows::tree<Route>("\"Main\"", "ok \"Main\""),
      rows::tree<Route>(R"({"Main": null})", "ok \"Main\""),
      rows::tree<Route>(R"({"Bus": 4})", R"(ok {"Bus":4})"),
      rows::tree<Route>(R"({"Hardware": "Out 1"})", R"(ok {"Hardware":"Out 1"})"),
      rows::tree<Route>("\"Bus\"", "invalid type: unit variant, expected newtype variant"),
      rows::tree<Route>(R"({"Bus": -4})", "invalid value: integer `-4`, expected u64"),
      rows::tree<Route>(R"({"Bus": null})", "invalid type: null, expected u64"),
      rows::tree<Route>(R"({"Bus": 1, "Main": null})", "invalid value: map, expected map with a single key"),
      rows::tree<Route>("5", "invalid type: integer `5`, expected string or map"),
      rows::tree<Route>("\"Aux\"", "unknown variant `Aux`, expected one of `None`, `Main`, `Bus`, `Hardware`"),
      rows::tree<Content>(R"({"Audio": {"source": 1, "offset": -2, "extra": [1]}})",
                          R"(ok {"Audio":{"source":1,"offset":-2}})"),
      rows::tree<Content>(R"({"Audio": {"source": 1}})", "missing field `offset`"),
      rows::tree<Content>("\"Audio\"", "invalid type: unit variant, expected struct variant"),
      rows::tree<Content>(R"({"Audio": [1, 2]})", "invalid type: sequence, expected struct variant"),
      rows::tree<Content>(R"({"Audio": null})", "invalid type: null, expected struct variant"),
      rows::tree<Content>(R"({"Midi": {"notes": []}})", R"(ok {"Midi":{"notes":[]}})"),
      rows::tree<Content>(R"({"Seconds": 2})", R"(ok {"Seconds":2.0})"),
      rows::tree<Content>("\"Seconds\"", "invalid type: unit variant, expected newtype variant"),
  });
}

// Pins the exact text of the default layout: two spaces per level, every element on its own line,
// and nothing left out except the member that has no description.
TEST(JsonRecord, WritesDeclarationOrderPretty) {
  toy::Clip clip;
  clip.id = 17;
  clip.name = "Pad \"A\"";
  clip.start = 480;
  clip.length = 96000;
  // From the outside in, the braces make the MidiBody, its vector of notes, and one Note with
  // pitch 64 and start 0.
  clip.content = toy::MidiBody{{{64, 0}}};
  // Must come out as -6.02. The text is chosen for a 32-bit float; widening it to a double first
  // would print many more digits.
  clip.gain_db = -6.02f;
  clip.gain_env = {{0, 0.1f}};
  clip.color = toy::Rgb{255, 0, 16};
  // A whole number held in a double is still written with a fraction, 2.0, so the kind of number
  // stays visible in the text.
  clip.stretch = 2;
  EXPECT_EQ(json::to_text(clip),
            "{\n"
            "  \"id\": 17,\n"
            "  \"name\": \"Pad \\\"A\\\"\",\n"
            "  \"start\": 480,\n"
            "  \"length\": 96000,\n"
            "  \"content\": {\n"
            "    \"Midi\": {\n"
            "      \"notes\": [\n"
            "        {\n"
            "          \"pitch\": 64,\n"
            "          \"start\": 0\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  \"gain_db\": -6.02,\n"
            "  \"gain_env\": [\n"
            "    [\n"
            "      0,\n"
            "      0.1\n"
            "    ]\n"
            "  ],\n"
            "  \"fade_in\": {\n"
            "    \"len\": 0,\n"
            "    \"shape\": \"EqualPower\",\n"
            "    \"curvature\": 0.0\n"
            "  },\n"
            "  \"muted\": false,\n"
            "  \"rating\": 0,\n"
            "  \"color\": [\n"
            "    255,\n"
            "    0,\n"
            "    16\n"
            "  ],\n"
            "  \"stretch\": 2.0,\n"
            "  \"group\": null\n"
            "}");
  // Round trip through both readers.
  auto back = json::from_text<toy::Clip>(json::to_text(clip));
  // Stops the test on failure, because dereferencing a result that holds an error is undefined.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, clip);
  // The second trip goes through a tree, which sorts the keys and holds every fraction as a
  // double. Neither may matter: fields are found by name, and the doubles have to narrow to the
  // same floats.
  auto tree = json::parse(json::to_text(clip, json::Style::Compact));
  ASSERT_TRUE(tree);
  auto back2 = json::from_value<toy::Clip>(*tree);
  ASSERT_TRUE(back2) << back2.error().text();
  EXPECT_EQ(*back2, clip);
}

// Compact text keeps declaration order and drops all spacing. Recording and Insert stand side by
// side here since they treat an empty optional differently: `pass` is written as null, `state` is
// left out.
TEST(JsonRecord, CompactFormAndLeftOutKeys) {
  toy::Recording rec{48000, std::nullopt, toy::Range{10, 20}, 44100, {{3, "/tmp/take 1.wav"}}};
  EXPECT_EQ(json::to_text(rec, json::Style::Compact),
            R"({"start":48000,"pass":null,"punch":{"start":10,"end":20},"rate":44100,)"
            R"("takes":[{"track":3,"path":"/tmp/take 1.wav"}]})");
  // The params are given as gain, freq but written as freq, gain, because std::map orders its
  // keys.
  toy::Insert ins{"eq", {{"gain", 1.5}, {"freq", 100}}, false, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(ins, json::Style::Compact),
            R"({"plugin":"eq","params":{"freq":100.0,"gain":1.5},"active":false})");
  // Once they hold values, both optionals appear at their declared places, after `active`.
  ins.state = "abc";
  ins.sample = 9;
  EXPECT_EQ(json::to_text(ins, json::Style::Compact),
            R"({"plugin":"eq","params":{"freq":100.0,"gain":1.5},"active":false,"state":"abc","sample":9})");
  auto back = json::from_text<toy::Insert>(json::to_text(ins));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ins);
}

// A tree differs from text in two ways that the expected strings show: keys are sorted instead of
// following the declaration, and numbers are held only as 64-bit integers or doubles.
TEST(JsonRecord, IntoAValueTree) {
  toy::Strip strip{0.1f, false, true, true, toy::route::Hardware{"Out 3"}, std::nullopt};
  nlohmann::json v = json::to_value(strip);
  // Keys in byte order; a 32-bit float widened to a double.
  EXPECT_EQ(json::write(v, json::Style::Compact),
            R"({"folder_open":true,"input":{"Hardware":"Out 3"},"mute":false,"solo_safe":true,)"
            R"("vca":null,"volume":0.10000000149011612})");
  // Reading the widened number back gives the stored float exactly.
  auto back = json::from_value<toy::Strip>(v);
  ASSERT_TRUE(back);
  // Equality is exact because every float has an exact double form, so widening and then narrowing
  // loses nothing.
  EXPECT_EQ(*back, strip);

  // JSON has no NaN, so null takes its place in the tree. As volume is not optional, that null
  // cannot be read back: writing succeeds but the round trip ends in an error.
  strip.volume = std::numeric_limits<float>::quiet_NaN();
  v = json::to_value(strip);
  EXPECT_TRUE(v["volume"].is_null());
  EXPECT_EQ(json::from_value<toy::Strip>(v).error().text(), "invalid type: null, expected f32");

  toy::Insert ins{"comp", {}, true, std::nullopt, 5};
  v = json::to_value(ins);
  // The key itself must be absent; a null under "state" would fail this check.
  EXPECT_FALSE(v.contains("state"));
  EXPECT_EQ(v["sample"], 5);
  // An unsigned member has to stay unsigned in the tree, since values above the signed 64-bit
  // maximum would not fit otherwise.
  EXPECT_TRUE(v["sample"].is_number_unsigned());
  EXPECT_TRUE(json::to_value(std::int64_t(-3)).is_number_integer());
}

// This reader works on the text directly, so its errors carry a line and column, and it meets
// problems in document order. Columns count from 1 and point at the last character taken in: in
// {"start": "x", ...} column 13 is the closing quote of "x". Empty input has consumed nothing and
// gives column 0.
TEST(JsonRecord, ReadingStraightFromText) {
  // Repeated record keys fail here, yet inside a skipped value they pass, as the two `start` keys
  // under "other" do. In the nesting row the brackets begin at column 32, so the error at column
  // 159 falls on the 128th of them. Keeping the limit matters even for unknown keys, whose values
  // are still walked through.
  rows::run({
      // Document order: the first bad value in the file is the one reported.
      rows::text<toy::Clip>(R"({"start": "x", "name": 5})",
                            "invalid type: string \"x\", expected i64 at line 1 column 13"),
      // A repeated key fails at that key.
      rows::text<toy::Range>("{\"start\": 1,\n \"end\": 2,\n \"start\": 1}",
                             "duplicate field `start` at line 3 column 8"),
      // Missing fields are found at the closing brace.
      rows::text<toy::Range>("{\n  \"start\": 1\n}", "missing field `end` at line 3 column 1"),
      rows::text<toy::Range>("{\"end\": 1, \"other\": {\"start\": 1, \"start\": 2}}",
                             "missing field `start` at line 1 column 45"),
      rows::text<toy::Range>("[1]", "invalid length 1, expected struct Range with 2 elements at line 1 column 3"),
      rows::text<toy::Range>("[1, 2, 3]", "invalid length 3, expected fewer elements in array at line 1 column 9"),
      rows::text<toy::Range>("[1, 2] x", "trailing characters at line 1 column 8"),
      rows::text<toy::Range>("{\"start\": 1, \"end\": 2", "EOF while parsing an object at line 1 column 21"),
      rows::text<toy::Range>("{\"start\": 1, \"end\": 2,}", "trailing comma at line 1 column 23"),
      rows::text<toy::Range>("", "EOF while parsing a value at line 1 column 0"),
      rows::text<toy::Range>("null", "invalid type: null, expected struct Range at line 1 column 4"),
      rows::text<toy::Range>("{\"start\": \"a\xFF\"}", "invalid unicode code point at line 1 column 13"),
      // Unknown keys are still checked for syntax.
      rows::text<toy::Range>(R"({"start": 1, "junk": [1, 2,], "end": 2})", "trailing comma at line 1 column 28"),
      rows::text<toy::Range>(R"({"start": 1, "junk": {"a": [{}], "b": "x"}, "end": 2})", R"(ok {"start":1,"end":2})"),
      rows::text<toy::Range>(
          std::string(R"({"start": 1, "end": 2, "deep": )") + std::string(130, '[') + std::string(130, ']') + "}",
          "recursion limit exceeded at line 1 column 159"),
      // Maps keep the last of repeated keys even here.
      rows::text<std::map<std::uint64_t, std::string>>(R"({"7": "a", "3": "b", "7": "c"})", R"(ok {"3":"b","7":"c"})"),
      // Enumerations: a value that is neither a text nor a one-key object is
      // a syntax error at its place.
      rows::text<toy::Route>(R"(  5)", "expected value at line 1 column 3"),
      rows::text<toy::Route>(R"({})", "expected value at line 1 column 2"),
      rows::text<toy::Route>(R"({"Bus": 1, "Main": null})", "expected value at line 1 column 17"),
      rows::text<toy::Route>(R"({"Bus": 1})", R"(ok {"Bus":1})"),
      rows::text<toy::Route>(R"({"Buss": 1})",
                             "unknown variant `Buss`, expected one of `None`, `Main`, `Bus`, "
                             "`Hardware` at line 1 column 7"),
      rows::text<toy::Shape>(R"({"Linear": 0})", "invalid type: integer `0`, expected unit at line 1 column 12"),
      // Variant bodies may also be arrays here.
      rows::text<toy::Content>(R"({"Audio": [5, -1]})", R"(ok {"Audio":{"source":5,"offset":-1}})"),
      rows::text<toy::Content>(
          R"({"Audio": [5]})",
          "invalid length 1, expected struct variant Content::Audio with 2 elements at line 1 column 13"),
      rows::text<toy::Content>(
          R"({"Midi": []})",
          "invalid length 0, expected struct variant Content::Midi with 1 element at line 1 column 11"),
      rows::text<toy::Content>(R"("Audio")", "invalid type: unit variant, expected struct variant at line 1 column 7"),
  });
}

// Reads one document with mixed content: an unknown key holding nested values, a take written as
// an object beside one written as an array, an escaped letter, and a final newline.
TEST(JsonRecord, TextReaderDocument) {
  const std::string doc =
      "{\n"
      "  \"start\": 96000,\n"
      "  \"comment\": [\"skipped\", {\"x\": null}],\n"
      "  \"rate\": 48000,\n"
      "  \"takes\": [\n"
      "    {\"track\": 4, \"path\": \"Audio Files/Take \\u00e9.wav\"},\n"
      "    [5, \"b.wav\"]\n"
      "  ]\n"
      "}\n";
  auto rec = json::from_text<toy::Recording>(doc);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(*rec,
            (toy::Recording{96000, std::nullopt, std::nullopt, 48000, {{4, "Audio Files/Take é.wav"}, {5, "b.wav"}}}));
  // Cut off anywhere, the document fails with a position and never crashes.
  for (std::size_t cut = 0; cut < doc.size() - 2; ++cut) {
    // Prefixes run from the empty text up to size() - 3 characters. The bound must stay below
    // size() - 1, because that prefix lacks only the final newline and is a whole record.
    auto partial = json::from_text<toy::Recording>(doc.substr(0, cut));
    // Printing the length identifies the prefix that was wrongly accepted. Stopping here also
    // protects the next line, which may ask for an error only when there is one.
    ASSERT_FALSE(partial) << cut;
    EXPECT_TRUE(partial.error().has_position()) << cut;
  }
}

// Each round changes one character of a good document and checks what must hold either way: text
// that still reads has to survive being written and read again, and text that does not has to give
// a proper error.
TEST(JsonRecord, DamagedRecordTextNeverBreaksTheReaders) {
  toy::Clip clip;
  clip.id = 9;
  clip.name = "Clip \"9\"";
  clip.content = toy::MidiBody{{{60, 0}, {62, 480}}};
  clip.gain_env = {{0, -3.5f}, {96, 0.0f}};
  clip.color = toy::Rgb{1, 2, 3};
  clip.group = 4;
  const std::string base = json::to_text(clip);
  // Mostly characters with a meaning in JSON: brackets, separators, the quote, the backslash,
  // parts of numbers and letters used in null and escapes. The byte 0xFF can never occur in UTF-8.
  const char interesting[] = "{}[],:\"\\0-1.e nu\xFF";
  // The seed is fixed and the engine's sequence is laid down by the C++ standard. Taking
  // remainders instead of using a library distribution, whose results may differ between
  // implementations, makes every run see the same documents.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    // Starts again from the undamaged text, so changes do not pile up over the rounds.
    std::string doc = base;
    std::size_t at = rng() % doc.size();
    // The subtraction leaves out the terminating zero of the literal, which would otherwise be
    // drawn as well.
    char c = interesting[rng() % (sizeof(interesting) - 1)];
    switch (rng() % 3) {
      case 0: doc[at] = c; break;
      case 1: doc.erase(at, 1); break;
      // Inserts before position `at`, which is always inside the text, so nothing is ever added
      // after the closing brace.
      default: doc.insert(doc.begin() + std::ptrdiff_t(at), c); break;
    }
    auto from_text = json::from_text<toy::Clip>(doc);
    // Damage inside a name or a number can leave a valid but different clip. The result is
    // therefore compared with its own second reading and not with the clip built above.
    if (from_text) {
      auto again = json::from_text<toy::Clip>(json::to_text(*from_text));
      ASSERT_TRUE(again) << doc;
      EXPECT_EQ(*again, *from_text);
    } else {
      EXPECT_TRUE(from_text.error().has_position()) << doc;
    }
    // The tree path is tried on its own, because a document can be valid JSON and still be no
    // valid clip.
    if (auto tree = json::parse(doc)) {
      auto from_tree = json::from_value<toy::Clip>(*tree);
      // Errors found in a tree have no position, as the tree no longer knows where in the text a
      // value stood. On success the clip must come back equal from its own tree; value() throws if
      // that reading fails, which also fails the test.
      if (from_tree)
        EXPECT_EQ(json::from_value<toy::Clip>(json::to_value(*from_tree)).value(), *from_tree);
      else
        EXPECT_FALSE(from_tree.error().has_position());
    }
  }
}

// Runs FiniteParams through a record. Values that are null or too large for a float vanish without
// an error, but a text among the values, or an array instead of the object, is still reported.
TEST(JsonRecord, HandWrittenCodecForAField) {
  rows::run({
      rows::tree<toy::Knobs>(R"({"plugin": "eq", "params": {"a": null, "b": 0.5, "c": 1e300, "d": -2}})",
                             R"(ok {"plugin":"eq","params":{"b":0.5,"d":-2.0}})"),
      rows::tree<toy::Knobs>(R"({"plugin": "eq", "params": {"a": "x"}})", "invalid type: string \"x\", expected f32"),
      rows::tree<toy::Knobs>(R"({"plugin": "eq", "params": [1]})", "invalid type: sequence, expected a map"),
  });
  // The infinity is put in directly, since reading would never let it in.
  toy::Knobs k{"eq", {{"gain", std::numeric_limits<float>::infinity()}, {"q", 0.1f}}};
  nlohmann::json v = json::to_value(k);
  // The infinite gain shows up as null, and `params` precedes `plugin` because the tree sorts its
  // keys.
  EXPECT_EQ(json::write(v, json::Style::Compact), R"({"params":{"gain":null,"q":0.10000000149011612},"plugin":"eq"})");
  auto back = json::from_value<toy::Knobs>(v);
  ASSERT_TRUE(back);
  // Only q returns, with exactly its old float value. The outer parentheses are needed because the
  // macro would otherwise split the map type at its comma.
  EXPECT_EQ(back->params, (std::map<std::string, float>{{"q", 0.1f}}));
}

// A value tree inside a record has to be written at the depth where it stands, as if its content
// had been described too.
TEST(JsonRecord, EmbeddedValueTreesFollowTheLayout) {
  // The keys are given as x, z, n and expected as n, x, z, since the tree sorts them. The empty
  // object under z stays on one line as {}, and 1e20 keeps its exponent form.
  std::vector<toy::Tagged> list{{"t", nlohmann::json::parse(R"({"x": [1, {"y": 2.5}], "z": {}, "n": 1e20})")}};
  EXPECT_EQ(json::to_text(list),
            "[\n"
            "  {\n"
            "    \"name\": \"t\",\n"
            "    \"extra\": {\n"
            "      \"n\": 1e20,\n"
            "      \"x\": [\n"
            "        1,\n"
            "        {\n"
            "          \"y\": 2.5\n"
            "        }\n"
            "      ],\n"
            "      \"z\": {}\n"
            "    }\n"
            "  }\n"
            "]");
  auto back = json::from_text<std::vector<toy::Tagged>>(json::to_text(list));
  ASSERT_TRUE(back);
  // The comparison includes the embedded tree, so its numbers must come back with the same values
  // after passing through text.
  EXPECT_EQ(*back, list);
}
