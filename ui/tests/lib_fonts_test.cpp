// The system fonts: the font configuration's answer checked, the fixed
// paths after it, and the switch that turns both off. A fake `fc-match`
// script on PATH answers for the configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ui/lib/fonts.hpp"

namespace lib_fonts_test {

namespace fonts = dravelin::ui::fonts;
namespace fs = std::filesystem;

TEST(SystemFonts, FontConfigurationAnswers) {
  struct Case {
    std::string output;
    std::optional<std::string_view> language;
    std::optional<std::uint32_t> index;  // none: refused
  };
  const std::vector<Case> cases = {
      {"/f/a.ttf\n0\nen|fr\n", std::nullopt, 0},
      {"  /f/a.ttf \n +3 \nen\n", std::nullopt, 3},
      {"/f/a.ttf\n4294967295\n\n", std::nullopt, 4294967295u},
      {"/f/a.ttf\n4294967296\n\n", std::nullopt, std::nullopt},
      {"/f/a.ttf\nx\n\n", std::nullopt, std::nullopt},
      {"   \n0\n", std::nullopt, std::nullopt},
      {"/f/a.ttf\n", std::nullopt, std::nullopt},
      {"/f/a.ttf\n0\nen|ar|fa\n", "ar", 0},
      {"/f/a.ttf\n0\nen|ar-sa\n", "ar", std::nullopt},
      {"/f/a.ttf\n0\n", "ar", std::nullopt},
      {"/f/\xff.ttf\n0\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<fonts::Match> m = fonts::parse_match(c.output, c.language);
    ASSERT_EQ(m.has_value(), c.index.has_value()) << c.output;
    if (m) {
      EXPECT_EQ(m->file, "/f/a.ttf");
      EXPECT_EQ(m->index, *c.index);
    }
  }
}

struct FakeFcMatch {
  fs::path dir;
  std::string old_path;
  FakeFcMatch(const std::string& answer_file) {
    std::string pattern = (fs::temp_directory_path() / "lib-fonts-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    const fs::path script = dir / "fc-match";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n0\\nen\\n' '" << answer_file << "'\n";
    ::chmod(script.c_str(), 0755);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~FakeFcMatch() {
    ::setenv("PATH", old_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(SystemFonts, ChecksTheAnswerThenFallsBack) {
  FakeFcMatch fake("placeholder");
  const fs::path good = fake.dir / "good.ttf";
  const fs::path huge = fake.dir / "huge.ttf";
  const fs::path bad = fake.dir / "bad.ttf";
  const fs::path fallback = fake.dir / "fallback.ttf";
  std::ofstream(good, std::ios::binary) << std::string("\x00\x01\x00\x00rest", 8);
  std::ofstream(bad, std::ios::binary) << "PK\x03\x04";
  std::ofstream(fallback, std::ios::binary) << "anything";
  {
    std::ofstream(huge, std::ios::binary) << "ttcf";
  }
  fs::resize_file(huge, fonts::kMaxFontFile + 1);
  const std::string fallback_text = fallback.string();
  const fonts::Fallback real_fallbacks[] = {{"/no/such/font.ttf"}, {fallback_text, 2}};

  struct Case {
    fs::path answer;
    fs::path expected;
  };
  for (const Case& c : {Case{good, good}, Case{huge, fallback}, Case{bad, fallback}, Case{"/no/such.ttf", fallback}}) {
    std::ofstream(fake.dir / "fc-match") << "#!/bin/sh\nprintf '%s\\n0\\nen\\n' '" << c.answer.string() << "'\n";
    const std::optional<fonts::FontData> found = fonts::query_font(real_fallbacks, "sans-serif", std::nullopt);
    ASSERT_TRUE(found) << c.answer;
    EXPECT_EQ(found->path, c.expected) << c.answer;
    EXPECT_EQ(found->index, c.expected == fallback ? 2u : 0u);
  }

  // Switched off, even when empty: neither the configuration nor the paths.
  ::setenv("DRAVELIN_NO_SYSTEM_FONTS", "", 1);
  EXPECT_FALSE(fonts::query_font(real_fallbacks, "sans-serif", std::nullopt));
  const uitk::FontDefinitions defs = fonts::load_system_fonts();
  EXPECT_EQ(defs.families.at("proportional"), uitk::FontDefinitions::defaults().families.at("proportional"));
  EXPECT_EQ(defs.families.at("bold"), uitk::FontDefinitions::defaults().families.at("proportional"));
  ::unsetenv("DRAVELIN_NO_SYSTEM_FONTS");
}

}  // namespace lib_fonts_test
