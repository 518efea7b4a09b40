// What a command tells its caller: counts that say what happened, and a
// warning for each thing it was asked to do and did not.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/routines.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using nlohmann::json;

// A MIDI track "Keys" with clip 10 of two notes (pitch 60 at tick 0, 127 at
// tick 480), and an audio track "Vox" with a compressor in its first slot.
Engine messages_engine() {
  model::Session s;
  const auto keys = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Keys");
  const auto vox = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
  model::Note low, high;
  low.pitch = 60;
  low.length = 240;
  high.pitch = 127;
  high.start = 480;
  high.length = 240;
  s.track_by_id_mut(keys)->playlists[0].clips.push_back(
      engine::clip::new_clip(10, "Keys", 0, 48000, model::content::Midi{model::Sequence{{low, high}, {}}}));
  s.track_by_id_mut(vox)->mixer.inserts[0] = engine::new_insert("compressor");
  s.next_id = 20;
  return Engine(std::move(s));
}

std::vector<std::string> warning_texts(const Engine& e) {
  std::vector<std::string> out;
  for (const engine::CommandWarning& w : e.warnings()) out.push_back(w.text);
  return out;
}

TEST(CommandMessages, CountsAndWarningsSayWhatHappened) {
  const struct {
    const char* command;
    json params;
    json result;  // the keys to compare; null: the command fails with `error`
    std::vector<std::string> warnings;
    std::string error = {};
  } cases[] = {
      {"midi.notes_move",
       {{"clip", 10}, {"indices", {0, 99999}}, {"ticks", 10}},
       {{"moved", 1}},
       {"index 99999 name no note (the clip holds 2 notes): left as they are"}},
      {"midi.notes_move", {{"clip", 10}, {"indices", {0}}}, {{"moved", 0}}, {}},
      // The high note is at the top already: only the low one moves up.
      {"midi.notes_move", {{"clip", 10}, {"indices", {0, 1}}, {"semitones", 3}}, {{"moved", 1}}, {}},
      {"midi.note_delete",
       {{"clip", 10}, {"indices", {1, 7, 8}}},
       {{"deleted", 1}},
       {"indices 7, 8 name no note (the clip holds 2 notes): left as they are"}},
      {"edit.select", {{"clips", {10, 404}}}, {{"clips", {10}}}, {"no clip has id 404: it was not selected"}},
      {"edit.select",
       {{"start", 0}, {"sources", {5}}},
       {{"sources", json::array()}},
       {"no file in the Clip List has id 5: it was not selected"}},
      {"mix.insert_state",
       {{"track", "Vox"}, {"slot", 0}, {"state", "AAECAw=="}},
       {{"bytes", 4}},
       {"`compressor` loads no stored state: the 4 bytes were kept with the slot, but nothing reads them"}},
      {"mix.volume",
       {{"track", "Vox"}, {"db", "-6"}},
       nullptr,
       {},
       "bad parameters for `mix.volume`: `db` must be a number of decibels"},
      {"mix.volume",
       {{"track", "Vox"}, {"db", "loud"}, {"delta_db", 1}},
       {{"tracks", 1}},
       {"`db` must be a number of decibels; it was ignored"}},
      {"mix.volume",
       {{"track", "Vox"}, {"delta_db", json::array()}},
       nullptr,
       {},
       "bad parameters for `mix.volume`: `delta_db` must be a number of decibels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params.dump());
    Engine e = messages_engine();
    auto r = e.execute(c.command, c.params);
    if (c.result.is_null()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      for (const auto& [key, value] : c.result.items()) EXPECT_EQ((*r)[key], value) << key;
    }
    EXPECT_EQ(warning_texts(e), c.warnings);
  }

  // What edit.select keeps is what it answered.
  Engine e = messages_engine();
  ASSERT_TRUE(e.execute("edit.select", json{{"clips", {404, 10}}}));
  EXPECT_EQ(e.session().edit.selected_clips, (std::vector<std::uint64_t>{10}));
}

}  // namespace
}  // namespace dravelin::cmd
