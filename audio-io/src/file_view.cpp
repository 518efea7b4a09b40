#include "audio_io/file_view.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace dravelin::audio_io {

namespace {

// What is read of the file's start, and again after its ID3 tags.
constexpr std::uint64_t kViewHeadBytes = std::uint64_t(1) << 20;
// A chunk or box body larger than this is not read in (a picture or an
// index that large is left for the decoder, which reads it itself).
constexpr std::uint64_t kViewMaxBody = std::uint64_t(64) << 20;
// Chunks or boxes walked at most.
constexpr int kViewMaxParts = 100000;

std::uint32_t view_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint32_t view_le32(const std::uint8_t* p) {
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
std::uint64_t view_be64(const std::uint8_t* p) { return (std::uint64_t(view_be32(p)) << 32) | view_be32(p + 4); }
std::uint64_t view_le64(const std::uint8_t* p) { return (std::uint64_t(view_le32(p + 4)) << 32) | view_le32(p); }
bool view_id_at(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

class Filler {
 public:
  Filler(int fd, std::uint8_t* data, std::uint64_t size) : fd_(fd), data_(data), size_(size) {}

  // Reads [at, at + n) (cut at the end) into the view; false on a read error.
  bool fill(std::uint64_t at, std::uint64_t n) {
    if (at >= size_) return true;
    n = std::min(n, size_ - at);
    if (n == 0) return true;
    // The view is read-only but where it is filled, so that only what is
    // read in counts as the process's data.
    const auto page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t from = at / page * page;
    const std::uint64_t to =
        std::min<std::uint64_t>((at + n + page - 1) / page * page, (size_ + page - 1) / page * page);
    if (::mprotect(data_ + from, std::size_t(to - from), PROT_READ | PROT_WRITE) != 0) {
      error_ = errno;
      return false;
    }
    const int r = read_exactly_at(fd_, std::span<std::uint8_t>(data_ + at, std::size_t(n)), at);
    (void)::mprotect(data_ + from, std::size_t(to - from), PROT_READ);
    if (r > 0) error_ = r;
    return r <= 0;
  }
  const std::uint8_t* at(std::uint64_t offset) const { return data_ + offset; }
  std::uint64_t size() const { return size_; }
  int error() const { return error_; }

  // RIFF, RF64 and BW64 chunks from `start` (the form identifier).
  void riff(std::uint64_t start) {
    const bool rf64 = !view_id_at(at(start), "RIFF");
    std::uint64_t data_size = 0;
    bool have_data_size = false;
    std::uint64_t p = start + 12;
    for (int i = 0; i < kViewMaxParts && p + 8 <= size_; ++i) {
      if (!fill(p, 8)) return;
      const std::uint8_t* h = at(p);
      std::uint64_t len = view_le32(h + 4);
      const bool data = view_id_at(h, "data");
      if (data) {
        if (rf64 && len == 0xFFFFFFFFu) {
          if (!have_data_size) return;  // runs to the end
          len = data_size;
        } else if (!rf64 && len == 0) {
          return;  // never written: runs to the end
        }
      } else if (!body(p + 8, len)) {
        return;
      }
      if (view_id_at(h, "ds64") && len >= 16 && p + 8 + 16 <= size_) {
        data_size = view_le64(at(p + 8 + 8));
        have_data_size = true;
      }
      p = p + 8 + len + (len & 1);
    }
  }

  // AIFF and AIFF-C chunks from `start` ("FORM").
  void aiff(std::uint64_t start) {
    std::uint64_t p = start + 12;
    for (int i = 0; i < kViewMaxParts && p + 8 <= size_; ++i) {
      if (!fill(p, 8)) return;
      const std::uint8_t* h = at(p);
      const std::uint64_t len = view_be32(h + 4);
      if (view_id_at(h, "SSND")) {
        if (!fill(p + 8, std::min<std::uint64_t>(len, 16))) return;  // offset and block size
      } else if (!body(p + 8, len)) {
        return;
      }
      p = p + 8 + len + (len & 1);
    }
  }

  // FLAC metadata blocks from `start` ("fLaC").
  void flac(std::uint64_t start) {
    std::uint64_t p = start + 4;
    for (int i = 0; i < kViewMaxParts && p + 4 <= size_; ++i) {
      if (!fill(p, 4)) return;
      const std::uint8_t* h = at(p);
      const bool last = (h[0] & 0x80) != 0;
      const std::uint64_t len = (std::uint64_t(h[1]) << 16) | (std::uint64_t(h[2]) << 8) | h[3];
      if (!body(p + 4, len)) return;
      p += 4 + len;
      if (last) return;
    }
  }

  // MP4 boxes from `start` (the first box): everything but the samples.
  void mp4(std::uint64_t start) {
    std::uint64_t p = start;
    for (int i = 0; i < kViewMaxParts && p + 8 <= size_; ++i) {
      if (!fill(p, 16)) return;
      const std::uint8_t* h = at(p);
      std::uint64_t len = view_be32(h);
      std::uint64_t header = 8;
      if (len == 1) {
        if (p + 16 > size_) return;
        len = view_be64(h + 8);
        header = 16;
      } else if (len == 0) {
        len = size_ - p;
      }
      if (len < header) return;
      if (!view_id_at(h + 4, "mdat") && !view_id_at(h + 4, "free") && !view_id_at(h + 4, "skip") &&
          !body(p + header, len - header))
        return;
      if (len > size_ - p) return;
      p += len;
    }
  }

  // CAF chunks from `start` ("caff").
  void caf(std::uint64_t start) {
    std::uint64_t p = start + 8;
    for (int i = 0; i < kViewMaxParts && p + 12 <= size_; ++i) {
      if (!fill(p, 12)) return;
      const std::uint8_t* h = at(p);
      const std::uint64_t len = view_be64(h + 4);
      if (view_id_at(h, "data")) {
        if (len == ~std::uint64_t(0)) return;  // runs to the end
        if (!fill(p + 12, 4)) return;          // the edit count
      } else if (!body(p + 12, len)) {
        return;
      }
      if (len > size_) return;
      p = p + 12 + len;
    }
  }

 private:
  // A body read in when it is not too large; false when the walk must stop.
  bool body(std::uint64_t at, std::uint64_t len) {
    if (len > size_) return false;
    if (len > kViewMaxBody) return true;
    return fill(at, len);
  }

  int fd_;
  std::uint8_t* data_;
  std::uint64_t size_;
  int error_ = 0;
};

std::uint64_t view_syncsafe(const std::uint8_t* b) {
  return (std::uint64_t(b[0] & 0x7F) << 21) | (std::uint64_t(b[1] & 0x7F) << 14) | (std::uint64_t(b[2] & 0x7F) << 7) |
         std::uint64_t(b[3] & 0x7F);
}

}  // namespace

int read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t at) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return -1;
    out = out.subspan(std::size_t(n));
    at += std::uint64_t(n);
  }
  return 0;
}

std::expected<FileView, std::string> FileView::read(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::system_category().message(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto size = std::uint64_t(st.st_size);
  if (size == 0) return FileView(nullptr, 0);
  if (size > std::uint64_t(PTRDIFF_MAX) / 2) return std::unexpected(std::system_category().message(EFBIG));
  // Untouched pages of the view read as zeros and take no memory.
  void* view = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (view == MAP_FAILED) return std::unexpected(std::system_category().message(errno));
  FileView out(static_cast<std::uint8_t*>(view), std::size_t(size));
  Filler f(fd, out.data_, size);
  f.fill(0, kViewHeadBytes);
  // ID3 tags ahead of the audio, skipped unread as the decoders skip them.
  std::uint64_t p = 0;
  for (int i = 0; i < 64 && p + 10 <= size && std::memcmp(f.at(p), "ID3", 3) == 0; ++i) {
    const std::uint64_t skip = 10 + view_syncsafe(f.at(p + 6)) + ((f.at(p)[5] & 0x10) != 0 ? 10 : 0);
    p += skip;
    if (p >= size || !f.fill(p, kViewHeadBytes)) break;
  }
  if (p + 12 <= size) {
    const std::uint8_t* h = f.at(p);
    if ((view_id_at(h, "RIFF") || view_id_at(h, "RF64") || view_id_at(h, "BW64")) && view_id_at(h + 8, "WAVE")) {
      f.riff(p);
    } else if (view_id_at(h, "FORM") && (view_id_at(h + 8, "AIFF") || view_id_at(h + 8, "AIFC"))) {
      f.aiff(p);
    } else if (view_id_at(h, "fLaC")) {
      f.flac(p);
    } else if (view_id_at(h + 4, "ftyp")) {
      f.mp4(p);
    } else if (view_id_at(h, "caff")) {
      f.caf(p);
    }
  }
  if (f.error() != 0) return std::unexpected(std::system_category().message(f.error()));
  return out;
}

FileView::FileView(FileView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileView::~FileView() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace dravelin::audio_io
