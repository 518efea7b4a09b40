// The system's fonts through `fc-match`, with fixed files as fallbacks.

#include "ui/lib/fonts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/text.hpp"
#include "uitk/context.hpp"

// The child process is given this program's own environment, so fc-match is searched on the same
// PATH and reads the same fontconfig settings.
extern char** environ;

namespace dravelin::ui::fonts {

namespace {

// The standard output of `fc-match` with the two arguments, or nothing when
// it cannot be started or ends unsuccessfully.
std::optional<std::string> run_fc_match(std::string_view pattern) {
  int out[2];
  // Both ends close on exec. The adddup2 action below makes a copy on descriptor 1 without that
  // flag, so the child keeps only its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Warnings from fontconfig would otherwise appear on this program's own standard error.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The backslashes are doubled because fc-match expands \n itself. The output is three lines: the
  // file, the face index and the languages separated by '|'.
  std::string format = "--format=%{file}\\n%{index}\\n%{lang}\\n";
  // argv takes pointers to writable characters, so the arguments are local strings that stay alive
  // until the spawn call has returned.
  std::string pat(pattern);
  std::string program = "fc-match";
  std::array<char*, 4> argv{program.data(), format.data(), pat.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "fc-match", &actions, nullptr, argv.data(), environ);
  // The parent's write end must be closed before the reading loop: while it is open, read never
  // reports the end of the output and the loop would hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  // Reads until the end of the output. A read interrupted by a signal is tried again, and any
  // other error ends the loop with the text so far.
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  // The child is waited for even when its output is of no use, so that it does not remain as a
  // zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // This also covers systems where a program that cannot be executed shows up only as exit status
  // 127 instead of a spawn error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// The result is a view into the argument, empty when there is nothing but blanks.
std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<std::string_view> line(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;
    pos = nl + 1;
  }
  if (pos >= text.size() && n > 0) return std::nullopt;
  const auto nl = text.find('\n', pos);
  return text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
}

// The whole text must be a number that fits 32 bits: "+3" gives 3, while "3x", "-1" and 4294967296
// give nothing. The plus sign is removed by hand because from_chars does not accept one.
std::optional<std::uint32_t> parse_index(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The whole file when its size can be read and is within the cap.
std::optional<std::vector<std::uint8_t>> read_font_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The size is checked before the buffer is allocated, so an oversized file costs no memory. With
  // the error code, a missing file gives nothing instead of an exception.
  if (ec || size > kMaxFontFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) return std::nullopt;
  return bytes;
}

bool font_magic(const std::vector<std::uint8_t>& b) {
  if (b.size() < 4) return false;
  const std::string_view head(reinterpret_cast<const char*>(b.data()), 4);
  // The length 4 is needed because the literal begins with a zero byte; without it the view would
  // be empty.
  return head == std::string_view("\x00\x01\x00\x00", 4) || head == "OTTO" || head == "true" || head == "ttcf";
}

// Each failed step returns nothing, which sends query_font on to its fixed files.
std::optional<FontData> ask_fontconfig(std::string_view pattern, std::optional<std::string_view> lang) {
  const std::optional<std::string> out = run_fc_match(pattern);
  if (!out || !is_valid_utf8(*out)) return std::nullopt;
  const auto file_line = line(*out, 0);
  // This view points into the text held by out; the path is copied from it only once the answer is
  // accepted.
  const std::string_view file = file_line ? trim_blanks(*file_line) : std::string_view{};
  if (file.empty()) return std::nullopt;
  const auto index_line = line(*out, 1);
  if (!index_line) return std::nullopt;
  const auto index = parse_index(trim_blanks(*index_line));
  if (!index) return std::nullopt;
  // fc-match answers with its nearest font even when none covers the language, so the answer's own
  // language list decides.
  if (lang) {
    auto langs = line(*out, 2).value_or("");
    if (langs.ends_with('\r')) langs.remove_suffix(1);
    bool found = false;
    std::size_t pos = 0;
    // Whole items are compared: "fa|ar" is cut into "fa" and then, from position 3, "ar", so "ar"
    // is found, but it would not be found in "arn|fa". A missing language line reads as one empty
    // item.
    while (pos <= langs.size()) {
      const auto bar = langs.find('|', pos);
      const auto item = langs.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
      if (item == *lang) found = true;
      if (bar == std::string_view::npos) break;
      pos = bar + 1;
    }
    if (!found) return std::nullopt;
  }
  std::string path(file);
  auto bytes = read_font_file(path);
  // fontconfig can also name fonts in other formats, such as bitmap fonts; the first bytes rule
  // those out.
  if (!bytes || !font_magic(*bytes)) return std::nullopt;
  return FontData{.path = std::move(path), .bytes = std::move(*bytes), .index = *index};
}

}  // namespace

// fontconfig is asked first, then the fallbacks are tried in list order and the first that can be
// read wins. The language and the first bytes are checked only for fontconfig's answer.
std::optional<FontData> query_font(std::span<const FontFile> fallbacks, std::string_view pattern,
                                   std::optional<std::string_view> lang) {
  // Being set is enough, whatever the value, and it turns off the fixed files as well as
  // fontconfig.
  if (std::getenv("DRAVELIN_NO_SYSTEM_FONTS") != nullptr) return std::nullopt;
  if (auto found = ask_fontconfig(pattern, lang)) return found;
  for (const FontFile& f : fallbacks) {
    if (auto bytes = read_font_file(f.path))
      return FontData{.path = f.path, .bytes = std::move(*bytes), .index = f.index};
  }
  return std::nullopt;
}

// Builds the chains by appending to the toolkit's defaults, so the default faces keep their place
// in front. The chains hold paths, while the fonts list of the set keeps each loaded file's bytes
// under a name.
FontSet load_system_fonts() {
  FontSet set{.definitions = uitk::FontDefinitions::defaults()};
  auto& families = set.definitions.families;
  // Copied before the regular face is appended, because the bold chain starts from the defaults
  // alone.
  const std::vector<std::string> proportional = families["proportional"];

  const std::array<FontFile, 8> regular_files{{
      {"/System/Library/Fonts/HelveticaNeue.ttc"},
      {"/System/Library/Fonts/Helvetica.ttc"},
      {"C:\\Windows\\Fonts\\segoeui.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"/usr/share/fonts/TTF/DejaVuSans.ttf"},
      {"/usr/share/fonts/dejavu/DejaVuSans.ttf"},
      {"/usr/local/share/fonts/dejavu/DejaVuSans.ttf"},
      {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
  }};
  // The second value is the index of the face inside a collection file; the first two entries use
  // the same collections as the regular list.
  const std::array<FontFile, 8> bold_files{{
      {"/System/Library/Fonts/HelveticaNeue.ttc", 1},
      {"/System/Library/Fonts/Helvetica.ttc", 1},
      {"C:\\Windows\\Fonts\\segoeuib.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {"/usr/share/fonts/TTF/DejaVuSans-Bold.ttf"},
      {"/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf"},
      {"/usr/local/share/fonts/dejavu/DejaVuSans-Bold.ttf"},
      {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"},
  }};
  const std::array<FontFile, 7> arabic_files{{
      {"/System/Library/Fonts/GeezaPro.ttc"},
      {"C:\\Windows\\Fonts\\segoeui.ttf"},
      {"C:\\Windows\\Fonts\\tahoma.ttf"},
      {"/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf"},
      {"/usr/share/fonts/opentype/noto/NotoSansArabic-Regular.ttf"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {"/usr/share/fonts/TTF/DejaVuSans.ttf"},
  }};
  const std::array<FontFile, 9> hangul_files{{
      {"/System/Library/Fonts/AppleSDGothicNeo.ttc"},
      {"/System/Library/Fonts/Supplemental/AppleGothic.ttf"},
      {"C:\\Windows\\Fonts\\malgun.ttf"},
      {"C:\\Windows\\Fonts\\gulim.ttc"},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
      {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 1},
      {"/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 1},
      {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf"},
      {"/usr/share/fonts/naver-nanum/NanumGothic.ttf"},
  }};

  // Symbols the text faces lack (the magnifier of the search fields).
  const std::array<FontFile, 3> symbol_files{{
      {"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
      {"/usr/share/fonts/noto/NotoSansSymbols2-Regular.ttf"},
      {"/usr/share/fonts/google-noto/NotoSansSymbols2-Regular.ttf"},
  }};

  // Musical symbols (the Score Editor's treble clef).
  const std::array<FontFile, 3> music_files{{
      {"/usr/share/fonts/truetype/noto/NotoMusic-Regular.ttf"},
      {"/usr/share/fonts/noto/NotoMusic-Regular.ttf"},
      {"/usr/share/fonts/google-noto/NotoMusic-Regular.ttf"},
  }};

  // Pictographs such as the folder and speaker signs, which no DejaVu or
  // Noto core font holds: last in every chain.
  const std::array<FontFile, 3> pictograph_files{{
      {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
      {"/usr/share/fonts/TTF/Symbola.ttf"},
      {"/usr/share/fonts/gdouros-symbola/Symbola.ttf"},
  }};

  // The toolkit names fonts by file: the chains list the files found.
  auto add = [&](std::string name, std::optional<FontData> data) -> std::optional<std::string> {
    if (!data) return std::nullopt;
    // The path is copied first because the next line moves the data, path included, into the set.
    std::string path = data->path;
    set.fonts.emplace_back(std::move(name), std::move(*data));
    return path;
  };
  const auto regular = add("system-regular", query_font(regular_files, "sans-serif", std::nullopt));
  if (regular) families["proportional"].push_back(*regular);
  const auto bold = add("system-bold", query_font(bold_files, "sans-serif:style=Bold", std::nullopt));
  // With default A, regular R and bold B, the proportional chain is A, R and the bold chain is A,
  // B. If no bold face is found, the bold chain is A, R.
  std::vector<std::string> bold_family = proportional;
  if (bold) {
    bold_family.push_back(*bold);
  } else if (regular) {
    bold_family.push_back(*regular);
  }
  // Must be stored before the loop below, which appends the further fonts to the families present
  // at that time.
  families["bold"] = std::move(bold_family);
  // The rows run in order, so earlier fonts stand before later ones in each chain. An empty
  // language means that no language is required.
  for (const auto& [name, files, pattern, lang] :
       {std::tuple{"system-arabic", std::span<const FontFile>(arabic_files), "sans-serif:lang=ar", "ar"},
        std::tuple{"system-hangul", std::span<const FontFile>(hangul_files), "sans-serif:lang=ko", "ko"},
        std::tuple{"system-symbols2", std::span<const FontFile>(symbol_files), "Noto Sans Symbols2", ""},
        std::tuple{"system-music", std::span<const FontFile>(music_files), "Noto Music", ""},
        std::tuple{"system-symbola", std::span<const FontFile>(pictograph_files), "Symbola", ""}}) {
    const std::string_view language(lang);
    const auto lang_needed = language.empty() ? std::nullopt : std::optional<std::string_view>(language);
    // Only paths are compared, so another face of a file already loaded counts as taken too.
    const auto taken = [&](const std::string& path) {
      return std::ranges::any_of(set.fonts, [&](const auto& f) { return f.second.path == path; });
    };
    std::optional<FontData> found = query_font(files, pattern, lang_needed);
    // fontconfig answers a family it lacks with a face already taken: the
    // fixed files may still hold the one asked for.
    if (found && taken(found->path)) {
      // If no untaken file can be read, found stays empty and the row adds nothing to the chains.
      found.reset();
      for (const FontFile& f : files) {
        if (taken(f.path)) continue;
        if (auto bytes = read_font_file(f.path)) {
          found = FontData{.path = f.path, .bytes = std::move(*bytes), .index = f.index};
          break;
        }
      }
    }
    if (const auto path = add(name, std::move(found))) {
      for (auto& [family, chain] : families) chain.push_back(*path);
    }
  }
  return set;
}

// Only the definitions reach the backend; the loaded bytes are released with the temporary set.
// When no backend can be made, the context's fonts are left as they are.
void install(uitk::Context& ctx) {
  auto backend = uitk::make_system_font_backend(load_system_fonts().definitions);
  if (backend) ctx.set_fonts(std::move(*backend));
}

}  // namespace dravelin::ui::fonts
