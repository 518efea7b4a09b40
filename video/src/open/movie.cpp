/*
 * Builds a Movie from a byte source: demuxes it, picks one video track, puts its samples in
 * presentation order and derives timing, size and codec state. Samples keep the track's order and
 * frames are numbered by presentation time, with two index tables translating between them. The
 * demuxed data and the source move into the Movie at the end of open, and read_sample depends on
 * both. A codec that can't be decoded still gives a Movie, marked as not decodable.
 */
#include "video/movie.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video {

namespace {

using isobmff::Codec;
using isobmff::fourcc;

constexpr std::uint64_t kMaxPixels = 67108864;
constexpr std::uint64_t kMaxSampleBytes = 268435456;

// Writes decodable on every path. An idc outside the table gives "?" and leaves it true, so
// describe_codec still selects the H.264 state.
std::string_view profile_name(std::uint8_t idc, bool& decodable) {
  decodable = true;
  switch (idc) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: decodable = false; return "High 10";
    case 122: decodable = false; return "High 4:2:2";
    case 244: decodable = false; return "High 4:4:4";
    default: return "?";
  }
}

std::string_view prores_name(const isobmff::FourCC& t) {
  if (t == fourcc("apco")) return "422 Proxy";
  if (t == fourcc("apcs")) return "422 LT";
  if (t == fourcc("apcn")) return "422";
  if (t == fourcc("apch")) return "422 HQ";
  if (t == fourcc("ap4h")) return "4444";
  if (t == fourcc("ap4x")) return "4444 XQ";
  return "?";
}

std::string unsupported_reason(std::string_view id) {
  return fmt::format("{} pictures are not supported yet (H.264, ProRes and Motion JPEG are)", id);
}

void describe_codec(const isobmff::SampleEntry& entry, std::string& codec, std::string& detail, CodecState& state) {
  const Codec c = entry.codec.codec;
  codec = std::string(isobmff::codec_id(c));
  if (c == Codec::H264) {
    // An H.264 entry must hold an AvcConfig here; std::get throws for any other alternative.
    const auto& avc = std::get<isobmff::AvcConfig>(entry.codec.config);
    bool ok = true;
    detail = fmt::format("H.264 {}", profile_name(avc.profile_idc, ok));
    if (ok)
      state = {CodecState::Kind::H264, avc.to_bytes(), {}};
    else
      state = {CodecState::Kind::Unsupported, {}, fmt::format("{} (only 8-bit 4:2:0 H.264 is supported)", detail)};
    return;
  }
  if (c == Codec::ProRes) {
    detail = fmt::format("Apple ProRes {}", prores_name(entry.type));
    state = {CodecState::Kind::ProRes, {}, {}};
    return;
  }
  // An mjpb entry skips this branch and ends up as unsupported below, although its codec is Mjpeg.
  if (c == Codec::Mjpeg && entry.type != fourcc("mjpb")) {
    detail = "Motion JPEG";
    state = {CodecState::Kind::MotionJpeg, {}, {}};
    return;
  }
  std::string upper(codec);
  for (char& ch : upper) ch = ascii_upper(ch);
  detail = upper;
  state = {CodecState::Kind::Unsupported, {}, unsupported_reason(codec)};
}

}  // namespace

std::string VideoError::display() const {
  switch (kind) {
    case Kind::NotReadable: return fmt::format("not a readable movie: {}", text);
    case Kind::NoVideoTrack: return "the movie has no video track";
    case Kind::Unsupported: return fmt::format("unsupported: {}", text);
    case Kind::Decode: return fmt::format("could not decode the picture: {}", text);
    case Kind::NoPictureAtTime: return "no picture at that time";
  }
  return {};
}

Movie::Movie() = default;
Movie::Movie(Movie&&) noexcept = default;
Movie& Movie::operator=(Movie&&) noexcept = default;
Movie::~Movie() = default;

// Needs demuxed_ to be set, which holds for a Movie returned by open but not for a
// default-constructed or moved-from one.
const isobmff::MovieTrack& Movie::video_track() const noexcept { return demuxed_->tracks[video_track_]; }

std::expected<std::vector<std::uint8_t>, VideoError> Movie::read_sample(std::uint64_t s) const {
  const auto& samples = video_track().samples;
  // The size is checked before the read, so an oversized sample is refused without being loaded.
  // An index past the end skips this test and goes on to isobmff::read_sample.
  if (s < samples.size() && samples[s].size > kMaxSampleBytes)
    return std::unexpected(VideoError::decode("sample larger than 256 MiB"));
  auto bytes = isobmff::read_sample(*demuxed_, *source_, video_track_, s);
  if (!bytes) return std::unexpected(VideoError::not_readable(bytes.error().display()));
  return std::move(*bytes);
}

std::expected<Movie, VideoError> Movie::open(std::shared_ptr<const ByteSource> source) {
  if (!source) return std::unexpected(VideoError::not_readable("no byte source"));
  auto demuxed = isobmff::read_movie(*source);
  if (!demuxed) return std::unexpected(VideoError::not_readable(demuxed.error().display()));
  const auto& tracks = demuxed->tracks;
  std::optional<std::size_t> chosen;
  // The first pass wants an enabled video track with samples; the second also takes a disabled
  // one. With a disabled video track 0 and an enabled track 1, track 1 wins.
  for (std::size_t i = 0; i < tracks.size() && !chosen; ++i)
    if (tracks[i].kind == isobmff::MediaKind::Video && tracks[i].enabled && !tracks[i].samples.empty()) chosen = i;
  for (std::size_t i = 0; i < tracks.size() && !chosen; ++i)
    if (tracks[i].kind == isobmff::MediaKind::Video && !tracks[i].samples.empty()) chosen = i;
  if (!chosen) return std::unexpected(VideoError::no_video_track());

  Movie m;
  m.has_audio = std::any_of(tracks.begin(), tracks.end(), [](const isobmff::MovieTrack& t) {
    return t.kind == isobmff::MediaKind::Audio && !t.samples.empty();
  });
  // These references point into demuxed, so everything derived from them is computed before
  // demuxed is moved away.
  const isobmff::MovieTrack& track = tracks[*chosen];
  const auto& samples = track.samples;
  const std::uint64_t n = samples.size();
  // A zero timescale would divide by zero below.
  const double timescale = track.timescale == 0 ? 1.0 : double(track.timescale);

  // Frames in presentation order; equal times keep their decode order.
  m.sample_of_frame_.resize(n);
  std::iota(m.sample_of_frame_.begin(), m.sample_of_frame_.end(), std::uint64_t{0});
  std::stable_sort(m.sample_of_frame_.begin(), m.sample_of_frame_.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return samples[a].pts < samples[b].pts; });
  m.frame_of_sample_.resize(n);
  // The inverse table: pts 0, 3, 1, 2 give sample_of_frame_ 0, 2, 3, 1 and frame_of_sample_ 0, 3,
  // 1, 2.
  for (std::uint64_t k = 0; k < n; ++k) m.frame_of_sample_[m.sample_of_frame_[k]] = k;
  m.frame_times_.resize(n);
  for (std::uint64_t k = 0; k < n; ++k)
    m.frame_times_[k] = double(sat_add(samples[m.sample_of_frame_[k]].pts, track.edit_shift)) / timescale;

  // The chosen track has samples, so entry 0 exists. Capping the start at 0 counts a leading gap:
  // frames from 2 s to 5 s last 5 s, while frames from -0.5 s to 5 s last 5.5 s.
  const double start = std::min(m.frame_times_[0], 0.0);
  std::int64_t end = kI64Min;
  for (const auto& s : samples) end = std::max(end, sat_add(sat_add(s.pts, track.edit_shift), s.duration));
  m.duration = std::max(double(end) / timescale - start, 0.0);

  std::map<std::uint32_t, std::uint64_t> counts;
  for (const auto& s : samples)
    if (s.duration != 0) ++counts[s.duration];
  if (!counts.empty()) {
    // The commonest duration sets the rate, so one odd last sample doesn't skew it. The map runs
    // in ascending order and the comparison is strict, so a tie goes to the shorter duration.
    // Timescale 30000 and duration 1001 give about 29.97.
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
      if (it->second > best->second) best = it;
    m.frame_rate = timescale / double(best->first);
  } else {
    m.frame_rate = m.duration > 0.0 ? double(n) / m.duration : 0.0;
  }

  const isobmff::VisualFields* visual = !track.sample_entries.empty() && track.sample_entries.front().visual
                                            ? &*track.sample_entries.front().visual
                                            : nullptr;
  // Both dimensions must be present in the sample entry; otherwise the pair comes from the track,
  // without mixing the two.
  if (visual && visual->width != 0 && visual->height != 0) {
    m.width = visual->width;
    m.height = visual->height;
  } else {
    m.width = track.width;
    m.height = track.height;
  }
  if (visual && visual->pixel_aspect && visual->pixel_aspect->h_spacing != 0 && visual->pixel_aspect->v_spacing != 0)
    m.pixel_aspect = double(visual->pixel_aspect->h_spacing) / double(visual->pixel_aspect->v_spacing);

  if (track.sample_entries.empty()) {
    m.codec = "unknown";
    m.codec_detail = "unknown";
    m.codec_state_ = {CodecState::Kind::Unsupported, {}, "the video track has no sample description"};
  } else {
    describe_codec(track.sample_entries.front(), m.codec, m.codec_detail, m.codec_state_);
  }
  // Widening before the multiplication keeps the product from wrapping. 8192x8192 just passes.
  if (std::uint64_t(m.width) * m.height > kMaxPixels)
    return std::unexpected(
        VideoError::unsupported(fmt::format("{}x{} is larger than Dravelin decodes", m.width, m.height)));

  m.frame_count = n;
  m.decodable = m.codec_state_.kind != CodecState::Kind::Unsupported;
  m.quicktime = demuxed->quicktime;
  m.video_track_ = *chosen;
  m.demuxed_ = std::make_unique<isobmff::DemuxedMovie>(std::move(*demuxed));
  m.source_ = std::move(source);
  return m;
}

}  // namespace dravelin::video
