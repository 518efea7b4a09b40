// The decoded-audio cache: a session opened through it holds exactly the
// samples and peak pyramids that decoding in memory gives, a second open
// uses the entries made by the first, and every broken entry (missing, cut
// short, damaged, stale, planted, unwritable, unflushed from another boot)
// is decoded again instead.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "io/audio_cache.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "common/log.hpp"
#include "io_test_support.hpp"
#include "tool_run.hpp"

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
    testing::run(e, "file.import_audio", json{{"paths", {(dir / "stereo.wav").string(), (dir / "mono.wav").string()}}});
    testing::run(e, "session.save", json{{"path", session_file().string()}});
    for (const model::Source& s : e.session().sources) sources.push_back(dir.path() / s.path);
    ASSERT_EQ(sources.size(), 2u);
    // The first source is opened converted to the session's rate.
    write_wav(sources[0], tone(2, 44100, 4410, 300.0));
    original = testing::slurp(sources[0]);
    reference = open_without_cache();
  }
  void TearDown() override {
    use_audio_cache(nullptr);
    AudioCache::wait_for_flushes();
  }

  fs::path session_file() const { return dir / "song.dravel"; }
  fs::path cache_folder() const { return dir / "cache"; }

  AudioById open() {
    engine::Engine e;
    const json r = testing::run(e, "session.open", json{{"path", session_file().string()}});
    EXPECT_EQ(r["missing"], json::array());
    return e.session().source_audio;
  }
  AudioById open_with_cache(const fs::path& folder, FreeSpaceRule keep_free = {}) {
    use_audio_cache(std::make_shared<const AudioCache>(folder, AudioCache::kDefaultLimit, this_boot(), keep_free));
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

TEST_F(CachedOpen, GivesTheAudioOfADecodeInMemoryAndKeepsItsEntries) {
  expect_same_audio(open_with_cache(cache_folder()), reference);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries(), (std::vector<fs::path>{std::min(entry_of(sources[0]), entry_of(sources[1])),
                                              std::max(entry_of(sources[0]), entry_of(sources[1]))}));
  // Private to the user: the folder 0700, the entries 0600.
  EXPECT_EQ(fs::status(cache_folder()).permissions(), fs::perms::owner_all);
  for (const fs::path& e : entries())
    EXPECT_EQ(fs::status(e).permissions(), fs::perms::owner_read | fs::perms::owner_write) << e;

  // A second open uses the entries as they are: none is written again.
  std::vector<ino_t> inodes;
  for (const fs::path& e : entries()) {
    struct stat st {};
    ASSERT_EQ(::stat(e.c_str(), &st), 0);
    inodes.push_back(st.st_ino);
  }
  expect_same_audio(open_with_cache(cache_folder()), reference);
  for (std::size_t i = 0; i < entries().size(); ++i) {
    struct stat st {};
    ASSERT_EQ(::stat(entries()[i].c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inodes[i]) << entries()[i];
  }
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
  auto table_of = [](CachedOpen& t) { return (112 + fs::canonical(t.sources[0]).string().size() + 7) / 8 * 8; };
  // Moves the first channel's samples by `bytes`, the checksum made to fit
  // when `sealed` (so that only the layout tells).
  auto shift_samples = [&](std::int64_t bytes, bool sealed) {
    return [=, &overwrite, &table_of](CachedOpen& t) {
      std::string content = testing::slurp(first_entry(t));
      std::uint64_t offset = 0;
      std::memcpy(&offset, content.data() + table_of(t), sizeof offset);
      offset = std::uint64_t(std::int64_t(offset) + bytes);
      overwrite(first_entry(t), table_of(t), std::string(reinterpret_cast<const char*>(&offset), sizeof offset));
      if (sealed) {
        content = testing::slurp(first_entry(t));
        ASSERT_TRUE(
            detail::seal_audio_cache_entry(std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size())));
        testing::spit(first_entry(t), content);
      }
    };
  };
  const Case cases[] = {
      {"missing", [&](CachedOpen& t) { fs::remove(first_entry(t)); }},
      {"samples one sample on", shift_samples(4, false)},
      {"samples 256 samples on, sealed", shift_samples(1024, true)},
      {"samples 65536 samples back, sealed", shift_samples(-262144, true)},
      {"the path damaged", [&](CachedOpen& t) { overwrite(first_entry(t), 112, "#"); }},
      {"a level of the pyramid one entry on",
       [&](CachedOpen& t) {
         const std::uint64_t level = table_of(t) + 2 * 32;  // after the rows of both channels
         std::uint64_t at = 0;
         std::memcpy(&at, testing::slurp(first_entry(t)).data() + level, sizeof at);
         at += 12;
         overwrite(first_entry(t), level, std::string(reinterpret_cast<const char*>(&at), sizeof at));
       }},
      {"cut short", [&](CachedOpen& t) { fs::resize_file(first_entry(t), fs::file_size(first_entry(t)) / 2); }},
      {"empty", [&](CachedOpen& t) { fs::resize_file(first_entry(t), 0); }},
      {"another format", [&](CachedOpen& t) { overwrite(first_entry(t), 8, std::string("\x63\0\0\0", 4)); }},
      {"not an entry", [&](CachedOpen& t) { overwrite(first_entry(t), 0, "RIFF"); }},
      {"a channel past the end",
       [&](CachedOpen& t) {
         // The first channel's sample count in the table after the path.
         overwrite(first_entry(t), table_of(t) + 8, std::string("\xff\xff\xff\xff\xff\xff\0\0", 8));
       }},
      {"stale: the source changed",
       [&](CachedOpen& t) {
         const auto time = fs::last_write_time(t.sources[0]);
         write_wav(t.sources[0], tone(2, 48000, 4800, 700.0));
         fs::last_write_time(t.sources[0], time + std::chrono::seconds(5));
       }},
      {"stale: replaced by other audio of the same size, its time put back",
       [&](CachedOpen& t) {
         // As `cp -p`, an archive or a tagger that keeps dates leave it.
         const auto time = fs::last_write_time(t.sources[0]);
         const fs::path other = t.dir / "other.wav";
         write_wav(other, tone(2, 44100, 4410, 900.0));
         ASSERT_EQ(fs::file_size(other), fs::file_size(t.sources[0]));
         fs::rename(other, t.sources[0]);
         fs::last_write_time(t.sources[0], time);
       }},
      {"stale: rewritten in place with the same size and time",
       [&](CachedOpen& t) {
         const auto time = fs::last_write_time(t.sources[0]);
         write_wav(t.sources[0], tone(2, 44100, 4410, 900.0));
         fs::last_write_time(t.sources[0], time);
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
         std::uint64_t samples = 0;
         std::memcpy(&samples, testing::slurp(planted).data() + table_of(t), sizeof samples);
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
    // Flushed (and marked so) before the test changes them.
    AudioCache::wait_for_flushes();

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

// A folder that is not the user's own private folder is not used: the
// audio is decoded in memory and nothing is written there.
TEST_F(CachedOpen, OnlyAPrivateFolderOfTheUsersOwnIsUsed) {
  struct Case {
    const char* name;
    std::function<void(CachedOpen&)> prepare;
  };
  // clang-format off
  const Case cases[] = {
      {"writable by others", [](CachedOpen& t) { fs::create_directories(t.cache_folder()); ::chmod(t.cache_folder().c_str(), 0777); }},
      {"writable by the group", [](CachedOpen& t) { fs::create_directories(t.cache_folder()); ::chmod(t.cache_folder().c_str(), 0770); }},
      {"a link to a private folder",
       [](CachedOpen& t) {
         fs::create_directories(t.dir / "elsewhere");
         ::chmod((t.dir / "elsewhere").c_str(), 0700);
         fs::create_symlink(t.dir / "elsewhere", t.cache_folder());
       }},
      {"another user's",
       [](CachedOpen& t) {
         fs::create_directories(t.cache_folder());
         ::chmod(t.cache_folder().c_str(), 0700);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(t.cache_folder().c_str(), 65534, 65534), 0);
         } else {
           fs::remove(t.cache_folder());
           fs::create_symlink("/", t.cache_folder());  // root's, and a link
         }
       }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "elsewhere");
    fs::remove(cache_folder());
    fs::remove_all(cache_folder());
    c.prepare(*this);
    expect_same_audio(open_with_cache(cache_folder()), reference);
    if (fs::is_directory(fs::symlink_status(cache_folder()))) {
      EXPECT_TRUE(entries().empty());
    }
    if (fs::exists(dir / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
  }
  fs::remove(cache_folder());
  fs::remove_all(cache_folder());
}

// Every folder from the first of the user's own down to the cache folder
// is checked, and missing ones are made in the folder checked before them:
// a folder on the way that another user owns, that others can write to,
// or a link in a missing folder's place, and the cache is not used.
TEST_F(CachedOpen, EveryFolderOnTheWayFromTheUsersOwnIsChecked) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& way)> prepare;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"a folder on the way another user's",
       [](const fs::path& way) { ASSERT_EQ(::chown(way.c_str(), 65534, 65534), 0); }, true},
      {"a folder on the way writable by the group", [](const fs::path& way) { ::chmod(way.c_str(), 0770); }},
      {"a missing folder on the way a link",
       [&](const fs::path& way) {
         fs::remove(way);
         fs::create_symlink(dir / "elsewhere", way);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(dir / "way");
    fs::remove_all(dir / "elsewhere");
    fs::create_directories(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    fs::create_directories(dir / "way");
    ::chmod((dir / "way").c_str(), 0700);
    c.prepare(dir / "way");
    expect_same_audio(open_with_cache(dir / "way" / "more" / "audio"), reference);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    std::error_code ec;
    if (!fs::is_symlink(dir / "way")) {
      EXPECT_FALSE(fs::exists(dir / "way" / "more" / "audio", ec));
    }
  }
  fs::remove_all(dir / "way");
  fs::remove_all(dir / "elsewhere");
}

// A process making an entry that is stopped (Ctrl+Z) holds its lock for as
// long as it is stopped: another that wants the entry waits a bounded time
// (the desktop none), then decodes without the cache, says so in the log,
// and writes no entry.
TEST_F(CachedOpen, AStoppedProcessMakingAnEntryHoldsNoOtherUp) {
  const auto flock_tool = tool_run::find_tool("flock");
  if (!flock_tool) GTEST_SKIP() << "flock (util-linux) holds the lock in the test";
  for (const int wait_ms : {0, 50}) {
    SCOPED_TRACE(wait_ms);
    fs::remove_all(cache_folder());
    auto cache =
        std::make_shared<AudioCache>(cache_folder(), AudioCache::kDefaultLimit, this_boot(), FreeSpaceRule{0, 0});
    cache->set_lock_wait(std::chrono::milliseconds(wait_ms));
    fs::create_directories(cache_folder());
    ::chmod(cache_folder().c_str(), 0700);
    const fs::path lock_file = cache_folder() / ("." + entry_of(sources[0]).filename().native() + ".lock");
    // flock holds the lock the way the cache takes it, in a process group of
    // its own that is then stopped.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const std::string tool = flock_tool->string(), file = lock_file.string();
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(file.c_str()),
                               const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    pid_t holder = -1;
    ASSERT_EQ(::posix_spawn(&holder, tool.c_str(), nullptr, &attr, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attr);
    for (;;) {
      const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (taken) break;
      }
      ASSERT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "flock ended";
      const struct timespec pause { 0, 2'000'000 };
      ::nanosleep(&pause, nullptr);
    }
    ASSERT_EQ(::kill(-holder, SIGSTOP), 0);

    static std::vector<std::string> said;
    said.clear();
    log::set_sink([](log::Level, std::string_view, std::string_view message) { said.emplace_back(message); });
    use_audio_cache(cache);
    expect_same_audio(open(), reference);
    engine::Engine e;
    testing::run(e, "file.import_audio", json{{"path", sources[0].string()}});
    log::set_sink(nullptr);
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_EQ(e.session().sources.size(), 1u);
    EXPECT_EQ(*e.session().source_audio.begin()->second, *reference.begin()->second);
    EXPECT_FALSE(fs::exists(entry_of(sources[0]))) << "decoded without the cache";
    EXPECT_TRUE(fs::exists(entry_of(sources[1]))) << "the other source is not held";
    const std::string path = fs::canonical(sources[0]).string();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [&](const std::string& m) {
                              return m.starts_with(path) && m.find("decoded without the cache") != std::string::npos;
                            }),
              2)
        << ::testing::PrintToString(said);
  }
}

// An entry whose pages cannot be read back once it is mapped (lost on
// their way to the disk; here cut off by another program) reads as zeros:
// a bounce or a save that read them fails, names the source, and writes
// nothing; the entry goes, and the next open decodes the file anew.
TEST_F(CachedOpen, AudioThatCouldNotBeReadBackFailsTheCommandThatReadIt) {
  use_audio_cache(std::make_shared<const AudioCache>(cache_folder(), AudioCache::kDefaultLimit, this_boot()));
  for (const std::string command : {"file.bounce_mix", "session.save"}) {
    SCOPED_TRACE(command);
    engine::Engine e;
    testing::run(e, "session.open", json{{"path", session_file().string()}});
    AudioCache::wait_for_flushes();
    const fs::path entry = entry_of(sources[0]);
    ASSERT_TRUE(fs::exists(entry));
    ASSERT_EQ(::truncate(entry.c_str(), 4096), 0);
    const fs::path out = dir / (command == "session.save" ? "copy/again.dravel" : "mix.wav");
    if (command == "session.save") {
      // The source's audio is to be written into the new folder.
      auto& s = e.session_mut();
      for (model::Source& src : s.sources) src.unsaved = true;
    }
    const std::string refusal = testing::refusal(e, command, json{{"path", out.string()}});
    EXPECT_NE(refusal.find("stereo: its decoded audio could not be read back from the cache"), std::string::npos)
        << refusal;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(entry)) << "the entry goes";
    if (fs::exists(dir / "copy")) {
      EXPECT_TRUE(testing::listing(dir / "copy" / "Audio Files").size() <= 1u) << "only the other source's file";
    }
  }
  expect_same_audio(open(), reference);
}

TEST_F(CachedOpen, NoEntryIsWrittenThatWouldLeaveTheDiskWithoutItsReserve) {
  const fs::space_info space = fs::space(dir.path());
  const FreeSpaceRule rules[] = {{space.capacity, 0}, {0, 100}};
  for (const FreeSpaceRule& rule : rules) {
    expect_same_audio(open_with_cache(cache_folder(), rule), reference);
    EXPECT_TRUE(entries().empty());
  }
  // Within the reserve, as usual.
  expect_same_audio(open_with_cache(cache_folder(), {0, 0}), reference);
  EXPECT_EQ(entries().size(), 2u);

  // The scratch file of a length found only by decoding keeps the reserve
  // too: none on a disk already short of it, and no write that cuts into it.
  for (const FreeSpaceRule& rule : rules)
    EXPECT_LT(AudioCache(cache_folder(), AudioCache::kDefaultLimit, this_boot(), rule).scratch_file(), 0);
  const AudioCache roomy(cache_folder(), AudioCache::kDefaultLimit, this_boot(), {0, 0});
  const int scratch = roomy.scratch_file();
  ASSERT_GE(scratch, 0);
  EXPECT_TRUE(roomy.keeps_reserve(scratch, 4096));
  EXPECT_FALSE(roomy.keeps_reserve(scratch, space.capacity));
  ::close(scratch);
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
  // The cache reads the file from a descriptor.
  auto store_file = [&](const AudioCacheKey& key, const std::vector<std::uint8_t>& bytes,
                        const std::function<bool()>& unchanged) {
    testing::spit(dir / "source", std::string(bytes.begin(), bytes.end()));
    const int fd = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    model::SharedAudio stored = cache.store_pcm(key, fd, "wav", unchanged);
    ::close(fd);
    return stored;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioCacheKey key{"/sources/x.wav", c.bytes.size(), 7, 48000};
    auto decoded = audio_io::decode(c.bytes);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    const model::SharedAudio in_memory = model::share_audio(decoded->buffer);

    const model::SharedAudio stored = cache.store(key, decoded->buffer);
    ASSERT_TRUE(stored);
    AudioCache::wait_for_flushes();  // which marks the entry flushed
    const std::string stored_bytes = testing::slurp(cache.entry_path(key));
    fs::remove(cache.entry_path(key));

    bool asked = false;
    const model::SharedAudio streamed = store_file(key, c.bytes, [&] { return asked = true; });
    ASSERT_TRUE(streamed);
    EXPECT_TRUE(asked);
    EXPECT_EQ(*streamed, *in_memory);
    AudioCache::wait_for_flushes();
    EXPECT_TRUE(testing::slurp(cache.entry_path(key)) == stored_bytes);
  }

  // Files it does not take: the caller decodes them.
  const AudioCacheKey key{"/sources/y.wav", 1, 7, 48000};
  const std::vector<std::uint8_t> other_rate = encoded(tone(2, 44100, 100), FileFormat::Wav, BitDepth::Int16);
  const std::vector<std::uint8_t> flac = encoded(tone(2, 48000, 100), FileFormat::Flac, BitDepth::Int16);
  const std::vector<std::uint8_t> fine = encoded(tone(2, 48000, 100), FileFormat::Wav, BitDepth::Int16);
  EXPECT_FALSE(store_file(key, other_rate, {})) << "another rate";
  EXPECT_FALSE(store_file(key, flac, {})) << "not PCM";
  EXPECT_FALSE(store_file(key, std::vector<std::uint8_t>(100, 7), {})) << "not audio";
  EXPECT_FALSE(store_file(key, fine, [] { return false; })) << "changed while read";
  EXPECT_FALSE(fs::exists(cache.entry_path(key)));
  AudioCache::wait_for_flushes();
  for (const std::string& name : testing::listing(dir / "audio"))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << ": a temporary file left behind";
}

// An entry is not flushed while it is written: until the background thread
// has flushed it, it serves only the boot it was written in, whose memory
// holds whatever did not reach the disk; once flushed, every boot. A failed
// flush removes it. Without a boot identity it is flushed before it takes
// its name, and an all-zero boot field alone is no sign of a flush.
TEST(AudioCacheEntries, AnEntryServesOtherBootsOnlyOnceFlushed) {
  TempDir dir;
  const fs::path folder = dir / "audio";
  const BootId one = {1, 2, 3}, other = {9, 9, 9}, unknown{};
  auto found_in = [&](const BootId& boot, const AudioCacheKey& key) {
    return bool(AudioCache(folder, AudioCache::kDefaultLimit, boot).find(key));
  };
  const model::SharedAudio audio = model::share_audio(tone(2, 48000, 1000));

  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  AudioCache held(folder, AudioCache::kDefaultLimit, one);
  held.set_flush([&](int fd) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return go; });
    return ::fsync(fd) == 0 ? 0 : errno;
  });
  const AudioCacheKey key{"/a.wav", 10, 1, 48000};
  const model::SharedAudio stored = held.store(key, *audio);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *audio);
  EXPECT_FALSE(found_in(other, key));
  EXPECT_FALSE(found_in(unknown, key));
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  AudioCache::wait_for_flushes();
  EXPECT_TRUE(found_in(other, key));
  EXPECT_TRUE(found_in(unknown, key));
  // Used in its own boot by another before the writer's flush, it is
  // flushed by that use first.
  const AudioCacheKey second{"/a2.wav", 10, 1, 48000};
  {
    std::lock_guard lock(m);
    go = false;
  }
  ASSERT_TRUE(held.store(second, *audio));
  EXPECT_FALSE(found_in(other, second));
  EXPECT_TRUE(found_in(one, second));
  EXPECT_TRUE(found_in(other, second));
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  AudioCache::wait_for_flushes();

  AudioCache failing(folder, AudioCache::kDefaultLimit, one);
  failing.set_flush([](int) { return EIO; });
  const AudioCacheKey lost{"/b.wav", 10, 1, 48000};
  ASSERT_TRUE(failing.store(lost, *audio));
  AudioCache::wait_for_flushes();
  EXPECT_FALSE(fs::exists(failing.entry_path(lost))) << "an entry whose flush failed is removed";

  const AudioCacheKey bootless{"/c.wav", 10, 1, 48000};
  ASSERT_TRUE(AudioCache(folder, AudioCache::kDefaultLimit, unknown).store(bootless, *audio));
  EXPECT_TRUE(found_in(other, bootless));
  // The same entry recorded as not flushed: its zero boot is no one's.
  const fs::path entry = failing.entry_path(bootless);
  std::string content = testing::slurp(entry);
  std::memset(content.data() + 96, 0, 4);
  testing::spit(entry, content);
  for (const BootId& boot : {one, other, unknown}) EXPECT_FALSE(found_in(boot, bootless));
  EXPECT_NE(this_boot(), BootId{}) << "this system tells its boot";
}

// A program that ends before the background thread has flushed its entries
// (a command-line run ends with its work) leaves them unflushed: the next
// process of that boot to use one flushes it before it serves it, and marks
// it so. One whose flush fails (the system lost pages of it on their way to
// the disk) is not served, and goes.
TEST(AudioCacheEntries, AnEntryLeftUnflushedIsFlushedByItsNextUse) {
  TempDir dir;
  const fs::path folder = dir / "audio";
  const BootId boot = {1, 2, 3}, later = {4, 5, 6};
  const model::SharedAudio audio = model::share_audio(tone(2, 48000, 1000));
  const AudioCacheKey key{"/a.wav", 10, 1, 48000};
  const fs::path entry = AudioCache(folder).entry_path(key);
  auto found_in = [&](const BootId& b) { return bool(AudioCache(folder, AudioCache::kDefaultLimit, b).find(key)); };
  // As a writer that ended before its flush leaves the entry.
  auto left_unflushed = [&] {
    ASSERT_TRUE(AudioCache(folder, AudioCache::kDefaultLimit, boot).store(key, *audio));
    AudioCache::wait_for_flushes();
    std::string content = testing::slurp(entry);
    std::memset(content.data() + 96, 0, 4);
    testing::spit(entry, content);
  };

  left_unflushed();
  EXPECT_FALSE(found_in(later));
  const AudioCache next(folder, AudioCache::kDefaultLimit, boot);
  const model::SharedAudio used = next.find(key);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, *audio);
  EXPECT_TRUE(found_in(later)) << "flushed by its next use before it served, and marked so";

  left_unflushed();
  AudioCache failing(folder, AudioCache::kDefaultLimit, boot);
  failing.set_flush([](int) { return EIO; });
  EXPECT_FALSE(failing.find(key)) << "an entry whose flush failed is not served";
  EXPECT_FALSE(fs::exists(entry)) << "an entry whose flush failed is removed";
}

// While a save writes the user's audio, the background thread begins no
// flush of an entry: the disk writes what is saved first. The flush follows
// once the save is done.
TEST(AudioCacheEntries, FlushesWaitWhileASaveWritesItsAudio) {
  TempDir dir;
  const model::SharedAudio audio = model::share_audio(tone(2, 48000, 1000));
  AudioCache cache(dir / "audio", AudioCache::kDefaultLimit, BootId{1, 2, 3});
  std::atomic<int> flushes = 0;
  cache.set_flush([&](int fd) {
    ++flushes;
    return ::fsync(fd) == 0 ? 0 : errno;
  });
  const AudioCacheKey key{"/a.wav", 10, 1, 48000};
  {
    const AudioCache::FlushPause saving;
    ASSERT_TRUE(cache.store(key, *audio));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!AudioCache::FlushPause::holding_a_flush() && std::chrono::steady_clock::now() < deadline) {
      const struct timespec pause { 0, 200000 };
      ::nanosleep(&pause, nullptr);
    }
    EXPECT_TRUE(AudioCache::FlushPause::holding_a_flush());
    EXPECT_EQ(flushes, 0);
  }
  AudioCache::wait_for_flushes();
  EXPECT_EQ(flushes, 2);  // the entry, then its mark
  EXPECT_FALSE(AudioCache::FlushPause::holding_a_flush());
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
  AudioCache::wait_for_flushes();
  testing::spit(folder / "notes.txt", "not an entry");
  // A file of someone else's under a name like an entry's, the oldest of all.
  const fs::path foreign = folder / "0123456789abcdef.audio";
  testing::spit(foreign, std::string(8192, 'f'));
  fs::last_write_time(foreign, fs::file_time_type::clock::now() - std::chrono::hours(100));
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
  EXPECT_EQ(testing::slurp(foreign), std::string(8192, 'f')) << "only this cache's own entries are trimmed";
}

// An entry's temporary whose writer was killed (kill -9 mid-import) is
// removed by the next trim; one whose writer is at work stays, and counts
// against the bound while it exists.
TEST(AudioCacheEntries, TrimRemovesWhatKilledWritersLeftAndCountsLiveOnes) {
  TempDir dir;
  const fs::path folder = dir / "audio";
  const AudioCache cache(folder, AudioCache::kDefaultLimit, this_boot(), FreeSpaceRule{0, 0});
  const model::SharedAudio audio = model::share_audio(tone(2, 48000, 3000));
  const AudioCacheKey kept{"/kept.wav", 10, 1, 48000}, older{"/older.wav", 10, 2, 48000};
  ASSERT_TRUE(cache.store(older, *audio));
  ASSERT_TRUE(cache.store(kept, *audio));
  AudioCache::wait_for_flushes();
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(cache.entry_path(older), now - std::chrono::hours(2));
  const std::uint64_t entry = fs::file_size(cache.entry_path(kept));
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (const std::string& n : testing::listing(folder))
      if (n.find(".audio.tmp-") != std::string::npos) out.push_back(n);
    return out;
  };
  const std::vector<std::uint64_t> lengths(2, 3000);
  // A writer killed as it wrote.
  const pid_t killed = ::fork();
  if (killed == 0) {
    auto w = cache.begin(AudioCacheKey{"/killed.wav", 10, 3, 48000}, lengths);
    if (!w) ::_exit(2);
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(temporaries().size(), 1u);
  const AudioCache bounded(folder, 2 * entry + entry / 2);
  bounded.trim();
  EXPECT_TRUE(temporaries().empty()) << "the killed writer's temporary is gone";
  EXPECT_TRUE(fs::exists(cache.entry_path(older)));
  // This writer is at work.
  auto live = cache.begin(AudioCacheKey{"/live.wav", 10, 4, 48000}, lengths);
  ASSERT_TRUE(live);
  ASSERT_EQ(temporaries().size(), 1u);
  bounded.trim();
  EXPECT_EQ(temporaries().size(), 1u) << "the live writer's temporary stays";
  EXPECT_FALSE(fs::exists(cache.entry_path(older))) << "the live temporary counts against the bound";
  EXPECT_TRUE(fs::exists(cache.entry_path(kept)));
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
      {{{"HOME", "relative/home"}}, std::nullopt},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "home"}}, std::nullopt},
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

TEST(AudioCacheFolder, TheLimitComesFromTheEnvironment) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, AudioCache::kDefaultLimit},
      {"", AudioCache::kDefaultLimit},
      {"1000000", 1000000},
      {"512M", std::uint64_t(512) << 20},
      {"2g", std::uint64_t(2) << 30},
      {"1T", std::uint64_t(1) << 40},
      {"0", 0},
      {"12 G", AudioCache::kDefaultLimit},
      {"-1", AudioCache::kDefaultLimit},
      {"lots", AudioCache::kDefaultLimit},
      {"4GB", AudioCache::kDefaultLimit},
      {"99999999999T", AudioCache::kDefaultLimit},
  };
  static std::vector<std::string> said;
  log::set_sink([](log::Level level, std::string_view, std::string_view message) {
    if (level == log::Level::Warn) said.emplace_back(message);
  });
  for (const auto& [text, limit] : cases) {
    said.clear();
    EXPECT_EQ(audio_cache_limit([&](std::string_view name) -> std::optional<std::string> {
                return name == "DRAVELIN_CACHE_LIMIT" ? text : std::nullopt;
              }),
              limit)
        << text.value_or("unset");
    // A value that does not read is named, and the default said.
    const bool read = !text || text->empty() || limit != AudioCache::kDefaultLimit;
    if (read) {
      EXPECT_TRUE(said.empty()) << *text;
    } else {
      ASSERT_EQ(said.size(), 1u) << *text;
      EXPECT_EQ(said[0], "DRAVELIN_CACHE_LIMIT=\"" + *text +
                             "\" is not a size (bytes, or a number with K, M, G or T, e.g. 4G); the cache holds at "
                             "most 16 GiB");
    }
  }
  log::set_sink(nullptr);
}

// A bound of 0 turns the cache off: nothing is written to be removed.
TEST_F(CachedOpen, ALimitOfZeroTurnsTheCacheOff) {
  const char* own = std::getenv("DRAVELIN_CACHE_DIR");
  const std::optional<std::string> saved_own = own ? std::optional<std::string>(own) : std::nullopt;
  ::setenv("DRAVELIN_CACHE_DIR", (dir / "own").c_str(), 1);
  ::setenv("DRAVELIN_CACHE_LIMIT", "0", 1);
  use_environment_audio_cache();
  EXPECT_EQ(audio_cache(), nullptr);
  expect_same_audio(open(), reference);
  EXPECT_FALSE(fs::exists(dir / "own" / "audio"));
  ::unsetenv("DRAVELIN_CACHE_LIMIT");
  if (saved_own) {
    ::setenv("DRAVELIN_CACHE_DIR", saved_own->c_str(), 1);
  } else {
    ::unsetenv("DRAVELIN_CACHE_DIR");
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
