// `run` and `script`: commands in order, their results and refusals, the
// save at the end, and the roots that confine what the commands touch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "audio_io/audio_io.hpp"
#include "cli_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests that drive `run`, and for the later ones that add bounces, caching or
// roots to a run. The paths are built on `dir`, so a test's files sit beside each other and the
// saved session keeps its audio in "Audio Files" next to it.
class Run : public TempDirTest {
 protected:
  // A saved session ("S.dravel") of one imported stereo tone at 0.25.
  fs::path saved_tone_session(std::uint32_t rate, std::size_t frames) {
    // The tone is written outside the session and brought in by `file.import_audio`, so the
    // session gets a track and a source both called tone. A test that needs the file the session
    // reads must look at "Audio Files/tone.wav", not at this one.
    const fs::path src = dir / "tone.wav";
    write_text(src, constant_wav(rate, 2, frames, 0.25f));
    const fs::path saved = dir / "S.dravel";
    const Outcome made =
        cli({"run", "--cmd", "file.import_audio={\"path\":\"" + src.string() + "\"}", "--save", saved.string()});
    // A non-fatal check, because a function that returns a value cannot use ASSERT_EQ. If the
    // import or the save fails, the caller still gets the path and its own checks then fail on the
    // missing session.
    EXPECT_EQ(made.status, 0) << made.err;
    return saved;
  }
};

TEST_F(Run, CommandsRunInOrderAndPrintTheirResults) {
  // With no commands and no save, `run` succeeds and prints nothing on either stream, so the
  // output checked below comes from the commands alone.
  Outcome r = cli({"run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // A command without `=` runs without parameters; with it, the text after the `=` is the JSON.
  // Track ids count up from 1 in a new session, so ids 1 and 2 also show that both commands ran on
  // the same session, in order.
  r = cli({"run", "--cmd", "track.new", "--cmd", R"(track.new={"name":"Bass"})"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], R"(track.new: {"tracks":[1]})");
  EXPECT_EQ(lines[1], R"(track.new: {"tracks":[2]})");
  EXPECT_EQ(r.err, "");
}

// Three kinds of failure: an unknown command, parameters that are not JSON, and JSON the command
// refuses. The run must print the results it had before the failure, exit with 1 and skip the
// save.
TEST_F(Run, AFailedCommandStopsTheRun) {
  const std::string out = (dir / "s.dravel").string();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    // Only the start of the message is compared, because what follows "bad JSON: " or "bad
    // parameters" is detail that this test does not pin down.
    std::string err_start;
  };
  // In the second case the good `track.new` before the broken one still prints its result, so
  // parameters are parsed when a command's turn comes, not all at the start. The `track.new` after
  // it must print nothing, which a second line in `out` would give away.
  const Case cases[] = {
      {{"run", "--cmd", "no.such", "--cmd", "track.new", "--save", out},
       "",
       "dravelin-cli: no.such: unknown command `no.such`\n"},
      {{"run", "--cmd", "track.new", "--cmd", "x={\"a\":", "--cmd", "track.new", "--save", out},
       "track.new: {\"tracks\":[1]}\n",
       "dravelin-cli: x: bad JSON: "},
      {{"run", "--cmd", "track.new", "--cmd", R"(track.new={"kind":"nonsense"})", "--save", out},
       "track.new: {\"tracks\":[1]}\n",
       "dravelin-cli: bad parameters for `track.new`: "},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    // Holds for each case because they share one save path: a file left by an earlier case would
    // make the later ones fail as well.
    EXPECT_FALSE(fs::exists(out));
  }
}

// Fixture for the tests that feed commands from a file, one command to a line, where `run` takes
// them from `--cmd`.
class Script : public TempDirTest {
 protected:
  // Each call overwrites the same "job.txt" and returns the same path, so an earlier script has to
  // be run before the next one is written.
  std::string script(const std::string& text) {
    const fs::path p = dir / "job.txt";
    write_text(p, text);
    return p.string();
  }
};

TEST_F(Script, LinesSkipCommentsAndCountForMessages) {
  const std::string path = script(
      "# two tracks, then a command that does not exist\n"
      "\n"
      "   \t\r\n"
      "  track.new\r\n"
      "track.new   {\"name\": \"Lead Vox\"}\n"
      "  # indented comment\n"
      "no.such {}\n"
      "track.new {\"count\": 2}\n");
  Outcome r = cli({"script", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\ntrack.new: {\"tracks\":[2]}\n");
  EXPECT_EQ(r.err, "dravelin-cli: " + path + ":7: no.such: unknown command `no.such`\n");

  r = cli({"script", path, "--keep-going"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\ntrack.new: {\"tracks\":[2]}\ntrack.new: {\"tracks\":[3,4]}\n");
  EXPECT_EQ(r.err, "dravelin-cli: " + path + ":7: no.such: unknown command `no.such`\n");
}

TEST_F(Script, Refusals) {
  const std::string bad_json = script("track.new\ntrack.new {\"name\": \n track.new\n");
  for (bool keep_going : {false, true}) {
    std::vector<std::string> args = {"script", bad_json};
    if (keep_going) args.push_back("--keep-going");
    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\n");
    EXPECT_TRUE(r.err.starts_with("dravelin-cli: " + bad_json + ":2: bad JSON: ")) << r.err;
  }

  const fs::path latin1 = dir / "latin1.txt";
  // The byte 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the quote
  // after it cannot continue one. The file is refused as a whole, so the message carries no line
  // number.
  write_text(latin1, "track.new {\"name\": \"caf\xe9\"}\n");
  const std::string d = dir.string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"script"}, "dravelin-cli: script FILE\n"},
      {{"script", d + "/none.txt"}, "dravelin-cli: " + d + "/none.txt: No such file or directory\n"},
      {{"script", latin1.string()}, "dravelin-cli: " + latin1.string() + ": stream did not contain valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    // Empty output matters most for the Latin-1 file, whose only line is a `track.new`: it must
    // not have run before the encoding was refused.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Each case pairs a valid `track.new` with one faulty root option. As the command would print a
// result, the empty output checked in the loop proves that the options were refused first.
TEST_F(Run, RootOptionsAreCheckedBeforeAnythingRuns) {
  const std::string d = dir.string();
  write_text(dir / "file.txt", "x");
  const std::string job = (dir / "job.txt").string();
  write_text(job, "track.new\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases cover a folder that is missing, a file in place of a folder, an option without its
  // value, a misspelt option and one given twice. Both spellings, `--option value` and
  // `--option=value`, appear, and `script` has to refuse a repeated root just as `run` does.
  const Case cases[] = {
      {{"run", "--cmd", "track.new", "--automation-read-root", d + "/missing"},
       "cannot open the automation read root `" + d + "/missing`: No such file or directory"},
      {{"run", "--cmd", "track.new", "--automation-write-root=" + d + "/file.txt"},
       "cannot open the automation write root `" + d + "/file.txt`: Not a directory"},
      {{"run", "--cmd", "track.new", "--automation-write-root"}, "--automation-write-root needs a folder"},
      {{"run", "--cmd", "track.new", "--automation-writeroot", d}, "unknown run option `--automation-writeroot`"},
      {{"script", job, "--automation-read-root", d, "--automation-read-root", d}, "--automation-read-root given twice"},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravelin-cli: " + c.err + "\n");
  }
}

// The session view that `--inspect` prints for a session file.
nlohmann::json inspect_file(const fs::path& session) {
  // No `--cmd` may be added here: a command would print its result line before the view, and the
  // output would no longer parse as one JSON value.
  const Outcome r = cli({"run", "--in", session.string(), "--inspect"});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// Keeps the order of the view, so callers can compare track order as well as names.
std::vector<std::string> track_names(const nlohmann::json& view) {
  std::vector<std::string> names;
  for (const auto& t : view.at("tracks")) names.push_back(t.at("name"));
  return names;
}

TEST_F(Script, SeveralCommandsAndASave) {
  // The folder "out" does not exist yet, so the save has to create it.
  const fs::path saved = dir / "out" / "Song.dravel";
  const std::string path = script(
      "# a small session from nothing\n"
      "track.new {\"name\": \"Drums\"}\n"
      "track.new {\"name\": \"Bass\", \"kind\": \"audio\"}\n"
      "mix.volume {\"tracks\": [\"Drums\"], \"db\": -6}\n"
      "mix.mute {\"tracks\": [\"Bass\"], \"value\": true}\n"
      "mix.pan {\"tracks\": [\"Bass\"], \"pan\": -0.5}\n");
  const Outcome r = cli({"script", path, "--save", saved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  // Five commands and the save give six lines; the two comment checks of the script format aside,
  // a command that printed nothing or twice would show up here.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "track.new: {\"tracks\":[1]}");
  EXPECT_EQ(lines[1], "track.new: {\"tracks\":[2]}");
  EXPECT_TRUE(lines[2].starts_with("mix.volume: ")) << lines[2];
  EXPECT_EQ(lines[3], "mix.mute: {\"value\":true}");
  EXPECT_EQ(lines[4], "mix.pan: {\"pan\":-0.5}");
  // The save's own result comes last, as compact JSON.
  const nlohmann::json save = nlohmann::json::parse(lines[5]);
  EXPECT_EQ(save.at("path"), saved.string());
  ASSERT_TRUE(fs::exists(saved));

  // The saved file is opened again by a second process, so the values below come from what was
  // written to disk and not from the memory of the script's run.
  const nlohmann::json view = inspect_file(saved);
  EXPECT_EQ(track_names(view), (std::vector<std::string>{"Drums", "Bass"}));
  const nlohmann::json& tracks = view.at("tracks");
  EXPECT_EQ(tracks.at(0).at("volume_db"), -6.0);
  // Drums was not named in `mix.mute`, so it must still be audible; this catches a command that
  // ignores its `tracks` list.
  EXPECT_EQ(tracks.at(0).at("mute"), false);
  EXPECT_EQ(tracks.at(1).at("mute"), true);
  // The command takes one number for the pan, but the view gives an array, here with the single
  // entry -0.5.
  EXPECT_EQ(tracks.at(1).at("pan"), nlohmann::json::array({-0.5}));
  EXPECT_EQ(view.at("dirty"), false);

  // The text summary of the saved session names both tracks.
  const Outcome info = cli({"info", saved.string()});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("TRACK NAME:\tDrums"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("TRACK NAME:\tBass"), std::string::npos);

  // A failing script saves nothing.
  const fs::path other = dir / "other.dravel";
  const std::string failing = script("track.new\nno.such\n");
  EXPECT_EQ(cli({"script", failing, "--save", other.string()}).status, 1);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(Run, StartsFromASessionFileTheDemoOrNothing) {
  const fs::path saved = dir / "demo" / "Demo.dravel";
  Outcome r = cli({"run", "--sample", "--cmd", R"(track.new={"name":"Extra"})", "--save", saved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The tracks read back from the saved file are the baseline for the next step, so the test does
  // not depend on how many tracks the demo has or on their names.
  const std::vector<std::string> demo_tracks = track_names(inspect_file(saved));
  ASSERT_GT(demo_tracks.size(), 1u);
  EXPECT_EQ(std::count(demo_tracks.begin(), demo_tracks.end(), "Extra"), 1);

  // --in wins over --demo; commands run on the opened session.
  r = cli({"run", "--demo", "--in", saved.string(), "--cmd", R"(track.new={"name":"Another"})", "--inspect"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first line is the result of `track.new`, and the view follows it over several lines.
  // Cutting after the first newline leaves JSON that can be parsed.
  const std::string json_text = r.out.substr(r.out.find('\n') + 1);
  std::vector<std::string> names = track_names(nlohmann::json::parse(json_text));
  // One track more than the saved session, with "Extra" still in it, shows that the opened file
  // was used: a fresh demo would have no "Extra".
  EXPECT_EQ(names.size(), demo_tracks.size() + 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Extra"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Another"), 1);

  // Media the session names but that is gone is a warning, not a failure.
  std::vector<fs::path> media;
  // The names are collected from the folder and one file is removed, whichever comes first, as
  // directory order is not specified. The warning is then checked against that file's name.
  for (const auto& e : fs::directory_iterator(dir / "demo" / "Audio Files")) media.push_back(e.path());
  ASSERT_FALSE(media.empty());
  fs::remove(media.front());
  r = cli({"info", saved.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("dravelin-cli: warning: missing media: ")) << r.err;
  EXPECT_NE(r.err.find(media.front().filename().string()), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("TRACK NAME:\tExtra"), std::string::npos);

  const std::string none = (dir / "none.dravel").string();
  const std::string job = (dir / "job.txt").string();
  write_text(job, "track.new\n");
  // `run`, `info` and `script` must give the same message for a missing session. The script file
  // itself exists, so its error can only be about `--in`.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "--in", none, "--cmd", "track.new"}, {"info", none}, {"script", job, "--in", none}}) {
    r = cli(args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.out, "") << args.front();
    EXPECT_EQ(r.err, "dravelin-cli: " + none + ": No such file or directory\n");
  }
}

// The bounce comes before the save and the view after both.
TEST_F(Run, BounceSaveAndInspectInThatOrder) {
  const fs::path mix = dir / "mix.wav";
  const fs::path saved = dir / "s.dravel";
  // The options are given in the reverse of the order in which they take effect, so the order of
  // the output lines cannot come from the command line.
  const Outcome r = cli({"run", "--demo", "--inspect", "--save", saved.string(), "--bounce", mix.string(), "--start",
                         "0", "--end", "1.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_GE(lines.size(), 3u);
  const nlohmann::json bounce = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(bounce.at("path"), mix.string());
  EXPECT_EQ(bounce.at("seconds"), 1.5);
  EXPECT_EQ(bounce.at("bytes"), fs::file_size(mix));
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("path"), saved.string());
  // The view is printed indented, so its first line is a lone brace, while the results of the
  // bounce and the save take one line each.
  EXPECT_EQ(lines[2], "{");
  const std::string bytes = read_text(mix);
  auto decoded =
      dravelin::audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "wav");
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  EXPECT_EQ(decoded->info.sample_format, dravelin::audio_io::SampleFormat::Int24);
  // The expected length follows from the file's own rate: at 48000 Hz, for example, 1.5 seconds
  // are 72000 frames.
  EXPECT_EQ(decoded->info.frames, std::uint64_t(1.5 * decoded->info.sample_rate));
  EXPECT_EQ(decoded->buffer.channels.size(), 2u);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// --start alone bounces to the session's end, --end alone from its start.
// A bounce or the stems onto a file the session reads (its audio, under
// another spelling or through a link, or its document) is refused, names
// the file and writes nothing: the session would otherwise play the mix in
// place of its source.
TEST_F(Run, AnOutputOntoAFileTheSessionReadsIsRefused) {
  const fs::path saved = saved_tone_session(48000, 4800);
  const fs::path audio = dir / "Audio Files" / "tone.wav";
  ASSERT_TRUE(fs::exists(audio));
  // The audio and the session document are kept as bytes, so that after each refusal the test can
  // tell that neither was changed, not merely that both still exist.
  const std::string before = read_text(audio);
  const std::string document = read_text(saved);
  fs::create_directories(dir / "stems");
  // The stem of track tone in session S is named "S - tone.wav". The link waits at that name and
  // leads to the session's audio, so writing the stem through it would overwrite the source.
  fs::create_symlink(audio, dir / "stems" / "S - tone.wav");
  fs::create_symlink(audio, dir / "link.wav");
  const std::string in = saved.string();
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"run", "--in", in, "--bounce", audio.string()}, audio.string()},
      {{"run", "--in", in, "--bounce", (dir / "." / "Audio Files" / ".." / "Audio Files" / "tone.wav").string()},
       (dir / "." / "Audio Files" / ".." / "Audio Files" / "tone.wav").string()},
      {{"run", "--in", in, "--bounce", (dir / "link.wav").string()}, (dir / "link.wav").string()},
      {{"run", "--in", in, "--cmd", "file.bounce_mix={\"path\":\"" + in + "\",\"format\":\"wav\"}"}, in},
      {{"run", "--in", in, "--cmd", "file.bounce_stems={\"dir\":\"" + (dir / "stems").string() + "\"}"},
       (dir / "stems" / "S - tone.wav").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message has to repeat the path as the user gave it, with its ".." or its link name,
    // although the comparison must see through both to find the file behind it.
    EXPECT_NE(r.err.find(c.named + ": the session reads this file; write the output to another file\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_text(audio), before);
    EXPECT_EQ(read_text(saved), document);
  }
  // The planted link is still the only entry, so the refused stems left neither a finished file
  // nor a temporary one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "stems"), fs::directory_iterator()), 1);
  // A file of the same name elsewhere is no file the session reads.
  const Outcome elsewhere = cli({"run", "--in", in, "--bounce", (dir / "tone.wav").string()});
  // This target is the file the tone was first imported from. The saved session plays its own copy
  // in "Audio Files", so the original may be overwritten, although its name is the same.
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

TEST_F(Run, HalfABounceRangeRunsFromTheStartOrToTheEnd) {
  const fs::path saved = saved_tone_session(48000, 24000);
  // The session lasts 24000 / 48000 = 0.5 seconds. Starting at 0.1 leaves 0.4, ending at 0.25
  // gives 0.25, and no range at all gives the full 0.5.
  const struct {
    std::vector<std::string> range;
    double seconds;
  } cases[] = {{{"--start", "0.1"}, 0.4}, {{"--end", "0.25"}, 0.25}, {{}, 0.5}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"run", "--in", saved.string(), "--bounce", (dir / "out.wav").string()};
    args.insert(args.end(), c.range.begin(), c.range.end());
    const Outcome r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(nlohmann::json::parse(r.out_lines().at(0)).at("seconds").get<double>(), c.seconds, 1e-9)
        << (c.range.empty() ? "" : c.range[0]);
  }
}

// With a cache folder, the first run decodes the session's audio and keeps
// it there and the next ones read it from there: the bounces and the
// summary are the same as without a cache.
TEST_F(Run, CachedSourcesBounceAndSummariseAsDecodedOnes) {
  const fs::path saved = saved_tone_session(44100, 22050);
  // Returns the whole file as bytes, so the comparisons below also cover the header and the
  // dither: two bounces of the same session have to be identical, not just close.
  auto bounce = [&](const std::string& name) {
    const fs::path out = dir / name;
    const Outcome r = cli({"run", "--in", saved.string(), "--bounce", out.string(), "--start", "0", "--end", "0.4"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_text(out);
  };
  const std::string plain = bounce("plain.wav");
  const Outcome plain_info = cli({"info", saved.string()});
  ASSERT_EQ(plain_info.status, 0) << plain_info.err;

  const char* before = std::getenv("DRAVELIN_CACHE_DIR");
  // The value is copied before the variable is changed, because the pointer from `getenv` may no
  // longer be valid after `setenv`. An empty optional records that the variable was not set, so
  // that it is unset again rather than left as an empty string.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  const fs::path cache = dir / "cache";
  ::setenv("DRAVELIN_CACHE_DIR", cache.c_str(), 1);
  const std::string first = bounce("first.wav");
  std::size_t entries = 0;
  // Counted between the two bounces, so the entry was written by the first. One stereo source must
  // give one entry, not one for each channel.
  for (const auto& e : fs::directory_iterator(cache / "audio")) entries += e.path().extension() == ".audio";
  const std::string second = bounce("second.wav");
  const Outcome info = cli({"info", saved.string()});
  if (kept) {
    ::setenv("DRAVELIN_CACHE_DIR", kept->c_str(), 1);
  } else {
    ::unsetenv("DRAVELIN_CACHE_DIR");
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(first, plain);
  EXPECT_EQ(second, plain);
  EXPECT_EQ(info.out, plain_info.out);
  EXPECT_EQ(info.err, plain_info.err);
}

// A script that imports a file and sets its level: the 24-bit bounce holds
// the file's samples at that level, within dither; a bounce that fails
// leaves the session unsaved.
TEST_F(Run, ScriptBounceHoldsTheImportedAudio) {
  const fs::path src = dir / "half.wav";
  write_text(src, constant_wav(48000, 2, 48000, 0.5f));
  const fs::path script = dir / "job.txt";
  // A level of -6.020599913 dB is a factor of one half, so the constant 0.5 of the file becomes
  // 0.25 in the bounce.
  write_text(script, "file.import_audio {\"path\": \"" + src.string() +
                         "\"}\n"
                         "mix.volume {\"tracks\": [\"half\"], \"db\": -6.020599913}\n");
  const fs::path mix = dir / "mix.wav";
  const fs::path saved = dir / "S.dravel";
  Outcome r = cli(
      {"script", script.string(), "--bounce", mix.string(), "--start", "0", "--end", "0.5", "--save", saved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(saved));
  const std::string bytes = read_text(mix);
  auto decoded =
      dravelin::audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "wav");
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // Half a second at 48000 Hz is 24000 frames. The loop below looks at every 101st sample and
  // allows two steps of a 24-bit sample, 2 / 8388608, for rounding and dither.
  ASSERT_EQ(decoded->buffer.frames(), 24000u);
  for (const auto& ch : decoded->buffer.channels)
    for (std::size_t i = 0; i < ch.size(); i += 101) EXPECT_NEAR(ch[i], 0.25, 2.0 / 8388608.0) << i;

  const fs::path unsaved = dir / "never.dravel";
  // The parent folder "missing" does not exist and a bounce does not create it. As the bounce
  // comes before the save, its failure has to end the run with the session unsaved.
  const fs::path nowhere = dir / "missing" / "x.wav";
  r = cli({"script", script.string(), "--bounce", nowhere.string(), "--save", unsaved.string(), "--inspect"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravelin-cli: " + nowhere.string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(unsaved));
}

// What the engine logs as a warning reaches standard error as one line of
// the program's own, once; results stay alone on standard output and the
// status stays 0. A plug-in that is gone is named when the session opens,
// and an MCP client hears both warnings in its tool results.
TEST_F(Run, EngineWarningsGoToStandardError) {
  write_text(dir / "a.wav", constant_wav(48000, 2, 4800, 0.5f));
  write_text(dir / "job.txt", "file.import_audio {\"path\": \"" + (dir / "a.wav").string() +
                                  "\"}\n"
                                  "mix.insert {\"track\": \"a\", \"plugin\": \"gain\"}\n");
  const fs::path saved = dir / "S.dravel";
  Outcome r = cli({"script", (dir / "job.txt").string(), "--save", saved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The insert becomes an Audio Unit, which this platform refuses; the
  // warning names the slot and its track.
  std::string text = read_text(saved);
  bool replaced = false;
  // Both spacings are tried so that the edit works whether the session is written compactly or
  // indented. Without the check on `replaced`, a change in the format would leave a working gain
  // insert, and no warning to test.
  for (const std::string from : {"\"plugin\":\"gain\"", "\"plugin\": \"gain\""}) {
    if (const auto at = text.find(from); at != std::string::npos) {
      text.replace(at, from.size(), "\"plugin\": \"au:aufx:dely:appl\"");
      replaced = true;
    }
  }
  ASSERT_TRUE(replaced) << text;
  write_text(saved, text);
  const std::string gone =
      "insert a of track `a`: `au:aufx:dely:appl` is not installed and is left out of playback and bounces";
  const std::string refused = "insert a of track `a`: Audio Units are not supported on this platform";
  // The render tells what it left out, as every render does.
  const std::string left = "insert 0 on `a` (au:aufx:dely:appl) is not installed: the render left it out";
  // The order is part of the check: first the warning from opening the session, then the refusal
  // of the plug-in, last what the render left out.
  const std::string all = "dravelin-cli: warning: " + gone + "\ndravelin-cli: warning: " + refused +
                          "\ndravelin-cli: warning: " + left + "\n";
  r = cli({"run", "--in", saved.string(), "--bounce", (dir / "m.wav").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, all);
  ASSERT_EQ(r.out_lines().size(), 1u) << r.out;
  EXPECT_TRUE(nlohmann::json::parse(r.out_lines()[0]).contains("peak_db")) << r.out;
  // A normalising bounce renders twice, and says so once.
  r = cli({"run", "--in", saved.string(), "--cmd",
           "file.bounce_mix={\"path\":" + nlohmann::json((dir / "n.wav").string()).dump() + ",\"normalize\":true}"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Comparing with the same full text proves that the second render pass did not repeat any
  // warning.
  EXPECT_EQ(r.err, all);

  // Under `mcp` standard output carries the protocol alone.
  RunOptions mcp;
  // Two requests, each on a line of its own: the first opens the session, the second bounces it.
  // They go to one process, as the bounce works on the session opened before it.
  mcp.input = nlohmann::json{{"id", 1},
                             {"jsonrpc", "2.0"},
                             {"method", "tools/call"},
                             {"params", {{"name", "open_session"}, {"arguments", {{"path", saved.string()}}}}}}
                  .dump() +
              "\n" +
              nlohmann::json{{"id", 2},
                             {"jsonrpc", "2.0"},
                             {"method", "tools/call"},
                             {"params", {{"name", "bounce_mix"}, {"arguments", {{"path", (dir / "n.wav").string()}}}}}}
                  .dump() +
              "\n";
  r = cli({"mcp"}, mcp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, all);
  const std::vector<std::string> replies = r.out_lines();
  ASSERT_EQ(replies.size(), 2u) << r.out;
  // The warnings the client should hear, by reply: opening the session tells that the plug-in is
  // gone, and the bounce tells the other two. A warning reported with the first result must not
  // appear again in the second.
  const std::vector<std::string> heard[] = {{gone}, {refused, left}};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const nlohmann::json reply = nlohmann::json::parse(replies[i]);
    EXPECT_EQ(reply.at("id"), i + 1);
    const nlohmann::json& result = reply.at("result");
    EXPECT_FALSE(result.value("isError", false)) << replies[i];
    // The null default makes a reply without `warnings` fail the comparison instead of throwing.
    EXPECT_EQ(result.value("warnings", nlohmann::json()), nlohmann::json(heard[i])) << replies[i];
    // The warnings are also given as text after the tool's own result, so the last content entry
    // holds the last warning: `gone` for the first reply and `left` for the second.
    EXPECT_EQ(result.at("content").back().at("text"), "warning: " + heard[i].back()) << replies[i];
  }
}

// A parameter key the command does not know is skipped as before, and the
// run says so once on standard error, in the command's order: the results
// stay alone on standard output.
TEST_F(Run, UnknownParameterKeysAreNamedOnce) {
  const fs::path saved = saved_tone_session(48000, 4800);
  const std::string wav = (dir / "m.wav").string();
  struct Case {
    std::string cmd;
    std::vector<std::string> unknown;
    int status = 0;
  };
  const Case cases[] = {
      // The session is saved over itself, as the key is unknown.
      {R"(session.save={"paht":"copy.dravel"})", {"paht"}},
      {R"(file.bounce_mix={"path":")" + wav + R"(","bitdepth":16,"normalise":true})", {"bitdepth", "normalise"}},
      // Keys that the handlers read beyond their summaries are known.
      {R"(file.bounce_mix={"path":")" + wav + R"(","length":2400})", {}},
      {R"(track.new={"name":"Bass","nmae":"Typo"})", {"nmae"}},
      // A failed command names its unknown keys as well.
      {R"(track.rename={"track":"nothing","naem":"x"})", {"naem"}, 1},
  };
  for (const Case& c : cases) {
    const Outcome r = cli({"run", "--in", saved.string(), "--cmd", c.cmd});
    EXPECT_EQ(r.status, c.status) << c.cmd << ": " << r.err;
    const std::string id = c.cmd.substr(0, c.cmd.find('='));
    std::string expected;
    for (const std::string& key : c.unknown)
      expected += "dravelin-cli: warning: `" + key + "` is not a parameter of `" + id + "`; it was ignored\n";
    // A command that succeeds must print exactly the expected warnings, which means nothing at all
    // when `unknown` is empty. A command that fails adds its own error after them, so there only
    // the start is compared.
    EXPECT_TRUE(r.err.starts_with(expected) && (c.status != 0 || r.err == expected)) << c.cmd << ": " << r.err;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "copy.dravel"));
}

// The roots confine every file the commands touch; the session to start
// from is the operator's choice and is opened before they take hold.
TEST_F(Run, RootsRefuseFilesOutsideThem) {
  const fs::path out = dir / "out";
  const fs::path in = dir / "in";
  fs::create_directories(out);
  fs::create_directories(in);
  // A link inside the write root that leads back out to `dir`. The path "out/escape/b.dravel"
  // looks confined by its text but ends at "b.dravel" in `dir`, so the check has to follow links.
  fs::create_directory_symlink(dir, out / "escape");
  const fs::path outside = dir / "elsewhere.dravel";
  const std::string roots_notice =
      "dravelin-cli: files confined: read root " + in.string() + ", write root " + out.string() + "\n";
  const std::vector<std::string> roots = {"--automation-read-root", in.string(),
                                          "--automation-write-root=" + out.string()};
  auto with_roots = [&](std::vector<std::string> args) {
    args.insert(args.end(), roots.begin(), roots.end());
    return cli(args);
  };

  // Inside the write root, also in a folder not made yet.
  Outcome r = with_roots({"run", "--demo", "--save", (out / "new" / "a.dravel").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, roots_notice);
  EXPECT_TRUE(fs::exists(out / "new" / "a.dravel"));

  struct Case {
    std::vector<std::string> args;
    std::string refusal;
    fs::path not_written;
  };
  // `not_written` is where the file would really land: for the link it is the target in `dir`, and
  // for "outer/c.dravel" it is the folder, which must not be created either. The last case only
  // reads, so its path is empty and the check is skipped.
  const Case cases[] = {
      {{"run", "--demo", "--save", outside.string()},
       "automation path rejected: outside the write root " + out.string() + ": " + outside.string(),
       outside},
      {{"run", "--demo", "--save", (out / "escape" / "b.dravel").string()},
       "automation path rejected: outside the write root " + out.string() + ": " +
           (out / "escape" / "b.dravel").string(),
       dir / "b.dravel"},
      {{"run", "--cmd", R"(session.save={"path":")" + (dir / "outer" / "c.dravel").string() + "\"}"},
       "session.save: automation path rejected: outside the write root " + out.string() + ": " +
           (dir / "outer" / "c.dravel").string(),
       dir / "outer"},
      {{"run", "--cmd", R"(session.open={"path":")" + (out / "new" / "a.dravel").string() + "\"}"},
       "session.open: automation path rejected: outside the read root " + in.string() + ": " +
           (out / "new" / "a.dravel").string(),
       {}},
  };
  for (const Case& c : cases) {
    r = with_roots(c.args);
    EXPECT_EQ(r.status, 1) << c.refusal;
    // The notice about the roots is printed before the refusal, even though the run fails.
    EXPECT_EQ(r.err, roots_notice + "dravelin-cli: " + c.refusal + "\n");
    if (!c.not_written.empty()) {
      EXPECT_FALSE(fs::exists(c.not_written)) << c.not_written;
    }
  }

  // Only a write root: reads have no authority at all.
  r = cli({"run", "--automation-write-root", out.string(), "--cmd",
           R"(session.open={"path":")" + (out / "new" / "a.dravel").string() + "\"}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravelin-cli: files confined: read root none, write root " + out.string() +
                       "\ndravelin-cli: session.open: automation filesystem access is not granted: read "
                       "authority is absent: " +
                       (out / "new" / "a.dravel").string() + "\n");

  // The starting session lies outside the read root and still opens.
  r = with_roots({"run", "--in", (out / "new" / "a.dravel").string(), "--save", (out / "copy.dravel").string()});
  // "out/new/a.dravel" is the file that `session.open` was refused above. Given to `--in` it
  // opens, while the save still has to stay inside the write root.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "copy.dravel"));
}

// The first job the README shows a newcomer: the demo session with a new
// track, saved into a folder of its own, then summarised.
TEST_F(Run, TheReadmeFirstJob) {
  RunOptions here;
  // The save path is relative, as a newcomer would type it, so the program has to run in the
  // temporary folder. `info` gets the same options, or it would look for the session elsewhere.
  here.cwd = dir;
  const Outcome r = cli({"run", "--demo", "--cmd", R"(track.new={"name":"Vocals"})", "--cmd",
                         R"(mix.volume={"tracks":["Vocals"],"db":-6})", "--save", "my-first-session/Demo.dravel"},
                        here);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // The id is left open because it depends on the tracks the demo already has. `mix.volume`
  // answers with the number of tracks it changed, not with their ids.
  EXPECT_TRUE(lines[0].starts_with("track.new: {\"tracks\":[")) << lines[0];
  EXPECT_EQ(lines[1], "mix.volume: {\"tracks\":1}");
  EXPECT_EQ(nlohmann::json::parse(lines[2]).at("path"), "my-first-session/Demo.dravel");

  const Outcome info = cli({"info", "my-first-session/Demo.dravel"}, here);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  EXPECT_TRUE(info.out.starts_with("SESSION NAME:\tDemo\n")) << info.out;
  EXPECT_NE(info.out.find("TRACK NAME:\tVocals"), std::string::npos);
}

}  // namespace
}  // namespace e2e
