// The decoded-audio cache: a session opened through it holds exactly the
// samples and peak pyramids that decoding in memory gives, a second open
// reads no audio from the source files, and every broken entry (missing,
// cut short, damaged, stale, planted, unwritable) is decoded again instead.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include "engine/engine.hpp"
#include "io/audio_cache.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::tone;
using testing::write_wav;

using AudioById = std::map<std::uint64_t, model::SharedAudio>;

// A session of two sources (one converted from 44.1 kHz, one at the
// session's rate) saved with its audio, and the ways to open it.
class CachedOpen : public ::testing::Test {
 public:
  void SetUp() override {
    write_wav(dir / "stereo.wav", tone(2, 44100, 4410, 300.0));
    write_wav(dir / "mono.wav", tone(1, 48000, 1500, 500.0));
    engine::Engine e;
    testing::run(e, "file.import_audio",
                 json{{"paths", {(dir / "stereo.wav").string(), (dir / "mono.wav").string()}}});
    testing::run(e, "session.save", json{{"path", session_file().string()}});
    for (const model::Source& s : e.session().sources) sources.push_back(dir.path() / s.path);
    ASSERT_EQ(sources.size(), 2u);
    // The first source is opened converted to the session's rate.
    write_wav(sources[0], tone(2, 44100, 4410, 300.0));
    original = testing::slurp(sources[0]);
    reference = open_without_cache();
  }
  void TearDown() override { use_audio_cache(nullptr); }

  fs::path session_file() const { return dir / "song.dravel"; }
  fs::path cache_folder() const { return dir / "cache"; }

  AudioById open() {
    engine::Engine e;
    const json r = testing::run(e, "session.open", json{{"path", session_file().string()}});
    EXPECT_EQ(r["missing"], json::array());
    return e.session().source_audio;
  }
  AudioById open_with_cache(const fs::path& folder) {
    use_audio_cache(std::make_shared<const AudioCache>(folder));
    return open();
  }
  AudioById open_without_cache() {
    use_audio_cache(nullptr);
    return open();
  }
  // The entries of the cache folder.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache_folder(), ec))
      if (e.path().extension() == ".audio") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The entry of a source file at the session's rate.
  fs::path entry_of(const fs::path& source) const {
    return AudioCache(cache_folder()).entry_path(AudioCacheKey{fs::canonical(source).string(), 0, 0, 48000});
  }

  TempDir dir;
  std::vector<fs::path> sources;
  std::string original;  // the first source's file
  AudioById reference;
  fs::path planted_target;
  std::string planted_content;
};

// Samples, rates and peak pyramids alike, source by source.
void expect_same_audio(const AudioById& got, const AudioById& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [id, audio] : want) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(got.contains(id));
    ASSERT_TRUE(got.at(id) && audio);
    EXPECT_EQ(*got.at(id), *audio);
  }
}

TEST_F(CachedOpen, GivesTheAudioOfADecodeInMemoryAndReadsNoSourceOnceMade) {
  expect_same_audio(open_with_cache(cache_folder()), reference);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries(), (std::vector<fs::path>{std::min(entry_of(sources[0]), entry_of(sources[1])),
                                              std::max(entry_of(sources[0]), entry_of(sources[1]))}));

  // With the entries made, the sources' samples are not read again: files
  // of the same size and time whose content is no audio still open.
  for (const fs::path& source : sources) {
    const auto size = fs::file_size(source);
    const auto time = fs::last_write_time(source);
    testing::spit(source, std::string(size, 'x'));
    fs::last_write_time(source, time);
  }
  expect_same_audio(open_with_cache(cache_folder()), reference);
}

TEST_F(CachedOpen, BrokenEntriesAreDecodedAgain) {
  struct Case {
    const char* name;
    // Breaks the cache after a first open made it; the audio the source
    // holds afterwards (by default the reference).
    std::function<void(CachedOpen&)> damage;
    bool entries_made_again = true;
  };
  auto first_entry = [](CachedOpen& t) { return t.entry_of(t.sources[0]); };
  auto overwrite = [](const fs::path& file, std::uint64_t at, std::string_view bytes) {
    std::string content = testing::slurp(file);
    ASSERT_LE(at + bytes.size(), content.size());
    content.replace(std::size_t(at), bytes.size(), bytes);
    testing::spit(file, content);
  };
  const Case cases[] = {
      {"missing", [&](CachedOpen& t) { fs::remove(first_entry(t)); }},
      {"cut short", [&](CachedOpen& t) { fs::resize_file(first_entry(t), fs::file_size(first_entry(t)) / 2); }},
      {"empty", [&](CachedOpen& t) { fs::resize_file(first_entry(t), 0); }},
      {"another format", [&](CachedOpen& t) { overwrite(first_entry(t), 8, std::string("\x63\0\0\0", 4)); }},
      {"not an entry", [&](CachedOpen& t) { overwrite(first_entry(t), 0, "RIFF"); }},
      {"a channel past the end",
       [&](CachedOpen& t) {
         // The first channel's sample count in the table after the path.
         const std::uint64_t table = (72 + fs::canonical(t.sources[0]).string().size() + 7) / 8 * 8;
         overwrite(first_entry(t), table + 8, std::string("\xff\xff\xff\xff\xff\xff\0\0", 8));
       }},
      {"stale: the source changed",
       [&](CachedOpen& t) {
         const auto time = fs::last_write_time(t.sources[0]);
         write_wav(t.sources[0], tone(2, 48000, 4800, 700.0));
         fs::last_write_time(t.sources[0], time + std::chrono::seconds(5));
       }},
      {"stale: the source grew",
       [&](CachedOpen& t) {
         const auto time = fs::last_write_time(t.sources[0]);
         write_wav(t.sources[0], tone(2, 48000, 6000, 300.0));
         fs::last_write_time(t.sources[0], time);
       }},
      {"a link planted in its place",
       [&](CachedOpen& t) {
         // A link to an entry made elsewhere for this very file (here with
         // other samples) is never followed, and the entry written over it
         // replaces the link, not its target.
         const fs::path planted = t.dir / "planted.audio";
         fs::rename(first_entry(t), planted);
         const std::uint64_t table = (72 + fs::canonical(t.sources[0]).string().size() + 7) / 8 * 8;
         std::uint64_t samples = 0;
         std::memcpy(&samples, testing::slurp(planted).data() + table, sizeof samples);
         overwrite(planted, samples, std::string("\0\0\0\x3f", 4));  // the first sample 0.5
         fs::create_symlink(planted, first_entry(t));
         t.planted_target = planted;
         t.planted_content = testing::slurp(planted);
       }},
      {"the folder unwritable",
       [&](CachedOpen& t) {
         fs::remove_all(t.cache_folder());
         testing::spit(t.cache_folder(), "a file where the folder should be");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_folder());
    planted_target.clear();
    expect_same_audio(open_with_cache(cache_folder()), reference);
    ASSERT_EQ(entries().size(), 2u);

    c.damage(*this);
    const AudioById expected = open_without_cache();
    expect_same_audio(open_with_cache(cache_folder()), expected);
    if (c.entries_made_again) {
      // The entry is whole again, and serves the next open.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(first_entry(*this))));
      expect_same_audio(open_with_cache(cache_folder()), expected);
      ASSERT_EQ(entries().size(), 2u);
    }
    if (!planted_target.empty()) {
      EXPECT_EQ(testing::slurp(planted_target), planted_content);
    }

    // The first source as it was, for the next case.
    testing::spit(sources[0], original);
    fs::remove_all(cache_folder());
    reference = open_without_cache();
  }
}

// The bytes of a file encoded from the audio: a container, a sample coding
// and a change made to the encoded bytes.
std::vector<std::uint8_t> encoded(const model::AudioBuffer& audio, model::FileFormat format, audio_io::BitDepth depth) {
  audio_io::EncodeOptions o;
  o.format = format;
  o.bit_depth = depth;
  auto bytes = audio_io::encode(audio, o);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// The offset of a WAV file's data chunk length.
std::size_t wav_data_length_at(const std::vector<std::uint8_t>& wav) {
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    std::uint32_t len = 0;
    std::memcpy(&len, wav.data() + at + 4, 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) return at + 4;
    at += 8 + len + (len & 1);
  }
  ADD_FAILURE() << "no data chunk";
  return 0;
}

// An entry written from the file's samples as they come equals, byte for
// byte, the one written from the file decoded whole in memory.
TEST(AudioCacheEntries, StreamedFromTheFileEqualsStoredFromTheDecode) {
  using audio_io::BitDepth;
  using model::FileFormat;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"16-bit stereo WAV", encoded(tone(2, 48000, 70001), FileFormat::Wav, BitDepth::Int16)},
      {"24-bit mono WAV", encoded(tone(1, 48000, 5000), FileFormat::Wav, BitDepth::Int24)},
      {"float WAV of three channels", encoded(tone(3, 48000, 33333), FileFormat::Wav, BitDepth::Float32)},
      {"24-bit AIFF", encoded(tone(2, 48000, 4097), FileFormat::Aiff, BitDepth::Int24)},
      {"one frame", encoded(tone(2, 48000, 1), FileFormat::Wav, BitDepth::Int16)},
      {"no frames", encoded(tone(2, 48000, 0), FileFormat::Wav, BitDepth::Int16)},
  };
  {
    // The data chunk claims more than the file holds, and ends in part of
    // a frame: the whole frames there are the audio.
    std::vector<std::uint8_t> cut = encoded(tone(2, 48000, 9000), FileFormat::Wav, BitDepth::Int24);
    cut.resize(cut.size() - 1001);
    cases.push_back({"data past the end of the file", cut});
    std::vector<std::uint8_t> unsized = encoded(tone(2, 48000, 3000), FileFormat::Wav, BitDepth::Int16);
    std::memset(unsized.data() + wav_data_length_at(unsized), 0, 4);
    cases.push_back({"data of unwritten size", unsized});
  }
  TempDir dir;
  const AudioCache cache(dir / "audio");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioCacheKey key{"/sources/x.wav", c.bytes.size(), 7, 48000};
    auto decoded = audio_io::decode(c.bytes);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    const model::SharedAudio in_memory = model::share_audio(decoded->buffer);

    const model::SharedAudio stored = cache.store(key, decoded->buffer);
    ASSERT_TRUE(stored);
    const std::string stored_bytes = testing::slurp(cache.entry_path(key));
    fs::remove(cache.entry_path(key));

    bool asked = false;
    const model::SharedAudio streamed = cache.store_pcm(key, c.bytes, "wav", [&] { return asked = true; });
    ASSERT_TRUE(streamed);
    EXPECT_TRUE(asked);
    EXPECT_EQ(*streamed, *in_memory);
    EXPECT_TRUE(testing::slurp(cache.entry_path(key)) == stored_bytes);
  }

  // Files it does not take: the caller decodes them.
  const AudioCacheKey key{"/sources/y.wav", 1, 7, 48000};
  const std::vector<std::uint8_t> other_rate = encoded(tone(2, 44100, 100), FileFormat::Wav, BitDepth::Int16);
  const std::vector<std::uint8_t> flac = encoded(tone(2, 48000, 100), FileFormat::Flac, BitDepth::Int16);
  const std::vector<std::uint8_t> fine = encoded(tone(2, 48000, 100), FileFormat::Wav, BitDepth::Int16);
  EXPECT_FALSE(cache.store_pcm(key, other_rate, "wav", {})) << "another rate";
  EXPECT_FALSE(cache.store_pcm(key, flac, "flac", {})) << "not PCM";
  EXPECT_FALSE(cache.store_pcm(key, std::vector<std::uint8_t>(100, 7), "wav", {})) << "not audio";
  EXPECT_FALSE(cache.store_pcm(key, fine, "wav", [] { return false; })) << "changed while read";
  EXPECT_FALSE(fs::exists(cache.entry_path(key)));
  for (const std::string& name : testing::listing(dir / "audio"))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << ": a temporary file left behind";
}

// An entry is not flushed when written: it serves the boot it was written
// in, while the system's memory still holds whatever did not reach the
// disk, and no other. Without a boot identity it is flushed and serves all.
TEST(AudioCacheEntries, AnUnflushedEntryServesOnlyTheBootItWasWrittenIn) {
  TempDir dir;
  const BootId one = {1, 2, 3}, other = {9, 9, 9}, unknown{};
  struct Case {
    BootId written_in;
    BootId found_in;
    bool found;
  };
  const Case cases[] = {{one, one, true}, {one, other, false}, {one, unknown, false}, {unknown, other, true}};
  const model::SharedAudio audio = model::share_audio(tone(2, 48000, 1000));
  const AudioCacheKey key{"/a.wav", 10, 1, 48000};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.written_in[0]) + " found in " + std::to_string(c.found_in[0]));
    ASSERT_TRUE(AudioCache(dir / "audio", AudioCache::kDefaultLimit, c.written_in).store(key, *audio));
    const model::SharedAudio found = AudioCache(dir / "audio", AudioCache::kDefaultLimit, c.found_in).find(key);
    EXPECT_EQ(bool(found), c.found);
    if (found) {
      EXPECT_EQ(*found, *audio);
    }
  }
  EXPECT_NE(this_boot(), BootId{}) << "this system tells its boot";
}

TEST(AudioCacheEntries, TrimRemovesTheLeastRecentlyUsedFirst) {
  TempDir dir;
  const fs::path folder = dir / "audio";
  auto audio_of = [](std::size_t frames) {
    model::AudioBuffer b = tone(2, 48000, frames);
    b.channels[1].clear();  // an empty channel has an empty pyramid
    return model::share_audio(std::move(b));
  };
  const AudioCacheKey keys[3] = {{"/a.wav", 10, 1, 48000}, {"/b.wav", 10, 2, 48000}, {"/c.wav", 10, 3, 48000}};
  const AudioCache unbounded(folder);
  for (const AudioCacheKey& key : keys) {
    const model::SharedAudio audio = audio_of(3000);
    const model::SharedAudio stored = unbounded.store(key, *audio);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *audio);
  }
  testing::spit(folder / "notes.txt", "not an entry");
  // Used in the order a, b, c; then a again.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 3; ++i) fs::last_write_time(unbounded.entry_path(keys[i]), now - std::chrono::hours(3 - i));
  ASSERT_TRUE(unbounded.find(keys[0]));
  EXPECT_FALSE(unbounded.find(AudioCacheKey{"/a.wav", 10, 1, 44100})) << "another rate";
  EXPECT_FALSE(unbounded.find(AudioCacheKey{"/a.wav", 11, 1, 48000})) << "another size";

  const std::uint64_t entry = fs::file_size(unbounded.entry_path(keys[0]));
  AudioCache(folder, 2 * entry).trim();
  EXPECT_TRUE(unbounded.find(keys[0]));
  EXPECT_FALSE(fs::exists(unbounded.entry_path(keys[1])));
  EXPECT_TRUE(unbounded.find(keys[2]));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST(AudioCacheFolder, ComesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> folder;
  };
  const Case cases[] = {
      {{{"DRAVELIN_CACHE_DIR", "/own"}, {"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, fs::path("/own/audio")},
      {{{"DRAVELIN_CACHE_DIR", ""}, {"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, std::nullopt},
      {{{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, fs::path("/xdg/nvaudio/audio")},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, fs::path("/home/u/.cache/nvaudio/audio")},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.cache/nvaudio/audio")},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto folder = audio_cache_folder([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(folder, c.folder) << (c.folder ? c.folder->string() : "none");
  }
}

TEST_F(CachedOpen, TheEnvironmentsCacheIsUnderXdgCacheHome) {
  const char* own = std::getenv("DRAVELIN_CACHE_DIR");
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> saved_own = own ? std::optional<std::string>(own) : std::nullopt;
  const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  ::unsetenv("DRAVELIN_CACHE_DIR");
  ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
  use_environment_audio_cache();
  expect_same_audio(open(), reference);
  EXPECT_EQ(testing::listing(dir / "xdg" / "nvaudio" / "audio").size(), 2u);
  if (saved_own) ::setenv("DRAVELIN_CACHE_DIR", saved_own->c_str(), 1);
  if (saved_xdg) {
    ::setenv("XDG_CACHE_HOME", saved_xdg->c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace dravelin::io
