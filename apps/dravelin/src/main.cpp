// dravelin: the desktop program.
#include "dravelin_desktop/first_window.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  dravelin::desktop::FirstWindowOptions opts;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "dravelin: --screenshot needs a file path\n");
        return 2;
      }
      opts.screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: dravelin [--screenshot PATH]\n");
      return 0;
    } else {
      std::fprintf(stderr, "dravelin: unknown option %s (try --help)\n", argv[i]);
      return 2;
    }
  }
  return dravelin::desktop::run_first_window(opts);
}
