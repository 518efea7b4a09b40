#pragma once
// The H.264 decoder object: samples in decoding order go in, pictures in
// output order come out, each carrying the tag of its sample.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/dpb.hpp"
#include "video/h264/error.hpp"
#include "video/h264/params.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/slice.hpp"

namespace dravelin::video {

namespace nal {
using Unit = std::span<const std::uint8_t>;
std::vector<Unit> split_annexb(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<Unit>, BitstreamError> split_length_prefixed(
    std::span<const std::uint8_t> bytes, std::uint32_t length_size);
}  // namespace nal

struct DecodedFrame {
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> cb;
  std::vector<std::uint8_t> cr;
  std::uint64_t luma_stride = 0;
  std::uint64_t chroma_stride = 0;
  std::uint64_t tag = 0;
  std::uint8_t full_range = 0;
  std::uint8_t colour_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t chroma_width = 0;
  std::uint32_t chroma_height = 0;
  std::int32_t poc = 0;
  std::uint16_t sar_width = 0;
  std::uint16_t sar_height = 0;
  std::uint8_t idr = 0;
};

// State shared with the slice decoding, each part behind its own lock: the
// picture states kept for reuse by pictures of the same size, and the
// deferred error of a finished picture.
struct DecoderShared {
  DecoderShared();
  ~DecoderShared();
  std::mutex pool_lock;
  std::vector<std::unique_ptr<h264::PictureState>> pool;
  std::mutex error_lock;
  std::optional<H264Error> deferred_error;
};

class H264Decoder {
 public:
  H264Decoder();

  [[nodiscard]] static std::expected<H264Decoder, H264Error> from_avcc(std::span<const std::uint8_t> avcc);
  [[nodiscard]] std::expected<void, H264Error> load_avcc(std::span<const std::uint8_t> avcc);

  // One sample in decoding order. On an error the released pictures stay
  // queued; `take_output` hands them over all the same.
  [[nodiscard]] std::expected<std::vector<DecodedFrame>, H264Error> decode(std::span<const std::uint8_t> sample,
                                                                           std::uint64_t tag);
  std::vector<DecodedFrame> flush();
  // The pictures released so far, oldest first, whatever the last `decode`
  // returned.
  std::vector<DecodedFrame> take_output();

  [[nodiscard]] std::expected<void, H264Error> decode_nal(nal::Unit unit, std::uint64_t tag);

  const h264::SpsTable& sps_table() const noexcept { return sps_; }
  const h264::PpsTable& pps_table() const noexcept { return pps_; }
  const h264::Dpb& dpb() const noexcept { return dpb_; }
  const h264::PocState& poc_state() const noexcept { return poc_; }
  const DecoderShared& shared() const noexcept { return *shared_; }

  // The LevelScale tables of a PPS, computed once per PPS record.
  std::shared_ptr<const h264::LevelScaleTables> level_scale_tables(const std::shared_ptr<const h264::Pps>& pps);

 private:
  [[nodiscard]] std::expected<void, H264Error> avcc_parameter_sets(std::span<const std::uint8_t> record,
                                                                   std::size_t& pos, std::uint32_t count);
  [[nodiscard]] std::expected<void, H264Error> decode_slice(nal::Unit unit, std::uint64_t tag);
  void begin_picture(const h264::SliceHeader& header, std::shared_ptr<const h264::Sps> sps, std::uint64_t tag);
  void finish_picture();
  // The queued slices of the picture into its rows, through a pooled state.
  void decode_slices(h264::CurrentPicture& current);

  bool length_prefixed_ = false;
  std::uint32_t nal_length_size_ = 4;
  h264::SpsTable sps_{};
  h264::PpsTable pps_{};
  h264::Dpb dpb_;
  std::deque<h264::OutputEntry> output_;
  std::optional<h264::CurrentPicture> current_;
  std::vector<std::pair<std::shared_ptr<const h264::Pps>, std::shared_ptr<const h264::LevelScaleTables>>>
      level_scale_cache_;
  std::shared_ptr<DecoderShared> shared_;
  h264::PocState poc_;
  std::shared_ptr<const h264::Sps> active_sps_;
  std::uint32_t prev_ref_frame_num_ = 0;
  std::uint32_t next_picture_id_ = 1;
  std::uint32_t pictures_in_sample_ = 0;
};

namespace h264 {
std::optional<H264Error> take_deferred_error(DecoderShared& shared);
DecodedFrame drain_output(const OutputEntry& entry);
// The cropped planes of a picture into the frame, whose sizes are set.
void crop_planes(const DecodedPicture& picture, const PictureInfo& info, DecodedFrame& frame);
LevelScaleTables pps_level_scale(const Pps& pps);

// Runs the slice decoding of a picture. A failed internal check inside it
// completes every row of the picture not yet published in grey, and the
// picture's error becomes "internal error while decoding a picture".
struct PictureDecoding {
  std::optional<H264Error> error;
  bool internal_failure = false;
};
PictureDecoding guard_picture_decoding(DecodedPicture& picture,
                                       const std::function<std::optional<H264Error>()>& decode);
// Pictures a single sample may begin.
inline constexpr std::uint32_t kMaxPicturesPerSample = 16;
// Picture states kept for reuse.
inline constexpr std::size_t kPictureStatePool = 4;
}  // namespace h264

}  // namespace dravelin::video
