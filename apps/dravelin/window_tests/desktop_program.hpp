#pragma once
// The desktop program under the virtual display for the window tests:
// started with a control port, a private settings folder and no audio, and
// driven over one connection; screenshots decoded for pixel probes.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_SIMD
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "line_client.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace window_test_support {

using json = nlohmann::json;
namespace fs = std::filesystem;

inline std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    const auto pos = chars.find(c);
    if (pos == std::string::npos) break;
    val = (val << 6) + int(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(char((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// The program started with a control port, a private settings folder and
// no audio; requests go over one connection.
class Program {
 public:
  explicit Program(const fs::path& config) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    ::setenv("DRAVELIN_CONFIG_DIR", config.c_str(), 1);
    ::setenv("NV_NO_SPLASH", "1", 1);
    std::vector<std::string> args = {DRAVELIN_DESKTOP, "--no-audio", "--control", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DRAVELIN_DESKTOP, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = ::fdopen(out[0], "r");
    char line[256];
    while (stdout_ && std::fgets(line, sizeof line, stdout_)) {
      const std::string text = line;
      if (text.starts_with("DRAVELIN_CONTROL_PORT=")) {
        port_ = std::stoi(text.substr(22));
        break;
      }
    }
    if (port_ <= 0) return;
    client_.emplace(std::uint16_t(port_));
    if (!client_->connected()) client_.reset();
  }
  ~Program() {
    client_.reset();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (stdout_) std::fclose(stdout_);
  }
  bool running() const { return client_.has_value(); }

  json call(const std::string& method, json params = json::object()) {
    const std::string line = json{{"id", ++id_}, {"method", method}, {"params", std::move(params)}}.dump();
    std::string reply;
    if (!client_ || !client_->round_trip(line, reply)) return nullptr;
    return json::parse(reply, nullptr, false);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
  std::optional<test_support::LineClient> client_;
  int id_ = 0;
  bool exited_ = false;
};

struct Png {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

inline bool near(const unsigned char* p, int r, int g, int b) {
  return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
}

inline Png decode(const json& result) {
  const std::string bytes = base64_decode(result["png_base64"].get<std::string>());
  Png png;
  int n = 0;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                                              &png.w, &png.h, &n, 4);
  if (data) png.px.assign(data, data + static_cast<size_t>(png.w) * png.h * 4);
  stbi_image_free(data);
  return png;
}

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("dravelin-window") {}
};

}  // namespace window_test_support
