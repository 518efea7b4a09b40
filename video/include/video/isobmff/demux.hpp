#pragma once
// The demuxed movie: tracks with their headers, edit lists, sample
// descriptions and flat sample tables; fragments and metadata joined in.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "video/isobmff/sample_entry.hpp"

namespace dravelin::video::isobmff {

// Records per movie (over all tracks), and chunks in PCM chunk mode.
inline constexpr std::uint64_t kMaxSampleRecords = std::uint64_t{1} << 26;

struct SampleRecord {
  std::uint64_t offset = 0;  // absolute file offset
  std::int64_t dts = 0;      // media timescale units
  std::int64_t pts = 0;      // before the edit shift
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  std::uint32_t description_index = 0;  // 1-based, as stored
  bool sync = false;
  bool operator==(const SampleRecord&) const = default;
};

struct SampleGroup {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (sample count, description index)
  std::vector<Bytes> descriptions;
  FourCC grouping_type{};
  bool operator==(const SampleGroup&) const = default;
};

struct EditEntry {
  std::uint64_t segment_duration = 0;  // movie timescale
  std::int64_t media_time = 0;         // media timescale; -1: empty edit
  std::uint32_t media_rate = 0;        // 16.16 as stored
  bool operator==(const EditEntry&) const = default;
};

struct TrackReference {
  FourCC reference_type{};
  std::vector<std::uint32_t> track_ids;
  bool operator==(const TrackReference&) const = default;
};

enum class MediaKind : std::uint8_t { Video, Audio, Timecode, Text, Other };
MediaKind media_kind(const FourCC& handler_type) noexcept;

struct MetadataItem {
  std::string name;
  std::string value;
  bool operator==(const MetadataItem&) const = default;
};

struct MovieTrack {
  std::string handler_name;
  std::string language = "und";
  std::vector<SampleEntry> sample_entries;
  std::vector<SampleRecord> samples;
  std::vector<EditEntry> edits;
  std::vector<TrackReference> references;
  Bytes sample_dependencies;
  std::vector<SampleGroup> sample_groups;
  std::vector<std::uint32_t> sync_samples;
  std::vector<std::uint32_t> presentation_order;
  std::uint64_t media_duration = 0;
  std::uint64_t header_duration = 0;
  std::int64_t edit_shift = 0;
  std::uint32_t track_id = 0;
  FourCC handler_type{};
  std::uint32_t timescale = 0;
  std::uint32_t width = 0, height = 0;
  std::int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  std::int16_t alternate_group = 0;
  std::int16_t volume = 0;
  bool enabled = true;
  bool chunk_samples = false;
  MediaKind kind = MediaKind::Other;
};

struct DemuxedMovie {
  std::vector<FourCC> compatible_brands;
  std::vector<MovieTrack> tracks;
  std::vector<MetadataItem> metadata;
  std::uint64_t duration = 0;
  FourCC major_brand{};
  std::uint32_t minor_version = 0;
  std::uint32_t timescale = 0;
  bool quicktime = false;
  bool fragmented = false;
};

// Per track ID: sample description index, duration, size, flags.
struct TrexDefaults {
  std::uint32_t description_index = 0, duration = 0, size = 0, flags = 0;
};

[[nodiscard]] Result<DemuxedMovie> read_movie(const ByteSource& source);
// `records_elsewhere`: the records the movie's other tracks already hold,
// counted against the movie's record limit.
[[nodiscard]] Result<MovieTrack> parse_trak(ByteView payload, std::uint32_t movie_timescale, bool quicktime,
                                            std::uint64_t file_length, std::uint64_t records_elsewhere = 0);
[[nodiscard]] Result<void> parse_stbl(ByteView payload, const FourCC& handler_type, bool quicktime,
                                      std::uint64_t file_length, MovieTrack& track,
                                      std::uint64_t records_elsewhere = 0);
// `movie_records`: the records of all tracks so far, counted against the
// movie's record limit and raised by what the fragment appends.
[[nodiscard]] Result<void> parse_fragment(std::uint64_t moof_offset, ByteView payload, std::vector<MovieTrack>& tracks,
                                          const std::map<std::uint32_t, TrexDefaults>& trex,
                                          std::vector<std::int64_t>& next_decode_times, std::uint64_t file_length,
                                          std::uint64_t& movie_records);
void index_samples(MovieTrack& track);
void parse_meta(ByteView payload, std::vector<MetadataItem>& out);
void parse_udta(ByteView payload, std::vector<MetadataItem>& out);

[[nodiscard]] Result<Bytes> read_sample(const DemuxedMovie& movie, const ByteSource& source, std::uint64_t track,
                                        std::uint64_t sample);
std::uint32_t sync_sample_before(const MovieTrack& track, std::uint64_t sample) noexcept;

}  // namespace dravelin::video::isobmff
