// Track presets: the document byte for byte, saving, loading onto other
// tracks and sessions, and the refusals.

#include "cmd/track_preset.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "../../io/tests/io_test_support.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/routines.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using io::testing::slurp;
using io::testing::spit;
using io::testing::TempDir;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
namespace fs = std::filesystem;

// Bass (audio, stereo, the strip below), Vox (audio, mono), Keys
// (instrument, stereo, a sampler playing the session's one source), V1 (VCA);
// a bus Drums; Bass selected.
struct Presets {
  model::Session session;
  std::uint64_t bass = 0, vox = 0, keys = 0, vca = 0, drums = 0, sample = 0;
  Presets() {
    bass = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Bass");
    vox = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox");
    keys = *session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Keys");
    vca = *session.add_track(TrackKind::Vca, ChannelFormat::Mono, "V1");
    drums = *session.ensure_bus("Drums", ChannelFormat::Stereo);
    // The source takes its id from the session's own counter, so it differs from the ids given out
    // there before.
    sample = *session.take_id();
    session.sources.push_back(model::Source{.id = sample, .name = "kick", .path = "Audio Files/kick.wav"});
    model::Insert sampler = engine::new_insert("sampler");
    // Loading keeps a sample id if it names a source of the session, so the sampler has to point
    // at the source added above.
    sampler.sample = sample;
    track(keys).instrument = sampler;
    model::Track& b = track(bass);
    b.color = {86, 132, 214};
    b.comments = "low end";
    model::Mixer& m = b.mixer;
    m.volume_db = -6;
    m.mute = true;
    m.input = model::route::Hardware{"In 1-2"};
    // Bus 7 and VCA 12 are fixed numbers rather than ids made here, because they stand literally
    // in kBassPreset. Bus 7 does not exist in this session, which the load tests use to see a send
    // lose its target.
    m.output = model::route::Bus{7};
    m.vca = 12;
    m.surround = model::SurroundPan{};
    model::Insert eq = engine::new_insert("eq_1band");
    // The keys are given out of order and the document lists them sorted: Q, freq, gain. The
    // capital comes first because the order is by bytes. The values are exact in binary, so they
    // print short even as floats.
    eq.params = {{"gain", -3.5f}, {"Q", 0.75f}, {"freq", 120.0f}};
    m.inserts[0] = eq;
    model::Insert comp = engine::new_insert("compressor");
    // An emptied preset name is written as "", unlike the equalizer's, which keeps the "<factory
    // default>" text it got from new_insert.
    comp.preset.clear();
    comp.bypass = true;
    // `state` appears in the document for this insert alone; the equalizer has none, and its entry
    // has no such key.
    comp.state = model::SharedText("AAEC");
    // Slots 0 and 9 are the first and last of ten, so the document must show the empty slots
    // between them as null.
    m.inserts[9] = comp;
    m.sends[1] = model::SendSlot{.target = model::route::Bus{7}, .level_db = -10, .pan = 0.25f, .pre_fader = true};
    session.edit.selected_tracks = {bass};
  }
  model::Track& track(std::uint64_t id) { return *session.track_by_id_mut(id); }
};

// The reference points into the engine's session, so fetch it again after a command instead of
// holding on to it.
const model::Track& track_of(const Engine& e, std::uint64_t id) { return *e.session().track_by_id(id); }

// A success becomes a text that matches none of the expected messages, so a command that wrongly
// succeeds fails the comparison and shows why.
std::string error_of(const engine::CommandResult& r) { return r ? "(success)" : r.error().display(); }

// The document as python3's json.dumps(doc, indent=2, sort_keys=True) prints it.
constexpr std::string_view kBassPreset = R"({
  "color": [
    86,
    132,
    214
  ],
  "comments": "low end",
  "elastic": null,
  "format": "dravelin-track-preset",
  "instrument": null,
  "kind": "audio",
  "mixer": {
    "automation_mode": "Read",
    "input": {
      "Hardware": "In 1-2"
    },
    "input_monitor": false,
    "inserts": [
      {
        "active": true,
        "bypass": false,
        "params": {
          "Q": 0.75,
          "freq": 120.0,
          "gain": -3.5
        },
        "plugin": "eq_1band",
        "preset": "<factory default>"
      },
      null,
      null,
      null,
      null,
      null,
      null,
      null,
      null,
      {
        "active": true,
        "bypass": true,
        "params": {},
        "plugin": "compressor",
        "preset": "",
        "state": "AAEC"
      }
    ],
    "mute": true,
    "output": {
      "Bus": 7
    },
    "pan": [
      -1.0,
      1.0
    ],
    "phase_invert": false,
    "record_arm": false,
    "sends": [
      null,
      {
        "follow_main_pan": true,
        "level_db": -10.0,
        "mute": false,
        "pan": 0.25,
        "pre_fader": true,
        "surround": null,
        "target": {
          "Bus": 7
        }
      },
      null,
      null,
      null,
      null,
      null,
      null,
      null,
      null
    ],
    "solo": false,
    "solo_safe": false,
    "surround": {
      "center": 100.0,
      "divergence": 0.0,
      "lfe_db": -144.0,
      "x": 0.0,
      "y": 1.0,
      "z": 0.0
    },
    "trim_db": 0.0,
    "vca": 12,
    "volume_db": -6.0
  },
  "name": "Bass",
  "version": 1,
  "width": "Stereo"
})";

TEST(TrackPresetDocument, IsWrittenByteForByte) {
  Presets s;
  // The whole text is compared, so a new mixer field, a changed default, another key order or a
  // final newline makes this fail.
  EXPECT_EQ(track::preset_text(s.track(s.bass)), kBassPreset);
}

TEST(TrackPresetDocument, KindWidthInstrumentAndElasticTexts) {
  struct Case {
    TrackKind kind;
    ChannelFormat format;
    std::string kind_text, width;
  };
  const Case cases[] = {
      {TrackKind::Instrument, ChannelFormat::Surround51, "instrument", "5.1"},
      {TrackKind::Aux, ChannelFormat::Atmos714, "aux", "7.1.4"},
      {TrackKind::Folder, ChannelFormat::Sdds70, "folder", "7.0 SDDS"},
      {TrackKind::Video, ChannelFormat::ambisonics(3), "video", "3rd Order Ambisonics"},
      {TrackKind::Master, ChannelFormat::Lcrs, "master", "LCRS"},
  };
  for (const Case& c : cases) {
    // A bare track made without a session: the writer needs just the track itself.
    model::Track t = model::Track::create(5, "T", c.kind, c.format, {1, 2, 3});
    const json doc = json::parse(track::preset_text(t));
    EXPECT_EQ(doc["kind"], c.kind_text);
    EXPECT_EQ(doc["width"], c.width);
    // Null holds for the Instrument row too: the kind alone does not put an instrument in the
    // document.
    EXPECT_TRUE(doc["instrument"].is_null());
    // Counts the mixer's keys, so a field added to or dropped from the document is noticed here
    // for other widths as well.
    EXPECT_EQ(doc["mixer"].size(), 16u);
    // These widths have no pan values and write an empty list, while the stereo strip above writes
    // two.
    EXPECT_EQ(doc["mixer"]["pan"], json::array());
  }
  model::Track t = model::Track::create(5, "T", TrackKind::Instrument, ChannelFormat::Stereo, {1, 2, 3});
  t.instrument = engine::new_insert("subtractive_synth");
  t.elastic = "polyphonic";
  const std::string text = track::preset_text(t);
  // The two leading spaces place the key at the top level of the document.
  EXPECT_NE(text.find(R"(  "elastic": "polyphonic",)"), std::string::npos) << text;
  // Empty params print as {} on one line, and an unset state or sample leaves no key at all: after
  // `preset` the object closes.
  EXPECT_NE(text.find("  \"instrument\": {\n    \"active\": true,\n    \"bypass\": false,\n    \"params\": {},\n"
                      "    \"plugin\": \"subtractive_synth\",\n    \"preset\": \"<factory default>\"\n  },\n"),
            std::string::npos)
      << text;
}

TEST(TrackPresetSave, WritesTheFirstTargetAndLeavesTheSessionAlone) {
  TempDir dir;
  Presets s;
  Engine e(s.session);
  const std::string path = (dir / "bass.json").string();
  // Three targets are accepted but one file is written. Bass comes first, so it is the track in
  // the file and in the result.
  const json r = *e.execute("track.save_preset", {{"path", path}, {"tracks", {"Bass", "Vox", "Keys"}}});
  EXPECT_EQ(r, (json{{"path", path}, {"track", s.bass}}));
  const std::string text = slurp(path);
  EXPECT_EQ(text, kBassPreset);
  EXPECT_TRUE(text.starts_with("{\n  \"color\": [")) << text;
  EXPECT_TRUE(text.ends_with("\n  \"width\": \"Stereo\"\n}")) << text;
  // Saving is no edit: the session stays equal, no undo step appears and the session is not marked
  // dirty. The journal still records the command.
  EXPECT_EQ(e.session(), s.session);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_FALSE(e.is_dirty());
  ASSERT_EQ(e.journal.size(), 1u);

  // The selection is the default target; the path is used untrimmed.
  const std::string spaced = (dir / " vox.json ").string();
  EXPECT_EQ(*e.execute("track.save_preset", {{"path", spaced}, {"track", "Vox"}}),
            (json{{"path", spaced}, {"track", s.vox}}));
  EXPECT_TRUE(fs::exists(spaced));
  EXPECT_EQ(*e.execute("track.save_preset", {{"path", path}}), (json{{"path", path}, {"track", s.bass}}));
}

TEST(TrackPresetSave, ReplacesAnOldPresetWholeOrNotAtAll) {
  TempDir dir;
  Presets s;
  Engine e(s.session);
  const fs::path path = dir / "bass.json";
  // The old file is longer than the new document, so text left over from it would show in the last
  // comparison.
  const std::string old = "{\"format\": \"dravelin-track-preset\", \"old\": \"" + std::string(3000, 'x') + "\"}";
  spit(path, old);
  // Counts the entries in the directory; a temporary file left beside the preset would make it 2.
  const auto files_in_dir = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
  for (auto step : {io::fault::Step::TempWrite, io::fault::Step::TempSync, io::fault::Step::Rename}) {
    // The hook returns an errno to make a step fail and 0 to let it go on, so each pass breaks
    // exactly one step. It is scoped to the loop body, so the save after the loop runs without it.
    io::fault::ScopedHook hook([&](io::fault::Step at, const fs::path&) { return at == step ? ENOSPC : 0; });
    auto r = e.execute("track.save_preset", {{"path", path.string()}});
    // The message names the preset's own path, also when it was the temporary file that could not
    // be written.
    EXPECT_EQ(error_of(r), path.string() + ": No space left on device");
    // Compared inside EXPECT_TRUE so that a failure prints the short message instead of two long
    // texts.
    EXPECT_TRUE(slurp(path) == old) << "the old preset was damaged";
    EXPECT_EQ(files_in_dir(), 1);  // no temporary file left behind
  }
  ASSERT_TRUE(e.execute("track.save_preset", {{"path", path.string()}}));
  EXPECT_EQ(slurp(path), kBassPreset);
  EXPECT_EQ(files_in_dir(), 1);
}

TEST(TrackPresetSave, Refusals) {
  TempDir dir;
  const std::string bad = "bad parameters for `track.save_preset`: ";
  const std::string missing = (dir / "none" / "p.json").string();
  struct Case {
    json params;
    std::string message;
  };
  // A path of blanks counts as missing, although a path with other text is used untrimmed. An
  // empty `tracks` array is refused and does not fall back to the selected Bass. The rows with
  // "p.json" fail while targets are looked up, so nothing is written to the working directory.
  const Case cases[] = {
      {json::object(), bad + "`path` required"},
      {{{"path", 5}}, bad + "`path` required"},
      {{{"path", nullptr}}, bad + "`path` required"},
      {{{"path", " \t\n"}}, bad + "`path` required"},
      {{{"path", ""}, {"track", "Bass"}}, bad + "`path` required"},
      {{{"path", "p.json"}, {"tracks", json::array()}}, bad + "no tracks: pass `track`/`tracks` or select tracks"},
      {{{"path", "p.json"}, {"track", "Nope"}}, bad + "no track named `Nope`"},
      {{{"path", missing}}, missing + ": No such file or directory"},
      {{{"path", dir.path().string()}}, dir.path().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    Presets s;
    Engine e(s.session);
    auto r = e.execute("track.save_preset", c.params);
    EXPECT_EQ(error_of(r), c.message) << c.params.dump();
    EXPECT_EQ(e.session(), s.session);
    EXPECT_TRUE(e.undo_stack().empty());
  }
  // The missing parent directory is not created on the way to the error.
  EXPECT_FALSE(fs::exists(dir / "none"));

  // The write gate decides before anything is written.
  Presets s;
  Engine e(s.session);
  // A read root without a write root: reading under the directory would be granted, but writing is
  // not, even inside it.
  auto roots = file_access::AutomationRoots::create(dir.path().string(), std::nullopt);
  ASSERT_TRUE(roots);
  const std::string inside = (dir / "p.json").string();
  auto r = file_access::with_roots(*roots, [&] { return e.execute("track.save_preset", {{"path", inside}}); });
  EXPECT_EQ(error_of(r), "automation filesystem access is not granted: write authority is absent: " + inside);
  EXPECT_FALSE(fs::exists(inside));
}

// A preset file made from Bass in the fixture, with the mixer's members
// changed as given.
std::string preset_with(const json& mixer_changes, const json& doc_changes = json::object()) {
  Presets s;
  json doc = json::parse(track::preset_text(s.track(s.bass)));
  // merge_patch follows JSON Merge Patch: objects are merged key by key, arrays are replaced
  // whole, and a null removes the key instead of storing null. Callers that pass null are
  // therefore testing a missing key.
  doc["mixer"].merge_patch(mixer_changes);
  // Applied after the mixer's changes, so a `mixer` given here would have the last word.
  doc.merge_patch(doc_changes);
  return doc.dump(2);
}

TEST(TrackPresetLoad, AppliesTheStripButKeepsRoutingVcaArmAndWidth) {
  TempDir dir;
  Presets s;
  // Vox gets its own value for each thing the preset must not touch, different from Bass's, so
  // that taking one over would show.
  s.track(s.vox).mixer.vca = s.vca;
  s.track(s.vox).mixer.output = model::route::Bus{s.drums};
  s.track(s.vox).mixer.input = model::route::Hardware{"In 3"};
  s.track(s.vox).mixer.record_arm = true;
  s.track(s.vox).mixer.pan = {0.5f};
  // An automation lane on Vox gives the comparison of the rest of the track something to lose.
  s.track(s.vox).lane_or_insert(model::auto_param::Volume{});
  const fs::path path = dir / "bass.json";
  spit(path, track::preset_text(s.track(s.bass)));
  Engine e(s.session);
  const json r = *e.execute("track.load_preset", {{"path", path.string()}, {"tracks", {"Vox", s.bass}}});
  EXPECT_EQ(r, (json{{"tracks", {s.vox, s.bass}}}));

  const model::Track& before = s.track(s.vox);
  const model::Track& vox = track_of(e, s.vox);
  // Built from Bass's strip, with the parts that Vox keeps put back one by one. Whatever is not
  // listed below must come from the preset, including inserts, mute and surround.
  model::Mixer expected = s.track(s.bass).mixer;
  expected.vca = s.vca;
  expected.output = model::route::Bus{s.drums};
  expected.input = model::route::Hardware{"In 3"};
  expected.record_arm = true;
  expected.pan = {0.5f};                             // the stereo pans do not fit a mono strip
  expected.sends[1]->target = model::route::None{};  // bus 7 is no bus of this session
  EXPECT_EQ(vox.mixer, expected);
  // The loaded track with its old mixer put back must equal the track before, so nothing outside
  // the mixer changed.
  model::Track rest = vox;
  rest.mixer = before.mixer;
  EXPECT_EQ(rest, before);  // name, kind, width, colour, comments, automation stay

  // Onto its own track (no bus 7 here either): the same strip again.
  model::Mixer own = s.track(s.bass).mixer;
  // Routing belongs to the track, so Bass keeps its output to bus 7. The send comes from the
  // preset, where a bus unknown to this session is replaced by no target.
  own.sends[1]->target = model::route::None{};
  EXPECT_EQ(track_of(e, s.bass).mixer, own);

  // Two tracks were loaded in one step, and a single undo restores both.
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack().back().label, "Load Track Preset");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), s.session);
}

TEST(TrackPresetLoad, VersionAndOtherKeysAreNotExamined) {
  TempDir dir;
  Presets s;
  // The null removes `version` through the merge patch, so the second case is a preset without
  // one. The third has a kind that differs from the track's and a name that is no string.
  for (const json& changes : {json{{"version", 2}}, json{{"version", nullptr}}, json{{"kind", "vca"}, {"name", 3}}}) {
    spit(dir / "p.json", preset_with(json{{"volume_db", -20.0}}, changes));
    Engine e(s.session);
    ASSERT_TRUE(e.execute("track.load_preset", {{"path", (dir / "p.json").string()}, {"track", "Vox"}}))
        << changes.dump();
    // -20 differs from Vox's own volume and from Bass's -6, so it shows that this file was
    // applied.
    EXPECT_EQ(track_of(e, s.vox).mixer.volume_db, -20.0f);
    EXPECT_EQ(track_of(e, s.vox).kind, TrackKind::Audio);
  }
}

TEST(TrackPresetLoad, TheMixerIsRepaired) {
  TempDir dir;
  Presets s;
  // Out-of-range values are clamped rather than refused: 40 dB becomes 12, -500 becomes -144 and a
  // pan of -3 becomes -1. Bass is stereo, so the two pans fit and are taken. Lists of one insert
  // and no sends are filled up to ten empty slots.
  spit(dir / "p.json", preset_with({{"volume_db", 40.0},
                                    {"trim_db", -500.0},
                                    {"pan", {-3.0, 0.5}},
                                    {"inserts", {nullptr}},
                                    {"sends", json::array()}}));
  Engine e(s.session);
  ASSERT_TRUE(e.execute("track.load_preset", {{"path", (dir / "p.json").string()}, {"track", "Bass"}}));
  const model::Mixer& m = track_of(e, s.bass).mixer;
  EXPECT_EQ(m.volume_db, 12.0f);
  EXPECT_EQ(m.trim_db, -144.0f);
  EXPECT_EQ(m.pan, (std::vector<float>{-1.0f, 0.5f}));
  EXPECT_EQ(m.inserts, std::vector<std::optional<model::Insert>>(10));
  EXPECT_EQ(m.sends, std::vector<std::optional<model::SendSlot>>(10));
}

TEST(TrackPresetLoad, TheInstrumentGoesToInstrumentTracksOnly) {
  TempDir dir;
  Presets s;
  const fs::path path = dir / "synth.json";
  {
    model::Track synth = model::Track::create(90, "Synth", TrackKind::Instrument, ChannelFormat::Stereo, {});
    synth.instrument = engine::new_insert("subtractive_synth");
    synth.instrument->params = {{"cutoff", 800.0f}};
    spit(path, track::preset_text(synth));
  }
  // An instrument track with no instrument yet, to compare with Keys, which already plays a
  // sample.
  const std::uint64_t bare = *s.session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Bare");
  Engine e(s.session);
  ASSERT_TRUE(e.execute("track.load_preset", {{"path", path.string()}, {"tracks", {"Bass", "Keys", "Bare"}}}));
  // Bass is an audio track: the load succeeds, but the preset's instrument is passed over.
  EXPECT_EQ(track_of(e, s.bass).instrument, std::nullopt);
  model::Insert expected = engine::new_insert("subtractive_synth");
  expected.params = {{"cutoff", 800.0f}};
  // The preset's instrument has no sample, so the one Keys already had is carried into it, even
  // though the plugin is another one.
  expected.sample = s.sample;  // Keys keeps the sample it plays
  EXPECT_EQ(track_of(e, s.keys).instrument, expected);
  // Bare had no sample to carry over, so it gets the instrument exactly as saved.
  expected.sample.reset();
  EXPECT_EQ(track_of(e, bare).instrument, expected);

  // A malformed or null instrument is no instrument: the track keeps its own.
  for (const json& instrument : {json(nullptr), json{{"params", 1}}, json("sampler")}) {
    // Null removes the key, so the three cases are a missing instrument, an object without a
    // `plugin` and a plain string. None of them stops the rest of the preset from loading.
    spit(path, preset_with(json::object(), {{"instrument", instrument}}));
    Engine again(s.session);
    ASSERT_TRUE(again.execute("track.load_preset", {{"path", path.string()}, {"track", "Keys"}}));
    EXPECT_EQ(track_of(again, s.keys).instrument, s.track(s.keys).instrument) << instrument.dump();
  }
}

TEST(TrackPresetLoad, IdsFromAnotherSessionThatNameNothingHereAreDropped) {
  TempDir dir;
  Presets s;
  // An id that nothing in this small session has.
  const std::uint64_t absent = 4242;
  json inserts = json::array();
  // Inserts may be given with few keys; the ones left out here do not cause a refusal, unlike a
  // missing `volume_db` in the mixer.
  json with_absent = {{"plugin", "sampler"}, {"sample", absent}};
  json with_present = {{"plugin", "sampler"}, {"sample", s.sample}};
  inserts = {with_absent, with_present, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // The lambda is called at once with null, giving one send to copy. The loop below fills in the
  // target each time, so the sends differ in nothing else.
  const json send_to = [](json target) {
    return json{{"target", target}, {"level_db", -3.0}, {"pan", 0.0}, {"mute", true}, {"pre_fader", false}};
  }(nullptr);
  json sends = json::array();
  for (const json& target : {json{{"Bus", absent}}, json{{"Bus", s.drums}}, json{{"Hardware", "Out 3-4"}}}) {
    json send = send_to;
    send["target"] = target;
    sends.push_back(send);
  }
  // Three sends and seven nulls make the ten slots of a strip.
  for (int i = 0; i < 7; ++i) sends.push_back(nullptr);
  spit(dir / "p.json", preset_with({{"inserts", inserts}, {"sends", sends}},
                                   {{"instrument", {{"plugin", "sampler"}, {"sample", absent}}}}));
  Engine e(s.session);
  ASSERT_TRUE(e.execute("track.load_preset", {{"path", (dir / "p.json").string()}, {"tracks", {"Vox", "Keys"}}}));
  for (std::uint64_t id : {s.vox, s.keys}) {
    const model::Mixer& m = track_of(e, id).mixer;
    // The optionals are dereferenced below, so stop here if a slot is empty.
    ASSERT_TRUE(m.inserts[0] && m.inserts[1]);
    EXPECT_EQ(m.inserts[0]->plugin, "sampler");
    // The insert stays in its slot and loses just the sample id that names nothing here.
    EXPECT_EQ(m.inserts[0]->sample, std::nullopt);
    EXPECT_EQ(m.inserts[1]->sample, s.sample);
    ASSERT_TRUE(m.sends[0] && m.sends[1] && m.sends[2]);
    EXPECT_EQ(m.sends[0]->target, model::Route(model::route::None{}));
    EXPECT_EQ(m.sends[0]->level_db, -3.0f);  // the send itself stays
    EXPECT_TRUE(m.sends[0]->mute);
    EXPECT_EQ(m.sends[1]->target, model::Route(model::route::Bus{s.drums}));
    // A hardware output is a name and not an id of the session, so it is kept as written.
    EXPECT_EQ(m.sends[2]->target, model::Route(model::route::Hardware{"Out 3-4"}));
  }
  ASSERT_TRUE(track_of(e, s.keys).instrument);
  // The preset's instrument names the absent sample; Keys ends up with its own sample instead of
  // none.
  EXPECT_EQ(track_of(e, s.keys).instrument->sample, s.sample);
}

TEST(TrackPresetLoad, Refusals) {
  TempDir dir;
  const std::string bad = "bad parameters for `track.load_preset`: ";
  // Writes the text and returns the full path, which the expected messages begin with.
  const auto file = [&](const std::string& name, const std::string& text) {
    spit(dir / name, text);
    return (dir / name).string();
  };
  const std::string no_file = (dir / "none.json").string();
  const std::string array = file("array.json", "[1, 2]");
  const std::string group = file("group.json", R"({"format": "dravelin.clipgroup", "mixer": {}})");
  const std::string untagged = file("untagged.json", "{}");
  const std::string number_tag = file("number.json", R"({"format": 1})");
  const std::string broken = file("broken.json", "{\n  \"format\": ");
  // \xe9 begins a multi-byte sequence in UTF-8, but a quote follows it. Twelve characters and the
  // opening brace come before it, so the bad byte is at index 13.
  const std::string not_utf8 = file("latin1.json", "{\"name\": \"caf\xe9\"}");
  const std::string no_mixer = file("no_mixer.json", R"({"format": "dravelin-track-preset"})");
  const std::string no_volume = [&] {
    json doc = json::parse(preset_with(json::object()));
    doc["mixer"].erase("volume_db");
    return file("no_volume.json", doc.dump());
  }();
  const std::string bad_pan = file("bad_pan.json", preset_with({{"pan", "wide"}}));
  struct Case {
    json params;
    std::string message;
  };
  // The rows pin the order of the checks. Targets come before the file: array.json is no preset,
  // yet bad tracks are reported first. Within a file it is encoding, then syntax, then the
  // `format` tag, then the mixer. An empty path is a string and so passes the parameter check,
  // failing later as a file that does not exist.
  const Case cases[] = {
      {{{"track", "Vox"}}, bad + "`path` required"},
      {{{"path", 1}, {"track", "Vox"}}, bad + "`path` required"},
      {{{"path", array}, {"tracks", json::array()}}, bad + "no tracks: pass `track`/`tracks` or select tracks"},
      {{{"path", array}, {"tracks", {"Vox", "Nope"}}}, bad + "unknown track \"Nope\""},
      {{{"path", ""}, {"track", "Vox"}}, ": No such file or directory"},
      {{{"path", no_file}, {"track", "Vox"}}, no_file + ": No such file or directory"},
      {{{"path", dir.path().string()}, {"track", "Vox"}}, dir.path().string() + ": not a regular file"},
      {{{"path", not_utf8}, {"track", "Vox"}}, not_utf8 + ": invalid utf-8 sequence of 1 bytes from index 13"},
      {{{"path", broken}, {"track", "Vox"}}, broken + ": EOF while parsing a value at line 2 column 12"},
      {{{"path", array}, {"track", "Vox"}}, array + ": not a Dravelin track preset"},
      {{{"path", group}, {"track", "Vox"}}, group + ": not a Dravelin track preset"},
      {{{"path", untagged}, {"track", "Vox"}}, untagged + ": not a Dravelin track preset"},
      {{{"path", number_tag}, {"track", "Vox"}}, number_tag + ": not a Dravelin track preset"},
      {{{"path", no_mixer}, {"track", "Vox"}}, no_mixer + ": invalid type: null, expected struct Mixer"},
      {{{"path", no_volume}, {"track", "Vox"}}, no_volume + ": missing field `volume_db`"},
      {{{"path", bad_pan}, {"track", "Vox"}}, bad_pan + ": invalid type: string \"wide\", expected a sequence"},
  };
  for (const Case& c : cases) {
    Presets s;
    Engine e(s.session);
    auto r = e.execute("track.load_preset", c.params);
    EXPECT_EQ(error_of(r), c.message) << c.params.dump();
    EXPECT_EQ(e.session(), s.session);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_EQ(e.generation(), 1u);  // refused before the session was taken for writing
  }

  // The read gate decides before the file is read.
  Presets s;
  Engine e(s.session);
  // The file exists and is a valid preset, so the read root, which is another directory, is the
  // one reason left to refuse it.
  const std::string good = file("good.json", preset_with(json::object()));
  TempDir elsewhere;
  auto roots = file_access::AutomationRoots::create(elsewhere.path().string(), std::nullopt);
  ASSERT_TRUE(roots);
  auto r = file_access::with_roots(*roots, [&] {
    return e.execute("track.load_preset", {{"path", good}, {"track", "Vox"}});
  });
  EXPECT_EQ(error_of(r), "automation path rejected: outside the read root " + elsewhere.path().string() + ": " + good);
  EXPECT_EQ(e.session(), s.session);
}

TEST(TrackPresetLoad, RowsNeedASelectionUnlessTargetsAreNamed) {
  Presets s;
  s.session.edit.selected_tracks.clear();
  Engine e(s.session);
  for (std::string_view id : {"track.save_preset", "track.load_preset"}) {
    // The file p.json is not needed: the command is refused as unavailable before the path
    // matters.
    auto r = e.execute(id, {{"path", "p.json"}});
    EXPECT_EQ(error_of(r), fmt::format("`{}` is not available: nothing is selected", id));
  }
}

}  // namespace
}  // namespace dravelin::cmd
