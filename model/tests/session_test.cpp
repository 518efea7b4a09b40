/*
 * Exercises the session model: how records are created and numbered, how they are looked up, how
 * damaged values are repaired, and when two sessions count as equal. The cases build sessions
 * through the add and ensure calls, then write fields directly where a state is needed that those
 * calls would not produce. Repairs run only when sanitize is called, so such tests first damage a
 * session, call it once and then read the result. Tracks are held through handles that copies of a
 * session share, and mut() or track_by_id_mut gives write access to one of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "model/session.hpp"
#include "test_limits.hpp"

namespace dravelin::model {
namespace {

using test_limits::kInf;
using test_limits::kNaN;

// Sets only identity and extent; gain, stretch, fades and envelope keep the defaults of Clip.
Clip clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
  Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  return c;
}

// For adds that are expected to succeed: value() has no result to give when the session refuses.
// Without a name the session picks one, such as "Audio 1".
std::uint64_t add(Session& s, TrackKind kind, std::optional<std::string> name = {}) {
  return s.add_track(kind, ChannelFormat::Stereo, std::move(name)).value();
}

std::vector<std::string> names(const Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tracks) out.push_back(t->name);
  return out;
}

TEST(Session, NewSessionDefaults) {
  const Session s;
  EXPECT_EQ(s.format_version, 1u);
  EXPECT_EQ(s.name, "Untitled");
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.bit_depth, BitDepthSetting::Int24);
  EXPECT_EQ(s.frame_rate, FrameRate::Fps30);
  EXPECT_EQ(s.next_id, 1u);
  ASSERT_EQ(s.outputs.size(), 1u);
  EXPECT_EQ(s.outputs[0].name, "Out 1-2");
  EXPECT_EQ(s.outputs[0].format, ChannelFormat::Stereo);
  EXPECT_EQ(s.outputs[0].first_channel, 0);
  ASSERT_EQ(s.tempo.tempos.size(), 1u);
  EXPECT_EQ(s.tempo.tempos[0].bpm, 120.0);
  ASSERT_EQ(s.tempo.meters.size(), 1u);
  EXPECT_EQ(s.tempo.meters[0].numerator, 4u);
  EXPECT_EQ(s.tempo.meters[0].denominator, 4u);
}

TEST(Session, IdAllocation) {
  Session s;
  // A counter of 0 is treated as 1, so 0 is not handed out: the first track gets 1 and the counter
  // moves on to 2.
  s.next_id = 0;
  EXPECT_EQ(add(s, TrackKind::Audio), 1u);
  EXPECT_EQ(s.next_id, 2u);

  // The last identifier is handed out once; after that the counter refuses
  // instead of handing the same identifier to every new record.
  s.next_id = kU64Max - 1;
  // The largest identifier ever issued is one below the maximum. The counter then rests on the
  // maximum itself, which marks it as used up.
  EXPECT_EQ(s.take_id().value(), kU64Max - 1);
  EXPECT_EQ(s.next_id, kU64Max);
  const auto refused = s.add_track(TrackKind::Audio, ChannelFormat::Mono);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kIdsExhausted);
  EXPECT_FALSE(s.ensure_bus("New", ChannelFormat::Stereo).has_value());
  EXPECT_FALSE(s.add_marker("m", MarkerKind::Marker, 0, 0).has_value());
  // A refused add must leave nothing half-made. The one track is the one added at the top of the
  // test.
  EXPECT_EQ(s.tracks.size(), 1u);
  EXPECT_TRUE(s.busses.empty());
  EXPECT_TRUE(s.markers.empty());
}

TEST(Session, UniqueTrackNames) {
  Session s;
  add(s, TrackKind::Audio);
  add(s, TrackKind::Audio);
  EXPECT_EQ(names(s), (std::vector<std::string>{"Audio 1", "Audio 2"}));

  Session gaps;
  add(gaps, TrackKind::Audio, "Audio 1");
  add(gaps, TrackKind::Audio, "Audio 3");
  add(gaps, TrackKind::Audio, "Audio 01");  // not the canonical text of 1
  add(gaps, TrackKind::Audio, "Audio +2");  // nor of 2
  // Only 1 and 3 are taken, because a number counts only in its plain decimal form. The lowest
  // free number is 2, so gaps are filled before the count goes on.
  EXPECT_EQ(gaps.unique_track_name("Audio"), "Audio 2");

  struct Case {
    const char* wanted;
    const char* result;
  } cases[] = {
      {"Video", "Video"},  // not reserved
      {"audio", "audio"},  // reserved words are case-sensitive
      {"Bass", "Bass 1"},  // taken
      {"", " 1"},         {"MIDI", "MIDI 1"},
  };
  Session named;
  add(named, TrackKind::Audio, "Bass");
  // "Bass" exists, so the first numbered form is 1 and not 2. "MIDI" gets a number although no
  // track uses it, and an empty name yields just the space and the number.
  for (const auto& c : cases) EXPECT_EQ(named.unique_track_name(c.wanted), c.result) << c.wanted;
  // The track named plain "Bass" carries no number, so it takes none under this prefix.
  EXPECT_EQ(named.taken_track_numbers("Bass "), std::set<std::uint64_t>{});
}

TEST(Session, TrackOrderAndColours) {
  Session s;
  add(s, TrackKind::Audio);
  add(s, TrackKind::Master);
  add(s, TrackKind::Aux);
  add(s, TrackKind::Master);
  std::vector<TrackKind> kinds;
  for (const auto& t : s.tracks) kinds.push_back(t->kind);
  // Master tracks stay behind the others: the Aux track was added after the first Master but is
  // placed before it.
  EXPECT_EQ(kinds, (std::vector<TrackKind>{TrackKind::Audio, TrackKind::Aux, TrackKind::Master, TrackKind::Master}));
  EXPECT_EQ(s.tracks[0]->color, TRACK_PALETTE[0]);
  EXPECT_EQ(s.tracks[1]->color, TRACK_PALETTE[1]);
  EXPECT_EQ(s.tracks[2]->color, kMasterTrackColor);
  // A master track is routed to Main on both its input and its output.
  EXPECT_EQ(s.tracks[2]->mixer.input, Route{route::Main{}});
  EXPECT_EQ(s.tracks[2]->mixer.output, Route{route::Main{}});

  add(s, TrackKind::Audio);  // two non-master tracks exist: index 2
  // The new track lands at index 2, in front of both masters. Masters do not use up palette
  // entries, so its colour index is the count of the other tracks.
  EXPECT_EQ(s.tracks[2]->color, TRACK_PALETTE[2]);
  Session many;
  for (int i = 0; i < 17; ++i) add(many, TrackKind::Audio);
  // The seventeenth track has colour index 16 and starts again at the first palette colour.
  EXPECT_EQ(many.tracks[16]->color, TRACK_PALETTE[0]);
}

TEST(Session, BussesAndMarkers) {
  Session s;
  const auto reverb = s.ensure_bus("Reverb", ChannelFormat::Stereo).value();
  // Bus names match without regard to case, and a match wins over the requested format: asking for
  // Mono returns the existing Stereo bus.
  EXPECT_EQ(s.ensure_bus("reverb", ChannelFormat::Mono).value(), reverb);
  EXPECT_EQ(s.busses.size(), 1u);
  EXPECT_EQ(s.bus_by_name("REVERB")->id, reverb);

  // The last argument, 100, lies before the position 500, yet the stored end is 500, so the marker
  // does not end before it starts.
  const auto m = s.add_marker("a", MarkerKind::Marker, 500, 100).value();
  EXPECT_EQ(s.markers[0].id, m);
  EXPECT_EQ(s.markers[0].end, 500);
  Session order;
  // Markers are kept sorted by position, and equal positions keep the order of adding: b and c at
  // 100, then a at 300. The number follows creation instead, so a keeps 1 although it is listed
  // last.
  const auto a = order.add_marker("a", MarkerKind::Marker, 300, 0).value();
  const auto b = order.add_marker("b", MarkerKind::Marker, 100, 0).value();
  const auto c = order.add_marker("c", MarkerKind::Marker, 100, 0).value();
  ASSERT_EQ(order.markers.size(), 3u);
  EXPECT_EQ(order.markers[0].id, b);
  EXPECT_EQ(order.markers[1].id, c);
  EXPECT_EQ(order.markers[2].id, a);
  EXPECT_EQ(order.markers[2].number, 1u);
  EXPECT_EQ(order.markers[1].number, 3u);
}

TEST(Session, LookupsAndEnd) {
  Session s;
  EXPECT_EQ(s.end(), 0);
  const auto t1 = add(s, TrackKind::Audio, "Drums");
  const auto t2 = add(s, TrackKind::Audio, "drums");
  Track& first = *s.track_by_id_mut(t1);
  first.playlists[0].clips = {clip(10, 0, 100), clip(11, 1000, 500)};
  first.playlists.push_back(Playlist{"alt", {clip(12, 5000, 5000)}});
  s.track_by_id_mut(t2)->playlists[0].clips = {clip(13, 200, 100)};
  s.track_by_id_mut(t2)->active_playlist = 9;  // out of range: ignored

  EXPECT_EQ(s.track_by_name("drums")->id, t2);  // exact match first
  EXPECT_EQ(s.track_by_name("DRUMS")->id, t1);  // then ignoring case
  // Clip 11 runs from 1000 to 1500. Clip 12 would end at 10000, but it sits in a playlist that is
  // not active and does not count.
  EXPECT_EQ(s.end(), 1500);
  EXPECT_EQ(s.find_clip(12), nullptr);  // inactive playlist
  EXPECT_EQ(s.find_clip(13), nullptr);  // invalid active index
  ASSERT_TRUE(s.find_clip_and_track(11).has_value());
  EXPECT_EQ(s.find_clip_and_track(11)->first, t1);
  // Unlike find_clip, the identifier set covers every playlist, active or not. An identifier in a
  // hidden playlist is still in use and must not be given out again.
  EXPECT_EQ(s.clip_id_set(), (std::set<std::uint64_t>{10, 11, 12, 13}));
  EXPECT_EQ(s.max_id(0), 13u);
}

TEST(Session, SanitizeRepairsLoadedValues) {
  Session s;
  s.next_id = 5;
  s.name = std::string(300, 'x');
  s.sample_rate = 7999;
  const auto t = add(s, TrackKind::Audio);
  Track& tr = *s.track_by_id_mut(t);
  tr.playlists.push_back(Playlist{"inactive", {clip(9, 0, 10)}});
  // Out of order on purpose of the checks below: two clips share position 100, and clip 30 has no
  // length.
  tr.playlists[0].clips = {clip(20, 100, 10), clip(4, 100, 10), clip(12, 50, 10), clip(30, 0, 0)};
  s.edit.zoom.samples_per_px = 0;
  s.videos.push_back(VideoSource{.id = 2, .frame_rate = kNaN, .duration = -1});
  Sequence seq;
  seq.notes.push_back(Note{.pitch = 200, .velocity = 255, .channel = 20, .start = std::int64_t{1} << 41, .length = 0});
  // The map is keyed by clip identifier; clip 4 exists, so this entry survives the repair.
  s.midi_originals[4] = seq;
  s.midi_originals[77] = seq;  // no such clip
  s.timecode_start = std::int64_t{1} << 50;
  s.key_signatures.push_back({-(std::int64_t{1} << 50), std::string(300, 'k')});

  s.sanitize();
  EXPECT_EQ(s.next_id, 31u);  // above clip 30 before the empty clip was dropped
  EXPECT_EQ(char_count(s.name), 256u);
  EXPECT_EQ(s.sample_rate, 48000u);
  std::vector<std::uint64_t> order;
  for (const auto& c : s.tracks[0]->playlists[0].clips) order.push_back(c.id);
  // Clips are sorted by start and then by identifier: 12 at 50, then 4 and 20, both at 100. Clip
  // 30 is gone because its length is 0.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{12, 4, 20}));
  EXPECT_EQ(s.edit.zoom.samples_per_px, 1024.0);
  // A frame rate that is not a number and a negative duration both become 0.
  EXPECT_EQ(s.videos[0].frame_rate, 0.0);
  EXPECT_EQ(s.videos[0].duration, 0.0);
  ASSERT_EQ(s.midi_originals.size(), 1u);
  // Each note field is clamped by itself and the note is kept: pitch 200 and velocity 255 become
  // 127, channel 20 becomes 15, and length 0 becomes 1.
  const Note& n = s.midi_originals.at(4).notes[0];
  EXPECT_EQ(n.length, 1);
  EXPECT_EQ(n.start, kPosLimit);
  EXPECT_EQ(n.pitch, 127);
  EXPECT_EQ(n.velocity, 127);
  EXPECT_EQ(n.channel, 15);
  EXPECT_EQ(s.timecode_start, kPosLimit);
  // The position limit is symmetric, so a large negative position is pulled up to the negative
  // limit.
  EXPECT_EQ(s.key_signatures[0].first, -kPosLimit);
  EXPECT_EQ(char_count(s.key_signatures[0].second), 256u);

  Session edge;
  // This high rate is kept as it is, whereas 7999 above fell back to 48000.
  edge.sample_rate = 768000;
  edge.next_id = 0;
  edge.sanitize();
  EXPECT_EQ(edge.sample_rate, 768000u);
  EXPECT_EQ(edge.next_id, 1u);
}

// Every float that reaches a stored field is finite after the repair, so a
// saved session can always be read again.
TEST(Session, SanitizeReplacesNonFiniteFloats) {
  Session s;
  const auto t = add(s, TrackKind::Audio);
  Track& tr = *s.track_by_id_mut(t);
  tr.mixer.volume_db = float(kNaN);
  tr.mixer.pan = {float(kInf), float(-kInf)};
  Clip c = clip(50, 0, 100);
  c.gain_db = float(kInf);
  c.stretch = kNaN;
  c.fade_in.curvature = float(kNaN);
  c.gain_env.push_back({10, float(kNaN)});
  tr.playlists[0].clips.push_back(c);
  tr.lane_or_insert(AutoParam{auto_param::Volume{}}).points.push_back({0, float(kNaN)});
  s.edit.values["feet_frames.start"] = kInf;
  s.edit.values["ok"] = 2.0;
  s.edit.zoom.waveform_zoom = float(kNaN);
  s.edit.zoom.presets[2] = kNaN;
  s.edit.nudge = GridValue{grid::Seconds{kNaN}};
  s.sanitize();

  const Track& r = *s.tracks[0];
  // For the mixer only finiteness is required; the test does not fix which values take the place
  // of the bad ones.
  EXPECT_TRUE(std::isfinite(r.mixer.volume_db));
  for (float p : r.mixer.pan) EXPECT_TRUE(std::isfinite(p));
  const Clip& rc = r.playlists[0].clips[0];
  EXPECT_EQ(rc.gain_db, 0.0f);
  EXPECT_EQ(rc.stretch, 1.0);
  EXPECT_EQ(rc.fade_in.curvature, 0.0f);
  // The two kinds of curve differ: a gain envelope point stays and gets 0 dB, while an automation
  // point with a bad value is removed. The lane itself remains, now empty.
  EXPECT_EQ(rc.gain_env[0].db, 0.0f);
  EXPECT_TRUE(r.automation[0].points.empty());
  // A bad entry in the value map is erased, not set to 0, and finite entries are left alone.
  EXPECT_EQ(s.edit.values, (std::map<std::string, double, std::less<>>{{"ok", 2.0}}));
  EXPECT_EQ(s.edit.zoom.waveform_zoom, 1.0f);
  EXPECT_EQ(s.edit.zoom.presets[2], 1024.0);
  // A grid value holding a bad number is replaced as a whole by the default nudge.
  EXPECT_EQ(s.edit.nudge, EditState{}.nudge);
}

TEST(Session, SanitizeBreaksFolderCycles) {
  // The member outside the loop is listed before the loop and after it: either
  // way only the loop's first track leaves its folder.
  for (const bool outside_first : {true, false}) {
    SCOPED_TRACE(outside_first ? "outside track first" : "outside track last");
    Session s;
    // Decides whether d is created before the loop's tracks or after them, which changes its place
    // in the track list and its identifier.
    const auto d0 = outside_first ? add(s, TrackKind::Audio) : 0;
    const auto a = add(s, TrackKind::Folder);
    const auto b = add(s, TrackKind::Folder);
    const auto c = add(s, TrackKind::Folder);
    const auto d = outside_first ? d0 : add(s, TrackKind::Audio);
    const auto e = add(s, TrackKind::Audio);
    const auto self = add(s, TrackKind::Audio);
    s.track_by_id_mut(a)->folder = b;
    s.track_by_id_mut(b)->folder = c;
    s.track_by_id_mut(c)->folder = a;  // a -> b -> c -> a
    s.track_by_id_mut(d)->folder = a;  // its chain runs into the loop, it is not part of it
    s.track_by_id_mut(e)->folder = d;  // two steps outside the loop
    s.track_by_id_mut(self)->folder = self;
    s.sanitize();
    // A track that is its own folder is a loop of one, so it leaves that folder.
    EXPECT_FALSE(s.track_by_id(self)->folder.has_value());
    EXPECT_FALSE(s.track_by_id(a)->folder.has_value());  // closes the loop
    // With a's link cut, the chain reads b -> c -> a and ends there. The tracks hanging off it, d
    // and e, need no change and keep their folders.
    EXPECT_EQ(s.track_by_id(b)->folder, c);
    EXPECT_EQ(s.track_by_id(c)->folder, a);
    EXPECT_EQ(s.track_by_id(d)->folder, a);
    EXPECT_EQ(s.track_by_id(e)->folder, d);
  }
}

TEST(Session, PositionsUseTheSessionSettings) {
  Session s;
  s.frame_rate = FrameRate::Fps24;
  // A foot holds 16 frames, so 12 feet and 8 frames are 200 frames. At 24 frames per second and
  // 48000 samples per second, that is 200 * 2000 = 400000 samples.
  EXPECT_EQ(s.parse_position("12+08", TimeFormat::FeetFrames).value(), 400000);
  s.edit.values["feet_frames.start"] = 16.7;  // one foot, toward zero
  EXPECT_EQ(s.format_position(0, TimeFormat::FeetFrames), "1+00");
  s.edit.values["feet_frames.start"] = kNaN;
  // A start offset that is not a number counts as 0.
  EXPECT_EQ(s.format_position(0, TimeFormat::FeetFrames), "0+00");
  s.timecode_start = 48000 * 3600;
  EXPECT_EQ(s.format_position(0, TimeFormat::Timecode), "01:00:00:00");
  EXPECT_FALSE(s.parse_position("abc", TimeFormat::MinSecs).has_value());
}

TEST(Session, EqualityAndTheDirtyCheck) {
  Session saved;
  add(saved, TrackKind::Audio);
  Session cur = saved;
  EXPECT_TRUE(cur.tracks[0].shares(saved.tracks[0]));  // copies share tracks

  // View fields alone never count as a change.
  cur.edit.playhead = 1234;
  cur.edit.selection = {1, 2};
  cur.edit.timeline_selection = {3, 4};
  cur.edit.selected_tracks = {1};
  cur.edit.selected_clips = {9};
  cur.edit.zoom.samples_per_px = 77;
  cur.edit.values["selection.marker_lane.top"] = 2;  // the marker-lane band is part of the selection
  saved.edit.values["selection.marker_lane.bottom"] = 4;
  // The two sessions hold different "selection." entries, one the top and the other the bottom, so
  // the check has to ignore these keys on both sides. Plain equality still sees them.
  EXPECT_TRUE(same_ignoring_view(cur, saved));
  EXPECT_FALSE(cur == saved);

  struct Change {
    const char* what;
    void (*apply)(Session&);
  } changes[] = {
      {"tool", [](Session& s) { s.edit.tool = Tool::Pencil; }},
      {"flag", [](Session& s) { s.edit.flags.insert("edit.snap_to_grid"); }},
      {"value", [](Session& s) { s.edit.values["feet_frames.start"] = 5; }},
      {"value named like a selection", [](Session& s) { s.edit.values["selectionx"] = 1; }},
      {"selected sources", [](Session& s) { s.edit.selected_sources = {3}; }},
      {"zoom toggle", [](Session& s) { s.edit.zoom_toggle = ZoomToggle{}; }},
      {"track name", [](Session& s) { s.tracks[0].mut().name = "x"; }},
      {"folder", [](Session& s) { s.session_folder = FolderPath{"/tmp/a"}; }},
      {"audio", [](Session& s) { s.source_audio[1] = std::make_shared<DecodedAudio>(); }},
  };
  for (const auto& c : changes) {
    // Each change starts from cur, which already differs from saved in its view fields. The
    // inequality below therefore comes from the one change applied.
    Session changed = cur;
    c.apply(changed);
    EXPECT_FALSE(same_ignoring_view(changed, saved)) << c.what;
  }

  // Paths compare by components; decoded audio by identity, not content.
  Session p1, p2;
  p1.session_folder = FolderPath{"/tmp//songs/"};
  p2.session_folder = FolderPath{"/tmp/songs"};
  EXPECT_EQ(p1, p2);
  const SharedAudio buf = share_audio(AudioBuffer{{{std::numeric_limits<float>::quiet_NaN()}}, 48000});
  p1.source_audio[1] = buf;
  p2.source_audio[1] = buf;
  EXPECT_EQ(p1, p2);  // a NaN sample does not make the same buffer differ
  // The new object holds the same samples at another address, so the sessions now differ.
  p2.source_audio[1] = std::make_shared<DecodedAudio>(*buf);
  EXPECT_NE(p1, p2);
}

TEST(Session, WritingATrackLeavesCopiesAlone) {
  Session a;
  add(a, TrackKind::Audio, "One");
  add(a, TrackKind::Audio, "Two");
  Session b = a;
  // The track is shared with a until mut() is called; the write must go to a separate copy, or a
  // would see the new name.
  b.tracks[1].mut().name = "Changed";
  EXPECT_EQ(a.tracks[1]->name, "Two");
  EXPECT_TRUE(a.tracks[0].shares(b.tracks[0]));
  // Only the written track is split off; the untouched one is still shared by both sessions.
  EXPECT_FALSE(a.tracks[1].shares(b.tracks[1]));
}

}  // namespace
}  // namespace dravelin::model
