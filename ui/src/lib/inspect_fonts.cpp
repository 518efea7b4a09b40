// The system fonts: `fc-match` first, fixed paths after.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <tuple>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "ui/lib/fonts.hpp"

// Handed to posix_spawnp so that fc-match runs with the caller's environment.
extern char** environ;

namespace dravelin::ui::fonts {

namespace {

// The carriage return is among the blanks, so lines ending in "\r\n" are read like plain ones.
std::string_view trim_blanks(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::optional<std::string> read_font_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Comes before the string is sized, which keeps a huge file from being loaded into memory.
  if (ec || size > kMaxFontFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), std::streamsize(size))) return std::nullopt;
  return bytes;
}

// Compares the first four bytes with the accepted signatures. One of them contains zero bytes,
// hence its explicit length.
bool font_magic(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  const std::string_view head = bytes.substr(0, 4);
  return head == std::string_view("\x00\x01\x00\x00", 4) || head == "OTTO" || head == "true" || head == "ttcf";
}

// Runs fc-match; its standard output when it ends successfully.
std::optional<std::string> run_fc_match(std::string_view pattern) {
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the duplicate made on
  // descriptor 1 is the one it writes to.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // fc-match receives a backslash and an n and turns them into a newline itself. parse_match
  // relies on this order of lines: file, index, languages.
  std::string format = "--format=%{file}\\n%{index}\\n%{lang}\\n";
  // A string_view need not end in a zero byte, which the argument list requires, so the pattern is
  // copied.
  std::string pat(pattern);
  std::string program = "fc-match";
  std::array<char*, 4> argv{program.data(), format.data(), pat.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "fc-match", &actions, nullptr, argv.data(), environ);
  // Spawning has used the actions by now. The write end is closed next, since the loop below sees
  // the end of the output only when no process holds it open.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // The output may arrive in several pieces, so it is collected until read reports the end; an
  // interrupted call is repeated.
  while (true) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  // Collects the exit status and frees the child's process entry, trying again when a signal
  // interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace

// Works on the text alone, without running anything. "/f/a.ttc\n1\nar|fa\n" with language "ar"
// gives the file /f/a.ttc and index 1; with "ko" it gives nothing.
std::optional<Match> parse_match(std::string_view output, std::optional<std::string_view> language) {
  if (!is_valid_utf8(output)) return std::nullopt;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final newline adds no empty line: for "a\n" the second round starts at 2, the size of the
  // text, finds no newline and stores nothing. Text after the last newline is kept as a line.
  while (start <= output.size()) {
    const std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < output.size()) lines.push_back(output.substr(start));
      break;
    }
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty() || trim_blanks(lines[0]).empty()) return std::nullopt;
  if (lines.size() < 2) return std::nullopt;
  std::string_view index = trim_blanks(lines[1]);
  if (index.starts_with('+')) index.remove_prefix(1);
  if (index.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // The limit is checked after every digit, so the 64-bit value cannot overflow however long the
  // text is. 4294967295 passes and 4294967296 is refused at its last digit.
  for (const char c : index) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (language) {
    // The third line is required only when a language is asked for.
    if (lines.size() < 3) return std::nullopt;
    std::string_view langs = lines[2];
    if (langs.ends_with('\r')) langs.remove_suffix(1);
    bool found = false;
    std::size_t from = 0;
    // The comparison is of whole codes between bars, so "ko" does not match a longer code that
    // merely contains it. The position may equal the size, which gives an empty last code.
    while (from <= langs.size()) {
      const std::size_t bar = langs.find('|', from);
      const std::string_view code = langs.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
      if (code == *language) found = true;
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    if (!found) return std::nullopt;
  }
  // The file name is copied, so the match does not depend on the output text staying alive.
  return Match{std::string(trim_blanks(lines[0])), std::uint32_t(value)};
}

// When fc-match fails, its answer is refused or the named file is unusable, the search goes on to
// the fallbacks, whose order is their priority.
std::optional<FontData> query_font(std::span<const Fallback> fallbacks, std::string_view pattern,
                                   std::optional<std::string_view> language) {
  // The variable's presence alone stops the search, fallbacks included.
  if (std::getenv("DRAVELIN_NO_SYSTEM_FONTS")) return std::nullopt;
  if (std::optional<std::string> output = run_fc_match(pattern)) {
    if (std::optional<Match> match = parse_match(*output, language)) {
      if (std::optional<std::string> bytes = read_font_file(match->file); bytes && font_magic(*bytes))
        return FontData{match->file, std::move(*bytes), match->index};
    }
  }
  for (const Fallback& f : fallbacks) {
    if (std::optional<std::string> bytes = read_font_file(std::string(f.path)))
      return FontData{std::string(f.path), std::move(*bytes), f.index};
  }
  return std::nullopt;
}

// Only paths go into the definitions. The bytes that query_font loads show that a file can be
// read, and are dropped when this function returns.
uitk::FontDefinitions load_system_fonts() {
  uitk::FontDefinitions defs = uitk::FontDefinitions::defaults();
  // Taken before the regular face is added, so that the bold family has the default faces followed
  // by the bold one.
  const std::vector<std::string> saved = defs.families["proportional"];
  static constexpr Fallback kRegular[] = {
      {"/System/Library/Fonts/HelveticaNeue.ttc"}, {"/System/Library/Fonts/Helvetica.ttc"},
      {"C:\\Windows\\Fonts\\segoeui.ttf"}, {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"/usr/share/fonts/TTF/DejaVuSans.ttf"}, {"/usr/share/fonts/dejavu/DejaVuSans.ttf"},
      {"/usr/local/share/fonts/dejavu/DejaVuSans.ttf"}, {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
  };
  // The 1 selects a face within a collection, the same file that the regular list names without an
  // index.
  static constexpr Fallback kBold[] = {
      {"/System/Library/Fonts/HelveticaNeue.ttc", 1}, {"/System/Library/Fonts/Helvetica.ttc", 1},
      {"C:\\Windows\\Fonts\\segoeuib.ttf"}, {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {"/usr/share/fonts/TTF/DejaVuSans-Bold.ttf"}, {"/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf"},
      {"/usr/local/share/fonts/dejavu/DejaVuSans-Bold.ttf"}, {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"},
  };
  static constexpr Fallback kArabic[] = {
      {"/System/Library/Fonts/GeezaPro.ttc"}, {"C:\\Windows\\Fonts\\segoeui.ttf"}, {"C:\\Windows\\Fonts\\tahoma.ttf"},
      {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"},
      {"/usr/share/fonts/opentype/noto/NotoSansArabic-Regular.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}, {"/usr/share/fonts/TTF/DejaVuSans.ttf"},
  };
  static constexpr Fallback kHangul[] = {
      {"/System/Library/Fonts/AppleSDGothicNeo.ttc"}, {"/System/Library/Fonts/Supplemental/AppleGothic.ttf"},
      {"C:\\Windows\\Fonts\\malgun.ttf"}, {"C:\\Windows\\Fonts\\gulim.ttc"},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
      {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 1},
      {"/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 1},
      {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf"}, {"/usr/share/fonts/naver-nanum/NanumGothic.ttf"},
  };
  // The toolkit takes fonts by file path (its first face).
  const std::optional<FontData> regular = query_font(kRegular, "sans-serif", std::nullopt);
  if (regular) defs.families["proportional"].push_back(regular->path.string());
  const std::optional<FontData> bold = query_font(kBold, "sans-serif:style=Bold", std::nullopt);
  std::vector<std::string> bold_family = saved;
  if (bold) {
    bold_family.push_back(bold->path.string());
  } else if (regular) {
    bold_family.push_back(regular->path.string());
  }
  // Has to precede the loop, or the bold family would miss the Arabic and Hangul faces.
  defs.families["bold"] = std::move(bold_family);
  // Each face found goes to the end of all families, so it comes after the faces already there.
  for (const auto& [pattern, lang, list] :
       {std::tuple{std::string_view("sans-serif:lang=ar"), std::string_view("ar"), std::span<const Fallback>(kArabic)},
        std::tuple{std::string_view("sans-serif:lang=ko"), std::string_view("ko"), std::span<const Fallback>(kHangul)}}) {
    if (const std::optional<FontData> found = query_font(list, pattern, lang))
      for (auto& [name, family] : defs.families) family.push_back(found->path.string());
  }
  return defs;
}

}  // namespace dravelin::ui::fonts
