// The session document: layout, round trips, the version gate, load errors,
// the reader's defaults, and the repair of hostile and non-finite values.

#include "json_rows.hpp"
#include "sample_session.hpp"

#include "common/arith.hpp"
#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "model/json_forms.hpp"
#include "model/session.hpp"
#include "test_limits.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>

namespace dravelin::model {
namespace {

namespace fs = std::filesystem;

using test_limits::kNaNf;
using test_limits::kInf;

// Reports a write failure through EXPECT rather than ASSERT, since ASSERT needs a function that
// returns void. After a failure the caller goes on with an empty string, so its later checks may
// fail too; the first message carries the real error.
std::string text_of(const Session& s) {
  auto t = s.to_json();
  EXPECT_TRUE(t) << t.error();
  return t ? *t : std::string();
}

// The document of a new session with one mono audio track, as a value tree
// that tests change before reading it back.
nlohmann::json base_document() {
  // Goes through the text rather than building a tree by hand, so the starting point is what the
  // writer gives for this session. The track takes id 1, which leaves `next_id` at 2.
  Session s;
  s.add_track(TrackKind::Audio, ChannelFormat::Mono).value();
  return *json::parse(text_of(s));
}

// "ok" or the load error's text.
std::string load(std::string_view text) {
  // Folding success and failure into one string lets a test state either outcome in a single
  // EXPECT_EQ, and a mismatch prints the actual message.
  auto s = Session::from_json(text);
  return s ? "ok" : s.error().message();
}

// Serialises the tree back to text first, so changed documents pass through the same entry point
// as raw strings do.
std::string load_doc(const nlohmann::json& doc) { return load(json::write(doc)); }

// Builds a fresh document on each call, so a change made for one table row can't leak into the
// next.
std::string load_changed(const std::function<void(nlohmann::json&)>& change) {
  nlohmann::json doc = base_document();
  change(doc);
  return load_doc(doc);
}

// Pins the output byte for byte: key order, indentation, number form and the defaults of a new
// session. Adding, renaming or moving a stored field must be matched here. The number form matters
// too: floating values keep a decimal part (`120.0`), while integers such as `48000` have none.
TEST(SessionDocument, LayoutOfANewSession) {
  Session s;
  s.add_track(TrackKind::Audio, ChannelFormat::Mono).value();
  // Ten empty slots, one level deeper than the mixer's keys.
  std::string slots;
  // The tenth entry, i == 9, goes without the comma, because JSON allows none before the closing
  // bracket. The same block serves both `inserts` and `sends`, which sit at the same depth.
  for (int i = 0; i < 10; ++i) slots += i < 9 ? "          null,\n" : "          null\n";
  // `next_id` is 2 because the one track took 1. The text ends at the closing brace with no
  // newline after it.
  EXPECT_EQ(text_of(s),
            "{\n"
            "  \"format_version\": 1,\n"
            "  \"name\": \"Untitled\",\n"
            "  \"sample_rate\": 48000,\n"
            "  \"bit_depth\": \"Int24\",\n"
            "  \"frame_rate\": \"Fps30\",\n"
            "  \"timecode_start\": 0,\n"
            "  \"tempo\": {\n"
            "    \"tempos\": [\n"
            "      {\n"
            "        \"tick\": 0,\n"
            "        \"bpm\": 120.0\n"
            "      }\n"
            "    ],\n"
            "    \"meters\": [\n"
            "      {\n"
            "        \"tick\": 0,\n"
            "        \"numerator\": 4,\n"
            "        \"denominator\": 4\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"key_signatures\": [],\n"
            "  \"tracks\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"name\": \"Audio 1\",\n"
            "      \"kind\": \"Audio\",\n"
            "      \"format\": \"Mono\",\n"
            "      \"color\": [\n"
            "        86,\n"
            "        132,\n"
            "        214\n"
            "      ],\n"
            "      \"height\": \"Medium\",\n"
            "      \"playlists\": [\n"
            "        {\n"
            "          \"name\": \"Audio 1\",\n"
            "          \"clips\": []\n"
            "        }\n"
            "      ],\n"
            "      \"active_playlist\": 0,\n"
            "      \"mixer\": {\n"
            "        \"volume_db\": 0.0,\n"
            "        \"pan\": [\n"
            "          0.0\n"
            "        ],\n"
            "        \"mute\": false,\n"
            "        \"solo\": false,\n"
            "        \"solo_safe\": false,\n"
            "        \"record_arm\": false,\n"
            "        \"input_monitor\": false,\n"
            "        \"phase_invert\": false,\n"
            "        \"input\": \"None\",\n"
            "        \"output\": \"Main\",\n"
            "        \"inserts\": [\n" +
                slots +
                "        ],\n"
                "        \"sends\": [\n" +
                slots +
                "        ],\n"
                "        \"automation_mode\": \"Read\",\n"
                "        \"trim_db\": 0.0,\n"
                "        \"vca\": null,\n"
                "        \"surround\": null\n"
                "      },\n"
                "      \"automation\": [],\n"
                "      \"view\": \"waveform\",\n"
                "      \"hidden\": false,\n"
                "      \"inactive\": false,\n"
                "      \"frozen\": false,\n"
                "      \"comments\": \"\",\n"
                "      \"folder\": null,\n"
                "      \"folder_open\": true,\n"
                "      \"instrument\": null,\n"
                "      \"ticks_timebase\": false,\n"
                "      \"elastic\": null,\n"
                "      \"pinned\": false\n"
                "    }\n"
                "  ],\n"
                "  \"sources\": [],\n"
                "  \"videos\": [],\n"
                "  \"busses\": [],\n"
                "  \"outputs\": [\n"
                "    {\n"
                "      \"name\": \"Out 1-2\",\n"
                "      \"first_channel\": 0,\n"
                "      \"format\": \"Stereo\"\n"
                "    }\n"
                "  ],\n"
                "  \"markers\": [],\n"
                "  \"groups\": [],\n"
                "  \"edit\": {\n"
                "    \"tool\": \"Smart\",\n"
                "    \"edit_mode\": \"Slip\",\n"
                "    \"selection\": {\n"
                "      \"start\": 0,\n"
                "      \"end\": 0\n"
                "    },\n"
                "    \"selected_tracks\": [],\n"
                "    \"selected_clips\": [],\n"
                "    \"selected_sources\": [],\n"
                "    \"playhead\": 0,\n"
                "    \"grid\": {\n"
                "      \"Note\": {\n"
                "        \"value\": \"Sixteenth\",\n"
                "        \"dotted\": false,\n"
                "        \"triplet\": false\n"
                "      }\n"
                "    },\n"
                "    \"nudge\": {\n"
                "      \"Seconds\": 1.0\n"
                "    },\n"
                "    \"grid_lines\": true,\n"
                "    \"main_counter\": \"MinSecs\",\n"
                "    \"sub_counter\": \"Samples\",\n"
                "    \"zoom\": {\n"
                "      \"samples_per_px\": 1024.0,\n"
                "      \"scroll\": 0,\n"
                "      \"waveform_zoom\": 1.0,\n"
                "      \"presets\": [\n"
                "        64.0,\n"
                "        256.0,\n"
                "        1024.0,\n"
                "        4096.0,\n"
                "        16384.0\n"
                "      ]\n"
                "    },\n"
                "    \"zoom_toggle\": null,\n"
                "    \"rulers\": [\n"
                "      \"bars_beats\",\n"
                "      \"min_secs\",\n"
                "      \"tempo\",\n"
                "      \"meter\",\n"
                "      \"markers\"\n"
                "    ],\n"
                "    \"link_timeline_edit\": true,\n"
                "    \"link_track_edit\": false,\n"
                "    \"insertion_follows_playback\": false,\n"
                "    \"loop_playback\": false,\n"
                "    \"pre_post_roll\": false,\n"
                "    \"pre_roll\": 96000,\n"
                "    \"post_roll\": 96000,\n"
                "    \"tab_to_transient\": false,\n"
                "    \"automation_follows_edit\": true,\n"
                "    \"markers_follow_edit\": false,\n"
                "    \"layered_editing\": false,\n"
                "    \"mirrored_midi\": false,\n"
                "    \"click\": false,\n"
                "    \"countoff\": false,\n"
                "    \"countoff_bars\": 2,\n"
                "    \"midi_merge\": false,\n"
                "    \"record_mode\": \"normal\",\n"
                "    \"loop_record\": false,\n"
                "    \"quickpunch\": false,\n"
                "    \"scrolling\": \"page\",\n"
                "    \"solo_mode\": \"sip\",\n"
                "    \"pre_fader_metering\": false,\n"
                "    \"delay_compensation\": true,\n"
                "    \"keyboard_focus\": \"commands\",\n"
                "    \"timeline_selection\": {\n"
                "      \"start\": 0,\n"
                "      \"end\": 0\n"
                "    },\n"
                "    \"flags\": [\n"
                "      \"view.clip.gain_line\",\n"
                "      \"view.clip.name\",\n"
                "      \"view.clip.overlap_shadows\",\n"
                "      \"view.marker.ruler_lines\",\n"
                "      \"waveform.peak\"\n"
                "    ],\n"
                "    \"values\": {}\n"
                "  },\n"
                "  \"next_id\": 2,\n"
                "  \"comments\": \"\",\n"
                "  \"midi_originals\": {}\n"
                "}");
}

// Each n picks one sample session. Every sample goes through session to text to session, then to
// text again, and both the values and the bytes must agree.
TEST(SessionDocument, EveryRecordAndVariantRoundTrips) {
  for (std::size_t n = 0; n < 15; ++n) {
    // Adds n to each failure message, since the checks in the loop body are otherwise the same for
    // every sample.
    SCOPED_TRACE(n);
    Session s = sample::rich_session(n);
    {
      // The sample is already in repaired form, so nothing is lost to the
      // repair after reading.
      Session repaired = s;
      // Works on a copy, so that `s` itself stays as the sample made it. If this check fails, the
      // fault is in the sample or in `sanitize`, and the comparisons further down would mislead;
      // hence the ASSERT.
      repaired.sanitize();
      ASSERT_EQ(repaired, s);
    }
    // In-memory fields are not stored.
    s.session_folder = FolderPath{"/tmp/somewhere"};
    // The key 900 and the empty audio are arbitrary. The map just has to be non-empty, so that
    // finding it empty after the read proves that it was left out of the document.
    s.source_audio[900] = std::make_shared<const DecodedAudio>();
    const std::string text = text_of(s);
    EXPECT_NE(text.back(), '\n');
    auto back = Session::from_json(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_FALSE(back->session_folder);
    EXPECT_TRUE(back->source_audio.empty());
    // Both in-memory fields are taken out again before the comparison, so `s` holds what the
    // document can carry and the equality tests the stored fields.
    s.session_folder.reset();
    s.source_audio.clear();
    EXPECT_EQ(*back, s);
    // Comparing the text as well catches differences that equality of sessions might not show,
    // such as an unstable order of keys.
    EXPECT_EQ(text_of(*back), text);
    // The straight-from-text reader takes the same document.
    auto direct = json::from_text<Session>(text);
    // This reader has its own error type, with `text()` in place of `message()`. Since the sample
    // equals its repaired form, the comparison below holds whether or not a reader repairs what it
    // has read.
    ASSERT_TRUE(direct) << direct.error().text();
    EXPECT_EQ(*direct, s);
  }
}

// Covers three outcomes: text that isn't JSON, JSON with no usable version, and a version above
// the supported one. A usable version is a non-negative integer; versions 0 and 1 load.
TEST(SessionDocument, VersionGate) {
  auto with_version = [](const char* v) {
    nlohmann::json doc = base_document();
    // The version is given as JSON text and parsed, so the kind of number survives: `1.0` and
    // `1e0` arrive as floating values, not as the integer 1.
    doc["format_version"] = *json::parse(v);
    return load_doc(doc);
  };
  const std::string missing = "not a Dravelin session: missing format_version";
  // Column 0 says that no character was read at all. Bad text gives the parser's message with its
  // position, whereas well-formed JSON without a version gives the `missing` text.
  EXPECT_EQ(load(""), "not a Dravelin session: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(load("Session"), "not a Dravelin session: expected value at line 1 column 1");
  EXPECT_EQ(load("{}"), missing);
  // A root that is an array, string or number is reported like an object without the key, not as a
  // type error.
  EXPECT_EQ(load("[1]"), missing);
  EXPECT_EQ(load("\"x\""), missing);
  EXPECT_EQ(load("7"), missing);
  EXPECT_EQ(load(R"({"tracks": []})"), missing);
  // A version that is present but negative, floating, null or a string counts as missing. Even
  // `1.0`, equal in value to a supported version, is refused.
  EXPECT_EQ(with_version("-1"), missing);
  EXPECT_EQ(with_version("1.0"), missing);
  EXPECT_EQ(with_version("1e0"), missing);
  EXPECT_EQ(with_version("null"), missing);
  EXPECT_EQ(with_version("\"1\""), missing);
  EXPECT_EQ(with_version("2"), "session file version 2 is newer than this Dravelin supports");
  EXPECT_EQ(with_version("4294967295"), "session file version 4294967295 is newer than this Dravelin supports");
  // 1099511627776 is 2 to the 40th, too large for 32 bits. It is held at 4294967295. Cutting it to
  // its low 32 bits would give 0, a version that loads, so the gate would let the document
  // through.
  EXPECT_EQ(with_version("1099511627776"), "session file version 4294967295 is newer than this Dravelin supports");
  EXPECT_EQ(with_version("1"), "ok");
  EXPECT_EQ(with_version("0"), "ok");

  // The document has no other field, yet the error is about the version and not about a missing
  // `name`. The gate must come before the fields are read, since a newer format may lay them out
  // differently.
  auto too_new = Session::from_json(R"({"format_version": 3})");
  ASSERT_FALSE(too_new);
  EXPECT_EQ(too_new.error(), (SessionLoadError{SessionLoadError::TooNew{3}}));
  // The version here is fine, but the object never closes. The text is 21 characters long, and the
  // error gives that last column.
  auto broken = Session::from_json("{\"format_version\": 1,");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            (SessionLoadError{SessionLoadError::NotASession{"EOF while parsing an object at line 1 column 21"}}))
      << broken.error().message();

  // Version 0 reads like version 1 and is written back as it was.
  Session s;
  s.add_track(TrackKind::Audio, ChannelFormat::Mono).value();
  std::string text = text_of(s);
  const std::string one = "\"format_version\": 1,";
  // The key starts at offset 4, after the brace, the newline and two spaces. The replacement below
  // relies on this position, so a change of layout stops the test here instead of damaging the
  // text.
  ASSERT_EQ(text.find(one), 4u);
  text.replace(4, one.size(), "\"format_version\": 0,");
  auto v0 = Session::from_json(text);
  ASSERT_TRUE(v0);
  // The version read is kept in the session and not raised to 1, which is why the text written
  // next matches the old one.
  EXPECT_EQ(v0->format_version, 0u);
  EXPECT_EQ(text_of(*v0), text);
}

// Every load error users can meet, in its full text.
TEST(SessionDocument, LoadErrors) {
  using Change = std::function<void(nlohmann::json&)>;
  // One fault in an otherwise good document: `what` labels the row in a failure, `change` makes
  // the fault, and `error` is the whole message expected.
  struct Row {
    const char* what;
    Change change;
    const char* error;
  };
  // The rows also fix which fault wins when there are two. With `name` and `tracks` both gone,
  // `name` is reported, as it comes first in the layout. With `tracks` gone and `busses` a string,
  // the type error wins, so missing fields are found after the present keys have been read.
  const Row table[] = {
      {"no groups", [](auto& d) { d.erase("groups"); }, "not a Dravelin session: missing field `groups`"},
      {"no tracks", [](auto& d) { d.erase("tracks"); }, "not a Dravelin session: missing field `tracks`"},
      {"no name nor tracks", [](auto& d) { d.erase("tracks"), d.erase("name"); },
       "not a Dravelin session: missing field `name`"},
      {"no tracks, bad busses", [](auto& d) { d.erase("tracks"), d["busses"] = "x"; },
       "not a Dravelin session: invalid type: string \"x\", expected a sequence"},
      {"comments null", [](auto& d) { d["comments"] = nullptr; },
       "not a Dravelin session: invalid type: null, expected a string"},
      {"edit null", [](auto& d) { d["edit"] = nullptr; },
       "not a Dravelin session: invalid type: null, expected struct EditState"},
      {"edit empty", [](auto& d) { d["edit"] = nlohmann::json::object(); },
       "not a Dravelin session: missing field `tool`"},
      {"edit without timeline_selection", [](auto& d) { d["edit"].erase("timeline_selection"); },
       "not a Dravelin session: missing field `timeline_selection`"},
      {"tool under Tool", [](auto& d) { d["edit"].erase("tool"), d["edit"]["Tool"] = 5; },
       "not a Dravelin session: missing field `tool`"},
      {"zoom toggle without heights",
       [](auto& d) {
         // The toggle may be absent or null, but once it is an object its own fields are required.
         // This one lacks `heights`.
         d["edit"]["zoom_toggle"] = {{"samples_per_px", 1.5}, {"scroll", 0}};
       },
       "not a Dravelin session: missing field `heights`"},
      {"midi original key x",
       [](auto& d) {
         // The value is a well-formed empty sequence, so the key is the sole fault. Keys of this
         // map are identifiers written as quoted numbers.
         d["midi_originals"]["x"] = {{"notes", nlohmann::json::array()}, {"ctrls", nlohmann::json::array()}};
       },
       "not a Dravelin session: invalid value: expected key to be a number in quotes"},
      {"fifth note of a clip's sequence out of range",
       [](auto& d) {
         // Four good notes come before the bad one, which shows that the reader checks past the
         // first element. Pitch 300 doesn't fit in 8 bits, whose largest value is 255, and is
         // refused at load instead of being clamped by the later repair.
         nlohmann::json notes = nlohmann::json::array();
         for (int i = 0; i < 5; ++i)
           notes.push_back({{"pitch", i == 4 ? 300 : 60},
                            {"velocity", 1},
                            {"release_velocity", 1},
                            {"channel", 0},
                            {"start", 0},
                            {"length", 1}});
         d["tracks"][0]["playlists"][0]["clips"] = nlohmann::json::array(
             {{{"id", 9},
               {"name", "m"},
               {"start", 0},
               {"length", 1},
               {"content", {{"Midi", {{"sequence", {{"notes", notes}, {"ctrls", nlohmann::json::array()}}}}}}}}});
       },
       "not a Dravelin session: invalid value: integer `300`, expected u8"},
      {"frame rate as a number", [](auto& d) { d["frame_rate"] = 5; },
       "not a Dravelin session: invalid type: integer `5`, expected string or map"},
      {"bit depth unknown", [](auto& d) { d["bit_depth"] = "Int32"; },
       "not a Dravelin session: unknown variant `Int32`, expected one of `Int16`, `Int24`, `Float32`"},
      {"track colour absent", [](auto& d) { d["tracks"][0].erase("color"); },
       "not a Dravelin session: missing field `color`"},
      {"mixer as an array of five",
       [](auto& d) {
         // A record may also be given as an array in field order. These five values fill
         // `volume_db` to `solo_safe`. The error names length 8 and not 5: counting from 0, index
         // 8 is `input`, so the three switches before it may be absent but `input` may not.
         d["tracks"][0]["mixer"] = {0, nlohmann::json::array(), false, false, true};
       },
       "not a Dravelin session: invalid length 8, expected struct Mixer with 16 elements"},
      {"source format lower case",
       [](auto& d) {
         // Variant names are matched with their case, so `wav` isn't `Wav`. The message lists each
         // accepted name and has to change when a format is added.
         d["sources"] = {{{"id", 5},
                          {"name", "s"},
                          {"path", "p"},
                          {"channels", 1},
                          {"frames", 1},
                          {"sample_rate", 1},
                          {"format", "wav"}}};
       },
       "not a Dravelin session: unknown variant `wav`, expected one of `Wav`, `Aiff`, `Flac`, `Mp3`, `Ogg`, `Aac`, "
       "`Alac`, `Caf`, `Other`"},
      {"session as an array inside", [](auto& d) { d["tempo"] = nlohmann::json::array({nlohmann::json::array()}); },
       "not a Dravelin session: invalid length 1, expected struct TempoMap with 2 elements"},
  };
  // EXPECT lets the remaining rows run after a failure, and `what` tells which row it was.
  for (const auto& row : table) EXPECT_EQ(load_changed(row.change), row.error) << row.what;

  // Syntax errors keep their position.
  struct SyntaxRow {
    // Owns its text, unlike the other row type's plain pointers, because the last row joins
    // strings at run time and a pointer into that temporary would dangle.
    std::string text;
    const char* error;
  };
  // Columns count from 1 and point at the character where parsing stopped. In the last row 27
  // characters come before the brackets, so column 155 is the 128th opening bracket; with the
  // outer object around them, that is level 129. In the `1e999` row the number's own error is
  // given, not the missing version, so parsing comes before the gate.
  const SyntaxRow syntax[] = {
      {"{\n  \"format_version\": 1,\n  \"name\": \"x\",\n}", "trailing comma at line 4 column 1"},
      {"{\"format_version\": 1} x", "trailing characters at line 1 column 23"},
      {"{\"format_version\": 1e999}", "number out of range at line 1 column 24"},
      {"{\"format_version\": 01}", "invalid number at line 1 column 21"},
      {"{\"format_version\": 1, \"tracks\": [1 2]}", "expected `,` or `]` at line 1 column 36"},
      {"{\"format_version\": 1 \"name\": 2}", "expected `,` or `}` at line 1 column 22"},
      {"{\"format_version\" 1}", "expected `:` at line 1 column 19"},
      {"{\"format_version\": 1, 2: 3}", "key must be a string at line 1 column 23"},
      {"{\"format_version\": 1, \"tracks\": [", "EOF while parsing a list at line 1 column 33"},
      {"{\"format_version\": 1, \"name\": \"Untit", "EOF while parsing a string at line 1 column 36"},
      {"{\"format_version\": 1, \"name\": \"\\q\"}", "invalid escape at line 1 column 33"},
      {"{\"format_version\": 1, \"name\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 33"},
      {"{\"format_version\": 1, \"x\": " + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded at line 1 column 155"},
  };
  // The row's text serves as its label, as the rows have no name of their own.
  for (const auto& row : syntax)
    EXPECT_EQ(load(row.text), std::string("not a Dravelin session: ") + row.error) << row.text;
}

// Separates keys that may be absent from those that LoadErrors shows to be required, such as
// `timeline_selection`. It also checks that keys the reader doesn't know cause no error.
TEST(SessionDocument, ReaderDefaultsAndUnknownKeys) {
  nlohmann::json doc = base_document();
  // These four are top-level keys; the next loop removes seven more inside `edit`. A key that
  // stops being optional makes the load below fail with its name in the message.
  for (const char* key : {"videos", "key_signatures", "comments", "midi_originals"}) doc.erase(key);
  for (const char* key :
       {"flags", "values", "selected_clips", "selected_sources", "grid_lines", "sub_counter", "zoom_toggle"})
    doc["edit"].erase(key);
  // Mixes an object, an array and a null under the unknown key, so skipping has to cope with every
  // nested form and not just with a plain value.
  doc["producer"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
  // An unknown key is skipped unread, however deep its value.
  doc["tracks"][0]["plugin_cache"] = *json::parse(std::string(100, '[') + std::string(100, ']'));
  // Differs from the real key `tool` in case alone. Keys are compared exactly, so this string
  // neither replaces the tool nor fails as an unknown variant.
  doc["edit"]["Tool"] = "ignored";
  auto s = Session::from_json(json::write(doc));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->videos.empty());
  EXPECT_TRUE(s->key_signatures.empty());
  EXPECT_EQ(s->comments, "");
  EXPECT_TRUE(s->midi_originals.empty());
  // The reader's own defaults, not those of a new edit state.
  EXPECT_TRUE(s->edit.flags.empty());
  EXPECT_TRUE(s->edit.values.empty());
  EXPECT_TRUE(s->edit.selected_clips.empty());
  EXPECT_TRUE(s->edit.selected_sources.empty());
  // An absent `grid_lines` reads as true, so this default isn't simply the zero value of its type.
  EXPECT_TRUE(s->edit.grid_lines);
  // A new session writes `Samples` here, but an absent key means that there is no second counter.
  EXPECT_FALSE(s->edit.sub_counter);
  EXPECT_FALSE(s->edit.zoom_toggle);
  // Unknown keys are dropped: writing again leaves them out.
  EXPECT_EQ(text_of(*s).find("producer"), std::string::npos);

  // Null gives none for the two optional keys.
  doc = base_document();
  // Starts again from a full document, so the result comes from the null values and not from the
  // keys removed above.
  doc["edit"]["sub_counter"] = nullptr;
  doc["edit"]["zoom_toggle"] = nullptr;
  s = Session::from_json(json::write(doc));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->edit.sub_counter);
  EXPECT_FALSE(s->edit.zoom_toggle);
}

// Edits the text directly, because a value tree holds one value for each key and couldn't express
// the repetition.
TEST(SessionDocument, RepeatedKeysKeepTheirLastValue) {
  std::string text = json::write(base_document());
  // The value is part of the search, since the track and its playlist have `name` keys too.
  // `Untitled` belongs to the session alone.
  const std::string first = "\"name\": \"Untitled\",";
  text.replace(text.find(first), first.size(), first + " \"name\": \"Second\",");
  const std::string bpm = "\"bpm\": 120.0";
  // The first `bpm` has the wrong type, yet the load succeeds: a value that is later replaced
  // isn't checked against its field. The new text ends without a comma, so whatever followed the
  // old pair still fits.
  text.replace(text.find(bpm), bpm.size(), "\"bpm\": \"bad\", \"bpm\": 90.0");
  auto s = Session::from_json(text);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->name, "Second");
  EXPECT_EQ(s->tempo.tempos[0].bpm, 90.0);
}

// New objects take their identifiers from `next_id`. A stored counter at or below an identifier in
// use would hand that identifier out twice, so reading raises it where needed.
TEST(SessionDocument, IdentifierCounterLiesAboveEveryIdentifierRead) {
  // Puts one clip with `clip_id` into a document whose stored counter is `next_id`, and gives back
  // the counter after the read.
  auto next_id_after_reading = [](std::uint64_t next_id, std::uint64_t clip_id) {
    nlohmann::json doc = base_document();
    doc["next_id"] = next_id;
    nlohmann::json clip = {{"id", clip_id},
                           {"name", "c"},
                           {"start", 0},
                           {"length", 1},
                           {"content", {{"Audio", {{"source", 1}, {"offset", 0}}}}}};
    // On a playlist that is not the active one.
    doc["tracks"][0]["playlists"].push_back({{"name", "other"}, {"clips", {clip}}});
    return Session::from_json(json::write(doc)).value().next_id;
  };
  // The stored 5 is too low for clip 40, so the counter becomes 40 + 1 = 41. In the next case 100
  // already lies above 12 and is kept, as the counter isn't lowered to 13.
  EXPECT_EQ(next_id_after_reading(5, 40), 41u);
  EXPECT_EQ(next_id_after_reading(100, 12), 100u);
  // The clip has the largest 64-bit value, so adding 1 would wrap to 0. The counter stops at that
  // value instead.
  EXPECT_EQ(next_id_after_reading(0, 18446744073709551615ull), 18446744073709551615ull);
}

TEST(SessionDocument, MidiOriginalsAreWrittenInNumericOrder) {
  Session s;
  const std::uint64_t track = s.add_track(TrackKind::Midi, ChannelFormat::Mono).value();
  // 105 and 12 are chosen because the two orders disagree: as text \"105\" sorts before \"12\", as
  // numbers 12 comes first. Adding 105 first also rules out plain insertion order.
  for (std::uint64_t id : {105, 12}) {
    // Gives each original a MIDI clip with the same id, so the entries refer to clips that exist
    // on the track.
    Clip c;
    c.id = id;
    c.content = content::Midi{};
    s.track_by_id_mut(track)->playlists[0].clips.push_back(c);
    s.midi_originals[id] = Sequence{};
  }
  const std::string text = text_of(s);
  // The opening quote and the brace are part of the search, so it can match only a whole key with
  // an object as its value, not digits inside some other number.
  const auto at12 = text.find("\"12\": {");
  const auto at105 = text.find("\"105\": {");
  ASSERT_NE(at12, std::string::npos);
  ASSERT_NE(at105, std::string::npos);
  EXPECT_LT(at12, at105);
  auto back = Session::from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->midi_originals.size(), 2u);
}

// Values that would make later arithmetic divide by zero or index out of
// range are read as they stand and then repaired.
TEST(SessionDocument, HostileValuesAreRepairedAfterReading) {
  // Every value set below has the right JSON type and fits its field, so reading must succeed.
  // That sets these apart from the LoadErrors rows, where the document is refused.
  nlohmann::json doc = base_document();
  doc["sample_rate"] = 0;
  // Zero, negative and vanishingly small tempos would break the conversion between ticks and
  // samples. After the repair a single event of 120 bpm at tick 0 is left, so the map isn't empty.
  doc["tempo"]["tempos"] = {
      {{"tick", 0}, {"bpm", 0}}, {{"tick", 960}, {"bpm", -120}}, {{"tick", 1920}, {"bpm", 1e-300}}};
  doc["tempo"]["meters"] = {{{"tick", 0}, {"numerator", 0}, {"denominator", 0}},
                            {{"tick", 10}, {"numerator", 3}, {"denominator", 3}}};
  // This reference points into the `tracks` array. Adding keys elsewhere in the document leaves it
  // valid, but appending to that array may move its elements, so the second track is appended
  // last.
  nlohmann::json& t = doc["tracks"][0];
  // The largest unsigned 64-bit value, far past the single playlist. The repair sets the index to
  // 0.
  t["active_playlist"] = 18446744073709551615ull;
  // Three inserts are too few and the 14 sends below are too many; both lists must come out at
  // exactly `kSlotCount`. The insert in the middle shows that padding leaves filled slots at their
  // index.
  t["mixer"]["inserts"] = {nullptr, {{"plugin", "eq"}}, nullptr};
  t["mixer"]["sends"] = nlohmann::json::array();
  for (int i = 0; i < 14; ++i)
    t["mixer"]["sends"].push_back(
        {{"target", "Main"}, {"level_db", 40}, {"pan", 9}, {"mute", false}, {"pre_fader", false}});
  // Order 0 is below the accepted range and becomes 1, while the bus further down has order 255
  // and becomes 7. Between them the two cover both ends.
  t["format"] = {{"Ambisonics", 0}};
  // The lowest 64-bit value is written as a subtraction because its digits without the sign don't
  // fit in `long long`. Start, length and fade length are brought within `kPosLimit`, which keeps
  // them away from the ends of the type, where adding positions would overflow. Curvature 7
  // becomes 1.
  t["playlists"][0]["clips"] = {{{"id", 5},
                                 {"name", "c"},
                                 {"start", -9223372036854775807ll - 1},
                                 {"length", 9223372036854775807ll},
                                 {"content", {{"Audio", {{"source", 1}, {"offset", 0}}}}},
                                 {"fade_in", {{"len", 9223372036854775807ll}, {"shape", "Linear"}, {"curvature", 7}}}}};
  doc["edit"]["zoom"]["samples_per_px"] = 0;
  doc["busses"] = {{{"id", 3}, {"name", "b"}, {"format", {{"Ambisonics", 255}}}}};
  // The identifiers in the finished document are tracks 1 and 2, bus 3 and clip 5, so the counter
  // is expected to become 6.
  doc["next_id"] = 0;
  // A second track with no playlist at all.
  nlohmann::json bare = t;
  // The copy keeps the first track's bad mixer and format but gets its own id and no clips, so
  // clip id 5 still occurs once.
  bare["id"] = 2;
  bare["playlists"] = nlohmann::json::array();
  bare["active_playlist"] = 3;
  // `t` must not be used after this call, as the array may have moved.
  doc["tracks"].push_back(bare);

  auto s = Session::from_json(json::write(doc));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->sample_rate, 48000u);
  ASSERT_EQ(s->tempo.tempos.size(), 1u);
  EXPECT_EQ(s->tempo.tempos[0], (TempoEvent{0, 120.0}));
  ASSERT_EQ(s->tempo.meters.size(), 1u);
  EXPECT_EQ(s->tempo.meters[0], (MeterEvent{0, 4, 4}));
  const Track& tr = *s->tracks[0];
  EXPECT_EQ(tr.active_playlist, 0u);
  // Guards the clip access further down, which goes through `active()` and would otherwise
  // dereference null.
  ASSERT_NE(tr.active(), nullptr);
  EXPECT_EQ(tr.mixer.inserts.size(), Mixer::kSlotCount);
  EXPECT_EQ(tr.mixer.sends.size(), Mixer::kSlotCount);
  EXPECT_TRUE(tr.mixer.inserts[1]);
  EXPECT_EQ(tr.mixer.sends[0]->level_db, kMaxLevelDb);
  EXPECT_EQ(tr.mixer.sends[0]->pan, 1.0f);
  EXPECT_EQ(tr.format, ChannelFormat::ambisonics(1));
  const Clip& c = tr.active()->clips.at(0);
  EXPECT_EQ(c.start, -kPosLimit);
  EXPECT_EQ(c.length, kPosLimit);
  EXPECT_EQ(c.fade_in.len, kPosLimit);
  EXPECT_EQ(c.fade_in.curvature, 1.0f);
  EXPECT_EQ(s->edit.zoom.samples_per_px, 1024.0);
  EXPECT_EQ(s->busses[0].format, ChannelFormat::ambisonics(7));
  EXPECT_EQ(s->next_id, 6u);
  const Track& second = *s->tracks[1];
  // A track with no playlist is given one, so index 0 is valid and `active()` has something to
  // return.
  EXPECT_EQ(second.playlists.size(), 1u);
  EXPECT_EQ(second.active_playlist, 0u);

  // The repaired session works with the time conversions and writes a
  // document that reads back as itself.
  EXPECT_EQ(s->format_position(48000, TimeFormat::Samples), "48000");
  // At 120 bpm a beat lasts half a second, which is 24000 samples at 48000 per second; tick 960 is
  // one beat. The result needs both the repaired tempo and the repaired sample rate.
  EXPECT_EQ(s->tempo.tick_to_sample(960, s->sample_rate), 24000);
  EXPECT_EQ(s->format_position(96000, TimeFormat::BarsBeats).empty(), false);
  const std::string text = text_of(*s);
  auto again = Session::from_json(text);
  ASSERT_TRUE(again);
  // Reading repairs again, so equality also shows that a second repair changes nothing.
  EXPECT_EQ(*again, *s);
}

// JSON has no form for NaN or infinity, so the writer must replace or drop them. Otherwise a
// single bad number would make the saved session unreadable.
TEST(SessionDocument, NumbersThatAreNotFiniteAreWrittenRepaired) {
  Session s = sample::rich_session(1);
  // The values below are spread over single fields, lists, maps, a variant and optional slots,
  // because each of these could be missed on its own.
  Track& t = s.tracks[0].mut();
  t.mixer.volume_db = kNaNf;
  t.mixer.pan = {std::numeric_limits<float>::infinity()};
  // A bad entry in a map is removed, as is the one in `edit.values`, whereas a plain field such as
  // `volume_db` falls back to a usable number.
  t.mixer.inserts[0]->params["bad"] = kNaNf;
  t.playlists[0].clips[0].gain_db = -std::numeric_limits<float>::infinity();
  t.playlists[0].clips[0].stretch = kInf;
  t.automation[0].points.push_back({5, kNaNf});
  s.edit.values["nan"] = std::nan("");
  s.edit.zoom.presets[2] = -kInf;
  s.edit.grid = GridValue{grid::Seconds{kInf}};
  s.videos[0].duration = kInf;
  s.tempo.tempos.push_back({100, kInf});

  const std::string text = text_of(s);
  EXPECT_TRUE(std::isnan(s.tracks[0]->mixer.volume_db));  // the session itself is left as it is
  auto back = Session::from_json(text);
  ASSERT_TRUE(back) << back.error().message();
  // The expected value is made by repairing a copy of `s`. Comparing with `s` itself would fail,
  // as NaN isn't equal even to itself, and this form also ties the writer's repair to the rules of
  // `sanitize`.
  Session repaired = s;
  repaired.sanitize();
  EXPECT_EQ(*back, repaired);
  EXPECT_EQ(back->tracks[0]->mixer.volume_db, 0.0f);
  EXPECT_FALSE(back->tracks[0]->mixer.inserts[0]->params.contains("bad"));
  EXPECT_FALSE(back->edit.values.contains("nan"));
}

// Replacement happens on writing, so the document is valid UTF-8 although the session in memory
// holds broken bytes.
TEST(SessionDocument, TextThatIsNotUtf8IsWrittenWithReplacements) {
  Session s;
  // 0xFF and 0xFE can't occur in UTF-8 at all, so each is replaced on its own, giving two marks.
  s.name = "bad \xFF\xFE name";
  // 0xE2 0x82 begins a three-byte character whose last byte is absent. The cut sequence as a whole
  // becomes one mark, not one for each byte.
  s.comments = "cut \xE2\x82";
  // 0xC3 calls for a continuation byte, but `(` isn't one. The lead byte alone is replaced and the
  // bracket survives, so no readable text is lost.
  s.add_track(TrackKind::Audio, ChannelFormat::Stereo,
              std::string("tr\xC3"
                          "(ck"))
      .value();
  const std::string text = text_of(s);
  EXPECT_TRUE(is_valid_utf8(text));
  auto back = Session::from_json(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->name, "bad \uFFFD\uFFFD name");
  EXPECT_EQ(back->comments, "cut \uFFFD");
  EXPECT_EQ(back->tracks[0]->name, "tr\uFFFD(ck");
}

// Gives each test an empty folder of its own and removes it afterwards, also when an assertion has
// ended the test early.
class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("session_json_test_" + std::to_string(::getpid()));
    // A run that was killed leaves its folder behind, and process ids are reused. Clearing it
    // first keeps stale files out of the count of entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SessionFile, WritesThroughATemporaryFileAndKeepsThePreviousOneOnFailure) {
  const fs::path path = dir_ / "Song.dravel";
  Session s = sample::rich_session(2);
  ASSERT_TRUE(s.write_file(path));
  EXPECT_EQ(read_file(path).value(), text_of(s));
  s.name = "Renamed";
  // The second write goes over an existing file, the case in which a temporary file has to take
  // the place of the old document.
  ASSERT_TRUE(s.write_file(path));
  auto back = Session::from_json(read_file(path).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Renamed");
  // Nothing but the document is left in the folder.
  std::size_t entries = 0;
  // The document counts 1 and anything else 100, so one comparison finds both faults: a forgotten
  // temporary file gives 101, a missing document 0.
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename() == "Song.dravel" ? 1 : 100;
  EXPECT_EQ(entries, 1u);

  // A target that cannot be replaced: the error names it, and what was
  // there survives.
  const fs::path blocked = dir_ / "blocked";
  // A folder with something in it can't be replaced by a file, whatever the rights of the user
  // running the test, so the failure is dependable.
  fs::create_directories(blocked / "inside");
  auto failed = s.write_file(blocked);
  ASSERT_FALSE(failed);
  // `rfind` from position 0 tests for a prefix. The system's reason after the path is left open,
  // as its wording may differ between platforms.
  EXPECT_EQ(failed.error().rfind(blocked.string() + ": ", 0), 0u) << failed.error();
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  // Parent folders aren't created by the write. The error must name the path the caller asked for
  // and not that of a temporary file, which would mean nothing to the user.
  auto missing_dir = s.write_file(dir_ / "no" / "such" / "Song.dravel");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), (dir_ / "no" / "such" / "Song.dravel").string() + ": No such file or directory");
}

}  // namespace
}  // namespace dravelin::model
