// The JSON forms of the model's records and enumerations: spellings, key
// orders, reading defaults, array forms, error texts, and in-memory values.

#include "json_rows.hpp"
#include "sample_session.hpp"

#include "model/json_forms.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dravelin::model {
namespace {

using rows::Row;

// The keys of the top-level object of a text, in the order they stand.
std::vector<std::string> keys_in_order(const std::string& text) {
  // Reads the text directly and not through a value tree, because an nlohmann::json object keeps
  // its keys sorted and the written order would be lost.
  json::TextReader r(text);
  std::vector<std::string> keys;
  // EXPECT is used here because the ASSERT macros return without a value, which does not compile
  // in a function that returns a vector. A failure is recorded and the keys found so far are still
  // returned, so the caller's comparison fails too.
  EXPECT_TRUE(r.peek());
  EXPECT_TRUE(r.begin_object());
  std::string_view key;
  while (true) {
    // The result has three outcomes: true with the name stored in `key`, false at the end of the
    // object, or an error. The last two both end the loop, and `more` is dereferenced only once it
    // is known to hold a value.
    auto more = r.next_key(key);
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    // `key` is only a view, so the list takes its own copy of the characters before the reader
    // moves on.
    keys.emplace_back(key);
    // Passes over the whole value, so the keys of nested objects do not enter the list. Without
    // this step the reader would still stand before the value when the next key is asked for.
    EXPECT_TRUE(r.skip());
  }
  return keys;
}

// Lists the keys of `v` as its default text form writes them. The type must be written as an
// object: for one that is written as a string or an array, `begin_object` would record a failure.
// The temporary text lives until `keys_in_order` has returned its copies.
template <class T>
std::vector<std::string> written_keys(const T& v) {
  return keys_in_order(json::to_text(v));
}

using Keys = std::vector<std::string>;

// The lists are compared whole and in order, so a key that is added, renamed, moved or left out
// fails the row of its record. A change to the fields of a record therefore needs a change here,
// and also in the table of field counts further down.
TEST(JsonForms, EveryRecordWritesItsKeysInDeclarationOrder) {
  // Supplies filled records. The rows take the first source, video, bus, output, marker and group
  // and dereference the zoom toggle without checking, so the sample session has to contain each of
  // these.
  const Session s = sample::rich_session(0);
  const Track& t = *s.tracks[1];
  const Clip& c = t.playlists[0].clips[0];
  // Leaves `state` and `sample` unset. These two keys are omitted when they hold nothing, while
  // other absent values, such as the `surround` of a send, are written as null. That is why Insert
  // has two rows, one with seven keys and one with five.
  Insert bare;
  bare.plugin = "eq";
  GroupFile g;
  Recording rec;
  // The row for Take reads `rec.takes[0]`, so the list needs one element. An empty list would
  // leave nothing to index.
  rec.takes = {Take{1, "a.wav", 2}};
  // `record` is only the label printed when a row fails. `written` is computed while the table is
  // being built, so the loop below has nothing left to do but compare.
  struct KeyRow {
    const char* record;
    Keys written;
    Keys expect;
  };
  // The last three rows write the body of a variant by itself, without the outer object whose
  // single key names the variant. Default-constructed records are enough for many rows, because
  // the keys do not depend on the values except in Insert.
  const KeyRow table[] = {
      {"Session",
       written_keys(s),
       {"format_version", "name", "sample_rate", "bit_depth", "frame_rate", "timecode_start", "tempo", "key_signatures",
        "tracks", "sources", "videos", "busses", "outputs", "markers", "groups", "edit", "next_id", "comments",
        "midi_originals"}},
      {"EditState",
       written_keys(s.edit),
       {"tool",
        "edit_mode",
        "selection",
        "selected_tracks",
        "selected_clips",
        "selected_sources",
        "playhead",
        "grid",
        "nudge",
        "grid_lines",
        "main_counter",
        "sub_counter",
        "zoom",
        "zoom_toggle",
        "rulers",
        "link_timeline_edit",
        "link_track_edit",
        "insertion_follows_playback",
        "loop_playback",
        "pre_post_roll",
        "pre_roll",
        "post_roll",
        "tab_to_transient",
        "automation_follows_edit",
        "markers_follow_edit",
        "layered_editing",
        "mirrored_midi",
        "click",
        "countoff",
        "countoff_bars",
        "midi_merge",
        "record_mode",
        "loop_record",
        "quickpunch",
        "scrolling",
        "solo_mode",
        "pre_fader_metering",
        "delay_compensation",
        "keyboard_focus",
        "timeline_selection",
        "flags",
        "values"}},
      {"ZoomState", written_keys(s.edit.zoom), {"samples_per_px", "scroll", "waveform_zoom", "presets"}},
      {"ZoomToggle", written_keys(*s.edit.zoom_toggle), {"samples_per_px", "scroll", "heights"}},
      {"Track",
       written_keys(t),
       {"id",          "name",       "kind",           "format",  "color",    "height", "playlists", "active_playlist",
        "mixer",       "automation", "view",           "hidden",  "inactive", "frozen", "comments",  "folder",
        "folder_open", "instrument", "ticks_timebase", "elastic", "pinned"}},
      {"Playlist", written_keys(t.playlists[0]), {"name", "clips"}},
      {"Clip",
       written_keys(c),
       {"id", "name", "start", "length", "content", "gain_db", "gain_env", "fade_in", "fade_out", "muted",
        "edit_locked", "time_locked", "rating", "sync_point", "color", "stretch", "group", "loop_id"}},
      {"Fade", written_keys(c.fade_in), {"len", "shape", "curvature"}},
      {"Source",
       written_keys(s.sources[0]),
       {"id", "name", "path", "channels", "frames", "sample_rate", "format", "time_reference", "unsaved"}},
      {"VideoSource",
       written_keys(s.videos[0]),
       {"id", "name", "path", "width", "height", "frame_rate", "duration", "codec"}},
      {"Sequence", written_keys(sample::sequence(1)), {"notes", "ctrls"}},
      {"Note", written_keys(Note{}), {"pitch", "velocity", "release_velocity", "channel", "start", "length"}},
      {"CtrlEvent", written_keys(CtrlEvent{}), {"tick", "channel", "kind", "value"}},
      {"Mixer",
       written_keys(t.mixer),
       {"volume_db", "pan", "mute", "solo", "solo_safe", "record_arm", "input_monitor", "phase_invert", "input",
        "output", "inserts", "sends", "automation_mode", "trim_db", "vca", "surround"}},
      {"Insert with state and sample",
       written_keys(sample::insert(2)),
       {"plugin", "params", "bypass", "active", "preset", "state", "sample"}},
      {"Insert without them", written_keys(bare), {"plugin", "params", "bypass", "active", "preset"}},
      {"SendSlot",
       written_keys(SendSlot{}),
       {"target", "level_db", "pan", "mute", "pre_fader", "follow_main_pan", "surround"}},
      {"SurroundPan", written_keys(SurroundPan{}), {"x", "y", "z", "divergence", "center", "lfe_db"}},
      {"Bus", written_keys(s.busses[0]), {"id", "name", "format"}},
      {"OutputPath", written_keys(s.outputs[0]), {"name", "first_channel", "format"}},
      {"AutomationPoint", written_keys(AutomationPoint{}), {"at", "value"}},
      {"AutomationLane", written_keys(AutomationLane{}), {"param", "points", "enabled"}},
      {"MemoryLocation",
       written_keys(s.markers[0]),
       {"id", "number", "name", "kind", "start", "end", "comments", "color", "ruler", "track"}},
      {"Group",
       written_keys(s.groups[0]),
       {"id", "name", "letter", "members", "edit", "mix", "active", "color", "attributes"}},
      {"Range", written_keys(Range{}), {"start", "end"}},
      {"TempoEvent", written_keys(TempoEvent{}), {"tick", "bpm"}},
      {"MeterEvent", written_keys(MeterEvent{}), {"tick", "numerator", "denominator"}},
      {"TempoMap", written_keys(TempoMap{}), {"tempos", "meters"}},
      {"GroupFile", written_keys(g), {"format", "version", "sample_rate", "length", "lanes", "audio"}},
      {"Recording", written_keys(rec), {"start", "pass", "punch", "rate", "takes"}},
      {"Take", written_keys(rec.takes[0]), {"track", "path", "channels"}},
      {"ClipContent::Audio body", keys_in_order(json::to_text(content::Audio{})), {"source", "offset"}},
      {"GridValue::Note body", keys_in_order(json::to_text(grid::Note{})), {"value", "dotted", "triplet"}},
      {"AutoParam::Plugin body", keys_in_order(json::to_text(auto_param::Plugin{})), {"slot", "param"}},
  };
  for (const auto& row : table) EXPECT_EQ(row.written, row.expect) << row.record;
}

// Reads every name of a plain enumeration, in both accepted forms, and
// writes it back.
template <class E, std::size_t N>
void check_unit_enum(const std::array<std::string_view, N>& names, std::string_view list) {
  // The index doubles as the expected numeric value, so the enumerators must be numbered from 0
  // without gaps and in the order of `names`. For EditMode the second name, `Slip`, has to read as
  // the enumerator with value 1. An enumerator moved without its name fails here.
  for (std::size_t i = 0; i < N; ++i) {
    const std::string quoted = "\"" + std::string(names[i]) + "\"";
    auto tree = json::parse(quoted);
    auto v = json::from_value<E>(*tree);
    // This ASSERT leaves only the helper, so a failure in one enumeration does not keep the caller
    // from checking the next ones. It also guards the dereferences of `v` that follow.
    ASSERT_TRUE(v) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*v), i) << names[i];
    EXPECT_EQ(json::to_text(*v), quoted);
    // The second accepted form is an object with the name as its only key and null as its value.
    // It must give the same enumerator as the plain string, while the writer was just seen to use
    // the string.
    auto obj = json::from_value<E>(*json::parse("{" + quoted + ": null}"));
    ASSERT_TRUE(obj) << names[i];
    EXPECT_EQ(*obj, *v);
  }
  // The caller spells out `list` in full. Joining it from `names` would let a misspelled or
  // misplaced name pass, because the message and the expectation would then share the same
  // mistake.
  EXPECT_EQ(rows::read_tree<E>("\"nope\""), "unknown variant `nope`, expected " + std::string(list));
}

// Each call pairs an enumeration with its table of names and with the end of the message for an
// unknown name. A new variant lengthens that message, so the list given here has to grow with the
// table. The order in the list is the order of the numeric values as well.
TEST(JsonForms, EveryVariantOfThePlainEnumerations) {
  check_unit_enum<EditMode>(kEditModeNames, "one of `Shuffle`, `Slip`, `Spot`, `Grid`, `GridRelative`");
  check_unit_enum<Tool>(kToolNames, "one of `Zoom`, `Trim`, `Selector`, `Grabber`, `Scrubber`, `Pencil`, `Smart`");
  check_unit_enum<BitDepthSetting>(kBitDepthSettingNames, "one of `Int16`, `Int24`, `Float32`");
  check_unit_enum<TimeFormat>(kTimeFormatNames, "one of `BarsBeats`, `MinSecs`, `Timecode`, `FeetFrames`, `Samples`");
  // The drop variants are names of their own and begin with the name of the plain rate, as
  // `Fps29_97Drop` does with `Fps29_97`. Reading must therefore compare whole names: a match on
  // the beginning alone would turn one into the other.
  check_unit_enum<FrameRate>(kFrameRateNames,
                             "one of `Fps23_976`, `Fps24`, `Fps25`, `Fps29_97`, `Fps29_97Drop`, `Fps30`, "
                             "`Fps47_952`, `Fps48`, `Fps50`, `Fps59_94`, `Fps59_94Drop`, `Fps60`, `Fps100`, "
                             "`Fps119_88`, `Fps120`");
  check_unit_enum<NoteValue>(kNoteValueNames,
                             "one of `Bar`, `Half`, `Quarter`, `Eighth`, `Sixteenth`, `ThirtySecond`, `SixtyFourth`");
  check_unit_enum<FadeShape>(kFadeShapeNames, "one of `Linear`, `EqualPower`, `SCurve`, `Exponential`, `Logarithmic`");
  check_unit_enum<TrackKind>(kTrackKindNames,
                             "one of `Audio`, `Aux`, `Master`, `Midi`, `Instrument`, `Vca`, `Folder`, `Video`");
  check_unit_enum<FileFormat>(kFileFormatNames,
                              "one of `Wav`, `Aiff`, `Flac`, `Mp3`, `Ogg`, `Aac`, `Alac`, `Caf`, `Other`");
  check_unit_enum<AutomationMode>(kAutomationModeNames,
                                  "one of `Off`, `Read`, `Touch`, `Latch`, `TouchLatch`, `Write`, `Trim`");
  check_unit_enum<MarkerKind>(kMarkerKindNames, "one of `Marker`, `Selection`, `None`");
}

TEST(JsonForms, EveryVariantOfTheEnumerationsWithData) {
  // Each fixed channel layout by name; Ambisonics with its order.
  for (std::size_t i = 0; i + 1 < ChannelFormat::kKindCount; ++i) {
    // The cast works because the kinds are numbered from 0 in the order of `kChannelFormatNames`.
    // The loop stops one short of `kKindCount` since the last kind, Ambisonics, carries an order
    // and is not accepted as a bare name, so it is covered by the rows below.
    const ChannelFormat f(static_cast<ChannelFormat::Kind>(i));
    EXPECT_EQ(json::to_text(f), "\"" + std::string(kChannelFormatNames[i]) + "\"");
    EXPECT_EQ(json::from_value<ChannelFormat>(*json::parse(json::to_text(f))).value(), f);
  }
  // A row holds an input and the expected result: `ok` with the value written back compactly, or
  // the error. Numbers are tried on both sides of a limit, such as 255 and 256 for u8 or 65535 and
  // 65536 for u16. A variant with data refuses the bare name. One without data takes the name or
  // an object holding null, and is written as the name. The integer 2 given for `Seconds` comes
  // back as `2.0`. The unknown key `x` is dropped, and `slot` returns to its place before `param`.
  rows::run({
      rows::tree<ChannelFormat>(R"({"Ambisonics": 255})", R"(ok {"Ambisonics":255})"),
      rows::tree<ChannelFormat>(R"({"Ambisonics": 256})", "invalid value: integer `256`, expected u8"),
      rows::tree<ChannelFormat>(R"("Ambisonics")", "invalid type: unit variant, expected newtype variant"),
      rows::tree<ChannelFormat>(R"({"Stereo": null})", R"(ok "Stereo")"),
      rows::tree<ChannelFormat>(R"("5.1")",
                                "unknown variant `5.1`, expected one of `Mono`, `Stereo`, `Lcr`, `Quad`, `Lcrs`, "
                                "`Surround50`, `Surround51`, `Surround60`, `Surround61`, `Sdds70`, `Sdds71`, "
                                "`Surround70`, `Surround71`, `Atmos702`, `Atmos712`, `Atmos502`, `Atmos512`, "
                                "`Atmos504`, `Atmos514`, `Atmos704`, `Atmos714`, `Atmos706`, `Atmos716`, "
                                "`Atmos904`, `Atmos914`, `Atmos906`, `Atmos916`, `Ambisonics`"),
      rows::tree<TrackHeight>(R"("Micro")", R"(ok "Micro")"),
      rows::tree<TrackHeight>(R"("Extreme")", R"(ok "Extreme")"),
      rows::tree<TrackHeight>(R"({"Custom": 0})", R"(ok {"Custom":0})"),
      rows::tree<TrackHeight>(R"({"Fit": 65535})", R"(ok {"Fit":65535})"),
      rows::tree<TrackHeight>(R"({"Fit": 65536})", "invalid value: integer `65536`, expected u16"),
      rows::tree<TrackHeight>(R"({"Fit": -1})", "invalid value: integer `-1`, expected u16"),
      rows::tree<TrackHeight>(R"("Fit")", "invalid type: unit variant, expected newtype variant"),
      rows::tree<TrackHeight>(R"({"Medium": 4})", "invalid type: integer `4`, expected unit"),
      rows::tree<TrackHeight>(R"("Tall")",
                              "unknown variant `Tall`, expected one of `Custom`, `Micro`, `Mini`, "
                              "`Small`, `Medium`, `Large`, `Jumbo`, `Extreme`, `Fit`"),
      rows::tree<CtrlKind>(R"({"Cc": 7})", R"(ok {"Cc":7})"),
      rows::tree<CtrlKind>(R"("PitchBend")", R"(ok "PitchBend")"),
      rows::tree<CtrlKind>(R"("ChannelPressure")", R"(ok "ChannelPressure")"),
      rows::tree<CtrlKind>(R"({"PolyPressure": 60})", R"(ok {"PolyPressure":60})"),
      rows::tree<CtrlKind>(R"({"Program": null})", R"(ok "Program")"),
      rows::tree<CtrlKind>(R"("Cc")", "invalid type: unit variant, expected newtype variant"),
      rows::tree<CtrlKind>(R"("NoteOn")",
                           "unknown variant `NoteOn`, expected one of `Cc`, `PitchBend`, `ChannelPressure`, "
                           "`PolyPressure`, `Program`"),
      rows::tree<Route>(R"("None")", R"(ok "None")"),
      rows::tree<Route>(R"({"Main": null})", R"(ok "Main")"),
      rows::tree<Route>(R"({"Bus": 18446744073709551615})", R"(ok {"Bus":18446744073709551615})"),
      rows::tree<Route>(R"({"Hardware": "Out 1-2"})", R"(ok {"Hardware":"Out 1-2"})"),
      rows::tree<AutoParam>(R"("Volume")", R"(ok "Volume")"),
      rows::tree<AutoParam>(R"({"Pan": 1})", R"(ok {"Pan":1})"),
      rows::tree<AutoParam>(R"("Mute")", R"(ok "Mute")"),
      rows::tree<AutoParam>(R"({"SendLevel": 0})", R"(ok {"SendLevel":0})"),
      rows::tree<AutoParam>(R"({"SendPan": 9})", R"(ok {"SendPan":9})"),
      rows::tree<AutoParam>(R"({"SendMute": 255})", R"(ok {"SendMute":255})"),
      rows::tree<AutoParam>(R"({"Plugin": {"param": "gain", "slot": 2, "x": 1}})",
                            R"(ok {"Plugin":{"slot":2,"param":"gain"}})"),
      rows::tree<AutoParam>(R"("Pan")", "invalid type: unit variant, expected newtype variant"),
      rows::tree<AutoParam>(R"({"SendLevel": 256})", "invalid value: integer `256`, expected u8"),
      rows::tree<AutoParam>(R"("Gain")",
                            "unknown variant `Gain`, expected one of `Volume`, `Pan`, `Mute`, "
                            "`SendLevel`, `SendPan`, `SendMute`, `Plugin`"),
      rows::tree<GridValue>(R"({"Note": {"value": "Eighth", "dotted": true, "triplet": false}})",
                            R"(ok {"Note":{"value":"Eighth","dotted":true,"triplet":false}})"),
      rows::tree<GridValue>(R"({"Seconds": 2})", R"(ok {"Seconds":2.0})"),
      rows::tree<GridValue>(R"({"Frames": -3})", R"(ok {"Frames":-3})"),
      rows::tree<GridValue>(R"({"Samples": 9223372036854775807})", R"(ok {"Samples":9223372036854775807})"),
      rows::tree<GridValue>(R"("Bar")",
                            "unknown variant `Bar`, expected one of `Note`, `Seconds`, `Frames`, `Samples`"),
      rows::tree<ClipContent>(R"({"Audio": {"offset": -5, "source": 3}})", R"(ok {"Audio":{"source":3,"offset":-5}})"),
      rows::tree<ClipContent>(R"({"Midi": {"sequence": {"notes": [], "ctrls": []}}})",
                              R"(ok {"Midi":{"sequence":{"notes":[],"ctrls":[]}}})"),
      rows::tree<ClipContent>(R"({"Video": {"source": 1, "offset": 0}})", R"(ok {"Video":{"source":1,"offset":0}})"),
      rows::tree<ClipContent>(R"("Image")", "unknown variant `Image`, expected one of `Audio`, `Midi`, `Video`"),
  });
}

// Feeds each record three inputs that cannot be one of its values: null, a boolean and an empty
// array. The first two show the type error and the third the length error, and both must carry the
// name of the record.
TEST(JsonForms, RecordsNameThemselvesInTypeAndLengthErrors) {
  // `read` points to the reader for one record type. The readers share one signature, text in and
  // result text out, so a single table can hold them for unrelated types. `fields` is the number
  // of declared fields, not of required ones: Insert stands with 7 although the array `["eq"]`
  // alone reads.
  struct TextRow {
    const char* record;
    std::string (*read)(std::string_view);
    std::size_t fields;
  };
  // The counts agree with the key lists of the declaration-order test, for example 19 for Session
  // and 42 for EditState. Insert counts `state` and `sample`, which are not written when empty.
  const TextRow table[] = {
      {"Session", rows::read_tree<Session>, 19},
      {"EditState", rows::read_tree<EditState>, 42},
      {"ZoomState", rows::read_tree<ZoomState>, 4},
      {"ZoomToggle", rows::read_tree<ZoomToggle>, 3},
      {"Track", rows::read_tree<Track>, 21},
      {"Playlist", rows::read_tree<Playlist>, 2},
      {"Clip", rows::read_tree<Clip>, 18},
      {"Fade", rows::read_tree<Fade>, 3},
      {"Source", rows::read_tree<Source>, 9},
      {"VideoSource", rows::read_tree<VideoSource>, 8},
      {"Sequence", rows::read_tree<Sequence>, 2},
      {"Note", rows::read_tree<Note>, 6},
      {"CtrlEvent", rows::read_tree<CtrlEvent>, 4},
      {"Mixer", rows::read_tree<Mixer>, 16},
      {"Insert", rows::read_tree<Insert>, 7},
      {"SendSlot", rows::read_tree<SendSlot>, 7},
      {"Bus", rows::read_tree<Bus>, 3},
      {"OutputPath", rows::read_tree<OutputPath>, 3},
      {"AutomationPoint", rows::read_tree<AutomationPoint>, 2},
      {"AutomationLane", rows::read_tree<AutomationLane>, 3},
      {"MemoryLocation", rows::read_tree<MemoryLocation>, 10},
      {"Group", rows::read_tree<Group>, 9},
      {"Range", rows::read_tree<Range>, 2},
      {"TempoEvent", rows::read_tree<TempoEvent>, 2},
      {"MeterEvent", rows::read_tree<MeterEvent>, 3},
      {"TempoMap", rows::read_tree<TempoMap>, 2},
      {"GroupFile", rows::read_tree<GroupFile>, 6},
      {"Recording", rows::read_tree<Recording>, 5},
      {"Take", rows::read_tree<Take>, 3},
  };
  for (const auto& row : table) {
    const std::string name = row.record;
    // The message says `null` without a value, while the boolean below is quoted together with its
    // value.
    EXPECT_EQ(row.read("null"), "invalid type: null, expected struct " + name);
    EXPECT_EQ(row.read("true"), "invalid type: boolean `true`, expected struct " + name);
    // Reading an array stops at the first missing field that has no default. Each record in the
    // table begins with such a field, so the reported length is 0, while the message still quotes
    // the full number of fields.
    EXPECT_EQ(row.read("[]"),
              "invalid length 0, expected struct " + name + " with " + std::to_string(row.fields) + " elements");
  }
  // The one record whose every key has a default.
  EXPECT_EQ(rows::read_tree<SurroundPan>("[]"),
            R"(ok {"x":0.0,"y":1.0,"z":0.0,"divergence":0.0,"center":100.0,"lfe_db":-144.0})");
  // An empty array is a complete value for this record, so its name can be checked only through an
  // input of the wrong type.
  EXPECT_EQ(rows::read_tree<SurroundPan>("1.5"), "invalid type: floating point `1.5`, expected struct SurroundPan");
}

TEST(JsonForms, AbsentKeysTakeTheReadersDefaults) {
  // Absent does not mean zero throughout. The stretch of a clip is 1.0, its fades are EqualPower,
  // the `y` of a surround position is 1.0, an insert is active, a send follows the main pan and a
  // marker has ruler 1. An automation lane without `enabled` reads as off. A null `state` or
  // `sample` counts as absent and is not written back. In the array form the values at the end may
  // be left out only if their fields have defaults, so five values make a whole clip.
  rows::run({
      rows::tree<Clip>(
          R"({"id": 3, "name": "c", "start": 0, "length": 9, "content": {"Video": {"source": 1, "offset": 2}}})",
          R"(ok {"id":3,"name":"c","start":0,"length":9,"content":{"Video":{"source":1,"offset":2}},)"
          R"("gain_db":0.0,"gain_env":[],"fade_in":{"len":0,"shape":"EqualPower","curvature":0.0},)"
          R"("fade_out":{"len":0,"shape":"EqualPower","curvature":0.0},"muted":false,"edit_locked":false,)"
          R"("time_locked":false,"rating":0,"sync_point":0,"color":null,"stretch":1.0,"group":null,)"
          R"("loop_id":null})"),
      // The array of the first five values reads like the object of them.
      rows::tree<Clip>(R"([3, "c", 0, 9, {"Video": {"source": 1, "offset": 2}}])",
                       rows::read_tree<Clip>(R"({"id": 3, "name": "c", "start": 0, "length": 9,)"
                                             R"( "content": {"Video": {"source": 1, "offset": 2}}})")),
      rows::tree<Fade>(R"({"len": 5, "shape": "SCurve"})", R"(ok {"len":5,"shape":"SCurve","curvature":0.0})"),
      rows::tree<Source>(R"({"id": 1, "name": "n", "path": "p", "channels": 2, "frames": 3, "sample_rate": 4,)"
                         R"( "format": "Caf"})",
                         R"(ok {"id":1,"name":"n","path":"p","channels":2,"frames":3,"sample_rate":4,"format":"Caf",)"
                         R"("time_reference":0,"unsaved":false})"),
      rows::tree<VideoSource>(R"({"id": 1, "name": "n", "path": "p"})",
                              R"(ok {"id":1,"name":"n","path":"p","width":0,"height":0,"frame_rate":0.0,)"
                              R"("duration":0.0,"codec":""})"),
      rows::tree<Insert>(R"({"plugin": "eq"})",
                         R"(ok {"plugin":"eq","params":{},"bypass":false,"active":true,"preset":""})"),
      rows::tree<Insert>(R"(["eq"])", R"(ok {"plugin":"eq","params":{},"bypass":false,"active":true,"preset":""})"),
      rows::tree<Insert>(R"({"plugin": "eq", "state": null, "sample": null})",
                         R"(ok {"plugin":"eq","params":{},"bypass":false,"active":true,"preset":""})"),
      rows::tree<SendSlot>(R"({"target": "Main", "level_db": -6, "pan": 0, "mute": false, "pre_fader": true})",
                           R"(ok {"target":"Main","level_db":-6.0,"pan":0.0,"mute":false,"pre_fader":true,)"
                           R"("follow_main_pan":true,"surround":null})"),
      rows::tree<SurroundPan>("{}", R"(ok {"x":0.0,"y":1.0,"z":0.0,"divergence":0.0,"center":100.0,"lfe_db":-144.0})"),
      rows::tree<AutomationLane>(R"({"param": "Volume", "points": [[5, 0.5]]})",
                                 R"(ok {"param":"Volume","points":[{"at":5,"value":0.5}],"enabled":false})"),
      rows::tree<MemoryLocation>(R"({"id": 1, "number": 2, "name": "m", "kind": "Selection", "start": 3, "end": 4})",
                                 R"(ok {"id":1,"number":2,"name":"m","kind":"Selection","start":3,"end":4,)"
                                 R"("comments":"","color":null,"ruler":1,"track":null})"),
      rows::tree<MemoryLocation>(R"([1, 2, "m", "Marker", 3, 4, "c", [1, 2, 3], 9, 7])",
                                 R"(ok {"id":1,"number":2,"name":"m","kind":"Marker","start":3,"end":4,)"
                                 R"("comments":"c","color":[1,2,3],"ruler":9,"track":7})"),
      rows::tree<Group>(R"({"id": 1, "name": "g", "letter": "é", "members": [4], "edit": true, "mix": false,)"
                        R"( "active": true, "color": [1, 2, 3]})",
                        R"(ok {"id":1,"name":"g","letter":"é","members":[4],"edit":true,"mix":false,"active":true,)"
                        R"("color":[1,2,3],"attributes":[]})"),
  });

  // A track with only its required keys: folders open, every flag off.
  auto doc = json::parse(
      R"({"id": 7, "name": "t", "kind": "Vca", "format": {"Ambisonics": 3}, "color": [1, 2, 3], "height": {"Fit": 200},)"
      R"( "playlists": [], "active_playlist": 4, "automation": [], "view": "v", "mixer": {"volume_db": -3,)"
      R"( "pan": [], "mute": true, "solo": false, "input": "None", "output": {"Bus": 2}, "inserts": [null],)"
      R"( "sends": [], "automation_mode": "Touch"}})");
  // Stops the test if the text itself does not parse, because `*doc` is read and later changed
  // below.
  ASSERT_TRUE(doc);
  auto track = json::from_value<Track>(*doc);
  // On failure this prints the reader's own message, which names the field at fault. The checks
  // below dereference `track` and need a value to be there.
  ASSERT_TRUE(track) << track.error().text();
  // One expectation covers five flags that the text does not mention. It fails if a single one of
  // them reads as set.
  EXPECT_FALSE(track->hidden || track->inactive || track->frozen || track->ticks_timebase || track->pinned);
  // Stands apart from the flags above because its absent value is true, so it cannot join their
  // combined check.
  EXPECT_TRUE(track->folder_open);
  EXPECT_EQ(track->comments, "");
  // The text names none of these three keys. An absent optional value reads as empty, and no
  // default folder, instrument or elastic setting is made up for it.
  EXPECT_FALSE(track->folder || track->instrument || track->elastic);
  EXPECT_EQ(track->format, ChannelFormat::ambisonics(3));
  EXPECT_EQ(track->height, TrackHeight::fit(200));
  // Reading repairs nothing: the index and the slot lists stay as written.
  EXPECT_EQ(track->active_playlist, 4u);
  // The text gives one null, which stays one empty slot. The mixers of the sample session have ten
  // insert slots, so a reader that filled the list up to that length would be noticed here, as it
  // would by the empty `sends` on the next line.
  EXPECT_EQ(track->mixer.inserts.size(), 1u);
  EXPECT_TRUE(track->mixer.sends.empty());
  // These four flags are absent from the mixer text and read as off. `mute` differs: it has no
  // default, and the error rows below show that an array ending before it is refused.
  EXPECT_FALSE(track->mixer.solo_safe || track->mixer.record_arm || track->mixer.input_monitor ||
               track->mixer.phase_invert);
  EXPECT_EQ(track->mixer.trim_db, 0.0f);
  EXPECT_FALSE(track->mixer.vca || track->mixer.surround);
  // The mode has no default, so this checks a value that was given. Touch is not the first name of
  // its enumeration, so a field left at zero would not pass for it.
  EXPECT_EQ(track->mixer.automation_mode, AutomationMode::Touch);
  (*doc)["folder_open"] = false;
  // An absent key already reads as true, so the earlier check would also pass if the key were
  // ignored. The explicit false tells these two cases apart. The change is made in the parsed
  // tree, so nothing else differs from the track read above.
  EXPECT_FALSE(json::from_value<Track>(*doc).value().folder_open);
}

// Every reading failure of the record forms, in the words users see.
TEST(JsonForms, ReadingErrors) {
  // A note without its `pitch`, so that a row can put its own in front: 200 reads, while 300 is
  // beyond u8. The other five fields are complete and within range, so only the pitch can decide
  // the result.
  const std::string note = R"("velocity": 2, "release_velocity": 3, "channel": 0, "start": 0, "length": 1)";
  // Holds the mixer fields that have no default, except `automation_mode`. Closed as it stands, it
  // gives the error for that missing key. Other rows append the mode and then the value under
  // test. The row that appends a second `pan` relies on the value tree keeping the later of two
  // equal keys: the `[]` given here is replaced by null, and the null is what gets refused.
  const std::string mixer_head = R"("volume_db": 0, "pan": [], "mute": false, "solo": false,)"
                                 R"( "input": "None", "output": "Main", "inserts": [], "sends": [])";
  // Holds just the five clip fields that have no default. A row appends one optional field to it,
  // and since the rest reads without error, the message can only come from that field.
  const std::string clip_head =
      R"("id": 1, "name": "c", "start": 0, "length": 1, "content": {"Audio": {"source": 1, "offset": 0}})";
  // Errors from a value tree carry no line or column. The length in an array error is the index of
  // the first missing field without a default, which can exceed the size of the array. A mixer
  // array of four or five values passes over the defaults at indexes 4 to 7 and stops at `input`,
  // so both report length 8. With two values it stops at `mute`, length 2. Surplus elements report
  // the real size, as 3 for `[0, 1, 2]`. An integer is accepted for a float, but `1.0` is refused
  // for an integer.
  rows::run({
      // Missing keys: the first absent one in declaration order, after every
      // present value has read.
      rows::tree<Note>(R"({"pitch": 1, "velocity": 2, "channel": 0, "start": 0, "length": 1})",
                       "missing field `release_velocity`"),
      rows::tree<Note>("{}", "missing field `pitch`"),
      rows::tree<Note>(R"({"pitch": 256})", "invalid value: integer `256`, expected u8"),
      rows::tree<Note>("{\"pitch\": 200, " + note + "}",
                       R"(ok {"pitch":200,"velocity":2,"release_velocity":3,"channel":0,"start":0,"length":1})"),
      rows::tree<Sequence>(R"({"notes": []})", "missing field `ctrls`"),
      rows::tree<Sequence>(R"({"ctrls": [], "notes": [{"pitch": 1, )" + note + R"(}, {"pitch": 300, )" + note + "}]}",
                           "invalid value: integer `300`, expected u8"),
      rows::tree<CtrlEvent>(R"({"tick": 0, "channel": 0, "kind": "PitchBend", "value": -8192})",
                            R"(ok {"tick":0,"channel":0,"kind":"PitchBend","value":-8192})"),
      rows::tree<CtrlEvent>(R"({"tick": 0, "channel": 0, "kind": "PitchBend", "value": 2147483648})",
                            "invalid value: integer `2147483648`, expected i32"),
      rows::tree<TempoEvent>(R"({"x": 1})", "missing field `tick`"),
      rows::tree<TempoEvent>(R"({"tick": 0, "bpm": null})", "invalid type: null, expected f64"),
      rows::tree<TempoEvent>(R"({"tick": 0, "bpm": 0})", R"(ok {"tick":0,"bpm":0.0})"),
      rows::tree<MeterEvent>(R"({"tick": 0, "numerator": -4, "denominator": 4})",
                             "invalid value: integer `-4`, expected u32"),
      rows::tree<MeterEvent>("[0, 0, 3]", R"(ok {"tick":0,"numerator":0,"denominator":3})"),
      rows::tree<TempoMap>(R"({"tempos": []})", "missing field `meters`"),
      rows::tree<TempoMap>(R"({"tempos": [], "meters": null})", "invalid type: null, expected a sequence"),
      rows::tree<TempoMap>(R"({"tempos": [], "meters": [], "curves": 1})", R"(ok {"tempos":[],"meters":[]})"),
      rows::tree<Range>("[0, 48000]", R"(ok {"start":0,"end":48000})"),
      rows::tree<Range>("[0]", "invalid length 1, expected struct Range with 2 elements"),
      rows::tree<Range>("[0, 1, 2]", "invalid length 3, expected fewer elements in array"),
      rows::tree<Range>(R"({"start": 9223372036854775808, "end": 0})",
                        "invalid value: integer `9223372036854775808`, expected i64"),
      rows::tree<Range>(R"({"start": 1.0, "end": 0})", "invalid type: floating point `1.0`, expected i64"),
      // A bad value is reported before a missing key; of two bad values,
      // the one whose key comes first in byte order.
      rows::tree<Range>(R"({"end": "x"})", "invalid type: string \"x\", expected i64"),
      rows::tree<Fade>(R"({"shape": 1, "len": true})", "invalid type: boolean `true`, expected i64"),
      rows::tree<Fade>(R"({"len": 1, "curvature": 1})", "missing field `shape`"),
      // Clips: integers, floats, lists and pairs.
      rows::tree<Clip>("{" + clip_head + R"(, "rating": 256})", "invalid value: integer `256`, expected u8"),
      rows::tree<Clip>("{" + clip_head + R"(, "rating": 3.0})", "invalid type: floating point `3.0`, expected u8"),
      rows::tree<Clip>("{" + clip_head + R"(, "gain_env": null})", "invalid type: null, expected a sequence"),
      rows::tree<Clip>("{" + clip_head + R"(, "gain_env": [[0, 1, 2]]})",
                       "invalid length 3, expected fewer elements in array"),
      rows::tree<Clip>("{" + clip_head + R"(, "gain_env": [[0]]})", "invalid length 1, expected a tuple of size 2"),
      rows::tree<Clip>("{" + clip_head + R"(, "gain_env": [7]})",
                       "invalid type: integer `7`, expected a tuple of size 2"),
      rows::tree<Clip>("{" + clip_head + R"(, "color": [1, 2]})", "invalid length 2, expected an array of length 3"),
      rows::tree<Clip>("{" + clip_head + R"(, "color": [1, 2, 3, 4]})",
                       "invalid length 4, expected fewer elements in array"),
      rows::tree<Clip>("{" + clip_head + R"(, "color": [1, 256, 3]})", "invalid value: integer `256`, expected u8"),
      rows::tree<Clip>("{" + clip_head + R"(, "color": "red"})",
                       "invalid type: string \"red\", expected an array of length 3"),
      rows::tree<Clip>("{" + clip_head + R"(, "stretch": null})", "invalid type: null, expected f64"),
      rows::tree<Clip>("{" + clip_head + R"(, "muted": 1})", "invalid type: integer `1`, expected a boolean"),
      rows::tree<Clip>("{" + clip_head + R"(, "gain_db": [1]})", "invalid type: sequence, expected f32"),
      rows::tree<Clip>(R"([1, "c", 0, 1])", "invalid length 4, expected struct Clip with 18 elements"),
      rows::tree<Clip>(R"([1, "c", 0, 1, {"Audio": {"source": 1, "offset": 0}}, 0, [], {"len": 0, "shape": "Linear"},)"
                       R"( {"len": 0, "shape": "Linear"}, false, false, false, 0, 0, null, 1, null, null, 0])",
                       "invalid length 19, expected fewer elements in array"),
      rows::tree<Clip>(R"({"id": -1})", "invalid value: integer `-1`, expected u64"),
      // Clip contents in a value tree: an object body only.
      rows::tree<ClipContent>(R"("Audio")", "invalid type: unit variant, expected struct variant"),
      rows::tree<ClipContent>(R"({"Audio": [1, 2]})", "invalid type: sequence, expected struct variant"),
      rows::tree<ClipContent>(R"({"Audio": {"source": 1}})", "missing field `offset`"),
      rows::tree<ClipContent>(R"({"Midi": {}})", "missing field `sequence`"),
      rows::tree<ClipContent>(R"({"Audio": {"source": 1, "offset": 0}, "Midi": null})",
                              "invalid value: map, expected map with a single key"),
      // Enumerations.
      rows::tree<EditMode>(R"("slip")",
                           "unknown variant `slip`, expected one of `Shuffle`, `Slip`, `Spot`, `Grid`, `GridRelative`"),
      rows::tree<EditMode>(R"("SLIP")",
                           "unknown variant `SLIP`, expected one of `Shuffle`, `Slip`, `Spot`, `Grid`, `GridRelative`"),
      rows::tree<EditMode>(R"({"Slip": null})", R"(ok "Slip")"),
      rows::tree<EditMode>(R"({"Slip": 1})", "invalid type: integer `1`, expected unit"),
      rows::tree<FrameRate>(R"({"Fps25": null})", R"(ok "Fps25")"),
      rows::tree<FrameRate>("{}", "invalid value: map, expected map with a single key"),
      rows::tree<FrameRate>("5", "invalid type: integer `5`, expected string or map"),
      rows::tree<FrameRate>(R"({"Fps25": "x"})", "invalid type: string \"x\", expected unit"),
      rows::tree<FileFormat>(R"("wav")",
                             "unknown variant `wav`, expected one of `Wav`, `Aiff`, `Flac`, `Mp3`, `Ogg`, `Aac`, "
                             "`Alac`, `Caf`, `Other`"),
      rows::tree<Route>(R"({"Bus": 1, "Main": null})", "invalid value: map, expected map with a single key"),
      rows::tree<Route>("{}", "invalid value: map, expected map with a single key"),
      rows::tree<Route>("1", "invalid type: integer `1`, expected string or map"),
      rows::tree<Route>(R"("Bus")", "invalid type: unit variant, expected newtype variant"),
      rows::tree<Route>(R"({"Bus": -1})", "invalid value: integer `-1`, expected u64"),
      rows::tree<Route>(R"({"Hardware": 1})", "invalid type: integer `1`, expected a string"),
      rows::tree<GridValue>(R"("Note")", "invalid type: unit variant, expected struct variant"),
      rows::tree<GridValue>(R"({"Note": ["Eighth", true, false]})", "invalid type: sequence, expected struct variant"),
      rows::tree<GridValue>(R"({"Note": {"value": "Eighth", "dotted": true}})", "missing field `triplet`"),
      rows::tree<GridValue>(R"({"Note": {"value": "Eighth", "dotted": true, "triplet": false, "swing": 1}})",
                            R"(ok {"Note":{"value":"Eighth","dotted":true,"triplet":false}})"),
      rows::tree<GridValue>(R"({"Frames": 2.0})", "invalid type: floating point `2.0`, expected i64"),
      rows::tree<AutoParam>(R"({"Plugin": {"slot": 0, "param": 5}})", "invalid type: integer `5`, expected a string"),
      rows::tree<AutoParam>(R"({"Plugin": 5})", "invalid type: integer `5`, expected struct variant"),
      rows::tree<AutoParam>(R"({"Plugin": {"param": "p"}})", "missing field `slot`"),
      rows::tree<AutoParam>(R"("Plugin")", "invalid type: unit variant, expected struct variant"),
      // Mixer, inserts, sends, surround.
      rows::tree<Mixer>("{" + mixer_head + "}", "missing field `automation_mode`"),
      rows::tree<Mixer>(R"([0, [], false, false, true])", "invalid length 8, expected struct Mixer with 16 elements"),
      rows::tree<Mixer>(R"([0, [], false, false])", "invalid length 8, expected struct Mixer with 16 elements"),
      rows::tree<Mixer>(R"([0, []])", "invalid length 2, expected struct Mixer with 16 elements"),
      rows::tree<Mixer>("{" + mixer_head + R"(, "automation_mode": "Read", "pan": null})",
                        "invalid type: null, expected a sequence"),
      rows::tree<Mixer>("{" + mixer_head + R"(, "automation_mode": "Read", "inserts": [7]})",
                        "invalid type: integer `7`, expected struct Insert"),
      rows::tree<Mixer>("{" + mixer_head + R"(, "automation_mode": "Read", "vca": 1.5})",
                        "invalid type: floating point `1.5`, expected u64"),
      rows::tree<Insert>(R"(["eq", {}, false, true, "", null, null, 1])",
                         "invalid length 8, expected fewer elements in array"),
      rows::tree<Insert>(R"({"plugin": "eq", "params": {"a": "x"}})", "invalid type: string \"x\", expected f32"),
      rows::tree<Insert>(R"({"plugin": "eq", "params": [1]})", "invalid type: sequence, expected a map"),
      rows::tree<Insert>(R"({"plugin": "eq", "preset": null})", "invalid type: null, expected a string"),
      rows::tree<Insert>(R"({"plugin": "eq", "sample": -2})", "invalid value: integer `-2`, expected u64"),
      rows::tree<SendSlot>(R"(["Main", 0, 0, false])", "invalid length 4, expected struct SendSlot with 7 elements"),
      rows::tree<SendSlot>(R"({"target": "Main", "level_db": 0, "pan": 0, "mute": "no", "pre_fader": true})",
                           "invalid type: string \"no\", expected a boolean"),
      rows::tree<SurroundPan>("[0, 0, 0, 0, 0, 0, 0]", "invalid length 7, expected fewer elements in array"),
      rows::tree<SurroundPan>(R"({"x": null})", "invalid type: null, expected f32"),
      rows::tree<Bus>(R"({"id": 1, "name": "b"})", "missing field `format`"),
      rows::tree<OutputPath>(R"({"name": "o", "first_channel": 65536, "format": "Mono"})",
                             "invalid value: integer `65536`, expected u16"),
      rows::tree<AutomationPoint>("[5, 0.5]", R"(ok {"at":5,"value":0.5})"),
      rows::tree<AutomationPoint>("[5]", "invalid length 1, expected struct AutomationPoint with 2 elements"),
      rows::tree<AutomationLane>(R"({"points": []})", "missing field `param`"),
      rows::tree<MemoryLocation>(R"([1, 2, "m", "Marker", 3])",
                                 "invalid length 5, expected struct MemoryLocation with 10 elements"),
      rows::tree<MemoryLocation>(
          R"({"id": 1, "number": 2, "name": "m", "kind": "Marker", "start": 3, "end": 4, "comments": null})",
          "invalid type: null, expected a string"),
      rows::tree<MemoryLocation>(
          R"({"id": 1, "number": 2, "name": "m", "kind": "Marker", "start": 3, "end": 4, "ruler": 256})",
          "invalid value: integer `256`, expected u8"),
      rows::tree<Group>(R"({"id": 1, "name": "g", "letter": "ab", "members": [], "edit": true, "mix": false,)"
                        R"( "active": true, "color": [1, 2, 3]})",
                        "invalid value: string \"ab\", expected a character"),
      rows::tree<Group>(
          R"({"id": 1, "name": "g", "letter": "a", "members": [], "edit": true, "mix": false, "active": true})",
          "missing field `color`"),
      rows::tree<Group>(R"([1, "g", "a", [], true, false, true])",
                        "invalid length 7, expected struct Group with 9 elements"),
      rows::tree<Track>(R"({"id": 1, "name": "t", "kind": "Audio", "format": "Mono", "color": null})",
                        "invalid type: null, expected an array of length 3"),
      rows::tree<Track>(R"({"name": "t"})", "missing field `id`"),
      rows::tree<Track>(R"({"id": 1, "name": "t", "kind": "Audio", "format": "Mono", "color": [0, 0, 0],)"
                        R"( "height": "Small", "playlists": [], "active_playlist": 0, "mixer": {)" +
                            mixer_head + R"(, "automation_mode": "Off"}, "automation": []})",
                        "missing field `view`"),
      rows::tree<Track>(R"([1, "t", "Audio", "Mono", [0, 0, 0], "Small", [], 0])",
                        "invalid length 8, expected struct Track with 21 elements"),
      rows::tree<Track>(R"({"id": 1, "playlists": {}})", "invalid type: map, expected a sequence"),
      rows::tree<Playlist>(R"({"name": "p"})", "missing field `clips`"),
      rows::tree<Source>(R"({"id": 1, "name": "s", "path": "p", "channels": 65536})",
                         "invalid value: integer `65536`, expected u16"),
      rows::tree<VideoSource>(R"({"id": 1, "name": "v", "path": "p", "frame_rate": null})",
                              "invalid type: null, expected f64"),
      rows::tree<VideoSource>(R"(["1"])", "invalid type: string \"1\", expected u64"),
      // The edit state and the zoom records.
      rows::tree<ZoomState>(R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1, 2, 3, 4]})",
                            "invalid length 4, expected an array of length 5"),
      rows::tree<ZoomState>(R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1, 2, 3, 4, 5, 6]})",
                            "invalid length 6, expected fewer elements in array"),
      rows::tree<ZoomState>(R"({"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": {}})",
                            "invalid type: map, expected an array of length 5"),
      rows::tree<ZoomState>(R"({"samples_per_px": 1, "scroll": 0, "presets": [1, 2, 3, 4, 5]})",
                            "missing field `waveform_zoom`"),
      rows::tree<ZoomToggle>(R"({"samples_per_px": 1, "scroll": 0})", "missing field `heights`"),
      rows::tree<ZoomToggle>(R"({"samples_per_px": 1, "scroll": 0, "heights": [[1]]})",
                             "invalid length 1, expected a tuple of size 2"),
      rows::tree<ZoomToggle>(R"({"samples_per_px": 1, "scroll": 0, "heights": [[1, "Small", 3]]})",
                             "invalid length 3, expected fewer elements in array"),
      rows::tree<ZoomToggle>(R"({"samples_per_px": 1, "scroll": 0, "heights": [[1, {"Fit": 65536}]]})",
                             "invalid value: integer `65536`, expected u16"),
      rows::tree<ZoomToggle>(R"([1.5, 2])", "invalid length 2, expected struct ZoomToggle with 3 elements"),
      rows::tree<EditState>(R"({"Tool": 5})", "missing field `tool`"),
      rows::tree<EditState>(R"({"flags": "a"})", "invalid type: string \"a\", expected a sequence"),
      rows::tree<EditState>(R"({"flags": ["a", 1]})", "invalid type: integer `1`, expected a string"),
      rows::tree<EditState>(R"({"values": {"a": "x"}})", "invalid type: string \"x\", expected f64"),
      rows::tree<EditState>(R"({"values": []})", "invalid type: sequence, expected a map"),
      rows::tree<EditState>(R"({"countoff_bars": 2.0})", "invalid type: floating point `2.0`, expected u32"),
      rows::tree<EditState>(R"({"countoff_bars": -1})", "invalid value: integer `-1`, expected u32"),
      rows::tree<EditState>(R"({"grid_lines": null})", "invalid type: null, expected a boolean"),
      rows::tree<EditState>(R"({"selected_tracks": [1, -2]})", "invalid value: integer `-2`, expected u64"),
      rows::tree<EditState>(R"({"sub_counter": "Bars"})",
                            "unknown variant `Bars`, expected one of `BarsBeats`, `MinSecs`, `Timecode`, "
                            "`FeetFrames`, `Samples`"),
      rows::tree<EditState>(R"({"zoom_toggle": 5})", "invalid type: integer `5`, expected struct ZoomToggle"),
      rows::tree<EditState>(R"({"rulers": [null]})", "invalid type: null, expected a string"),
      rows::tree<EditState>(R"({"record_mode": 1})", "invalid type: integer `1`, expected a string"),
      rows::tree<EditState>(R"({"selection": {"start": 0}})", "missing field `end`"),
      rows::tree<EditState>(R"({"timeline_selection": [0, 1, 2]})",
                            "invalid length 3, expected fewer elements in array"),
      // The session record read from a value.
      rows::tree<Session>(R"({"comments": null})", "invalid type: null, expected a string"),
      rows::tree<Session>(R"({"midi_originals": {"x": {"notes": [], "ctrls": []}}})",
                          "invalid value: expected key to be a number in quotes"),
      rows::tree<Session>(R"({"midi_originals": {"7 ": {"notes": [], "ctrls": []}}})",
                          "invalid value: expected key to be a number in quotes"),
      rows::tree<Session>(R"({"midi_originals": {"18446744073709551616": {"notes": [], "ctrls": []}}})",
                          "invalid value: expected key to be a number in quotes"),
      rows::tree<Session>(R"({"midi_originals": []})", "invalid type: sequence, expected a map"),
      rows::tree<Session>(R"({"key_signatures": [[0, "C", 1]]})", "invalid length 3, expected fewer elements in array"),
      rows::tree<Session>(R"({"key_signatures": [[0]]})", "invalid length 1, expected a tuple of size 2"),
      rows::tree<Session>(R"({"key_signatures": [["C", 0]]})", "invalid type: string \"C\", expected i64"),
      rows::tree<Session>(R"({"tracks": {}})", "invalid type: map, expected a sequence"),
      rows::tree<Session>(R"({"busses": 1})", "invalid type: integer `1`, expected a sequence"),
      rows::tree<Session>(R"({"edit": null})", "invalid type: null, expected struct EditState"),
      rows::tree<Session>(R"({"format_version": 4294967296})", "invalid value: integer `4294967296`, expected u32"),
      rows::tree<Session>(R"({})", "missing field `format_version`"),
  });
}

// Insert parameters take null where other number fields, such as the `stretch` of a clip, refuse
// it. The entry is left out and the rest of the insert still reads, so one parameter that was not
// finite when written does not make the whole insert unreadable.
TEST(JsonForms, InsertParametersThatAreNotFiniteAreDropped) {
  // 1e300 is finite as a double but far beyond the largest float, about 3.4e38. Narrowed to a
  // float it is no longer finite, so `c` is dropped like the null `a`. The integer -2 is kept and
  // becomes `-2.0`.
  rows::run({
      rows::tree<Insert>(R"({"plugin": "eq", "params": {"a": null, "b": 0.5, "c": 1e300, "d": -2}})",
                         R"(ok {"plugin":"eq","params":{"b":0.5,"d":-2.0},"bypass":false,"active":true,"preset":""})"),
      // The last of a repeated key wins also when it is null.
      rows::text<Insert>(R"({"plugin": "eq", "params": {"a": 1, "a": null, "b": 2, "b": 3}})",
                         R"(ok {"plugin":"eq","params":{"b":3.0},"bypass":false,"active":true,"preset":""})"),
  });
  Insert ins;
  ins.plugin = "eq";
  // Given out of order on purpose of the check below: `params` is a std::map, so the text lists
  // `a`, `m` and `z`. The infinite value is written as null and its key stays in the text.
  ins.params = {{"z", 1.0f}, {"a", std::numeric_limits<float>::infinity()}, {"m", 0.1f}};
  EXPECT_EQ(json::to_text(ins, json::Style::Compact),
            R"({"plugin":"eq","params":{"a":null,"m":0.1,"z":1.0},"bypass":false,"active":true,"preset":""})");
  // The entry disappears on reading, not on writing: the null written for `a` is dropped here, so
  // two of the three parameters return. The round trip therefore restores an insert exactly only
  // if its parameters are finite.
  auto back = json::from_text<Insert>(json::to_text(ins));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->params, (std::map<std::string, float>{{"m", 0.1f}, {"z", 1.0f}}));
}

// For finite values `to_value` and `from_value` must undo each other, although the tree stores a
// float as a double. This works without a tolerance because widening a float is exact, so
// narrowing the double gives back the same float. That is why the checks can compare whole records
// for equality.
TEST(JsonForms, RecordsAsInMemoryValues) {
  SendSlot send;
  send.target = route::Bus{3};
  // As a double, 0.1f is 0.10000000149011612, and the tree prints those digits. The text form of a
  // record writes the short `0.1` for the same float, as in the parameters test above. Text
  // written directly and text written from a tree can therefore differ for equal records.
  send.level_db = 0.1f;
  send.pan = -6.02f;
  nlohmann::json v = json::to_value(send);
  // Keys in byte order; 32-bit numbers widened to doubles; absent values null.
  EXPECT_EQ(json::write(v, json::Style::Compact),
            R"({"follow_main_pan":true,"level_db":0.10000000149011612,"mute":false,"pan":-6.019999980926514,)"
            R"("pre_fader":false,"surround":null,"target":{"Bus":3}})");
  // The identifier has to be stored as an unsigned integer. As a signed one it could not hold
  // values above 2^63 - 1, and the rows for Route accept identifiers up to 18446744073709551615.
  EXPECT_TRUE(v["target"]["Bus"].is_number_unsigned());
  // Reading back must turn the null `surround` into an absent value and the widened numbers into
  // the original floats, or the records would not be equal.
  EXPECT_EQ(json::from_value<SendSlot>(v).value(), send);

  // Unset `state` and `sample` are left out of the tree as well, not stored as null. In byte order
  // both would follow `preset`, which is the last key expected here.
  Insert ins;
  ins.plugin = "eq";
  ins.params = {{"q", 0.707f}};
  v = json::to_value(ins);
  EXPECT_EQ(json::write(v, json::Style::Compact),
            R"({"active":true,"bypass":false,"params":{"q":0.7070000171661377},"plugin":"eq","preset":""})");

  SurroundPan pan;
  pan.x = 0.1f;
  // A NaN is stored as null in the tree too. The reader of this record refuses null for a number,
  // as the row with `{"x": null}` shows, so a tree with such a value does not read back.
  pan.lfe_db = std::numeric_limits<float>::quiet_NaN();
  v = json::to_value(pan);
  EXPECT_EQ(json::write(v, json::Style::Compact),
            R"({"center":100.0,"divergence":0.0,"lfe_db":null,"x":0.10000000149011612,"y":1.0,"z":0.0})");

  // Runs the mixers of the sample session through the tree, which brings in nested inserts and
  // empty slots that the small records above do not have.
  const Session s = sample::rich_session(3);
  for (const auto& t : s.tracks) {
    const Mixer& m = t->mixer;
    nlohmann::json mv = json::to_value(m);
    // An insert is found by its position in the list, so an empty slot has to be a null element.
    // Skipping it would move the later plugins up by one. The sample mixers have ten slots, of
    // which the second is empty.
    EXPECT_EQ(mv["inserts"].size(), 10u);
    EXPECT_TRUE(mv["inserts"][1].is_null());
    EXPECT_EQ(json::from_value<Mixer>(mv).value(), m);
    // The instrument is optional, so it is dereferenced only on tracks that have one.
    if (t->instrument) {
      EXPECT_EQ(json::from_value<Insert>(json::to_value(*t->instrument)).value(), *t->instrument);
    }
  }
  // The braces fill the fields in declaration order: pitch 61, velocity 100, release velocity 64,
  // channel 2, start -5, length 480. The tree sorts by key, so `channel` comes first in the
  // output. The negative start is kept as it is.
  EXPECT_EQ(json::write(json::to_value(Note{61, 100, 64, 2, -5, 480}), json::Style::Compact),
            R"({"channel":2,"length":480,"pitch":61,"release_velocity":64,"start":-5,"velocity":100})");
  // A variant with data is an object with a single key in the tree, the same shape as in the text,
  // and its number stays an integer.
  EXPECT_EQ(json::write(json::to_value(ChannelFormat::ambisonics(3)), json::Style::Compact), R"({"Ambisonics":3})");
  EXPECT_EQ(json::write(json::to_value(TrackHeight::custom(90)), json::Style::Compact), R"({"Custom":90})");
  // The nudge setting comes from the sample session, so changing it there changes the expected
  // text here. The keys of the inner object are sorted, unlike in the text form, where `value`
  // comes first.
  EXPECT_EQ(json::write(json::to_value(s.edit.nudge), json::Style::Compact),
            R"({"Note":{"dotted":false,"triplet":false,"value":"SixtyFourth"}})");
  // An infinity inside a variant turns only the number into null. The outer object stays, so the
  // variant can still be told from the tree.
  EXPECT_EQ(json::write(json::to_value(GridValue{grid::Seconds{std::numeric_limits<double>::infinity()}}),
                        json::Style::Compact),
            R"({"Seconds":null})");

  // A track preset: the text holds a mixer whose key repeats; the value
  // tree keeps the later value.
  auto preset = json::parse(R"({"mixer": {"volume_db": -3, "pan": [], "mute": false, "solo": false,)"
                            R"( "input": "None", "output": "Main", "inserts": [], "sends": [],)"
                            R"( "automation_mode": "Read", "volume_db": -9}})");
  // Guards the dereference below. The text itself is accepted although it repeats a key, because
  // parsing into a tree does not treat this as an error.
  ASSERT_TRUE(preset);
  // Reads a part of a larger document: the subtree under `mixer` is passed to `from_value` just
  // like a whole tree, and its errors do not mention the key it was taken from.
  auto mixer = json::from_value<Mixer>((*preset)["mixer"]);
  ASSERT_TRUE(mixer) << mixer.error().text();
  // -3 comes first in the text and -9 later. Reading a recording or a group file straight from its
  // text refuses a repeated field, but here the tree has merged the two before the record is read,
  // so the reader cannot notice the repetition.
  EXPECT_EQ(mixer->volume_db, -9.0f);
  // A default-constructed nlohmann::json is null. The non-const `operator[]` also yields null for
  // a key that is not there, so a preset without a mixer would end in this same message.
  EXPECT_EQ(json::from_value<Mixer>(nlohmann::json()).error().text(), "invalid type: null, expected struct Mixer");
}

// Fixes the indented text to the byte: two spaces for each level, and a line for each array
// element, even for the two numbers of an envelope point and the three of a color. No newline
// follows the last brace.
TEST(JsonForms, ClipLayout) {
  Clip c;
  c.id = 17;
  c.name = "Pad";
  c.start = 480;
  c.length = 96000;
  // Nests one note and one controller event inside the content, so the text shows a list of
  // records, a variant within a record and a variant with data, `{"Cc": 7}`, at their proper
  // indentation.
  c.content = content::Midi{Sequence{{Note{64, 100, 64, 0, 0, 960}}, {CtrlEvent{0, 1, ctrl::Cc{7}, 100}}}};
  // Written as `-6.02`, the short digits that read back to the same float. The widened form
  // -6.019999980926514 belongs to value trees and must not appear in this text.
  c.gain_db = -6.02f;
  c.gain_env = {{0, 0.1f}};
  // Only the fade-in is set. The untouched fade-out shows what a default fade looks like in the
  // text: length 0, EqualPower and curvature 0.0.
  c.fade_in = {48, FadeShape::Logarithmic, 0.5f};
  c.color = Rgb{255, 0, 16};
  // The field is a floating-point number, so the text must say `2.0` and not `2`. Integer fields
  // such as `start` are written without a fraction.
  c.stretch = 2;
  // `group` is set and `loop_id` is not, so the text shows an optional value in both states. The
  // unset one keeps its key and is written as null, unlike the two optional keys of an insert.
  c.group = 4;
  EXPECT_EQ(json::to_text(c),
            "{\n"
            "  \"id\": 17,\n"
            "  \"name\": \"Pad\",\n"
            "  \"start\": 480,\n"
            "  \"length\": 96000,\n"
            "  \"content\": {\n"
            "    \"Midi\": {\n"
            "      \"sequence\": {\n"
            "        \"notes\": [\n"
            "          {\n"
            "            \"pitch\": 64,\n"
            "            \"velocity\": 100,\n"
            "            \"release_velocity\": 64,\n"
            "            \"channel\": 0,\n"
            "            \"start\": 0,\n"
            "            \"length\": 960\n"
            "          }\n"
            "        ],\n"
            "        \"ctrls\": [\n"
            "          {\n"
            "            \"tick\": 0,\n"
            "            \"channel\": 1,\n"
            "            \"kind\": {\n"
            "              \"Cc\": 7\n"
            "            },\n"
            "            \"value\": 100\n"
            "          }\n"
            "        ]\n"
            "      }\n"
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
            "    \"len\": 48,\n"
            "    \"shape\": \"Logarithmic\",\n"
            "    \"curvature\": 0.5\n"
            "  },\n"
            "  \"fade_out\": {\n"
            "    \"len\": 0,\n"
            "    \"shape\": \"EqualPower\",\n"
            "    \"curvature\": 0.0\n"
            "  },\n"
            "  \"muted\": false,\n"
            "  \"edit_locked\": false,\n"
            "  \"time_locked\": false,\n"
            "  \"rating\": 0,\n"
            "  \"sync_point\": 0,\n"
            "  \"color\": [\n"
            "    255,\n"
            "    0,\n"
            "    16\n"
            "  ],\n"
            "  \"stretch\": 2.0,\n"
            "  \"group\": 4,\n"
            "  \"loop_id\": null\n"
            "}");
}

}  // namespace
}  // namespace dravelin::model
