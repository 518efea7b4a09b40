#pragma once
// The decoded picture buffer: reference marking, output in picture order
// count order, frame_num gap filling and the reference lists of a slice.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "video/h264/error.hpp"
#include "video/h264/picture.hpp"

namespace dravelin::video::h264 {

struct OutputEntry {
  std::shared_ptr<const DecodedPicture> picture;
  std::shared_ptr<const PictureInfo> info;
  std::int32_t poc = 0;
};

enum class Marking : std::uint8_t { Unused = 0, ShortTerm = 1, LongTerm = 2 };

struct DpbEntry {
  std::shared_ptr<const DecodedPicture> picture;
  std::shared_ptr<const PictureInfo> info;
  std::int32_t poc = 0;
  std::int32_t frame_num = 0;
  std::int32_t long_term_frame_idx = 0;
  Marking marking = Marking::Unused;
  bool waiting = false;
  bool gap = false;
};

struct Placeholder {
  std::shared_ptr<const DecodedPicture> picture;
  std::shared_ptr<const PictureInfo> info;
};

class Dpb {
 public:
  std::vector<DpbEntry> entries;
  std::uint64_t size = 16;
  std::uint64_t waiting_limit = 16;

  // Size and waiting limit from the SPS of a picture that begins.
  void set_limits(const Sps& sps);

  void store_picture(const SliceHeader& first, std::shared_ptr<const DecodedPicture> picture, std::int32_t poc,
                     std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames,
                     std::shared_ptr<const PictureInfo> info, std::vector<OutputEntry>& out);
  void sliding_window(std::uint32_t frame_num, std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames);
  // Placeholder frames are made only for the last max(max_num_ref_frames, 1)
  // missing values: the sliding window would unmark every earlier one before
  // the gap ends. Every missing value is still reported.
  void fill_frame_num_gap(std::uint32_t prev_ref_frame_num, std::uint32_t frame_num, std::uint32_t max_frame_num,
                          std::uint32_t max_num_ref_frames, const std::function<Placeholder()>& make_placeholder,
                          const std::function<void(std::uint32_t)>& report_frame_num);
  void flush_idr(bool no_output_of_prior_pics, std::vector<OutputEntry>& out);
  bool bump(std::vector<OutputEntry>& out);
  void remove_unused();

  [[nodiscard]] std::expected<std::pair<RefPicList, RefPicList>, H264Error> ref_pic_lists(
      const SliceHeader& header, std::int32_t current_poc, std::uint32_t max_frame_num) const;

 private:
  std::size_t reference_count() const;
};

}  // namespace dravelin::video::h264
