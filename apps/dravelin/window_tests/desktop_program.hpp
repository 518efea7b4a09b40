#pragma once
// The desktop program under the virtual display for the window tests:
// started with a control port, a private settings folder and (unless asked
// for) no audio, and driven over one connection; screenshots decoded for
// pixel probes.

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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_process.hpp"
#include "line_client.hpp"
#include "temp_dir.hpp"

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

// An environment variable set for the programs a test starts, put back
// when the test ends.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// The program started with a control port, a private settings folder and
// no audio; requests go over one connection.
class Program {
 public:
  explicit Program(const fs::path& config, const std::vector<std::string>& files = {}, bool with_audio = false)
      : process_(DRAVELIN_DESKTOP, config, files, with_audio) {
    if (process_.port().empty()) return;
    client_.emplace(std::uint16_t(std::stoi(process_.port())));
    if (!client_->connected()) client_.reset();
  }
  // A program left running is asked to quit: a close from outside would stop
  // at the unsaved-changes prompt of a session the test changed.
  ~Program() {
    if (client_) (void)call("app.quit");
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() const { return client_.has_value(); }
  pid_t pid() const { return process_.pid(); }

  json call(const std::string& method, json params = json::object()) {
    const std::string line = json{{"id", ++id_}, {"method", method}, {"params", std::move(params)}}.dump();
    std::string reply;
    if (!client_ || !client_->round_trip(line, reply)) return nullptr;
    return json::parse(reply, nullptr, false);
  }
  int wait() {
    client_.reset();
    return process_.wait();
  }

 private:
  test_support::DesktopProcess process_;
  std::optional<test_support::LineClient> client_;
  int id_ = 0;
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

// A JSON document on disk (a discarded value when it does not parse).
inline json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// Asks until `done` holds for the answer (input reaches the window over
// several frames), or gives the last answer.
template <class Done>
json poll(Program& program, const std::string& method, Done done) {
  json r;
  for (int i = 0; i < 300; ++i) {
    r = program.call(method)["result"];
    if (done(r)) break;
  }
  return r;
}

// An engine command through the control channel, as a client sends one.
inline json execute(Program& program, const std::string& command, json params = json::object()) {
  return program.call("engine.execute", {{"command", command}, {"params", std::move(params)}});
}

// Saves the demo session with its audio at `session` through the command-line
// program; false when that fails.
inline bool save_demo_session(const fs::path& session) {
  const std::string save = std::string(DRAVELIN_CLI) + " run --demo --save '" + session.string() + "' > /dev/null";
  return std::system(save.c_str()) == 0;
}

// The track with this identifier in a session document or an inspection's
// "tracks" list; null when there is none.
inline json track_by_id(const json& doc, std::uint64_t id) {
  for (const json& t : doc["tracks"])
    if (t["id"] == id) return t;
  return nullptr;
}

// What a command prints on standard output.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The program's main window, found by its process id among the windows of
// the screen ("" when none is found).
inline std::string window_id(const Program& program) {
  const auto its = [&](const std::string& id) {
    const std::string pid = command_output("xprop -id " + id + " _NET_WM_PID 2>/dev/null");
    return pid.find("= " + std::to_string(program.pid()) + "\n") != std::string::npos;
  };
  // Under a window manager, its short list of client windows first.
  std::istringstream clients(command_output("xprop -root _NET_CLIENT_LIST 2>/dev/null"));
  for (std::string word; clients >> word;) {
    if (!word.starts_with("0x")) continue;
    if (word.ends_with(",")) word.pop_back();
    if (its(word)) return word;
  }
  std::istringstream tree(command_output("xwininfo -root -tree 2>/dev/null"));
  for (std::string line; std::getline(tree, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 2, "0x") != 0) continue;
    const std::string id = line.substr(at, line.find(' ', at) - at);
    if (its(id)) return id;
  }
  return "";
}

// The X11 properties of the program's main window, as xprop prints them (""
// when none is found).
inline std::string window_properties(const Program& program, const std::string& names) {
  const std::string id = window_id(program);
  return id.empty() ? "" : command_output("xprop -id " + id + " " + names + " 2>/dev/null");
}

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("dravelin-window") {}
};

}  // namespace window_test_support
