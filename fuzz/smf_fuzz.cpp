// The Standard MIDI File reader: a file either is refused with a message or
// reads into tracks that the writer carries over whole (same tracks, names,
// note counts, controller events and meta events), and from the first
// rewrite on, writing and reading are a fixed point (the first may pair the
// ends of overlapping notes of one key anew).

#include "fuzz_check.hpp"

#include "midi/smf.hpp"

namespace midi = dravelin::midi;
using dravelin::fuzz::bytes_of;

namespace {

// What writing keeps of a file that was read: every track (at least one,
// the writer's tempo track standing in for none) with its name and its
// event counts, and the meta events.
void check_kept(const midi::SmfFile& read, const midi::SmfFile& back) {
  if (read.tracks.empty()) {
    FUZZ_CHECK(back.tracks.size() == 1);
  } else {
    FUZZ_CHECK(back.tracks.size() == read.tracks.size());
    for (std::size_t i = 0; i < read.tracks.size(); ++i) {
      FUZZ_CHECK(back.tracks[i].name == read.tracks[i].name);
      FUZZ_CHECK(back.tracks[i].notes.size() == read.tracks[i].notes.size());
      FUZZ_CHECK(back.tracks[i].ctrls == read.tracks[i].ctrls);
    }
  }
  FUZZ_CHECK(back.tempos.size() == read.tempos.size());
  FUZZ_CHECK(back.meters == read.meters);
  FUZZ_CHECK(back.markers == read.markers);
  FUZZ_CHECK(back.keys == read.keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = midi::read_smf(bytes_of(data, size));
  if (!first) {
    FUZZ_CHECK(!first.error().to_string().empty());
    return 0;
  }
  auto written = midi::write_smf(*first);
  if (!written) {
    // Only what no file can hold: ticks beyond the writer's delta times.
    FUZZ_CHECK(written.error().kind == midi::SmfError::Kind::CannotWrite);
    return 0;
  }
  auto second = midi::read_smf(*written);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(second->format == 1);
  check_kept(*first, *second);

  auto rewritten = midi::write_smf(*second);
  FUZZ_CHECK(rewritten.has_value());
  auto third = midi::read_smf(*rewritten);
  FUZZ_CHECK(third.has_value());
  // Whether the reader dropped a tempo track tells how the file was laid
  // out, not what it holds: a rewrite of a file with one empty track adds
  // the writer's tempo track in front of it.
  third->tempo_track_removed = second->tempo_track_removed;
  FUZZ_CHECK(*third == *second);
  return 0;
}
