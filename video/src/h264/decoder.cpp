/*
 * Turns H.264 samples into cropped output frames. A sample is split into NAL units, parameter sets
 * are stored, and slices are parsed and queued on the current picture. When that picture ends, its
 * queued slices are decoded, the frame number and order count state moves on, and the picture goes
 * to the DPB. Pictures the DPB releases gather in output_ until they are copied into frames.
 * Errors from slice decoding travel through the shared deferred error, which is collected once the
 * last unit of the sample is done.
 */
#include "video/h264/decoder.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"
#include "video/h264/transform.hpp"

namespace dravelin::video {

namespace nal {

// Returns views into `bytes`, one for each stretch that follows a 00 00 01 start code, so the
// units are valid as long as the caller's buffer is. Bytes before the first start code are
// dropped, and input without one gives no units.
std::vector<Unit> split_annexb(std::span<const std::uint8_t> bytes) {
  std::vector<Unit> units;
  if (bytes.size() < 3) return units;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= bytes.size();) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    // Three bytes are taken off for the next start code, then trailing zeros are stripped, which
    // also removes the extra zero of a four-byte start code. For 00 00 01 65 AA 00 00 00 01 41 the
    // second start is 9, so end begins at 6 and drops to 5, leaving 65 AA.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes.size();
    while (end > begin && bytes[end - 1] == 0) --end;
    if (end > begin) units.push_back(bytes.subspan(begin, end - begin));
  }
  return units;
}

// Reads big-endian lengths of `length_size` bytes, each followed by its unit. One truncated length
// or unit fails the whole sample. A length of zero yields an empty unit, which decode_nal ignores.
std::expected<std::vector<Unit>, BitstreamError> split_length_prefixed(std::span<const std::uint8_t> bytes,
                                                                       std::uint32_t length_size) {
  std::vector<Unit> units;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < length_size) return std::unexpected(BitstreamError::UnexpectedEnd);
    std::uint64_t length = 0;
    // With a length size of 2, the bytes 01 02 give 1 * 256 + 2 = 258.
    for (std::uint32_t i = 0; i < length_size; ++i) length = (length << 8) | bytes[pos + i];
    pos += length_size;
    // Comparing with the bytes that remain, instead of adding length to pos, avoids an overflow
    // for huge lengths.
    if (length > bytes.size() - pos) return std::unexpected(BitstreamError::UnexpectedEnd);
    units.push_back(bytes.subspan(pos, static_cast<std::size_t>(length)));
    pos += static_cast<std::size_t>(length);
  }
  return units;
}

}  // namespace nal

namespace h264 {

std::optional<H264Error> take_deferred_error(DecoderShared& shared) {
  std::lock_guard lock(shared.error_lock);
  std::optional<H264Error> e = std::move(shared.deferred_error);
  // A moved-from optional still holds a value, so without the reset the same error would be
  // reported again.
  shared.deferred_error.reset();
  return e;
}

namespace {

// Appends `count` lines of `width` bytes from column `left` and line `top`
// of plane `component`, whose rows hold `lines_per_row` lines each; samples
// outside the plane read as 128.
void crop_plane(const DecodedPicture& picture, unsigned component, std::uint64_t plane_width,
                std::uint32_t lines_per_row, std::uint64_t left, std::uint64_t top, std::uint64_t width,
                std::uint64_t count, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(width * count));
  const std::uint64_t plane_height = std::uint64_t(picture.mb_height()) * lines_per_row;
  // Counts the columns that lie inside the plane; the comparison also keeps the unsigned
  // subtraction from wrapping. With a plane 64 wide, left 60 and width 10, 4 samples are copied
  // and 6 are filled with 128.
  const std::uint64_t inside = left < plane_width ? std::min(width, plane_width - left) : 0;
  for (std::uint64_t line = 0; line < count; ++line) {
    const std::uint64_t r = top + line;
    std::uint64_t copied = 0;
    if (r < plane_height && inside > 0) {
      // A row never published takes the default content here.
      if (!picture.complete()) (void)picture.row(static_cast<std::uint32_t>(r / lines_per_row));
      const std::uint8_t* from = picture.line(component, static_cast<std::size_t>(r)) + left;
      out.insert(out.end(), from, from + inside);
      copied = inside;
    }
    if (copied < width) out.insert(out.end(), static_cast<std::size_t>(width - copied), std::uint8_t(128));
  }
}

}  // namespace

// Chroma has half the luma resolution in both directions, so a macroblock row holds 8 chroma lines
// and the crop offsets are halved, rounding down. A left offset of 3 starts at chroma column 1,
// the sample that covers luma columns 2 and 3.
void crop_planes(const DecodedPicture& picture, const PictureInfo& info, DecodedFrame& f) {
  crop_plane(picture, 0, picture.luma_width, 16, info.crop_left, info.crop_top, f.width, f.height, f.y);
  crop_plane(picture, 1, picture.luma_width / 2, 8, info.crop_left / 2, info.crop_top / 2, f.chroma_width,
             f.chroma_height, f.cb);
  crop_plane(picture, 2, picture.luma_width / 2, 8, info.crop_left / 2, info.crop_top / 2, f.chroma_width,
             f.chroma_height, f.cr);
}

// Copies the samples out of the picture, so the frame does not depend on the DPB afterwards. The
// four sizes must be set before crop_planes, which reads them from the frame.
DecodedFrame drain_output(const OutputEntry& entry) {
  DecodedFrame f;
  const PictureInfo& info = *entry.info;
  f.width = info.width;
  f.height = info.height;
  // Rounds half the width up without an addition that could overflow: a width of 5 gives 5 - 2 = 3
  // chroma columns.
  f.chroma_width = info.width - info.width / 2;
  f.chroma_height = info.height - info.height / 2;
  f.luma_stride = f.width;
  f.chroma_stride = f.chroma_width;
  crop_planes(*entry.picture, info, f);
  f.tag = info.tag;
  f.full_range = info.full_range;
  f.colour_primaries = info.colour_primaries;
  f.transfer_characteristics = info.transfer_characteristics;
  f.matrix_coefficients = info.matrix_coefficients;
  f.poc = entry.poc;
  f.sar_width = info.sar_width;
  f.sar_height = info.sar_height;
  f.idr = info.idr;
  return f;
}

// Runs `decode` and passes its ordinary error through. An InternalCheckFailure is turned into an
// error as well, with internal_failure set so that decode_slices discards the PictureState instead
// of pooling it.
PictureDecoding guard_picture_decoding(DecodedPicture& picture,
                                       const std::function<std::optional<H264Error>()>& decode) {
  PictureDecoding result;
  try {
    result.error = decode();
  } catch (const InternalCheckFailure&) {
    result.error = H264Error::invalid("internal error while decoding a picture");
    result.internal_failure = true;
    // Rows published before the failure keep their content. The others become grey, so that output
    // and later pictures referring to this one find something in each row.
    for (std::uint32_t r = 0; r < picture.mb_height(); ++r) {
      if (!picture.rows[r]) picture.publish_row(r, RowSnapshot::grey(picture.luma_width, picture.width_in_mbs));
    }
  }
  return result;
}

LevelScaleTables pps_level_scale(const Pps& pps) {
  // The PPS holds its matrices in raster order; the tables are built from
  // lists in coding order.
  std::array<std::array<std::uint8_t, 16>, 6> l4{};
  std::array<std::array<std::uint8_t, 64>, 6> l8{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Here k is the place in coding order, and the zigzag table gives the raster position to read
    // for it.
    for (std::size_t k = 0; k < 16; ++k) l4[i][k] = pps.scaling_matrices.m4x4[i][kZigzag4x4[k]];
    for (std::size_t k = 0; k < 64; ++k) l8[i][k] = pps.scaling_matrices.m8x8[i][kZigzag8x8[k]];
  }
  return transform::level_scale_tables(l4, l8);
}

}  // namespace h264

DecoderShared::DecoderShared() = default;
DecoderShared::~DecoderShared() = default;

H264Decoder::H264Decoder() : shared_(std::make_shared<DecoderShared>()) {}

// Returns the tables for a PPS, building them on first use. The cache compares PPS objects by
// pointer, so a PPS sent again under the same id is a new key and gets new tables.
std::shared_ptr<const h264::LevelScaleTables> H264Decoder::level_scale_tables(
    const std::shared_ptr<const h264::Pps>& pps) {
  for (const auto& [key, tables] : level_scale_cache_) {
    if (key == pps) return tables;
  }
  auto tables = std::make_shared<const h264::LevelScaleTables>(h264::pps_level_scale(*pps));
  // Drops the tables of replaced parameter sets before adding new ones, which keeps the cache from
  // growing with each resent PPS. Queued slices share ownership of their tables, so dropping an
  // entry does not affect them.
  std::erase_if(level_scale_cache_,
                [&](const auto& entry) { return std::find(pps_.begin(), pps_.end(), entry.first) == pps_.end(); });
  level_scale_cache_.emplace_back(pps, tables);
  return tables;
}

// Builds a decoder for length-prefixed samples. Any error in the record, including a parameter set
// that does not parse, discards the half-loaded decoder.
std::expected<H264Decoder, H264Error> H264Decoder::from_avcc(std::span<const std::uint8_t> avcc) {
  H264Decoder d;
  if (auto r = d.load_avcc(avcc); !r) return std::unexpected(r.error());
  return d;
}

// Reads `count` entries, each a 16-bit big-endian length and a NAL unit, and leaves `pos` just
// behind the last one so that the caller can go on from there. `pos` must not exceed the record
// size on entry, or the unsigned subtractions wrap.
std::expected<void, H264Error> H264Decoder::avcc_parameter_sets(std::span<const std::uint8_t> record, std::size_t& pos,
                                                                std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (record.size() - pos < 2) return std::unexpected(H264Error::invalid("avcC truncated"));
    const std::size_t length = (std::size_t(record[pos]) << 8) | record[pos + 1];
    pos += 2;
    if (record.size() - pos < length) return std::unexpected(H264Error::invalid("avcC truncated"));
    if (auto r = decode_nal(record.subspan(pos, length), 0); !r) return r;
    pos += length;
  }
  return {};
}

std::expected<void, H264Error> H264Decoder::load_avcc(std::span<const std::uint8_t> avcc) {
  // Seven bytes are the six fixed ones plus the PPS count, the smallest record possible, so the
  // fixed fields below can be read without further checks.
  if (avcc.size() < 7) return std::unexpected(H264Error::invalid("avcC too short"));
  if (avcc[0] != 1) return std::unexpected(H264Error::invalid(fmt::format("unsupported avcC version {}", avcc[0])));
  length_prefixed_ = true;
  // The low two bits hold the length size minus one: a value of 3 means that each unit in a sample
  // has a 4-byte length.
  nal_length_size_ = (avcc[4] & 3u) + 1;
  std::size_t pos = 6;
  // The sequence parameter sets come first, since parsing a PPS in decode_nal takes the table of
  // stored SPS.
  if (auto r = avcc_parameter_sets(avcc, pos, avcc[5] & 0x1Fu); !r) return r;
  if (pos >= avcc.size()) return std::unexpected(H264Error::invalid("avcC truncated"));
  const std::uint32_t pps_count = avcc[pos++];
  return avcc_parameter_sets(avcc, pos, pps_count);
}

// Routes one unit by the type in the low five bits of its first byte. Types without a case, such
// as SEI, are accepted and ignored.
std::expected<void, H264Error> H264Decoder::decode_nal(nal::Unit unit, std::uint64_t tag) {
  if (unit.empty()) return {};
  if ((unit[0] & 0x80) != 0) return std::unexpected(H264Error::invalid("forbidden_zero_bit set"));
  const std::uint8_t type = unit[0] & 0x1F;
  switch (type) {
    case 1:
    case 5: return decode_slice(unit, tag);
    case 2:
    case 3:
    case 4: return std::unexpected(H264Error::unsupported("data partitioning (Extended profile)"));
    case 7: {
      auto sps = h264::Sps::parse(nal::extract_rbsp(unit.subspan(1)));
      if (!sps) return std::unexpected(sps.error());
      const std::uint32_t id = sps->seq_parameter_set_id;
      // Replaces the table entry with a new object instead of changing the old one, so a picture
      // in progress keeps the SPS it started with. decode_slice compares SPS objects by pointer,
      // so a slice that resolves to the new object starts a new picture even if the contents are
      // equal.
      sps_[id] = std::make_shared<const h264::Sps>(std::move(*sps));
      return {};
    }
    case 8: {
      const h264::SpsTable copy = h264::clone_parameter_sets(sps_);
      auto pps = h264::Pps::parse(nal::extract_rbsp(unit.subspan(1)), copy);
      if (!pps) return std::unexpected(pps.error());
      const std::uint32_t id = pps->pic_parameter_set_id;
      pps_[id] = std::make_shared<const h264::Pps>(std::move(*pps));
      return {};
    }
    case 10:
    // End of sequence and end of stream complete the picture at once, so no later slice can join
    // it.
    case 11: finish_picture(); return {};
    default: return {};
  }
}

// Parses and checks one slice, starts a new picture where needed and queues the slice with its
// reference lists. Macroblocks are not decoded here but in finish_picture, so errors in the slice
// data show up only later, as the deferred error.
std::expected<void, H264Error> H264Decoder::decode_slice(nal::Unit unit, std::uint64_t tag) {
  const auto nal_ref_idc = static_cast<std::uint8_t>((unit[0] >> 5) & 3);
  const auto nal_type = static_cast<std::uint8_t>(unit[0] & 0x1F);
  std::vector<std::uint8_t> rbsp = nal::extract_rbsp(unit.subspan(1));
  auto parsed = h264::SliceHeader::parse(rbsp, nal_ref_idc, nal_type, pps_, sps_);
  if (!parsed) return std::unexpected(parsed.error());
  h264::SliceHeader& header = *parsed;
  if (auto r = h264::Sps::check_supported(*header.sps); !r) return r;
  if (header.pps->num_slice_groups > 1) return std::unexpected(H264Error::unsupported("slice groups (FMO)"));
  if (header.field_pic_flag) return std::unexpected(H264Error::unsupported("field pictures"));
  if (header.type == h264::SliceType::SP || header.type == h264::SliceType::SI) {
    return std::unexpected(H264Error::unsupported("SP/SI slices"));
  }
  // A redundant slice repeats content of the primary picture. It is skipped before the boundary
  // test below, so it cannot end or start a picture.
  if (header.redundant_pic_cnt > 0) return {};
  // A slice joins the current picture only if all these tests hold. One that begins at macroblock
  // 0 opens a new picture even when its header otherwise matches.
  const bool continues = current_ && !h264::first_slice_of_new_picture(current_->first, header) &&
                         header.first_mb_in_slice != 0 && header.sps == current_->sps;
  if (!continues) {
    finish_picture();
    // Applies until the first picture has started. After that, a picture whose first slice was
    // lost is still begun from a later slice.
    if (header.first_mb_in_slice != 0 && !active_sps_) {
      return std::unexpected(H264Error::invalid("stream does not start with the first slice of a picture"));
    }
    // decode resets this count for each sample; kMaxPicturesPerSample pictures pass and the next
    // one fails, which bounds the work one sample can cause.
    if (++pictures_in_sample_ > h264::kMaxPicturesPerSample) {
      return std::unexpected(H264Error::invalid("too many pictures in one sample"));
    }
    // Must follow finish_picture, which stores the previous picture and updates the frame number
    // and order count state read here.
    begin_picture(header, header.sps, tag);
  }
  std::shared_ptr<const h264::LevelScaleTables> level_scale = level_scale_tables(header.pps);
  if (!current_) return std::unexpected(H264Error::invalid("slice without a started picture"));
  const std::uint32_t max_frame_num = std::uint32_t(1) << header.sps->log2_max_frame_num;
  // Taken from the field order counts and not from the picture's own poc, which begin_picture sets
  // to 0 for a picture with memory operation 5.
  const std::int32_t poc = std::min(current_->top_field_order_cnt, current_->bottom_field_order_cnt);
  // The DPB does not change between begin_picture and finish_picture, so all slices of a picture
  // choose from the same references.
  auto lists = dpb_.ref_pic_lists(header, poc, max_frame_num);
  if (!lists) return std::unexpected(lists.error());
  const bool inter = header.type == h264::SliceType::P || header.type == h264::SliceType::B;
  // ref_pic_lists fills holes from what the DPB holds, so with a nonzero active count an empty
  // list means that the DPB has no entries at all.
  if (inter && lists->first.empty()) {
    return std::unexpected(H264Error::invalid("no reference pictures available for inter slice"));
  }
  if (header.type == h264::SliceType::B && lists->second.empty()) {
    return std::unexpected(H264Error::invalid("empty RefPicList1 in B slice"));
  }
  // `header` refers into `parsed` and is moved away here, so it must not be read after this
  // statement.
  current_->slices.push_back(
      {std::move(header), std::move(rbsp), std::move(lists->first), std::move(lists->second), std::move(level_scale)});
  return {};
}

// Brings the DPB into the state the new picture expects, then creates current_. The order matters:
// a change of format empties the DPB first, then an IDR flush or a gap fill runs, and the order
// count is computed last.
void H264Decoder::begin_picture(const h264::SliceHeader& header, std::shared_ptr<const h264::Sps> sps,
                                std::uint64_t tag) {
  std::vector<h264::OutputEntry> released;
  const bool started = active_sps_ != nullptr;
  if (active_sps_) {
    const auto luma_height = [](const h264::Sps& s) {
      // Without frame_mbs_only_flag a map unit covers two macroblock rows: 34 units give 34 * 2 *
      // 16 = 1088 lines.
      return std::uint64_t(s.pic_height_in_map_units) * (s.frame_mbs_only_flag ? 1 : 2) * 16;
    };
    if (active_sps_->pic_width_in_mbs != sps->pic_width_in_mbs || luma_height(*active_sps_) != luma_height(*sps) ||
        h264::Sps::dpb_size(*active_sps_) != h264::Sps::dpb_size(*sps)) {
      // References of another size or capacity cannot serve the new stream, so waiting pictures
      // are output in POC order and everything else is dropped. An SPS that is a new object but
      // has the same dimensions leaves the DPB as it is.
      while (dpb_.bump(released)) {
      }
      dpb_.remove_unused();
      dpb_.entries.clear();
    }
  }
  active_sps_ = sps;
  // Runs for each picture, because a new SPS of the same size may still change the reordering
  // limit.
  dpb_.set_limits(*sps);
  const std::uint32_t max_frame_num = std::uint32_t(1) << sps->log2_max_frame_num;
  // Decoding entered at an I picture that is no IDR picture (the sync
  // picture of an open group, reached by a jump): the frame numbers before
  // it belong to pictures this decoder never had, and made-up frames for
  // them, ordered by their POC of 0 against the picture's POC from a fresh
  // count, would stand before it in the lists of the pictures that follow.
  const bool entered_at_intra = !started && header.type == h264::SliceType::I;
  // Decoding entered at a picture that refers to others (the start of an
  // intra refresh, reached by a jump) with frame number 0 or 1: from a fresh
  // count that is no gap, and its slices would find no reference at all.
  // It gets the made-up frames of the window before it, as a picture with a
  // later frame number does.
  if (!started && !header.idr && !entered_at_intra && header.frame_num <= 1) {
    // Sets the previous number so that the gap code below fills exactly `window` frames. With
    // frame number 0, a maximum of 16 and 4 reference frames, the result is (0 + 16 - 1 - 4) % 16
    // = 11, and frames 12 to 15 are made up.
    const std::uint32_t window = std::min(std::max<std::uint32_t>(sps->max_num_ref_frames, 1), max_frame_num - 2);
    prev_ref_frame_num_ = (header.frame_num + max_frame_num - 1 - window) % max_frame_num;
  }
  if (header.idr) {
    dpb_.flush_idr(header.no_output_of_prior_pics_flag, released);
    prev_ref_frame_num_ = 0;
  } else if (entered_at_intra) {
    // Using the picture's own number means that no gap is seen.
    prev_ref_frame_num_ = header.frame_num;
  } else if (header.frame_num != prev_ref_frame_num_ && header.frame_num != (prev_ref_frame_num_ + 1) % max_frame_num) {
    // Held here: the sliding window may drop its entry while the gap fills.
    std::shared_ptr<const h264::DecodedPicture> most_recent;
    // Picks the real picture created last, by picture_id, and skips earlier made-up frames. The
    // pointer stays null if the DPB holds no real picture.
    for (const h264::DpbEntry& e : dpb_.entries) {
      if (!e.gap && (!most_recent || e.picture->picture_id > most_recent->picture_id)) most_recent = e.picture;
    }
    auto info = std::make_shared<const h264::PictureInfo>(h264::PictureInfo::from_sps(*sps, tag, false));
    dpb_.fill_frame_num_gap(
        prev_ref_frame_num_, header.frame_num, max_frame_num, sps->max_num_ref_frames,
        [&] {
          return h264::Placeholder{h264::placeholder_picture(next_picture_id_++, most_recent.get(), *sps), info};
        },
        [&](std::uint32_t value) { h264::report_gap_frame_num(poc_, value, max_frame_num); });
    // Acts as if the frame just before this one had arrived. finish_picture overwrites the value
    // for reference pictures only, so after a non-reference picture the next one does not see the
    // same gap again.
    prev_ref_frame_num_ = (header.frame_num + max_frame_num - 1) % max_frame_num;
  }
  for (auto& e : released) output_.push_back(std::move(e));
  // Comes after the gap fill, whose callback reports the skipped frame numbers to the same poc_
  // state.
  const h264::PictureOrderCount poc = h264::picture_order_count(poc_, header, *sps);
  // Memory operation 5 restarts order counting, so the picture itself takes the smaller count as
  // its zero point: 40 and 41 become 0 and 1, and the POC is 0.
  const std::int32_t picture_poc =
      h264::has_mmco5(header) ? 0 : std::min(poc.top_field_order_cnt, poc.bottom_field_order_cnt);
  h264::CurrentPicture cur;
  cur.first = header;
  cur.picture = h264::DecodedPicture::make(*sps, next_picture_id_++, picture_poc);
  cur.sps = std::move(sps);
  cur.top_field_order_cnt = poc.top_field_order_cnt;
  cur.bottom_field_order_cnt = poc.bottom_field_order_cnt;
  cur.pic_order_cnt_msb = poc.pic_order_cnt_msb;
  cur.frame_num_offset = poc.frame_num_offset;
  cur.tag = tag;
  cur.idr = header.idr;
  current_ = std::move(cur);
}

// Decodes the queued slices, advances the counters for the next picture and stores the result in
// the DPB. It does nothing without a current picture, so callers need not check first.
void H264Decoder::finish_picture() {
  if (!current_) return;
  h264::CurrentPicture cur = std::move(*current_);
  current_.reset();
  // Slice errors are recorded in shared_ and not returned, so a damaged picture is still stored
  // and output, and the counters below still advance.
  decode_slices(cur);
  const h264::SliceHeader& h = cur.first;
  const bool reference = h.nal_ref_idc != 0;
  if (h264::has_mmco5(h)) {
    if (reference) {
      poc_.prev_pic_order_cnt_msb = 0;
      // The top field's count is kept relative to the picture's new zero point: with top 40 and
      // bottom 38 the next picture predicts from 40 - 38 = 2.
      poc_.prev_pic_order_cnt_lsb =
          h264::wrap_sub(cur.top_field_order_cnt, std::min(cur.top_field_order_cnt, cur.bottom_field_order_cnt));
    }
    poc_.prev_frame_num_offset = 0;
    poc_.prev_frame_num = 0;
  } else {
    // The order count parts follow reference pictures only, while the frame number and its offset
    // follow each picture.
    if (reference) {
      poc_.prev_pic_order_cnt_msb = cur.pic_order_cnt_msb;
      poc_.prev_pic_order_cnt_lsb = static_cast<std::int32_t>(h.pic_order_cnt_lsb);
    }
    poc_.prev_frame_num_offset = cur.frame_num_offset;
    poc_.prev_frame_num = static_cast<std::int32_t>(h.frame_num);
  }
  if (reference) prev_ref_frame_num_ = h264::has_mmco5(h) ? 0 : h.frame_num;
  auto info = std::make_shared<const h264::PictureInfo>(h264::PictureInfo::from_sps(*cur.sps, cur.tag, cur.idr));
  std::vector<h264::OutputEntry> released;
  dpb_.store_picture(h, cur.picture, cur.picture->poc, std::uint32_t(1) << cur.sps->log2_max_frame_num,
                     cur.sps->max_num_ref_frames, std::move(info), released);
  for (auto& e : released) output_.push_back(std::move(e));
}

// Runs the queued slices through CABAC or CAVLC decoding with a PictureState borrowed from the
// pool. A slice that fails does not stop the ones after it; only the first error is kept.
void H264Decoder::decode_slices(h264::CurrentPicture& cur) {
  h264::DecodedPicture& picture = *cur.picture;
  std::unique_ptr<h264::PictureState> state;
  {
    std::lock_guard lock(shared_->pool_lock);
    if (!shared_->pool.empty()) {
      state = std::move(shared_->pool.back());
      shared_->pool.pop_back();
    }
  }
  // A pooled state fits only a picture of the same macroblock dimensions; otherwise it is replaced
  // by a new one.
  if (state && state->mb_width == picture.width_in_mbs && state->mb_height == picture.mb_height()) {
    state->reset(cur.picture);
  } else {
    state = h264::PictureState::create(cur.picture);
  }
  state->reference = cur.first.nal_ref_idc != 0;
  const h264::PictureDecoding result = h264::guard_picture_decoding(picture, [&] {
    std::optional<H264Error> first_error;
    for (const h264::QueuedSlice& slice : cur.slices) {
      const h264::SliceHeader& header = slice.header;
      auto ctx = h264::SliceContext::create(header, *header.pps, *header.sps, *state, slice.list0, slice.list1,
                                            *slice.level_scale);
      std::expected<void, H264Error> r;
      if (header.pps->entropy_coding_mode_flag) {
        r = h264::cabac::decode_slice_data(*ctx, slice.rbsp);
      } else {
        BitReader reader(slice.rbsp);
        bool positioned = true;
        // Skips the slice header bit by bit count, at most 32 bits a read: a start at bit 70 takes
        // reads of 32, 32 and 6.
        for (std::uint64_t left = header.slice_data_start; left > 0 && positioned;) {
          const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 32));
          positioned = reader.read_bits(n).has_value();
          left -= n;
        }
        r = positioned ? h264::cavlc::decode_slice_data(*ctx, reader)
                       : std::unexpected(H264Error::from(BitstreamError::UnexpectedEnd));
      }
      // Notes the macroblock at which the slice broke off, before advance_rows runs on the whole
      // picture.
      if (!r && ctx->macroblock_open) state->unfinished.push_back(ctx->mb_addr);
      if (!r && !first_error) first_error = std::move(r.error());
    }
    // Runs after all slices, failed ones included, and inside the guard, so that a failed check in
    // it is caught too.
    h264::slicedec::advance_rows(*state, true);
    return first_error;
  });
  std::optional<H264Error> first_error = result.error;
  if (first_error) {
    std::lock_guard lock(shared_->error_lock);
    // An earlier error that has not been collected yet wins over this one.
    if (!shared_->deferred_error) shared_->deferred_error = std::move(*first_error);
  }
  // A state that saw a failed check is not trusted again.
  if (result.internal_failure) return;
  state->release();
  std::lock_guard lock(shared_->pool_lock);
  // When the pool is full, the state is simply freed at the end of the scope.
  if (shared_->pool.size() < h264::kPictureStatePool) shared_->pool.push_back(std::move(state));
}

std::vector<DecodedFrame> H264Decoder::take_output() {
  std::vector<DecodedFrame> frames;
  frames.reserve(output_.size());
  for (const auto& e : output_) frames.push_back(h264::drain_output(e));
  output_.clear();
  return frames;
}

// Decodes one sample and returns the frames that became ready, which may belong to earlier
// samples. On an error, frames already released stay in output_ and come with the next successful
// call or with flush.
std::expected<std::vector<DecodedFrame>, H264Error> H264Decoder::decode(std::span<const std::uint8_t> sample,
                                                                        std::uint64_t tag) {
  std::vector<nal::Unit> units;
  if (length_prefixed_) {
    auto split = nal::split_length_prefixed(sample, nal_length_size_);
    if (!split) return std::unexpected(H264Error::from(split.error()));
    units = std::move(*split);
  } else {
    units = nal::split_annexb(sample);
  }
  pictures_in_sample_ = 0;
  std::optional<H264Error> failure;
  for (const nal::Unit unit : units) {
    if (auto r = decode_nal(unit, tag); !r) {
      failure = std::move(r.error());
      break;
    }
  }
  // Runs even when a unit failed, so the slices queued before it are decoded and no picture
  // extends into the next sample.
  finish_picture();
  // Collected even if `failure` is what gets returned; otherwise the next sample would report this
  // error.
  std::optional<H264Error> deferred = h264::take_deferred_error(*shared_);
  if (failure) return std::unexpected(std::move(*failure));
  if (deferred) return std::unexpected(std::move(*deferred));
  return take_output();
}

// Outputs everything still waiting, in POC order. Entries marked as references stay in the DPB, so
// decoding can go on afterwards.
std::vector<DecodedFrame> H264Decoder::flush() {
  finish_picture();
  // An error of the picture finished here belongs to no later sample: it
  // is dropped, not reported by the next `decode`.
  h264::take_deferred_error(*shared_);
  std::vector<h264::OutputEntry> released;
  while (dpb_.bump(released)) {
  }
  dpb_.remove_unused();
  for (auto& e : released) output_.push_back(std::move(e));
  return take_output();
}

}  // namespace dravelin::video
