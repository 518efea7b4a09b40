/*
 * Pins down how track and source names become file names, and how paths become names to show. A
 * name is trimmed, has symbols and control characters mapped to underscores and is cut to 100
 * characters; the audio names then add an optional number and `.wav`. The path helpers go the
 * other way, giving a stem, a lower-case extension or nothing at all.
 */
#include "io/names.hpp"

#include <gtest/gtest.h>

#include "model/track.hpp"

namespace dravelin::io {
namespace {

TEST(SanitizeFileName, MapsTrimsAndCuts) {
  // Blanks go from both ends first, then leading dots, with no second trim: ` . . ` becomes `. .`
  // and then ` .`. A name with nothing left becomes `untitled`.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"My Song: Take 2/3", "My Song_ Take 2_3"},
      {"..hidden", "hidden"},
      {"...", "untitled"},
      {"   ", "untitled"},
      {"", "untitled"},
      {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {"a.b.", "a.b."},
      {". x", " x"},
      {" . . ", " ."},  // after the leading dot the space stays
      {"tab\there", "tab_here"},
      {"nb\xc2\xa0sp", "nb_sp"},                   // a non-breaking space
      {"\xd9\xa3 \xc2\xbd", "\xd9\xa3 \xc2\xbd"},  // Arabic-Indic three, one half
      {"back\\slash*?<>|\"", "back_slash______"},
      {"ctrl\x01\x7f", "ctrl__"},
      {"\xe2\x82\xac \xf0\x9f\x8e\xb5", "_ _"},  // symbols
      {std::string(150, 'x'), std::string(100, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += "\xc3\xa9";
  EXPECT_EQ(sanitize_file_name(two_byte), two_byte);  // 100 characters, 200 bytes
  // The 101st character is dropped whole, both bytes of it, so the cut cannot split a UTF-8
  // sequence.
  EXPECT_EQ(sanitize_file_name(two_byte + "\xc3\xa9"), two_byte);
}

TEST(AudioFileNames, NumbersHaveAtLeastTwoDigits) {
  EXPECT_EQ(audio_file_name("Kick"), "Kick.wav");
  EXPECT_EQ(numbered_audio_file_name("Kick", 1), "Kick_01.wav");
  EXPECT_EQ(numbered_audio_file_name("Kick", 7), "Kick_07.wav");
  EXPECT_EQ(numbered_audio_file_name("Kick", 12), "Kick_12.wav");
  EXPECT_EQ(numbered_audio_file_name("Kick", 345), "Kick_345.wav");
  EXPECT_EQ(numbered_audio_file_name("Kick", 1234), "Kick_1234.wav");
  model::Track t;
  t.name = "Lead: Vox";
  EXPECT_EQ(numbered_audio_path("/s", t, 3), std::filesystem::path("/s/Audio Files/Lead_ Vox_03.wav"));
}

TEST(FileStem, OfTheLastComponent) {
  const struct {
    std::string in;
    std::optional<std::string> stem;
    std::string hint;
  } cases[] = {
      {"kick.wav", "kick", "wav"},
      {"take.1.WAV", "take.1", "wav"},
      {".wav", ".wav", ""},
      {"noext", "noext", ""},
      {"dir/song.dravel", "song", "dravel"},
      {"..", "..", ""},
      {".", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"a.", "a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem(c.in), c.stem) << c.in;
    // Rows with a slash check the stem alone.
    if (c.in.find('/') == std::string::npos) {
      EXPECT_EQ(extension_hint(c.in), c.hint) << c.in;
    }
  }
  EXPECT_EQ(display_file_name("/x/kick.wav"), "kick.wav");
  // Here `..` gives no name, although `file_stem` returns it unchanged.
  EXPECT_EQ(display_file_name("/x/.."), std::nullopt);
  EXPECT_EQ(display_file_name("bad\xff.wav"), std::nullopt);
}

}  // namespace
}  // namespace dravelin::io
