// The parameter keys each registry row declares: what its summary lists, the
// keys the shared readers take for one another, and the keys handlers read
// beyond their summaries. A key declared nowhere is reported to the caller
// as unknown, so a key a handler reads must be declared.

#include <gtest/gtest.h>

#include <string_view>

#include "engine/registry.hpp"

namespace dravelin::cmd {
namespace {

TEST(DeclaredKeys, KeysTheHandlersReadAreDeclared) {
  struct Case {
    std::string_view id;
    std::string_view key;
    bool declared;
  };
  const Case cases[] = {
      // From the summaries, with their alternatives and second forms.
      {"file.bounce_mix", "normalize", true},
      {"file.import_audio", "paths", true},
      {"edit.separate", "end", true},
      {"edit.fades_create", "curvature", true},
      // The shared readers: `tracks` else `track`, `clips` else `clip`, a
      // range's `length`.
      {"file.bounce_mix", "length", true},
      {"file.bounce_stems", "length", true},
      {"mix.mute", "track", true},
      {"mix.insert_param", "tracks", true},
      {"clip.gain", "clip", true},
      {"event.midi_note", "clips", true},
      // Beyond the summaries.
      {"edit.cut_clip_gain", "start", true},
      {"edit.clear_all_automation", "tracks", true},
      {"edit.nudge", "clips", true},
      {"mix.volume", "delta_db", true},
      {"view.waveform_zoom", "value", true},
      {"darodeduzi.process", "plugin", true},
      {"mix.insert_state", "params", true},
      // What no handler reads.
      {"session.save", "paht", false},
      {"file.bounce_mix", "bitdepth", false},
      {"file.bounce_mix", "normalise", false},
      {"edit.undo", "tracks", false},
      {"track.new", "nmae", false},
  };
  for (const Case& c : cases) {
    const engine::CommandSpec* spec = engine::find_command(c.id);
    ASSERT_NE(spec, nullptr) << c.id;
    EXPECT_EQ(spec->declares(c.key), c.declared) << c.id << " " << c.key;
  }
}

// Every row's summary declares the keys in its own braces; a summary that
// opens otherwise would check nothing, and none does.
TEST(DeclaredKeys, EverySummaryOpensWithItsKeys) {
  for (const engine::CommandSpec& spec : engine::command_specs()) {
    EXPECT_TRUE(spec.params.starts_with('{')) << spec.id << ": " << spec.params;
    for (std::string_view key : engine::summary_keys(spec.params)) EXPECT_TRUE(spec.declares(key)) << spec.id;
    for (std::string_view key : engine::keys_beyond_summary(spec.id))
      EXPECT_FALSE(engine::CommandSpec{.params = spec.params}.declares(key))
          << spec.id << ": `" << key << "` is in its summary already";
  }
}

}  // namespace
}  // namespace dravelin::cmd
