// The decoded audio a session keeps for its sources carries the waveform peak
// pyramid of every channel, whether the source was imported or opened.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::tone;
using testing::write_wav;

// One pyramid per channel, each built from that channel's samples.
void expect_peaks_beside_samples(const model::Session& s) {
  // Fatal, because a session with no sources at all would otherwise pass: the loop below would
  // have nothing to check.
  ASSERT_FALSE(s.source_audio.empty());
  for (const model::Source& src : s.sources) {
    SCOPED_TRACE(src.name);
    ASSERT_TRUE(s.source_audio.contains(src.id));
    const model::DecodedAudio& audio = *s.source_audio.at(src.id);
    // Both sizes must hold before the loop starts, since it indexes the pyramids and the channels
    // with the same counter.
    ASSERT_EQ(audio.peaks.size(), audio.num_channels());
    ASSERT_EQ(audio.num_channels(), src.channels);
    for (std::size_t c = 0; c < audio.num_channels(); ++c) {
      EXPECT_EQ(audio.peaks[c].len, src.frames);
      EXPECT_EQ(audio.peaks[c].len, audio.channels[c].size());
      // The pyramid is rebuilt from the stored samples and compared as a whole, so a right length
      // with wrong levels still fails.
      EXPECT_EQ(audio.peaks[c], model::Peaks::build(audio.channels[c]));
    }
  }
}

TEST(SourceAudio, ImportedAndOpenedSourcesCarryPeaksPerChannel) {
  TempDir dir;
  write_wav(dir / "stereo.wav", tone(2, 44100, 4410, 300.0));  // converted to the session rate
  write_wav(dir / "mono.wav", tone(1, 48000, 1000, 500.0));
  model::Session start;
  start.sample_rate = 48000;
  engine::Engine e(start);
  auto imported =
      e.execute("file.import_audio", json{{"paths", {(dir / "stereo.wav").string(), (dir / "mono.wav").string()}}});
  ASSERT_TRUE(imported) << imported.error().display();
  ASSERT_EQ(e.session().sources.size(), 2u);
  // 4410 frames at 44100 Hz last 0.1 s, which is 4800 frames at the session's 48000 Hz.
  EXPECT_EQ(e.session().sources[0].frames, 4800u);
  expect_peaks_beside_samples(e.session());

  auto saved = e.execute("session.save", json{{"path", (dir / "song.dravel").string()}});
  ASSERT_TRUE(saved) << saved.error().display();
  // A second engine that has not seen the import, so the audio and peaks checked below come from
  // opening the saved session.
  engine::Engine opened;
  auto r = opened.execute("session.open", json{{"path", (dir / "song.dravel").string()}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["missing"], json::array());
  expect_peaks_beside_samples(opened.session());
}

TEST(SourceAudio, AddedAudioGetsItsPeaksAndEmptyChannelsNone) {
  model::Session s;
  s.sample_rate = 48000;
  model::AudioBuffer silent;
  silent.sample_rate = 48000;
  // The buffer has two channels but zero frames, so two pyramids are expected, each with length 0
  // and no levels.
  silent.channels.resize(2);  // channels without samples
  const auto id = add_audio_source(s, "empty", silent, std::nullopt, model::FileFormat::Wav);
  ASSERT_TRUE(id);
  const model::DecodedAudio& audio = *s.source_audio.at(*id);
  ASSERT_EQ(audio.peaks.size(), 2u);
  for (const model::Peaks& p : audio.peaks) {
    EXPECT_EQ(p.len, 0u);
    EXPECT_TRUE(p.levels.empty());
  }
  // The tone joins the same session, so the helper checks the empty two-channel source again along
  // with this one of three channels and 100 frames.
  ASSERT_TRUE(add_audio_source(s, "tone", tone(3, 48000, 100), std::nullopt, model::FileFormat::Wav));
  expect_peaks_beside_samples(s);
}

}  // namespace
}  // namespace dravelin::io
