// Plug-in preset files: folder names, the listing, the document byte for
// byte, reading back through the processor's parameters, and saving that
// never leaves a half-written file; the sampler's parameter texts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "dsp/catalog.hpp"
#include "temp_dir.hpp"
#include "ui/panels/presets.hpp"
#include "ui/panels/sampler_params.hpp"

namespace panels_presets_test {

namespace panels = dravelin::ui::panels;
namespace sampler = dravelin::ui::sampler;
using dravelin::dsp::ParamInfo;
using json = nlohmann::json;

// Binary mode writes the bytes as given. The stream is a temporary, so it is flushed and closed by
// the end of the statement and the next line can already read the whole file. An existing file is
// replaced.
void write_text(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(PanelsPresets, FolderNamesAndEntryStems) {
  // Letters, digits, ".", "-" and "_" stay, and other characters turn into "_". In "clap:Reverb 2"
  // both the colon and the space are replaced, and in "Größe" the two-byte ö and ß give one "_"
  // each.
  const std::pair<const char*, const char*> folders[] = {
      {"compressor", "compressor"},
      {"clap:Reverb 2", "clap_Reverb_2"},
      {"vst3:Größe.x-1", "vst3_Gr__e.x-1"},  // one "_" per character, not per byte
      {"au:\xF0\x9F\x8E\xB9", "au__"},       // four bytes, one character
      {"bad\xFF\xFE", "bad__"},              // bytes that start no character: one each
  };
  for (const auto& [plugin, folder] : folders) EXPECT_EQ(panels::preset_folder_name(plugin), folder) << plugin;

  // Only the last extension goes, whatever it is: "a.b.json" keeps "a.b" and "Notes.txt" loses
  // ".txt". A dot at the very start opens no extension, so ".hidden" stays whole, while a dot at
  // the end is dropped.
  const std::pair<const char*, const char*> stems[] = {
      {"Warm.json", "Warm"},  {"Notes.txt", "Notes"}, {"a.b.json", "a.b"}, {"plain", "plain"},
      {".hidden", ".hidden"}, {".a.json", ".a"},      {"trail.", "trail"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(panels::preset_entry_stem(name), stem) << name;
}

TEST(PanelsPresets, ListingSortsStemsByTheirBytes) {
  test_support::TempDir dir;
  // The last name is not valid UTF-8, and the listing is expected to leave it out. "Notes.txt"
  // shows that entries need not end in ".json".
  for (const char* name : {"b.json", "B.json", "a.json", "Notes.txt", "ab.json", "\xFF.json"})
    write_text(dir.path / name, "{}");
  std::filesystem::create_directory(dir.path / "Folder.d");
  // Byte order puts capitals before small letters, so "B", "Folder" and "Notes" come ahead of "a",
  // and "a" comes before the longer "ab". A folder is listed by its stem like a file.
  EXPECT_EQ(panels::list_presets(dir.path), (std::vector<std::string>{"B", "Folder", "Notes", "a", "ab", "b"}));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(panels::list_presets(dir.path / "missing").empty());
}

TEST(PanelsPresets, TheDocumentByteForByte) {
  // The keys come out sorted although "b" is passed first. The float 0.1f is widened to double
  // before it is printed, hence the long 0.10000000149011612, and a whole value keeps its ".0".
  EXPECT_EQ(panels::preset_document("compressor", {{"b", 0.1f}, {"a", 1.0f}}),
            R"({"format":"dravelin-plugin-preset","params":{"a":1.0,"b":0.10000000149011612},"plugin":"compressor"})");
  EXPECT_EQ(panels::preset_document("clap:x", {}),
            R"({"format":"dravelin-plugin-preset","params":{},"plugin":"clap:x"})");
  // JSON has no infinity, so the value is written as null and the reader then drops it like any
  // other null. "B" sorts before "a" because keys compare by bytes.
  EXPECT_EQ(panels::preset_document("eq", {{"B", std::numeric_limits<float>::infinity()}, {"a", -2.5f}}),
            R"({"format":"dravelin-plugin-preset","params":{"B":null,"a":-2.5},"plugin":"eq"})");
}

TEST(PanelsPresets, ReadingKeepsKnownFiniteNumbersOnly) {
  // The reader keeps a value only if its id is in this list, which is why "other" in the first
  // case disappears.
  const std::vector<ParamInfo> infos{{.id = "gain"}, {.id = "mix"}, {.id = "mode"}};
  struct Case {
    std::string text;
    std::map<std::string, float> want;
  };
  // Each bad value is dropped alone and its neighbours survive: a string, null or a boolean does
  // not count as a number. A "plugin" that names something else does not stop the reading. When
  // "params" is not an object, sits inside an array or is missing, or the text does not parse, the
  // result is an empty map.
  const Case cases[] = {
      {R"({"params":{"gain":-6,"mix":0.5,"other":1,"mode":"x"},"plugin":"elsewhere"})",
       {{"gain", -6.0f}, {"mix", 0.5f}}},
      {R"({"params":{"gain":null,"mix":true,"mode":2}})", {{"mode", 2.0f}}},
      {R"({"params":[1,2]})", {}},
      {R"([{"params":{"gain":1}}])", {}},
      {R"({"gain":1})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(panels::preset_params_from_text(c.text, infos), c.want) << c.text;
}

TEST(PanelsPresets, SavingNamesTheFileAndRoundTrips) {
  test_support::TempDir dir;
  // A real catalog entry is needed because reading back filters by its parameter ids. The two
  // asserts guard the uses of comp and of front() below.
  const dravelin::dsp::PluginInfo* comp = dravelin::dsp::find_plugin("compressor");
  ASSERT_NE(comp, nullptr);
  ASSERT_FALSE(comp->params.empty());
  const std::string first = comp->params.front().id;
  struct Case {
    const char* typed;
    const char* stem;
  };
  // "/" becomes "_", so a typed name cannot reach into a subfolder, and an empty name becomes
  // "untitled". The third case repeats the first to show that saving over an existing preset
  // succeeds; the listing below still holds two names.
  for (const Case& c : {Case{"Warm/Bright", "Warm_Bright"}, Case{"", "untitled"}, Case{"Warm/Bright", "Warm_Bright"}}) {
    // Neither "Presets" nor the plug-in's folder exists at the first pass, so saving has to create
    // both.
    auto saved = panels::save_preset(dir.path / "Presets", "compressor", c.typed, {{first, 0.25f}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, c.stem);
  }
  const std::filesystem::path folder = dir.path / "Presets" / "compressor";
  EXPECT_EQ(panels::list_presets(folder), (std::vector<std::string>{"Warm_Bright", "untitled"}));
  auto text = dravelin::read_file(folder / "Warm_Bright.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(panels::preset_params_from_text(*text, comp->params), (std::map<std::string, float>{{first, 0.25f}}));

  // A presets folder that cannot be made.
  write_text(dir.path / "blocked", "");
  // "blocked" is a regular file, so no plug-in folder can be created below it. The failure comes
  // back in the result.
  EXPECT_FALSE(panels::save_preset(dir.path / "blocked", "compressor", "x", {}));
}

TEST(PanelsPresets, AFailedWriteKeepsTheOldFile) {
  test_support::TempDir dir;
  const std::filesystem::path folder = dir.path / "compressor";
  std::filesystem::create_directories(folder);
  // The old text is kept in memory, so the file can be compared with it byte for byte after the
  // failed save.
  const std::string old_text = panels::preset_document("compressor", {{"a", 1.0f}});
  write_text(folder / "Big.json", old_text);
  std::map<std::string, float> many;
  // Each entry takes at least 30 bytes, as in "param_0":0.10000000149011612 with its comma, so
  // 2000 of them need over 60000 bytes, far past the 4096 allowed below.
  for (int i = 0; i < 2000; ++i) many["param_" + std::to_string(i)] = 0.1f;

  // The disk fills up: no file may grow past a few kilobytes while saving.
  rlimit saved_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that save_preset can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved_limit;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = panels::save_preset(dir.path, "compressor", "Big", many);
  // The limit holds for the whole process, so it is restored before the checks and before any
  // other test writes a file. The signal handler goes back only after the limit is lifted.
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(saved);
  // If the old file were gone, value_or would give an empty string, which differs from old_text,
  // so a deleted file fails here too.
  EXPECT_EQ(dravelin::read_file(folder / "Big.json").value_or(""), old_text);
  EXPECT_EQ(panels::list_presets(folder), (std::vector<std::string>{"Big"}));  // no temporary file left
}

TEST(PanelsSamplerParams, NoteAndVelocityTexts) {
  const ParamInfo note{.id = "root_note", .name = "Root", .min = 0, .max = 127};
  const ParamInfo key_low{.id = "key_low", .min = 0, .max = 127};
  const ParamInfo vel{.id = "vel_high", .min = 0, .max = 127};
  const ParamInfo gain{.id = "gain", .min = -60, .max = 12, .unit = dravelin::dsp::ParamUnit::Db};
  struct Case {
    const char* plugin;
    const ParamInfo* param;
    float value;
    std::string text;
  };
  // Values are rounded, then held to 0..127: 60.4 gives 60, 60.5 gives 61, -3 gives 0 and 200
  // gives 127, while NaN shows as 0. The octave is the note divided by 12, less 2: 60 / 12 - 2 =
  // 3, hence C3, and 127 is 10 * 12 + 7, hence G8. Velocities are rounded but get no note name.
  // Other parameters, and the same id in another plug-in, fall back to format_value.
  const Case cases[] = {
      {"sampler", &note, 60.4f, "C3 (60)"},
      {"sampler", &note, 60.5f, "C#3 (61)"},
      {"sampler", &note, -3.0f, "C-2 (0)"},
      {"sampler", &note, 200.0f, "G8 (127)"},
      {"sampler", &note, 127.0f, "G8 (127)"},
      {"sampler", &key_low, std::numeric_limits<float>::quiet_NaN(), "C-2 (0)"},
      {"sampler", &vel, 99.5f, "100"},
      {"sampler", &vel, 12.0f, "12"},
      {"sampler", &gain, -6.0f, gain.format_value(-6.0f)},
      {"other", &key_low, 60.0f, key_low.format_value(60.0f)},
  };
  for (const Case& c : cases) EXPECT_EQ(sampler::param_text(c.plugin, *c.param, c.value), c.text) << c.value;

  // The plug-in id must match exactly: a "clap:" prefix makes it a different plug-in, even with
  // the same parameter ids.
  for (const char* id : {"root_note", "key_low", "key_high", "vel_low", "vel_high"}) {
    EXPECT_TRUE(sampler::is_whole_number_param("sampler", id)) << id;
    EXPECT_FALSE(sampler::is_whole_number_param("clap:sampler", id)) << id;
  }
  EXPECT_FALSE(sampler::is_whole_number_param("sampler", "gain"));
}

}  // namespace panels_presets_test
