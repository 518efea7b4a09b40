/*
 * Opens, reads and writes whole files and creates folders, with failures returned as
 * CommandErrors. A path first has to pass file_access, and the path that it hands back is the one
 * opened or created, while errors made here name the path the caller gave. Reading is layered:
 * read_text_file checks the bytes from read_input_file, which reads the descriptor from
 * open_input_file. utf8_error and path_below work on their arguments alone and touch no file.
 */
#include "io/files.hpp"
#include "path_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "common/text.hpp"
#include "file_access/file_access.hpp"
#include "input_file.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace {

constexpr std::string_view kNotRegular = "{}: not a regular file";
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
constexpr std::string_view kInvalidUtf8 = "invalid utf-8 sequence of {} bytes from index {}";
constexpr std::string_view kIncompleteUtf8 = "incomplete utf-8 byte sequence from index {}";

// System calls take a path as a C string, which ends at the first NUL, so a name with one inside
// would stand for a different, shorter path.
bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

CommandError gated_path_error(const std::filesystem::path& path, std::string_view reason) {
  return CommandError::io(fmt::format(fmt::runtime(kPathError), path_text(path), reason));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string system_error_text(int err) { return posix::error_text(err); }

// The read gate, then a regular file opened for blocking reads.
std::expected<posix::Fd, CommandError> open_input_file(const std::filesystem::path& path) {
  auto gated = file_access::check_read(path);
  if (!gated) return std::unexpected(CommandError::io(std::move(gated.error())));
  if (has_nul(*gated)) return std::unexpected(gated_path_error(path, kNulInPath));
  // Non-blocking, so that a pipe without a writer is refused instead of
  // hanging the engine; the type is judged on the open file itself.
  auto fd = posix::open_gated(*gated, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(gated_path_error(path, system_error_text(fd.error())));
  // Asking the descriptor and not the path means that the file judged is the file read, even if
  // the name is pointed elsewhere in between.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(gated_path_error(path, system_error_text(errno)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kNotRegular), path_text(path))));
  // O_NONBLOCK was wanted for the open alone; clearing it keeps the other status flags. If the
  // flags cannot be read, the descriptor is returned as it is.
  const int fl = ::fcntl(fd->get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK);
  return std::move(*fd);
}

std::expected<Bytes, CommandError> read_input_file(const std::filesystem::path& path) {
  auto fd = open_input_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto bytes = posix::read_all(fd->get());
  if (!bytes) return std::unexpected(gated_path_error(path, system_error_text(bytes.error())));
  return std::move(*bytes);
}

// One bad byte refuses the whole file: nothing is replaced or dropped, so the text returned is the
// file byte for byte.
std::expected<std::string, CommandError> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_input_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (auto bad = utf8_error(text)) return std::unexpected(gated_path_error(path, *bad));
  return text;
}

// Opening truncates an existing file, so its old contents are gone before the first byte is
// written. A caller that must keep existing files picks a free name first, as export_clip_files
// does.
std::expected<void, CommandError> write_output_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  auto gated = file_access::check_write(path);
  if (!gated) return std::unexpected(CommandError::io(std::move(gated.error())));
  if (has_nul(*gated)) return std::unexpected(gated_path_error(path, kNulInPath));
  auto fd = posix::open_gated(*gated, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::unexpected(gated_path_error(path, system_error_text(fd.error())));
  if (auto w = posix::write_all(fd->get(), bytes); !w)
    return std::unexpected(gated_path_error(path, system_error_text(w.error())));
  // Some file systems report a failed write only at close, so the result of closing decides
  // whether the file counts as written.
  if (const int err = fd->close(); err != 0) return std::unexpected(gated_path_error(path, system_error_text(err)));
  return {};
}

std::expected<void, CommandError> write_output_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_output_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, CommandError> create_output_dir(const std::filesystem::path& folder) {
  auto gated = file_access::check_write(folder);
  if (!gated) return std::unexpected(CommandError::io(std::move(gated.error())));
  if (has_nul(*gated)) return std::unexpected(gated_path_error(folder, kNulInPath));
  std::error_code ec;
  // The returned bool is ignored because it is false for a folder that already exists, which is a
  // success here; only the error code tells of a failure.
  std::filesystem::create_directories(*gated, ec);
  if (ec) return std::unexpected(gated_path_error(folder, ec.message()));
  return {};
}

// Returns nothing for valid text, else a message with the index where the bad sequence begins. For
// the bytes E2 82 28 it reports an invalid sequence of 2 bytes from index 0, as two bytes fit
// before the third failed; for E2 82 at the end of the text it reports an incomplete sequence from
// index 0.
std::optional<std::string> utf8_error(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto cont = [&](std::size_t k) { return (b[k] & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      // The narrower second-byte ranges shut out overlong forms after E0 and F0, surrogates after
      // ED, and values above U+10FFFF after F4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fmt::format(fmt::runtime(kInvalidUtf8), 1, i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fmt::format(fmt::runtime(kIncompleteUtf8), i);
      const bool ok = k == 1 ? (b[i + 1] >= lo && b[i + 1] <= hi) : cont(i + k);
      if (!ok) return fmt::format(fmt::runtime(kInvalidUtf8), k, i);
    }
    i += width;
  }
  return std::nullopt;
}

// Compares whole components, so "/a/bc" is not below "/a/b", while "/a/b/c" gives "c". Empty
// components, such as the one a trailing slash leaves, are skipped on both sides. The comparison
// is purely textual: links and ".." are not resolved. A path equal to the prefix gives nothing.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (const std::filesystem::path& part : prefix) {
    if (part.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != part) return std::nullopt;
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  if (rest.empty()) return std::nullopt;
  return rest;
}

}  // namespace dravelin::io
