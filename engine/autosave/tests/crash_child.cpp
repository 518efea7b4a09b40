// The child of the crash test: edits a session by commands, hands a snapshot
// to the autosave at each generation change, flushes at edit k and reports
// "flushed k" on its output, then goes on editing until it is killed.
//
//   dravelin_autosave_crash_child <autosave root> <k> [take]
//
// With "take" it records too: a take file in the folder a never-saved
// session records into grows by a block per edit, its header announcing no
// audio, as the recorder leaves it until the recording ends.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_io/wav.hpp"
#include "autosave/autosave.hpp"
#include "crash_fixture.hpp"

namespace as = dravelin::autosave;

namespace {

bool write_every(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <autosave root> <k> [take]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int k = std::atoi(argv[2]);
  const bool take = argc > 3 && std::string(argv[3]) == "take";

  dravelin::engine::Engine engine;
  engine.set_session(crash_fixture::initial_session());
  auto handle = as::start_autosave(root);

  std::optional<dravelin::model::Recording> recording;
  int take_fd = -1;
  std::size_t take_frames = 0;
  if (take) {
    const auto folder = crash_fixture::take_folder(root);
    std::filesystem::create_directories(folder);
    const auto path = folder / "Tone 1.wav";
    take_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    auto header = dravelin::audio_io::wav::float_header(crash_fixture::kTakeChannels, crash_fixture::kRate, 0);
    if (take_fd < 0 || !header || !write_every(take_fd, header->data(), header->size())) return 3;
    dravelin::model::Recording r;
    r.start = 1000;
    r.rate = crash_fixture::kRate;
    r.takes.push_back({engine.session().tracks.front()->id, path.native(), crash_fixture::kTakeChannels});
    recording = r;
  }

  std::uint64_t seen = engine.generation();
  for (int i = 1; i <= k + crash_fixture::kExtraEdits; ++i) {
    crash_fixture::apply_edit(engine, i);
    if (take_fd >= 0) {
      std::vector<float> block(crash_fixture::kTakeFramesPerEdit * crash_fixture::kTakeChannels);
      for (std::size_t f = 0; f < crash_fixture::kTakeFramesPerEdit; ++f)
        for (std::size_t c = 0; c < crash_fixture::kTakeChannels; ++c)
          block[f * crash_fixture::kTakeChannels + c] = crash_fixture::sample(c, take_frames + f);
      if (!write_every(take_fd, block.data(), block.size() * sizeof(float))) return 4;
      take_frames += crash_fixture::kTakeFramesPerEdit;
    }
    if (engine.generation() != seen) {
      seen = engine.generation();
      handle.send(as::request::Snapshot{engine.path, engine.session_ptr(), recording});
    }
    if (i == k) {
      auto flushed = as::flush_autosave(handle);
      if (flushed) {
        std::printf("flushed %d\n", i);
      } else {
        std::printf("failed %s\n", flushed.error().c_str());
      }
      std::fflush(stdout);
    }
  }
  // Waits to be killed (or for the test to close the pipe).
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  std::_Exit(0);
}
