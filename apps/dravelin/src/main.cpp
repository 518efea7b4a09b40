// dravelin: the desktop program.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravelin_desktop/startup.hpp"

namespace {

std::optional<std::string_view> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string_view>(v) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  namespace startup = dravelin::desktop::startup;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!startup::parse_command_line(args, std::nullopt).version &&
      !startup::display_available(env_value("DISPLAY"), env_value("WAYLAND_DISPLAY"), env_value("SDL_VIDEODRIVER"))) {
    std::fprintf(stderr, "%s\n", startup::kNoDisplay.data());
    return 1;
  }
  return startup::run(argc, argv);
}
