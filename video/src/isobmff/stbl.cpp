// Sample tables expanded into one record per sample (one per chunk for raw
// PCM), the per-track indexes and the sample-level reads.

#include <algorithm>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {

namespace {

constexpr std::string_view kStblChild = "stbl child";

// One stsc entry. It applies from first_chunk (1-based) up to the chunk before the next run's
// first_chunk, and the last run extends to the end of the chunk table.
struct Run {
  std::uint32_t first_chunk, samples_per_chunk, description_index;
};

// The raw tables of one stbl, collected before any record is made, because the boxes may come in
// any order and the expansion needs several of them at once.
struct Tables {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> deltas;  // (count, delta)
  std::vector<std::pair<std::uint32_t, std::int32_t>> offsets;  // (count, offset)
  std::vector<Run> runs;
  // Nonzero means every sample has this size and sizes is not consulted; 0 means the size comes
  // from sizes.
  std::uint32_t constant_size = 0;
  std::vector<std::uint32_t> sizes;
  std::uint64_t sample_count = 0;
  std::vector<std::uint64_t> chunk_offsets;
  // Absent and empty differ: without stss every sample is a sync sample, with an empty stss none
  // is.
  std::optional<std::vector<std::uint32_t>> sync_numbers;
  std::vector<std::pair<FourCC, std::vector<std::pair<std::uint32_t, std::uint32_t>>>> group_lists;
  std::map<FourCC, std::vector<Bytes>> group_descriptions;
};

// The common table rule: version and flags, a count n at 4, n entries of
// `entry` bytes from 8 that must fit the payload.
Result<std::uint32_t> table_count(ByteView p, std::uint64_t entry) {
  if (p.size() < 8) return std::unexpected(DemuxError::truncated(kStblChild));
  const std::uint32_t n = be32(p, 4);
  // The product is taken in 64 bits, so a large count cannot wrap past the check. Once it passes,
  // callers can loop to n and index the entries without further bounds checks.
  if (std::uint64_t(n) * entry > p.size() - 8) return std::unexpected(DemuxError::truncated(kStblChild));
  return n;
}

// Walks a run-length table (count, value) one sample at a time.
template <class V>
struct RunCursor {
  const std::vector<std::pair<std::uint32_t, V>>& table;
  std::size_t entry = 0;
  std::uint32_t used = 0;
  // The value of the next sample, or 0 once the table is exhausted.
  V take() {
    // A loop and not a single step, so that entries with a count of 0 are skipped. The table (2,
    // 10), (0, 5), (1, 20) yields 10, 10, 20 and then 0 forever.
    while (entry < table.size() && used >= table[entry].first) {
      ++entry;
      used = 0;
    }
    if (entry >= table.size()) return V{0};
    ++used;
    return table[entry].second;
  }
};

// Splits an sgpd box into one byte string per group description. The header length depends on the
// version: the entries start at 12, 16 or 20. The checks keep at no greater than p.size(), so the
// subtractions p.size() - at do not wrap.
Result<void> read_sgpd(ByteView p, Tables& t) {
  const auto bad = [] { return std::unexpected(DemuxError::truncated(kStblChild)); };
  if (p.size() < 8) return bad();
  const std::uint8_t v = p[0];
  const FourCC type = fourcc_at(p, 4);
  std::uint32_t default_len = 0, count = 0;
  std::size_t at = 0;
  if (v == 0) {
    if (p.size() < 12) return bad();
    count = be32(p, 8);
    at = 12;
  } else if (v == 1) {
    if (p.size() < 16) return bad();
    default_len = be32(p, 8);
    count = be32(p, 12);
    at = 16;
  } else {
    if (p.size() < 20) return bad();
    default_len = be32(p, 8);
    count = be32(p, 16);
    at = 20;
  }
  std::vector<Bytes> descriptions;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t len = default_len;
    // A default length of 0 in version 1 and up means that each entry is preceded by its own
    // 32-bit length.
    if (v >= 1 && default_len == 0) {
      if (p.size() - at < 4) return bad();
      len = be32(p, at);
      at += 4;
    }
    // With no usable length, as in version 0, the entries cannot be told apart. The rest of the
    // box is kept as a single description and the loop stops.
    if (len == 0) {
      descriptions.emplace_back(p.begin() + at, p.end());
      break;
    }
    if (p.size() - at < len) return bad();
    descriptions.emplace_back(p.begin() + at, p.begin() + at + len);
    at += len;
  }
  // A later sgpd of the same grouping type replaces the earlier one, whereas read_sbgp appends
  // each list.
  t.group_descriptions[type] = std::move(descriptions);
  return {};
}

Result<void> read_sbgp(ByteView p, Tables& t) {
  const auto bad = [] { return std::unexpected(DemuxError::truncated(kStblChild)); };
  if (p.size() < 8) return bad();
  const FourCC type = fourcc_at(p, 4);
  // Version 1 has an extra 4-byte field ahead of the count, which moves the count from 8 to 12.
  const std::size_t at = p[0] == 1 ? 12 : 8;
  if (p.size() < at + 4) return bad();
  const std::uint32_t n = be32(p, at);
  if (std::uint64_t(n) * 8 > p.size() - at - 4) return bad();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (std::uint32_t i = 0; i < n; ++i) entries.emplace_back(be32(p, at + 4 + 8 * i), be32(p, at + 8 + 8 * i));
  t.group_lists.emplace_back(type, std::move(entries));
  return {};
}

// Fills t from the children of stbl and writes sample entries and dependencies straight to the
// track. Children of other types are skipped, but an error from the box walk or from a recognised
// child ends the parse. A repeated stts, ctts, stsc, stco, co64 or stss replaces the earlier
// table, while entries from a repeated stsd are appended.
Result<void> read_tables(ByteView payload, const FourCC& handler, bool quicktime, std::uint64_t file_length,
                         MovieTrack& track, Tables& t) {
  ChildBoxes walk(payload);
  while (true) {
    auto next = next_child(walk);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const FourCC& type = (*next)->header.type;
    const ByteView p = (*next)->payload;
    if (type == fourcc("stsd")) {
      // An entry is at least an 8-byte box header, so 8 is the smallest size the count can be
      // checked against.
      auto n = table_count(p, 8);
      if (!n) return std::unexpected(n.error());
      ChildBoxes entries(p.subspan(8));
      for (std::uint32_t i = 0; i < *n; ++i) {
        auto e = next_child(entries);
        if (!e) return std::unexpected(e.error());
        // Fewer entries than the count announces is accepted; the walk just ends.
        if (!*e) break;
        auto entry = parse_sample_entry((*e)->header.type, (*e)->payload, handler, quicktime);
        if (!entry) return std::unexpected(entry.error());
        track.sample_entries.push_back(std::move(*entry));
      }
    } else if (type == fourcc("stts")) {
      auto n = table_count(p, 8);
      if (!n) return std::unexpected(n.error());
      t.deltas.clear();
      for (std::uint32_t i = 0; i < *n; ++i)
        t.deltas.emplace_back(be32(p, 8 + 8 * std::size_t(i)), be32(p, 12 + 8 * std::size_t(i)));
    } else if (type == fourcc("ctts")) {
      auto n = table_count(p, 8);
      if (!n) return std::unexpected(n.error());
      t.offsets.clear();
      // Offsets are read as signed whatever the box version, so a sample can be presented before
      // its decode time.
      for (std::uint32_t i = 0; i < *n; ++i)
        t.offsets.emplace_back(be32(p, 8 + 8 * std::size_t(i)), std::int32_t(be32(p, 12 + 8 * std::size_t(i))));
    } else if (type == fourcc("stsc")) {
      auto n = table_count(p, 12);
      if (!n) return std::unexpected(n.error());
      t.runs.clear();
      for (std::uint32_t i = 0; i < *n; ++i) {
        const std::size_t at = 8 + 12 * std::size_t(i);
        t.runs.push_back({be32(p, at), be32(p, at + 4), be32(p, at + 8)});
      }
    } else if (type == fourcc("stco") || type == fourcc("co64")) {
      const bool wide = type == fourcc("co64");
      auto n = table_count(p, wide ? 8 : 4);
      if (!n) return std::unexpected(n.error());
      t.chunk_offsets.clear();
      for (std::uint32_t i = 0; i < *n; ++i)
        t.chunk_offsets.push_back(wide ? be64(p, 8 + 8 * std::size_t(i)) : be32(p, 8 + 4 * std::size_t(i)));
    } else if (type == fourcc("stss")) {
      auto n = table_count(p, 4);
      if (!n) return std::unexpected(n.error());
      std::vector<std::uint32_t> numbers;
      for (std::uint32_t i = 0; i < *n; ++i) numbers.push_back(be32(p, 8 + 4 * std::size_t(i)));
      // expand_regular moves through these numbers with a single forward cursor, which works only
      // on sorted input.
      std::sort(numbers.begin(), numbers.end());
      t.sync_numbers = std::move(numbers);
    } else if (type == fourcc("stsz")) {
      if (p.size() < 12) return std::unexpected(DemuxError::truncated(kStblChild));
      const std::uint32_t s = be32(p, 4);
      const std::uint32_t c = be32(p, 8);
      if (s != 0) {
        t.constant_size = s;
        t.sizes.clear();
        // A constant size needs no table to back the count, so the file length bounds it instead:
        // size 100 with a count of a billion in a 1,000,000-byte file gives 10,000 samples.
        t.sample_count = std::min<std::uint64_t>(c, file_length / s);
      } else {
        if (std::uint64_t(c) * 4 > p.size() - 12) return std::unexpected(DemuxError::truncated(kStblChild));
        t.sizes.clear();
        for (std::uint32_t i = 0; i < c; ++i) t.sizes.push_back(be32(p, 12 + 4 * std::size_t(i)));
        t.constant_size = 0;
        t.sample_count = c;
      }
    } else if (type == fourcc("stz2")) {
      if (p.size() < 12) return std::unexpected(DemuxError::truncated(kStblChild));
      const unsigned f = p[7];
      if (f != 4 && f != 8 && f != 16)
        return std::unexpected(DemuxError::invalid(fmt::format("stz2 field size {}", f)));
      const std::uint32_t c = be32(p, 8);
      // The sizes are allocated in one piece: the count must pass the record
      // limit before anything else.
      if (c > kMaxSampleRecords) return std::unexpected(DemuxError::size_limit("sample count"));
      // Rounds up to whole bytes: three 4-bit sizes take (12 + 7) / 8 = 2 bytes.
      if ((std::uint64_t(f) * c + 7) / 8 > p.size() - 12) return std::unexpected(DemuxError::truncated("stz2"));
      t.sizes.assign(c, 0);
      for (std::uint32_t i = 0; i < c; ++i) {
        if (f == 4) {
          const std::uint8_t b = p[12 + i / 2];
          // Two sizes share a byte, the high half first: 0x5A gives 5 for the even index and 10
          // for the odd one.
          t.sizes[i] = (i % 2 == 0) ? (b >> 4) : (b & 15);
        } else if (f == 8) {
          t.sizes[i] = p[12 + i];
        } else {
          t.sizes[i] = be16(p, 12 + 2 * std::size_t(i));
        }
      }
      t.sample_count = c;
    } else if (type == fourcc("sdtp")) {
      if (p.size() < 4) return std::unexpected(DemuxError::truncated(kStblChild));
      // One byte per sample follows the version and flags. The length is not compared with the
      // sample count, so readers must check their index.
      track.sample_dependencies.assign(p.begin() + 4, p.end());
    } else if (type == fourcc("sbgp")) {
      if (auto r = read_sbgp(p, t); !r) return r;
    } else if (type == fourcc("sgpd")) {
      if (auto r = read_sgpd(p, t); !r) return r;
    }
  }
  return {};
}

// Moves the chunk run on to the one that covers chunk c (1-based).
void advance_run(const std::vector<Run>& runs, std::size_t& r, std::uint64_t c) {
  while (r + 1 < runs.size() && runs[r + 1].first_chunk <= c) ++r;
}

// The records the chunk table describes, at most `cap`: what is reserved.
std::uint64_t described_records(const Tables& t, std::uint64_t cap) {
  std::uint64_t total = 0;
  std::size_t r = 0;
  // Stopping at the cap keeps the loop short and the total from growing far. With cap 10 and three
  // chunks of 4, total reaches 12 and the result is 10.
  for (std::uint64_t c = 1; c <= t.chunk_offsets.size() && total < cap; ++c) {
    advance_run(t.runs, r, c);
    total += t.runs[r].samples_per_chunk;
  }
  return std::min(total, cap);
}

// Makes one record per sample by walking chunks, runs, durations, offsets and sync numbers
// together, each with a cursor that only moves forward. It ends when either the samples or the
// chunks run out, so the track may hold fewer records than sample_count. Needs at least one run.
Result<void> expand_regular(const Tables& t, MovieTrack& track, std::uint64_t records_elsewhere) {
  const std::uint64_t n = t.sample_count;
  if (n > kMaxSampleRecords) return std::unexpected(DemuxError::size_limit("sample count"));
  // The limit holds for the whole movie, and only what the chunk table
  // describes is reserved: a small trak cannot claim a record per file byte.
  const std::uint64_t described = described_records(t, n);
  if (records_elsewhere + described > kMaxSampleRecords) return std::unexpected(DemuxError::size_limit("sample count"));
  track.samples.reserve(track.samples.size() + described);
  RunCursor<std::uint32_t> deltas{t.deltas};
  RunCursor<std::int32_t> offsets{t.offsets};
  std::size_t sync_at = 0;
  std::size_t r = 0;
  std::uint64_t s = 0;
  std::int64_t dts = 0;
  for (std::uint64_t c = 1; c <= t.chunk_offsets.size() && s < n; ++c) {
    advance_run(t.runs, r, c);
    const Run& run = t.runs[r];
    // Samples lie back to back within a chunk, so the position restarts from the chunk table here
    // and then grows by each record's size.
    std::uint64_t p = t.chunk_offsets[c - 1];
    for (std::uint32_t k = 0; k < run.samples_per_chunk && s < n; ++k) {
      SampleRecord rec;
      rec.offset = p;
      // Indexing by s relies on parse_stbl having cut sample_count down to the length of sizes.
      rec.size = t.constant_size != 0 ? t.constant_size : t.sizes[s];
      // Once stts is exhausted the duration is 0, and the remaining samples share the same dts.
      rec.duration = deltas.take();
      rec.dts = dts;
      rec.pts = sat_add(dts, offsets.take());
      if (!t.sync_numbers) {
        rec.sync = true;
      } else {
        const auto& nums = *t.sync_numbers;
        while (sync_at < nums.size() && nums[sync_at] < s + 1) ++sync_at;
        rec.sync = sync_at < nums.size() && nums[sync_at] == s + 1;
      }
      rec.description_index = run.description_index;
      track.samples.push_back(rec);
      p = sat_add_u64(p, rec.size);
      dts = sat_add(dts, rec.duration);
      ++s;
    }
  }
  return {};
}

// Makes one record per chunk, since a record for each PCM frame would be far too many. Sizes are
// computed from the frame layout and not taken from a table, so it needs a nonzero constant_size,
// and also a sample entry and a run.
Result<void> expand_pcm(const Tables& t, MovieTrack& track, std::uint64_t records_elsewhere) {
  const std::uint64_t chunks = t.chunk_offsets.size();
  if (chunks > kMaxSampleRecords || records_elsewhere + chunks > kMaxSampleRecords)
    return std::unexpected(DemuxError::size_limit("chunk count"));
  track.samples.reserve(track.samples.size() + chunks);
  // Tells users of the track that an index into samples names a chunk and not a single sample.
  track.chunk_samples = true;
  const SampleEntry& entry = track.sample_entries.front();
  std::uint64_t b = t.constant_size;
  // A constant size of 1 is not taken as the real frame size; it is worked out from the format
  // instead. Two channels of 16 bits give 2 * ((16 + 7) / 8) = 4 bytes.
  if (b <= 1) {
    const auto* pcm = std::get_if<PcmFormat>(&entry.codec.config);
    const std::uint64_t channels = pcm && pcm->channel_count != 0 ? pcm->channel_count : 1;
    b = channels * ((std::uint64_t(pcm ? pcm->bits_per_sample : 0) + 7) / 8);
  }
  std::uint64_t per_packet = 0, bytes_per_frame = 0;
  // A version 1 entry states its packing itself, and that takes precedence over b. With 1 sample
  // per packet and 4 bytes per frame, a chunk of 1024 samples takes 4096 bytes.
  if (entry.audio && entry.audio->version == 1 && entry.audio->samples_per_packet != 0 &&
      entry.audio->bytes_per_frame != 0) {
    per_packet = entry.audio->samples_per_packet;
    bytes_per_frame = entry.audio->bytes_per_frame;
  }
  RunCursor<std::uint32_t> deltas{t.deltas};
  std::size_t r = 0;
  std::uint64_t done = 0;
  std::int64_t dts = 0;
  for (std::uint64_t c = 1; c <= chunks && done < t.sample_count; ++c) {
    advance_run(t.runs, r, c);
    // The last chunk may be described as fuller than the sample count allows: with 1000 per chunk
    // and 2500 samples, the third record covers 500.
    const std::uint64_t n = std::min<std::uint64_t>(t.runs[r].samples_per_chunk, t.sample_count - done);
    if (n == 0) continue;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < n; ++i) sum = sat_add_u64(sum, deltas.take());
    // 128 bits hold the full product, so the clamp to 32 bits below sees the true value and not a
    // wrapped one.
    const u128 bytes = per_packet != 0 ? u128(n / per_packet) * bytes_per_frame : u128(n) * b;
    SampleRecord rec;
    rec.offset = t.chunk_offsets[c - 1];
    rec.dts = dts;
    rec.pts = dts;
    rec.size = std::uint32_t(std::min<u128>(bytes, 0xFFFFFFFFu));
    rec.duration = std::uint32_t(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
    rec.description_index = t.runs[r].description_index;
    rec.sync = true;
    track.samples.push_back(rec);
    done += n;
    if (done >= t.sample_count) break;
    // Advances by the full sum and not by rec.duration, which may have been clamped to 32 bits;
    // later chunks keep their right start time.
    dts = sat_add(dts, std::int64_t(std::min<std::uint64_t>(sum, std::uint64_t(kI64Max))));
  }
  return {};
}

}  // namespace

// Reads all the tables first, then attaches the sample groups, checks the chunk runs and expands
// the records. records_elsewhere counts towards the record limit along with this track's own. On
// an error the track may already be partly filled.
Result<void> parse_stbl(ByteView payload, const FourCC& handler, bool quicktime, std::uint64_t file_length,
                        MovieTrack& track, std::uint64_t records_elsewhere) {
  Tables t;
  if (auto r = read_tables(payload, handler, quicktime, file_length, track, t); !r) return r;
  for (auto& [type, entries] : t.group_lists) {
    SampleGroup g;
    g.entries = std::move(entries);
    g.grouping_type = type;
    // The descriptions are moved out and erased, so they go to the first list of their type.
    // Descriptions that no sbgp refers to are dropped.
    if (const auto it = t.group_descriptions.find(type); it != t.group_descriptions.end()) {
      g.descriptions = std::move(it->second);
      t.group_descriptions.erase(it);
    }
    track.sample_groups.push_back(std::move(g));
  }
  // Not an error: the track keeps its entries and groups but has no records. The expansion
  // functions index the runs without checking, so an empty run table must stop here.
  if (t.sample_count == 0 || t.chunk_offsets.empty() || t.runs.empty()) return {};
  std::uint32_t previous = 0;
  for (const Run& run : t.runs) {
    // advance_run only looks at the next run and never goes back, so the runs must be strictly
    // increasing.
    if (run.first_chunk == 0 || run.first_chunk <= previous)
      return std::unexpected(DemuxError::invalid("stsc first_chunk values are not increasing from 1"));
    previous = run.first_chunk;
  }
  // stz2 keeps an earlier stsz's constant size; the sizes then follow it.
  if (t.constant_size == 0 && t.sizes.size() < t.sample_count) t.sample_count = t.sizes.size();
  // PCM with individual sample sizes goes through expand_regular, because the per-chunk size
  // calculation assumes equal samples.
  const bool pcm =
      !track.sample_entries.empty() && track.sample_entries.front().codec.codec == Codec::Pcm && t.constant_size != 0;
  return pcm ? expand_pcm(t, track, records_elsewhere) : expand_regular(t, track, records_elsewhere);
}

// Rebuilds both indexes from track.samples, so it must run again whenever the records change.
// sync_samples comes out in ascending order, which sync_sample_before depends on.
void index_samples(MovieTrack& track) {
  track.sync_samples.clear();
  const auto& s = track.samples;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i].sync) track.sync_samples.push_back(std::uint32_t(i));
  track.presentation_order.resize(s.size());
  std::iota(track.presentation_order.begin(), track.presentation_order.end(), 0u);
  // Equal pts values fall back to the decode index, which gives a fixed order even though
  // std::sort is not stable. With pts 0, 3, 1, 2 the order is 0, 2, 3, 1.
  std::sort(track.presentation_order.begin(), track.presentation_order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return s[a].pts != s[b].pts ? s[a].pts < s[b].pts : a < b; });
}

// Both indexes are 0-based and checked before use. On a track with chunk_samples set, this returns
// a whole chunk.
Result<Bytes> read_sample(const DemuxedMovie& movie, const ByteSource& source, std::uint64_t track,
                          std::uint64_t sample) {
  if (track >= movie.tracks.size()) return std::unexpected(DemuxError::track_index(track));
  const auto& samples = movie.tracks[track].samples;
  if (sample >= samples.size()) return std::unexpected(DemuxError::sample_index(sample));
  return read_range(source, samples[sample].offset, samples[sample].size);
}

// Finds the last sync sample at or before the given one: with sync samples 0, 30 and 60, sample 45
// gives 30 and sample 60 gives 60. The result is 0 when there is none, so 0 does not prove that
// sample 0 is a sync sample.
std::uint32_t sync_sample_before(const MovieTrack& track, std::uint64_t sample) noexcept {
  const auto& s = track.sync_samples;
  const auto it = std::upper_bound(s.begin(), s.end(), sample, [](std::uint64_t v, std::uint32_t e) { return v < e; });
  return it == s.begin() ? 0 : *(it - 1);
}

}  // namespace dravelin::video::isobmff
