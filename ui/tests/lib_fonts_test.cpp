// Finding a font: a fake `fc-match` on PATH answers, and every answer that
// cannot be trusted sends the search to the fallback files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"
#include "ui/lib/fonts.hpp"

namespace lib_fonts_test {

namespace fs = std::filesystem;
using dravelin::ui::fonts::FontFile;
using dravelin::ui::fonts::query_font;

// Gives the shared helper a fixed name, so that a fixture can hold a directory as a plain
// default-constructed member.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("lib-fonts-test") {}
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// script started next reads it whole. Opening truncates, so a second write replaces the first.
void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A fake `fc-match` first on PATH: it prints the answer file and exits
// with the status file's number. PATH is restored afterwards.
struct FakeFcMatch {
  // Declared first, so the directory exists before the constructor writes into it and goes only
  // after the destructor has put PATH back.
  TempDir dir;
  std::string old_path;
  FakeFcMatch() {
    // The value is copied at once because the later `setenv` may invalidate the pointer `getenv`
    // returned.
    const char* p = std::getenv("PATH");
    old_path = p ? p : "";
    const fs::path script = dir.path / "fc-match";
    // The script reads both files on each run, so a case changes the reply by rewriting them. It
    // calls `cat` itself, which is why the system directories stay on PATH behind this one.
    write(script, "#!/bin/sh\ncat \"" + (dir.path / "answer").string() + "\"\nexit $(cat \"" +
                      (dir.path / "status").string() + "\")\n");
    fs::permissions(script, fs::perms::owner_all);
    answer("", 0);
    ::setenv("PATH", (dir.path.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeFcMatch() { ::setenv("PATH", old_path.c_str(), 1); }
  void answer(std::string_view text, int status) {
    write(dir.path / "answer", text);
    write(dir.path / "status", std::to_string(status));
  }
};

TEST(Fonts, FontConfigAnswersAndTheirFallbacks) {
  FakeFcMatch fc;
  const fs::path good = fc.dir.path / "good.ttf";
  // The explicit length is needed: the literal starts with a zero byte, and without the 4 the
  // string would be empty.
  write(good, std::string("\x00\x01\x00\x00", 4) + "glyphs");
  const fs::path not_a_font = fc.dir.path / "readme.txt";
  write(not_a_font, "hello");
  const fs::path huge = fc.dir.path / "huge.ttf";
  // The signature is a valid one and the file is then grown to one byte past the limit, so that
  // only its size can get it refused.
  write(huge, "OTTO");
  fs::resize_file(huge, dravelin::ui::fonts::kMaxFontFile + 1);
  const fs::path fallback = fc.dir.path / "fallback.ttc";
  // These bytes are no font signature, yet the cases below expect this file back: fallbacks are
  // taken without that check.
  write(fallback, "anything");
  // The missing first entry makes each fallback case also prove that an absent file is passed
  // over. Index 4 differs from the 3 and 0 of the good answers, so a mixed-up result shows.
  const FontFile fallbacks[] = {{(fc.dir.path / "missing.ttf").string(), 0}, {fallback.string(), 4}};

  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::optional<std::string_view> lang;
    std::string path;
    std::uint32_t index;
  };
  const std::string g = good.string();
  // An answer is a path line, an index line and a line of languages split by `|`. The first case
  // has blanks around the path and "+3", which must still give the path and 3. "ara" contains "ar"
  // but is another language, so it does not count. The bad byte stands in the language line while
  // no language is asked, and still spoils the whole answer.
  const Case cases[] = {
      {"a good answer", " " + g + " \n+3\nen|ar|fa\n", 0, "ar", g, 3},
      {"no language asked", g + "\n0\n", 0, std::nullopt, g, 0},
      {"language not supported", g + "\n0\nen|fr\n", 0, "ar", fallback.string(), 4},
      {"language only as part of another", g + "\n0\nara\n", 0, "ar", fallback.string(), 4},
      {"index not a number", g + "\nx\nar\n", 0, "ar", fallback.string(), 4},
      {"index missing", g + "\n", 0, std::nullopt, fallback.string(), 4},
      {"no file", "\n0\n", 0, std::nullopt, fallback.string(), 4},
      {"not a font file", not_a_font.string() + "\n0\n", 0, std::nullopt, fallback.string(), 4},
      {"file over 64 MiB", huge.string() + "\n0\n", 0, std::nullopt, fallback.string(), 4},
      {"not UTF-8", g + "\n0\n\xff\n", 0, std::nullopt, fallback.string(), 4},
      {"unsuccessful", g + "\n0\n", 1, std::nullopt, fallback.string(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fc.answer(c.answer, c.status);
    auto found = query_font(fallbacks, "sans-serif", c.lang);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, c.path);
    EXPECT_EQ(found->index, c.index);
    EXPECT_EQ(found->bytes.size(), fs::file_size(c.path));
  }

  // The failing status rules out fontconfig and the empty list rules out the fallbacks.
  fc.answer("", 1);
  EXPECT_FALSE(query_font({}, "sans-serif", std::nullopt)) << "nothing found";

  ::setenv("DRAVELIN_NO_SYSTEM_FONTS", "", 1);
  // The answer is good again and fallbacks are given, so only the variable can explain an empty
  // result.
  fc.answer(g + "\n0\n", 0);
  EXPECT_FALSE(query_font(fallbacks, "sans-serif", std::nullopt)) << "set, even empty: no system font at all";
  ::unsetenv("DRAVELIN_NO_SYSTEM_FONTS");
}

TEST(Fonts, TheFontSetChains) {
  FakeFcMatch fc;
  const fs::path regular = fc.dir.path / "regular.ttf";
  write(regular, "true....");
  // Every pattern gets the same file; Arabic and Hangul need their language.
  fc.answer(regular.string() + "\n0\nen\n", 0);
  ::setenv("DRAVELIN_NO_SYSTEM_FONTS", "", 1);
  auto none = dravelin::ui::fonts::load_system_fonts();
  ::unsetenv("DRAVELIN_NO_SYSTEM_FONTS");
  EXPECT_TRUE(none.fonts.empty());
  EXPECT_EQ(none.definitions.families["bold"], none.definitions.families["proportional"]);

  auto set = dravelin::ui::fonts::load_system_fonts();
  const auto defaults = uitk::FontDefinitions::defaults();
  auto& fam = set.definitions.families;
  ASSERT_GE(set.fonts.size(), 2u);
  EXPECT_EQ(set.fonts[0].first, "system-regular");
  EXPECT_EQ(set.fonts[1].first, "system-bold");
  // The family chains name a system face by its path, not by "system-regular", and list it after
  // the built-in faces.
  std::vector<std::string> want = defaults.families.at("proportional");
  want.push_back(regular.string());
  EXPECT_EQ(std::vector<std::string>(fam["proportional"].begin(), fam["proportional"].begin() + long(want.size())),
            want);
  // With n default faces at 0 to n-1, index n is the first system face.
  EXPECT_EQ(fam["bold"].at(defaults.families.at("proportional").size()), regular.string());

  // The symbols face: fontconfig's answer is a face already taken, so the
  // fixed file is read, and every family falls back to it.
  const std::string symbols = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";
  if (!fs::exists(symbols)) GTEST_SKIP() << "no " << symbols << " (fonts-noto-core)";
  const auto it = std::ranges::find_if(set.fonts, [](const auto& f) { return f.first == "system-symbols2"; });
  ASSERT_NE(it, set.fonts.end());
  EXPECT_EQ(it->second.path, symbols);
  // Noto Music (the treble clef), then Symbola (fonts-symbola), when
  // present, come after it, Symbola last of all.
  const std::string music = "/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf";
  const std::string symbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
  std::vector<std::string> tail{symbols};
  if (fs::exists(music)) tail.push_back(music);
  if (fs::exists(symbola)) tail.push_back(symbola);
  // Comparing through to the end of the chain also proves that nothing follows the last symbol
  // face.
  for (const auto& [family, chain] : fam) {
    const auto at = std::ranges::find(chain, symbols);
    ASSERT_NE(at, chain.end()) << family;
    EXPECT_EQ(std::vector<std::string>(at, chain.end()), tail) << family;
  }
}

}  // namespace lib_fonts_test
