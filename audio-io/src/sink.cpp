/*
 * Collects output bytes either in a growing vector or in a temporary file that takes the target's
 * name only on commit. In the file form small writes gather in a buffer whose bytes belong at the
 * descriptor's current offset, so whatever moves or reads that offset has to deal with the buffer
 * first. A caller writes, seeks and sets lengths freely, then calls commit; after that the file
 * form refuses writes. Results come back as error codes.
 */
#include "audio_io/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/atomic_file.hpp"

namespace dravelin::audio_io {

namespace {
constexpr std::size_t kFileBuffer = 1024 * 1024;
// Has to run directly after the failed call, before another call can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }
std::unexpected<std::error_code> failed(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}
}  // namespace

// Whether tmp is set picks the form, and it stays set after a commit. buf never holds more than
// kFileBuffer bytes, which keeps the free-space subtraction in write from wrapping.
struct OutputSink::Impl {
  // Memory form.
  std::vector<std::uint8_t> mem;
  // May lie beyond the end of mem after a seek; the next write then fills the gap with zeros.
  std::size_t mem_pos = 0;
  // File form: the temporary file beside the target, until it is committed.
  std::optional<TemporaryFile> tmp;
  std::filesystem::path target;
  std::vector<std::uint8_t> buf;

  bool is_file() const { return tmp.has_value(); }
  int fd() const { return tmp ? tmp->fd() : -1; }  // -1 once committed

  // Writes the whole buffer at the current offset, going on after short writes and interrupted
  // calls.
  IoResult drain() {
    std::size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::write(fd(), buf.data() + done, buf.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const auto ec = last_error();
        // Drops what did reach the file, so a later drain starts with the first unwritten byte and
        // writes nothing twice.
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(done));
        return std::unexpected(ec);
      }
      done += static_cast<std::size_t>(n);
    }
    buf.clear();
    return {};
  }
};

OutputSink::OutputSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from sink has no Impl, and the methods dereference it without a check, so it may only be
// assigned to or destroyed.
OutputSink::OutputSink(OutputSink&&) noexcept = default;
OutputSink& OutputSink::operator=(OutputSink&&) noexcept = default;
// A file form not committed takes its temporary file with it.
OutputSink::~OutputSink() = default;

OutputSink OutputSink::memory() { return OutputSink(std::make_unique<Impl>()); }

std::expected<OutputSink, std::error_code> OutputSink::create_file(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // For example, `take.wav` gets the hint `.take.wav.tmp`.
  return create_file(path, "." + name + ".tmp");
}

std::expected<OutputSink, std::error_code> OutputSink::create_file(const std::filesystem::path& path,
                                                                   std::string_view temp_hint) {
  const std::string name = path.filename().native();
  // A path such as `out/` or `..` names a folder, which cannot be replaced by a file.
  if (name.empty() || name == "." || name == "..") return failed(EISDIR);
  // Uses the target's own folder, so that taking the target's place later stays within one folder.
  auto tmp = TemporaryFile::create(path.parent_path(), temp_hint);
  if (!tmp) return failed(tmp.error());
  if (const int err = tmp->keep_mode_of(path); err != 0) return failed(err);
  auto impl = std::make_unique<Impl>();
  impl->tmp.emplace(std::move(*tmp));
  impl->target = path;
  impl->buf.reserve(kFileBuffer);
  return OutputSink(std::move(impl));
}

// Drains, syncs, closes and only then replaces the target, so the target's name never points to
// bytes still in the buffer. After a failed drain the temporary file is kept and commit can be
// tried again; a later failure discards it. The memory form has nothing to commit.
IoResult OutputSink::commit() {
  Impl& s = *impl_;
  if (!s.is_file()) return {};
  if (s.fd() < 0) return failed(EBADF);  // committed already
  if (auto r = s.drain(); !r) return r;
  int err = s.tmp->sync();
  // Closes even if the sync failed, but keeps the first error of the two.
  if (const int closed = s.tmp->close(); err == 0) err = closed;
  if (err == 0) err = s.tmp->replace(s.target);
  if (err != 0) {
    s.tmp->discard();
    return failed(err);
  }
  (void)sync_folder(s.target.parent_path());
  // The target is already in place by now, so a failed folder sync is not reported.
  return {};
}

// Returns how many bytes were taken, which can be fewer than given when a large block goes
// straight to the file; write_all repeats until all are taken.
std::expected<std::size_t, std::error_code> OutputSink::write(std::span<const std::uint8_t> bytes) {
  Impl& s = *impl_;
  if (!s.is_file()) {
    std::size_t end = 0;
    if (__builtin_add_overflow(s.mem_pos, bytes.size(), &end))
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    try {
      // Only grows: overwriting earlier bytes, such as a header, keeps what follows them. If the
      // allocation fails, contents and position are unchanged.
      if (end > s.mem.size()) s.mem.resize(end, 0);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    } catch (const std::length_error&) {
      return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    std::copy(bytes.begin(), bytes.end(), s.mem.begin() + static_cast<std::ptrdiff_t>(s.mem_pos));
    s.mem_pos = end;
    return bytes.size();
  }
  if (s.fd() < 0) return failed(EBADF);  // committed: takes no more bytes
  if (bytes.size() <= kFileBuffer - s.buf.size()) {
    s.buf.insert(s.buf.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  // The older bytes have to go out first to keep the order. With 600 KiB buffered, a 500 KiB write
  // exceeds 1 MiB, so the 600 are written and the 500 buffered.
  if (auto r = s.drain(); !r) return std::unexpected(r.error());
  if (bytes.size() < kFileBuffer) {
    s.buf.insert(s.buf.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  // A block of at least the buffer's size skips the copy. An interrupted call is returned as an
  // error here, and write_all retries it.
  const ssize_t n = ::write(s.fd(), bytes.data(), bytes.size());
  if (n < 0) return std::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

IoResult OutputSink::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(n.error());
    }
    // Taking nothing from a nonempty span would otherwise repeat forever.
    if (*n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(*n);
  }
  return {};
}

std::expected<std::uint64_t, std::error_code> OutputSink::position() {
  Impl& s = *impl_;
  if (!s.is_file()) return s.mem_pos;
  // Without the drain the descriptor's offset would leave out the buffered bytes.
  if (auto r = s.drain(); !r) return std::unexpected(r.error());
  const off_t off = ::lseek(s.fd(), 0, SEEK_CUR);
  if (off < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(off);
}

// The buffer is drained before the offset moves, or its bytes would land at the new place. The
// memory form accepts a position beyond the end and does not grow until a write.
IoResult OutputSink::seek(std::uint64_t pos) {
  Impl& s = *impl_;
  if (!s.is_file()) {
    if (pos > std::numeric_limits<std::size_t>::max())
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    s.mem_pos = static_cast<std::size_t>(pos);
    return {};
  }
  if (auto r = s.drain(); !r) return r;
  if (::lseek(s.fd(), static_cast<off_t>(pos), SEEK_SET) < 0) return std::unexpected(last_error());
  return {};
}

IoResult OutputSink::seek_end() {
  Impl& s = *impl_;
  if (!s.is_file()) {
    s.mem_pos = s.mem.size();
    return {};
  }
  if (auto r = s.drain(); !r) return r;
  if (::lseek(s.fd(), 0, SEEK_END) < 0) return std::unexpected(last_error());
  return {};
}

// Hands the buffer to the operating system only; syncing to storage is left to commit.
IoResult OutputSink::flush() {
  Impl& s = *impl_;
  if (!s.is_file()) return {};
  return s.drain();
}

// Cuts the output or extends it with zeros, and leaves the position at the new end in both forms.
IoResult OutputSink::set_length(std::uint64_t len) {
  Impl& s = *impl_;
  if (!s.is_file()) {
    if (len > std::numeric_limits<std::size_t>::max())
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    try {
      s.mem.resize(static_cast<std::size_t>(len), 0);
    } catch (const std::exception&) {
      return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    s.mem_pos = static_cast<std::size_t>(len);
    return {};
  }
  // The buffered bytes belong at the current file offset.
  const off_t cur = ::lseek(s.fd(), 0, SEEK_CUR);
  if (cur < 0) return std::unexpected(last_error());
  const auto ucur = static_cast<std::uint64_t>(cur);
  // Keeps only buffered bytes that lie before len. At offset 100 with 50 buffered, a length of 120
  // keeps 20; a length of 90 keeps none, and ftruncate cuts the file itself.
  const std::uint64_t keep = len <= ucur ? 0 : std::min<std::uint64_t>(len - ucur, s.buf.size());
  s.buf.resize(static_cast<std::size_t>(keep));
  if (auto r = s.drain(); !r) return r;
  if (::ftruncate(s.fd(), static_cast<off_t>(len)) < 0) return std::unexpected(last_error());
  if (::lseek(s.fd(), static_cast<off_t>(len), SEEK_SET) < 0) return std::unexpected(last_error());
  return {};
}

// Sets aside capacity without changing length or position; the file form ignores it.
IoResult OutputSink::reserve(std::uint64_t bytes) {
  Impl& s = *impl_;
  if (s.is_file()) return {};
  try {
    if (bytes > s.mem.max_size()) throw std::length_error("reserve");
    s.mem.reserve(static_cast<std::size_t>(bytes));
  } catch (const std::exception&) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  return {};
}

bool OutputSink::is_memory() const noexcept { return !impl_->is_file(); }
// Empty for the file form. The reference is into the sink, so it lasts no longer than the sink
// does.
const std::vector<std::uint8_t>& OutputSink::bytes() const noexcept { return impl_->mem; }
std::vector<std::uint8_t> OutputSink::take_bytes() noexcept {
  // The vector is moved out, so the sink is left empty and its position has to return to 0.
  impl_->mem_pos = 0;
  return std::move(impl_->mem);
}

}  // namespace dravelin::audio_io
