// The command line and the files it names.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "dravelin_desktop/startup.hpp"

namespace startup_args_test {

namespace startup = dravelin::desktop::startup;

TEST(StartupPort, Texts) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"7979", 7979}, {"+80", 80},   {"0", 0},           {"65535", 65535}, {"65536", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-1", std::nullopt}, {"80a", std::nullopt},
      {"000080", 80}, {"99999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(startup::parse_port(text), port) << text;
}

TEST(StartupCommandLine, FlagsPortAndFiles) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string_view> env;
    std::optional<std::uint16_t> port;
    std::vector<std::string> files;
    bool version = false;
  };
  const std::vector<Case> cases = {
      {{"--control", "7979", "--control", "8000"}, std::nullopt, 7979, {}},
      {{"--control", "x"}, "7000", 7000, {}},
      {{"--control", "65536"}, std::nullopt, std::nullopt, {}},
      {{"--control", "+80"}, std::nullopt, 80, {}},
      {{"--control", "7979", "a.wav"}, std::nullopt, 7979, {"a.wav"}},
      {{"--foo", "a.wav", "-x"}, std::nullopt, std::nullopt, {"a.wav", "-x"}},
      {{"file.dravel", "--version"}, std::nullopt, std::nullopt, {"file.dravel"}, true},
      {{"-V", "--demo"}, std::nullopt, std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    const startup::CommandLine line = startup::parse_command_line(c.args, c.env);
    EXPECT_EQ(line.control_port, c.port) << c.args[0];
    EXPECT_EQ(line.files, c.files) << c.args[0];
    EXPECT_EQ(line.version, c.version) << c.args[0];
  }
  EXPECT_TRUE(startup::parse_command_line(std::vector<std::string>{"--no-audio", "--sample"}, std::nullopt).no_audio);
  EXPECT_TRUE(startup::parse_command_line(std::vector<std::string>{"--sample"}, std::nullopt).demo);
}

TEST(StartupOpen, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A.DRAVEL", "session.open"}, {"song.MIDI", "file.import_midi"}, {"x.smf", "file.import_midi"},
      {"take.flac", "file.import_audio"}, {"notes.txt", "file.import_audio"}, {"ab", "file.import_audio"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(startup::open_command_for(path, 480).id, id) << path;
  EXPECT_EQ(nlohmann::json::parse(startup::open_command_for("take.flac", 480).params),
            nlohmann::json::parse(R"({"at":480,"path":"take.flac"})"));
  EXPECT_EQ(nlohmann::json::parse(startup::open_command_for("A.DRAVEL", 0).params),
            nlohmann::json::parse(R"({"path":"A.DRAVEL"})"));
}

}  // namespace startup_args_test
