#pragma once
// The movie interface: a random-access byte source, the opened movie with
// its description, decoded RGBA pictures and the movie error.
//
// `Movie::open` (opening library) reads the whole structure, picks the video
// track and orders its frames. Pictures (`Movie::frame`, `Movie::thumbnail_at`,
// `Movie::frame_index_at`) come from the frame-access library, which makes
// its state behind `FrameAccess` on the first request, so a program that only
// opens movies links no decoder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::video {

namespace isobmff {
struct DemuxedMovie;
struct MovieTrack;
}  // namespace isobmff

// The I/O error of a byte source: the operating system's error text, or the
// unexpected end of the data.
struct IoError {
  enum class Kind : std::uint8_t { Other, UnexpectedEof };
  Kind kind = Kind::Other;
  std::string text;
  bool operator==(const IoError&) const = default;
};

inline constexpr std::string_view kFillWholeBuffer = "failed to fill whole buffer";

// Random-access bytes of one movie file, shared by reference count.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total size in bytes.
  [[nodiscard]] virtual std::expected<std::uint64_t, IoError> len() const = 0;
  // Fills the whole buffer from the offset; anything short of it is an error.
  [[nodiscard]] virtual std::expected<void, IoError> read_exact_at(std::span<std::uint8_t> buffer,
                                                                   std::uint64_t offset) const = 0;
  // True when the source holds no bytes.
  virtual bool is_empty() const = 0;
};

// A byte source over one open file descriptor, closed when the last holder
// lets go of it.
class FileSource final : public ByteSource {
 public:
  // Takes ownership of the descriptor.
  explicit FileSource(int fd) noexcept : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens the file read-only.
  [[nodiscard]] static std::expected<std::shared_ptr<FileSource>, IoError> open(const std::filesystem::path& path);

  [[nodiscard]] std::expected<std::uint64_t, IoError> len() const override;
  [[nodiscard]] std::expected<void, IoError> read_exact_at(std::span<std::uint8_t> buffer,
                                                           std::uint64_t offset) const override;
  bool is_empty() const override;

 private:
  int fd_;
};

// One decoded picture; never changed after it is made.
struct Picture {
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom, no padding
  std::uint64_t frame = 0;         // frame index (presentation order)
  double time = 0.0;               // presentation time of the frame, seconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SharedPicture = std::shared_ptr<const Picture>;

// The error of every movie operation.
struct VideoError {
  enum class Kind : std::uint8_t { NotReadable, NoVideoTrack, Unsupported, Decode, NoPictureAtTime };
  Kind kind = Kind::NotReadable;
  std::string text;  // carried text (NotReadable, Unsupported, Decode)

  static VideoError not_readable(std::string t) { return {Kind::NotReadable, std::move(t)}; }
  static VideoError no_video_track() { return {Kind::NoVideoTrack, {}}; }
  static VideoError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  static VideoError decode(std::string t) { return {Kind::Decode, std::move(t)}; }
  static VideoError no_picture_at_time() { return {Kind::NoPictureAtTime, {}}; }

  // "not a readable movie: {}", "the movie has no video track",
  // "unsupported: {}", "could not decode the picture: {}", "no picture at that time".
  std::string display() const;
  bool operator==(const VideoError&) const = default;
};

// How the movie's pictures are decoded.
struct CodecState {
  enum class Kind : std::uint8_t { H264, ProRes, MotionJpeg, Unsupported };
  Kind kind = Kind::Unsupported;
  std::vector<std::uint8_t> avcc;  // H264: the avcC record rebuilt by AvcConfig::to_bytes
  std::string reason;              // Unsupported: why
  bool operator==(const CodecState&) const = default;
};

// The frame-access state (caches, sequential decoder), defined and made by
// the frame-access library on the first picture request.
struct FrameAccess;
using FrameAccessPtr = std::unique_ptr<FrameAccess, void (*)(FrameAccess*)>;

// What a movie is, as it was read when it was opened.
struct VideoInfo {
  std::string codec;
  std::string codec_detail;
  double pixel_aspect = 1.0;
  double duration = 0.0;
  double frame_rate = 0.0;
  std::uint64_t frame_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool decodable = false;
  bool has_audio = false;
  bool quicktime = false;
  bool operator==(const VideoInfo&) const = default;
};

class Movie : public VideoInfo {
 public:
  // Reads the movie through the source; the source stays with the movie.
  [[nodiscard]] static std::expected<Movie, VideoError> open(std::shared_ptr<const ByteSource> source);

  Movie(Movie&&) noexcept;
  Movie& operator=(Movie&&) noexcept;
  ~Movie();

  // What the movie was opened from and how its frames are ordered.
  const isobmff::DemuxedMovie& demuxed() const noexcept { return *demuxed_; }
  std::size_t video_track_index() const noexcept { return video_track_; }
  const isobmff::MovieTrack& video_track() const noexcept;
  const std::shared_ptr<const ByteSource>& source() const noexcept { return source_; }
  const CodecState& codec_state() const noexcept { return codec_state_; }
  // For each frame index its sample index (decode order), and the inverse.
  const std::vector<std::uint64_t>& sample_of_frame() const noexcept { return sample_of_frame_; }
  const std::vector<std::uint64_t>& frame_of_sample() const noexcept { return frame_of_sample_; }
  // For each frame index its presentation time in seconds.
  const std::vector<double>& frame_times() const noexcept { return frame_times_; }

  // The bytes of sample `s` (decode order): Decode("sample larger than 256 MiB")
  // above 268,435,456 bytes, NotReadable(the demuxer's text) on a read failure.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, VideoError> read_sample(std::uint64_t s) const;

  // Frame access (frame-access library).
  [[nodiscard]] std::expected<std::uint64_t, VideoError> frame_index_at(double t) const;
  [[nodiscard]] std::expected<SharedPicture, VideoError> frame(std::uint64_t n);
  [[nodiscard]] std::expected<SharedPicture, VideoError> thumbnail_at(std::uint32_t height, double t);

  // The frame-access state, absent until the frame-access library makes it.
  FrameAccess* frame_access() const noexcept { return frame_access_.get(); }
  void set_frame_access(FrameAccessPtr state) noexcept { frame_access_ = std::move(state); }

 private:
  Movie();

  std::unique_ptr<isobmff::DemuxedMovie> demuxed_;
  std::size_t video_track_ = 0;
  std::shared_ptr<const ByteSource> source_;
  CodecState codec_state_;
  std::vector<std::uint64_t> sample_of_frame_;
  std::vector<std::uint64_t> frame_of_sample_;
  std::vector<double> frame_times_;
  FrameAccessPtr frame_access_{nullptr, nullptr};
};

}  // namespace dravelin::video
