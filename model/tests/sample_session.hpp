/*
 * Builds a complete session from fixed rules, with n choosing which variants and extremes it
 * takes. rich_session starts an id counter at 1 and hands it by reference to track, which hands it
 * on to clips, so tracks, clips, sources, videos, buses, markers and groups draw unique ids in the
 * order they are built. Changing that order or the number of records shifts the later ids, and
 * with them what a literal id such as the 3 in selected_clips refers to. Nothing here is random,
 * so the same n gives the same session each time.
 */
#pragma once
// A session built for the JSON tests that holds every kind of record, every
// variant of the enumerations held by many records, and values at the
// limits of their ranges. The enumerations that a session holds once (tool,
// edit mode, frame rate, ...) take variant `n` modulo their count, so that
// building it for n = 0 .. 14 covers each of their variants.
//
// The session is already repaired: `sanitize` leaves it as it is, so a
// session read back from its document compares equal to it.

#include "model/json_forms.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace sample {

namespace m = dravelin::model;

inline constexpr std::int64_t kLimit = std::int64_t{1} << 40;

// Needs enumerators that run from 0 without gaps and a count above 0. A count lower than the real
// one leaves the last variants out.
template <class E>
E nth(std::size_t n, std::size_t count) {
  return static_cast<E>(n % count);
}

inline m::Sequence sequence(std::uint64_t seed) {
  m::Sequence s;
  // seed varies one field of the last note, so sequences of different clips differ and a mix-up
  // between clips shows.
  s.notes = {{0, 0, 0, 0, -kLimit, 1}, {127, 127, 127, 15, kLimit, kLimit}, {60, 100, 64, 9, std::int64_t(seed), 480}};
  // -8192 and 8191 are the ends of the 14-bit pitch bend range. The entry that begins with 1
  // stands after the one with kLimit, so the order of the list itself has to survive.
  s.ctrls = {{-kLimit, 0, m::ctrl::Cc{127}, 0},         {0, 15, m::ctrl::PitchBend{}, -8192},
             {480, 1, m::ctrl::ChannelPressure{}, 127}, {960, 2, m::ctrl::PolyPressure{64}, 99},
             {kLimit, 3, m::ctrl::Program{}, 5},        {1, 4, m::ctrl::PitchBend{}, 8191}};
  return s;
}

// Clips of a playlist, sorted by (start, id) as the repair keeps them.
inline std::vector<m::Clip> clips(std::uint64_t& id, std::size_t n) {
  std::vector<m::Clip> out;
  for (std::size_t k = 0; k < 5; ++k) {
    m::Clip c;
    c.id = id++;
    // The second clip's name has a quote, a tab, a backslash and characters beyond ASCII, which a
    // JSON writer must escape or encode.
    c.name = "Clip " + std::to_string(c.id) + (k == 1 ? " \"quoted\"\t\u00e9\U0001F3B5\\" : "");
    // Starts rise together with the ids: -kLimit, 48000, 96000, 144000, 192000. A start out of
    // order would not match the sorted list that the repair keeps.
    c.start = k == 0 ? -kLimit : std::int64_t(k) * 48000;
    c.length = k == 4 ? kLimit : 24000 + std::int64_t(k);
    switch (k % 3) {
      // 900 + n here and 7000 below lie above the ids handed out in rich_session, which end at 92.
      case 0: c.content = m::content::Audio{std::uint64_t(900 + n), k == 0 ? -kLimit : kLimit}; break;
      case 1: c.content = m::content::Midi{sequence(c.id)}; break;
      default: c.content = m::content::Video{7000, std::int64_t(k)}; break;
    }
    c.gain_db = k == 2 ? std::numeric_limits<float>::max() : -6.02f;
    if (k == 3) c.gain_env = {{-kLimit, std::numeric_limits<float>::denorm_min()}, {0, 0.1f}, {kLimit, -144.0f}};
    // k takes five values in a row, so the clips of one playlist show all five shapes whatever n
    // is.
    c.fade_in = {std::int64_t(k) * 10, nth<m::FadeShape>(k + n, 5), -1.0f};
    c.fade_out = {c.length, nth<m::FadeShape>(k + n + 1, 5), 0.333f};
    c.muted = k == 1;
    c.edit_locked = k == 2;
    c.time_locked = k == 3;
    c.rating = k == 4 ? 255 : std::uint8_t(k);
    c.sync_point = k == 4 ? kLimit : -std::int64_t(k);
    if (k % 2 == 0) c.color = m::Rgb{255, std::uint8_t(k), 0};
    c.stretch = k == 1 ? 1e-300 : (k == 2 ? 1e300 : 1.0);
    // 2^64 - 1 has no exact double, so a reader that passes integers through a double would change
    // it.
    if (k == 2) c.group = std::numeric_limits<std::uint64_t>::max();
    // Zero in an optional is not the same as no value, and the two must stay apart in the
    // document.
    if (k == 3) c.loop_id = 0;
    out.push_back(std::move(c));
  }
  return out;
}

inline m::Insert insert(std::size_t k) {
  m::Insert i;
  i.plugin = k == 0 ? "eq" : "clap:com.example.\u00fcber";
  // -3.4028235e38f is the lowest finite float, and its key holds a quote that needs escaping.
  i.params = {{"freq", 1000.0f}, {"gain", -0.1f}, {"q", 1e-38f}, {"z\"", -3.4028235e38f}};
  i.bypass = k % 2 == 1;
  i.active = k % 3 != 2;
  i.preset = k == 1 ? "Warm" : "";
  if (k != 0) i.state = m::SharedText("AAEC/w==");
  if (k == 2) i.sample = std::numeric_limits<std::uint64_t>::max();
  return i;
}

inline m::Route route(std::size_t k) {
  switch (k % 4) {
    case 0: return m::route::None{};
    case 1: return m::route::Main{};
    case 2: return m::route::Bus{std::numeric_limits<std::uint64_t>::max()};
    default: return m::route::Hardware{"Out 3-4 \u00e9"};
  }
}

inline m::AutoParam auto_param(std::size_t k) {
  switch (k % 7) {
    case 0: return m::auto_param::Volume{};
    case 1: return m::auto_param::Pan{1};
    case 2: return m::auto_param::Mute{};
    case 3: return m::auto_param::SendLevel{9};
    case 4: return m::auto_param::SendPan{255};
    case 5: return m::auto_param::SendMute{0};
    default: return m::auto_param::Plugin{255, "trim"};
  }
}

inline m::TrackHeight height(std::size_t k) {
  const auto kind = nth<m::TrackHeight::Kind>(k, 9);
  // Custom and Fit carry a number, so they have their own factories; the other kinds go through
  // preset.
  if (kind == m::TrackHeight::Kind::Custom) return m::TrackHeight::custom(65535);
  if (kind == m::TrackHeight::Kind::Fit) return m::TrackHeight::fit(0);
  return m::TrackHeight::preset(kind);
}

inline m::ChannelFormat format(std::size_t k) {
  const auto kind = nth<m::ChannelFormat::Kind>(k, m::ChannelFormat::kKindCount);
  return kind == m::ChannelFormat::Kind::Ambisonics ? m::ChannelFormat::ambisonics(7) : m::ChannelFormat(kind);
}

inline m::Track track(std::uint64_t& id, std::size_t k, std::size_t n) {
  m::Track t;
  t.id = id++;
  t.name = "Track " + std::to_string(k);
  t.kind = nth<m::TrackKind>(k, 8);
  // Every channel format over the tracks of one session.
  t.format = format(k * 3 + n);
  t.color = m::Rgb{std::uint8_t(k * 30), 255, 0};
  t.height = height(k + n);
  t.playlists = {m::Playlist{"Main", clips(id, n)}, m::Playlist{"Alt \u00e9", {}}};
  // Odd tracks have a third playlist. Its clips take the ids after those of "Main", so the two do
  // not clash.
  if (k % 2 == 1) t.playlists.push_back(m::Playlist{"Third", clips(id, n + 1)});
  // Odd tracks select the second playlist, which is empty, so an active playlist without clips is
  // covered too.
  t.active_playlist = k % 2;
  // Has to come after the format is set, as the format decides the initial pan list; the
  // assignments below overwrite parts of the result.
  t.mixer = m::Mixer::create(t.format);
  m::Mixer& mx = t.mixer;
  mx.volume_db = k == 0 ? m::kMinLevelDb : (k == 1 ? m::kMaxLevelDb : -6.5f);
  mx.pan = k == 2 ? std::vector<float>{-1.0f, 0.1f, 1.0f} : mx.pan;
  mx.mute = k % 2 == 0;
  mx.solo = k % 3 == 0;
  mx.solo_safe = k % 4 == 0;
  mx.record_arm = k % 5 == 0;
  mx.input_monitor = k % 2 == 1;
  mx.phase_invert = k == 3;
  mx.input = route(k);
  mx.output = route(k + 1);
  mx.inserts[0] = insert(k % 3);
  mx.inserts[9] = insert((k + 1) % 3);
  m::SendSlot send;
  send.target = route(k + 2);
  send.level_db = -144.0f;
  send.pan = 1.0f;
  send.mute = true;
  send.pre_fader = k % 2 == 0;
  send.follow_main_pan = k % 2 == 1;
  if (k % 2 == 0) send.surround = m::SurroundPan{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 12.0f};
  mx.sends[k % 10] = send;
  mx.automation_mode = nth<m::AutomationMode>(k + n, 7);
  mx.trim_db = k == 0 ? m::kMaxTrimDb : 0.0f;
  if (k % 3 == 1) mx.vca = 77;
  if (k % 2 == 1) mx.surround = m::SurroundPan{};
  for (std::size_t p = 0; p < 7; ++p) {
    // Even tracks get parameters 1, 3 and 5 and odd tracks 0, 2, 4 and 6, so two neighbouring
    // tracks cover all seven.
    if ((p + k) % 2 == 0) continue;
    m::AutomationLane lane;
    lane.param = auto_param(p);
    // Two points share position 0 with different values, so their order has to be kept.
    lane.points = {{-kLimit, -144.0f}, {0, 0.5f}, {0, 0.25f}, {kLimit, 1e-7f}};
    lane.enabled = p % 2 == 0;
    t.automation.push_back(std::move(lane));
  }
  t.view = k % 2 ? "waveform" : "";
  t.hidden = k == 1;
  t.inactive = k == 2;
  t.frozen = k == 3;
  t.comments = k == 0 ? std::string(4096, 'c') : "comment \u0001\u001f";
  if (k == 4) t.folder = std::numeric_limits<std::uint64_t>::max();
  t.folder_open = k % 2 == 0;
  if (k == 5) t.instrument = insert(1);
  t.ticks_timebase = k % 3 == 1;
  if (k == 6) t.elastic = "polyphonic";
  t.pinned = k == 7;
  return t;
}

inline m::Session rich_session(std::size_t n) {
  m::Session s;
  std::uint64_t id = 1;
  s.format_version = std::uint32_t(n % 2);
  s.name = "Session \u00e9 \"" + std::to_string(n) + "\"";
  s.sample_rate = n % 2 ? 768000 : 8000;
  s.bit_depth = nth<m::BitDepthSetting>(n, 3);
  s.frame_rate = nth<m::FrameRate>(n, 15);
  s.timecode_start = n % 2 ? -kLimit : kLimit;
  s.tempo.tempos = {{0, 5.0}, {960, 1000.0}, {1920, 119.99999999999999}};
  s.tempo.meters = {{0, 1, 1}, {3840, 64, 64}, {7680, 7, 8}};
  s.key_signatures = {{-kLimit, "C major"}, {kLimit, ""}};
  for (std::size_t k = 0; k < 9; ++k) s.tracks.push_back(track(id, k, n));
  for (std::size_t f = 0; f < 9; ++f) {
    m::Source src;
    src.id = id++;
    src.name = "Source " + std::to_string(f);
    src.path = "Audio Files/src " + std::to_string(f) + ".wav";
    src.channels = f == 0 ? 65535 : 2;
    src.frames = f == 1 ? std::numeric_limits<std::uint64_t>::max() : 48000;
    src.sample_rate = f == 2 ? std::numeric_limits<std::uint32_t>::max() : 44100;
    src.format = nth<m::FileFormat>(f, 9);
    src.time_reference = f * 1000;
    src.unsaved = f % 2 == 0;
    s.sources.push_back(src);
  }
  s.videos = {m::VideoSource{id++, "Movie", "movie.mov", 1920, 1080, 29.97002997002997, 1e300, "prores"},
              m::VideoSource{id++, "Empty", "", 0, 0, 0.0, 0.0, ""}};
  s.busses = {m::Bus{id++, "Bus 1", m::ChannelFormat::Stereo}, m::Bus{id++, "Bus A", m::ChannelFormat::ambisonics(1)}};
  s.outputs = {m::OutputPath{"Out 1-2", 0, m::ChannelFormat::Stereo},
               m::OutputPath{"Out 7.1.4", 65535, m::ChannelFormat::Atmos714}};
  for (std::size_t k = 0; k < 3; ++k) {
    m::MemoryLocation l;
    l.id = id++;
    l.number = k == 0 ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(k);
    l.name = "Marker " + std::to_string(k);
    l.kind = nth<m::MarkerKind>(k + n, 3);
    // All three markers have the same start, so a sort by start has to be stable to leave them in
    // place.
    l.start = -kLimit;
    l.end = k == 1 ? -kLimit - 0 : kLimit;
    l.comments = k == 2 ? "note" : "";
    if (k != 0) l.color = m::Rgb{0, 0, 255};
    l.ruler = k == 2 ? 255 : 1;
    if (k == 1) l.track = 3;
    s.markers.push_back(l);
  }
  // Of the first group's members, 1 is the first track, but 2 is that track's first clip and 99 is
  // above the last id, so the list holds ids that name no track.
  s.groups = {m::Group{id++, "Drums", U'a', {1, 2, 99}, true, false, true, m::Rgb{1, 2, 3}, {"volume", "mute"}},
              m::Group{id++, "\u00e9", U'\U0001F941', {}, false, true, false, m::Rgb{}, {}}};

  m::EditState& e = s.edit;
  e.tool = nth<m::Tool>(n, 7);
  e.edit_mode = nth<m::EditMode>(n, 5);
  e.selection = {-kLimit, kLimit};
  e.selected_tracks = {1, std::numeric_limits<std::uint64_t>::max()};
  e.selected_clips = {3, 3};
  e.selected_sources = {};
  e.playhead = kLimit;
  switch (n % 4) {
    case 0: e.grid = m::GridValue{m::grid::Note{nth<m::NoteValue>(n, 7), true, true}}; break;
    case 1: e.grid = m::GridValue{m::grid::Seconds{0.1}}; break;
    case 2: e.grid = m::GridValue{m::grid::Frames{std::numeric_limits<std::int64_t>::min()}}; break;
    default: e.grid = m::GridValue{m::grid::Samples{std::numeric_limits<std::int64_t>::max()}}; break;
  }
  // grid is a note just for n = 0, 4, 8 and 12, so it is nudge that takes a note for each n and
  // runs through all seven values.
  e.nudge = m::GridValue{m::grid::Note{nth<m::NoteValue>(n + 3, 7), false, n % 2 == 0}};
  e.grid_lines = n % 2 == 0;
  e.main_counter = nth<m::TimeFormat>(n, 5);
  if (n % 3 == 0)
    e.sub_counter.reset();
  else
    e.sub_counter = nth<m::TimeFormat>(n + 1, 5);
  e.zoom = {1e-300, -kLimit, 0.1f, {1.0, 2.5, 1e16, 1e-5, 123456789.125}};
  if (n % 2 == 0)
    e.zoom_toggle = m::ZoomToggle{
        3.5, kLimit, {{1, m::TrackHeight::fit(200)}, {2, m::TrackHeight::preset(m::TrackHeight::Kind::Jumbo)}}};
  e.rulers = {"bars_beats", "", "\u00e9"};
  e.link_timeline_edit = n % 2 == 0;
  e.link_track_edit = n % 2 == 1;
  e.insertion_follows_playback = true;
  e.loop_playback = true;
  e.pre_post_roll = true;
  e.pre_roll = -kLimit;
  e.post_roll = kLimit;
  e.tab_to_transient = true;
  e.automation_follows_edit = false;
  e.markers_follow_edit = true;
  e.layered_editing = true;
  e.mirrored_midi = true;
  e.click = true;
  e.countoff = true;
  e.countoff_bars = std::numeric_limits<std::uint32_t>::max();
  e.midi_merge = true;
  e.record_mode = "loop";
  e.loop_record = true;
  e.quickpunch = true;
  e.scrolling = "continuous";
  e.solo_mode = "";
  e.pre_fader_metering = true;
  e.delay_compensation = false;
  e.keyboard_focus = "clips";
  e.timeline_selection = {kLimit, -kLimit};
  e.flags.insert("clip_fx.bypass.3");
  e.flags.insert("");
  // 5e-324 is the smallest positive double. -0.0 == 0.0 holds, so a plain comparison does not show
  // a lost sign.
  e.values = {{"clip.bpm.3", 120.5}, {"feet_frames.start", -1e300}, {"tiny", 5e-324}, {"zero", -0.0}};

  // The first clip of the first track's main playlist, and one of a
  // playlist that is not active.
  s.midi_originals = {{s.tracks[0]->playlists[0].clips[1].id, sequence(1)},
                      {s.tracks[1]->playlists[2].clips[0].id, m::Sequence{}}};
  // Read after the last id++: with an even n this is 93, one above the highest id.
  s.next_id = n % 2 ? std::numeric_limits<std::uint64_t>::max() : id;
  // The NUL is added as a std::string of its own, because a plain literal converted to std::string
  // ends at its first NUL.
  s.comments = std::string("line 1\nline 2\r\n\u007f") + std::string(1, '\0') + "end";
  return s;
}

}  // namespace sample
