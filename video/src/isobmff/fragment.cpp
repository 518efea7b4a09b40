// Movie fragments: the samples of each moof's track runs appended to their
// tracks, continuing the tracks' time lines.

#include "common/arith.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {

namespace {

struct Traf {
  std::optional<ByteView> tfhd, tfdt;
  std::vector<ByteView> truns;
};

}  // namespace

// Applies one moof: each traf is matched to a track by id, its defaults are settled from trex and
// then tfhd, and its runs become sample records. next_decode_times is indexed like tracks and
// carries each track's time from one moof to the next, so moofs must be passed in file order;
// records likewise carries the running sample total.
Result<void> parse_fragment(std::uint64_t moof_offset, ByteView payload, std::vector<MovieTrack>& tracks,
                            const std::map<std::uint32_t, TrexDefaults>& trex,
                            std::vector<std::int64_t>& next_decode_times, std::uint64_t file_length,
                            std::uint64_t& records) {
  // The record limit counts every track of the movie, so a run header
  // cannot claim a record per file byte in each of thousands of tracks.
  std::uint64_t d = moof_offset;
  ChildBoxes walk(payload);
  while (true) {
    auto next = next_child(walk);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    if ((*next)->header.type != fourcc("traf")) continue;
    Traf traf;
    ChildBoxes inner((*next)->payload);
    while (true) {
      // The boxes are gathered before use, since the runs depend on tfhd and tfdt whatever their
      // order in the traf.
      auto c = next_child(inner);
      if (!c) return std::unexpected(c.error());
      if (!*c) break;
      const FourCC& t = (*c)->header.type;
      if (t == fourcc("tfhd"))
        traf.tfhd = (*c)->payload;
      else if (t == fourcc("tfdt"))
        traf.tfdt = (*c)->payload;
      else if (t == fourcc("trun"))
        traf.truns.push_back((*c)->payload);
    }
    if (!traf.tfhd) return std::unexpected(DemuxError::invalid("traf without tfhd"));
    const ByteView h = *traf.tfhd;
    if (h.size() < 8) return std::unexpected(DemuxError::truncated("tfhd"));
    const std::uint32_t flags = be24(h, 1);
    const std::uint32_t id = be32(h, 4);
    std::size_t ti = 0;
    while (ti < tracks.size() && tracks[ti].track_id != id) ++ti;
    if (ti == tracks.size()) continue;
    MovieTrack& track = tracks[ti];
    TrexDefaults def;
    if (const auto it = trex.find(id); it != trex.end()) def = it->second;
    ByteReader r{h, 8, "tfhd"};
    std::optional<std::uint64_t> base;
    if (flags & 0x000001) {
      auto v = r.read_u64();
      if (!v) return std::unexpected(v.error());
      base = *v;
    }
    // Optional fields are packed without gaps in this order, so the table order is the parse
    // order. With flags 0x18 the duration is at byte 8 and the size at byte 12.
    for (const auto& [bit, field] :
         {std::pair{0x000002u, &TrexDefaults::description_index}, std::pair{0x000008u, &TrexDefaults::duration},
          std::pair{0x000010u, &TrexDefaults::size}, std::pair{0x000020u, &TrexDefaults::flags}}) {
      if (!(flags & bit)) continue;
      auto v = r.read_u32();
      if (!v) return std::unexpected(v.error());
      def.*field = *v;
    }
    // Base for data offsets: the explicit one, else the moof start if the flag asks for it, else
    // the point where the previous handled traf's data ended, which for the first traf is the moof
    // start as well.
    const std::uint64_t b = base ? *base : ((flags & 0x020000) ? moof_offset : d);
    // Without tfdt the track's time goes on from its last sample. A 64-bit time is capped to fit
    // the signed time line.
    if (traf.tfdt) {
      const ByteView t = *traf.tfdt;
      if (t.size() < 4) return std::unexpected(DemuxError::truncated("tfdt"));
      if (t[0] == 1) {
        if (t.size() < 12) return std::unexpected(DemuxError::truncated("tfdt"));
        next_decode_times[ti] = std::int64_t(std::min<std::uint64_t>(be64(t, 4), std::uint64_t(kI64Max)));
      } else {
        if (t.size() < 8) return std::unexpected(DemuxError::truncated("tfdt"));
        next_decode_times[ti] = be32(t, 4);
      }
    }
    d = b;
    for (const ByteView run : traf.truns) {
      if (run.size() < 8) return std::unexpected(DemuxError::truncated("trun"));
      const std::uint32_t rf = be24(run, 1);
      const std::uint8_t version = run[0];
      const std::uint32_t n = be32(run, 4);
      const bool has_duration = rf & 0x100, has_size = rf & 0x200, has_flags = rf & 0x400, has_cto = rf & 0x800;
      const unsigned k = unsigned(has_duration) + has_size + has_flags + has_cto;
      if (k == 0) {
        // With no per-sample fields the run's length says nothing about n, so the file must be
        // long enough for n samples of the default size, counted as at least one byte: 1000
        // samples of size 0 need 1000 bytes.
        if (u128(n) * std::max<std::uint32_t>(def.size, 1) > file_length)
          return std::unexpected(DemuxError::size_limit("trun sample count"));
      } else if (std::uint64_t(4) * k * n > run.size() - 8) {
        return std::unexpected(DemuxError::truncated("trun"));
      }
      if (records + n > kMaxSampleRecords) return std::unexpected(DemuxError::size_limit("sample count"));
      ByteReader fr{run, 8, "trun"};
      if (rf & 0x000001) {
        auto v = fr.read_u32();
        if (!v) return std::unexpected(v.error());
        // The data offset is signed and relative to the base, not to the previous run: base 1000
        // with 0xFFFFFFFF gives 999. A run without it starts where the last one ended.
        const i128 sum = i128(b) + std::int32_t(*v);
        d = sum < 0 ? std::uint64_t{0} : (sum > i128(kU64Max) ? kU64Max : std::uint64_t(sum));
      }
      std::optional<std::uint32_t> first_flags;
      if (rf & 0x000004) {
        auto v = fr.read_u32();
        if (!v) return std::unexpected(v.error());
        first_flags = *v;
      }
      track.samples.reserve(track.samples.size() + n);
      std::int64_t& next_dts = next_decode_times[ti];
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t duration = def.duration, size = def.size, sflags = def.flags, cto = 0;
        for (const auto& [present, field] : {std::pair{has_duration, &duration}, std::pair{has_size, &size},
                                             std::pair{has_flags, &sflags}, std::pair{has_cto, &cto}}) {
          if (!present) continue;
          auto v = fr.read_u32();
          if (!v) return std::unexpected(v.error());
          *field = *v;
        }
        if (i == 0 && first_flags) sflags = *first_flags;
        // Version 0 offsets are unsigned, later ones signed: 0xFFFFFC00 in version 1 is -1024,
        // placing pts before dts.
        const std::int64_t offset = version == 0 ? std::int64_t(cto) : std::int64_t(std::int32_t(cto));
        SampleRecord rec;
        rec.offset = d;
        rec.dts = next_dts;
        rec.pts = sat_add(next_dts, offset);
        rec.size = size;
        rec.duration = duration;
        rec.description_index = def.description_index;
        // This bit marks a sample as not a sync sample, so the test is inverted.
        rec.sync = (sflags & 0x00010000) == 0;
        track.samples.push_back(rec);
        next_dts = sat_add(next_dts, duration);
        d = sat_add_u64(d, size);
      }
      records += n;
    }
  }
  return {};
}

}  // namespace dravelin::video::isobmff
