#pragma once
// Helpers of the storage tests: a scratch folder per test, audio files made
// in code, and small file utilities.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_io/audio_io.hpp"
#include "engine/engine.hpp"
#include "model/audio_buffer.hpp"

namespace dravelin::io::testing {

namespace fs = std::filesystem;

// A fresh folder removed again at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dravelin-io-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = fs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// `frames` frames of a sine per channel (channel c at (c + 1) x freq).
inline model::AudioBuffer tone(std::size_t channels, std::uint32_t rate, std::size_t frames, double freq = 441.0,
                               double amp = 0.5) {
  model::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.resize(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    b.channels[c].resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
      b.channels[c][i] = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(c + 1) * double(i) / rate));
  }
  return b;
}

inline std::vector<std::uint8_t> wav_bytes(const model::AudioBuffer& b,
                                           std::optional<audio_io::BwfInfo> bwf = std::nullopt) {
  audio_io::EncodeOptions o;
  o.format = model::FileFormat::Wav;
  o.bit_depth = audio_io::BitDepth::Float32;
  o.bwf = std::move(bwf);
  auto bytes = audio_io::encode(b, o);
  EXPECT_TRUE(bytes) << bytes.error().to_string();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

inline void write_wav(const fs::path& p, const model::AudioBuffer& b,
                      std::optional<audio_io::BwfInfo> bwf = std::nullopt) {
  const auto bytes = wav_bytes(b, std::move(bwf));
  spit(p, std::string(bytes.begin(), bytes.end()));
}

// Runs the body with the working folder changed, restoring it afterwards.
template <class F>
void in_folder(const fs::path& folder, F&& body) {
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  body();
  fs::current_path(before);
}

// The names in a folder.
inline std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Runs a command that must succeed; its result.
inline nlohmann::json run(engine::Engine& e, std::string_view id, const nlohmann::json& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error().display());
  return r ? *r : nlohmann::json();
}

// Runs a command that must be refused; its message.
inline std::string refusal(engine::Engine& e, std::string_view id, const nlohmann::json& params) {
  auto r = e.execute(id, params);
  EXPECT_FALSE(r) << id << " " << params.dump();
  return r ? std::string() : r.error().display();
}

}  // namespace dravelin::io::testing
