// The top-level walk over a movie file, the moov box and its tracks.

#include <fmt/format.h>

#include "common/arith.hpp"
#include "video/isobmff/demux.hpp"

namespace dravelin::video::isobmff {

namespace {

constexpr std::uint64_t kMaxFtyp = 65536;
constexpr std::uint64_t kMaxHeaderBox = std::uint64_t{1} << 30;

// Unpacks three 5-bit letters, each stored as its distance from 0x60: 0x15C7 splits into 5, 14, 7
// and gives "eng". Values below 0x400 have no first letter and are not unpacked; 0 is taken as
// English and the others as undetermined.
std::string language_text(std::uint16_t c) {
  if (c < 0x400) return c == 0 ? "eng" : "und";
  std::string s;
  for (const int shift : {10, 5, 0}) {
    const char ch = char(((c >> shift) & 31) + 0x60);
    if (ch < 'a' || ch > 'z') return "und";
    s.push_back(ch);
  }
  return s;
}

Result<void> read_tkhd(ByteView p, MovieTrack& t) {
  const auto bad = [] { return std::unexpected(DemuxError::truncated("tkhd")); };
  if (p.size() < 4) return bad();
  const bool v1 = p[0] == 1;
  // Version 1 widens the two times and the duration to 64 bits, which moves everything after them
  // by 12 bytes; r is where the shared tail of 52 bytes starts.
  const std::size_t r = v1 ? 44 : 32;
  if (p.size() < r + 52) return bad();
  t.enabled = p[3] & 1;
  t.track_id = be32(p, v1 ? 20 : 12);
  t.header_duration = v1 ? be64(p, 28) : be32(p, 20);
  t.alternate_group = std::int16_t(be16(p, r + 2));
  t.volume = std::int16_t(be16(p, r + 4));
  for (std::size_t i = 0; i < 9; ++i) t.matrix[i] = std::int32_t(be32(p, r + 8 + 4 * i));
  // Width and height are 16.16 fixed point; the shift drops the fraction, so 0x07800000 is 1920.
  t.width = be32(p, r + 44) >> 16;
  t.height = be32(p, r + 48) >> 16;
  return {};
}

Result<void> read_elst(ByteView p, MovieTrack& t) {
  if (p.size() < 8) return std::unexpected(DemuxError::truncated("elst"));
  const bool v1 = p[0] == 1;
  const std::uint64_t entry = v1 ? 20 : 12;
  const std::uint32_t n = be32(p, 4);
  // Checked in 64 bits before the loop, so the reads below stay inside p: two version 0 entries
  // need 24 bytes after the first 8.
  if (n * entry > p.size() - 8) return std::unexpected(DemuxError::truncated("elst"));
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 8 + std::size_t(i) * entry;
    EditEntry e;
    if (v1) {
      e.segment_duration = be64(p, at);
      e.media_time = std::int64_t(be64(p, at + 8));
      e.media_rate = be32(p, at + 16);
    } else {
      e.segment_duration = be32(p, at);
      e.media_time = std::int32_t(be32(p, at + 4));
      e.media_rate = be32(p, at + 8);
    }
    t.edits.push_back(e);
  }
  return {};
}

// Works out a track's start shift in its own timescale. Leading empty edits (media_time -1) add up
// to a delay, and the first real edit ends the search, so later edits have no effect here. An
// empty edit of 500 at movie timescale 1000 is 24000 at track timescale 48000, and a media_time of
// 1024 then leaves 22976.
std::int64_t edit_shift(const MovieTrack& t, std::uint32_t movie_timescale) {
  u128 empty = 0;
  for (const EditEntry& e : t.edits) {
    if (e.media_time == -1) {
      empty += e.segment_duration;
      continue;
    }
    std::int64_t shift = 0;
    if (movie_timescale != 0) {
      // Edit durations use the movie's timescale, so the delay is converted to the track's. 128
      // bits hold the product: fewer than 2^32 durations of 64 bits, times a 32-bit timescale.
      const u128 v = empty * t.timescale / movie_timescale;
      shift = v > u128(kI64Max) ? kI64Max : std::int64_t(v);
    }
    return sat_sub(shift, e.media_time);
  }
  return 0;
}

}  // namespace

MediaKind media_kind(const FourCC& h) noexcept {
  if (h == fourcc("vide")) return MediaKind::Video;
  if (h == fourcc("soun")) return MediaKind::Audio;
  if (h == fourcc("tmcd")) return MediaKind::Timecode;
  if (h == fourcc("text") || h == fourcc("sbtl") || h == fourcc("subt") || h == fourcc("clcp")) return MediaKind::Text;
  return MediaKind::Other;
}

// Reads a track in two passes, first the trak's children and then those of mdia, and leaves work
// that needs values from both until the end, so their box order does not matter. A trak without
// mdia is an error, but one without minf or stbl still yields a track, with no sample tables read.
Result<MovieTrack> parse_trak(ByteView payload, std::uint32_t movie_timescale, bool quicktime,
                              std::uint64_t file_length, std::uint64_t records_elsewhere) {
  MovieTrack t;
  std::optional<ByteView> mdia;
  ChildBoxes walk(payload);
  while (true) {
    auto next = next_child(walk);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const FourCC& type = (*next)->header.type;
    const ByteView p = (*next)->payload;
    if (type == fourcc("tkhd")) {
      if (auto r = read_tkhd(p, t); !r) return std::unexpected(r.error());
    } else if (type == fourcc("edts")) {
      if (const auto elst = find_child(p, fourcc("elst")))
        if (auto r = read_elst(*elst, t); !r) return std::unexpected(r.error());
    } else if (type == fourcc("tref")) {
      ChildBoxes refs(p);
      while (auto c = next_child_lenient(refs)) {
        TrackReference ref{c->header.type, {}};
        // Leftover bytes short of a whole id are ignored.
        for (std::size_t at = 0; at + 4 <= c->payload.size(); at += 4) ref.track_ids.push_back(be32(c->payload, at));
        t.references.push_back(std::move(ref));
      }
    } else if (type == fourcc("mdia")) {
      mdia = p;
    }
  }
  if (!mdia) return std::unexpected(DemuxError::invalid("trak without mdia"));
  std::optional<ByteView> minf;
  ChildBoxes mw(*mdia);
  while (true) {
    auto next = next_child(mw);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const FourCC& type = (*next)->header.type;
    const ByteView p = (*next)->payload;
    if (type == fourcc("mdhd")) {
      if (p.size() < 4) return std::unexpected(DemuxError::truncated("mdhd"));
      const bool v1 = p[0] == 1;
      const std::size_t lang = v1 ? 32 : 20;
      if (p.size() < lang + 2) return std::unexpected(DemuxError::truncated("mdhd"));
      t.timescale = be32(p, v1 ? 20 : 12);
      t.media_duration = v1 ? be64(p, 24) : be32(p, 16);
      t.language = language_text(be16(p, lang));
    } else if (type == fourcc("hdlr")) {
      if (p.size() < 24) return std::unexpected(DemuxError::truncated("hdlr"));
      t.handler_type = fourcc_at(p, 8);
      ByteView name;
      // QuickTime stores the name with a leading length byte, ISO as a zero-terminated string. The
      // length form is chosen only when it fills the box exactly, as with p[24] of 12 in a 37-byte
      // payload.
      if (p.size() >= 26 && std::size_t(p[24]) + 25 == p.size()) {
        name = p.subspan(25, p[24]);
      } else {
        name = p.subspan(24);
        for (std::size_t i = 0; i < name.size(); ++i)
          if (name[i] == 0) {
            name = name.first(i);
            break;
          }
      }
      t.handler_name = utf8_text(name);
    } else if (type == fourcc("minf")) {
      minf = p;
    }
  }
  t.kind = media_kind(t.handler_type);
  // Needs the edits from edts and the timescale from mdhd, so it waits until both walks are done.
  t.edit_shift = edit_shift(t, movie_timescale);
  if (minf)
    if (const auto stbl = find_child(*minf, fourcc("stbl")))
      if (auto r = parse_stbl(*stbl, t.handler_type, quicktime, file_length, t, records_elsewhere); !r)
        return std::unexpected(r.error());
  return t;
}

// Walks the top-level boxes reading only headers plus the payloads of the first ftyp, the first
// moov and every moof, so media data is not loaded. The moov is parsed after the walk, and then
// the fragments in file order, since they extend tracks that moov defines.
Result<DemuxedMovie> read_movie(const ByteSource& source) {
  const auto len = source.len();
  if (!len) return std::unexpected(DemuxError::io_error(len.error()));
  const std::uint64_t l = *len;
  if (l < 8) return std::unexpected(DemuxError::no_moov());
  std::optional<Bytes> ftyp, moov;
  std::vector<std::pair<std::uint64_t, Bytes>> moofs;
  std::uint64_t t = 0;
  while (true) {
    std::array<std::uint8_t, 32> head{};
    // 32 bytes cover the longest header: 8, plus 8 for a 64-bit size, plus 16 for a uuid type.
    const std::uint64_t n = std::min<std::uint64_t>(l - t, 32);
    if (auto r = source.read_exact_at(std::span(head.data(), n), t); !r)
      return std::unexpected(DemuxError::io_error(r.error()));
    auto h = BoxHeader::read(std::span<const std::uint8_t>(head.data(), n), l - t);
    if (!h) return std::unexpected(h.error());
    // A top-level box reaching past the end of the file is cut to it rather than refused, unlike a
    // child box in next_child.
    const std::uint64_t end = h->size ? std::min(sat_add_u64(t, *h->size), l) : l;
    const std::uint64_t start = sat_add_u64(t, h->header_length);
    const std::uint64_t length = end > start ? end - start : 0;
    const FourCC& type = h->type;
    const bool keep_ftyp = type == fourcc("ftyp") && !ftyp;
    const bool keep_moov = type == fourcc("moov") && !moov;
    const bool is_moof = type == fourcc("moof");
    if (keep_ftyp || keep_moov || is_moof) {
      if (length > (keep_ftyp ? kMaxFtyp : kMaxHeaderBox)) return std::unexpected(DemuxError::size_limit("header box"));
      auto bytes = read_range(source, start, length);
      if (!bytes) return std::unexpected(bytes.error());
      if (keep_ftyp)
        ftyp = std::move(*bytes);
      else if (keep_moov)
        moov = std::move(*bytes);
      else
        moofs.emplace_back(t, std::move(*bytes));
    }
    if (!h->size) break;
    const std::uint64_t next = sat_add_u64(t, *h->size);
    // Stops when fewer than 8 bytes remain, which keeps l - t at 8 or more for the next header. l
    // is at least 8 from the check at the top, so l - 8 cannot wrap.
    if (next == kU64Max || next > l - 8) break;
    t = next;
  }
  if (!moov) return std::unexpected(DemuxError::no_moov());
  DemuxedMovie m;
  if (ftyp) {
    const Bytes& f = *ftyp;
    if (f.size() < 4) return std::unexpected(DemuxError::truncated("ftyp"));
    m.major_brand = fourcc_at(f, 0);
    if (f.size() >= 8) m.minor_version = be32(f, 4);
    for (std::size_t at = 8; at + 4 <= f.size(); at += 4) m.compatible_brands.push_back(fourcc_at(f, at));
    m.quicktime = m.major_brand == fourcc("qt  ");
  } else {
    m.quicktime = true;
  }
  std::map<std::uint32_t, TrexDefaults> trex;
  std::vector<ByteView> traks;
  ChildBoxes walk(*moov);
  while (true) {
    auto next = next_child(walk);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const FourCC& type = (*next)->header.type;
    const ByteView p = (*next)->payload;
    if (type == fourcc("cmov")) return std::unexpected(DemuxError::unsupported("compressed movie header (cmov)"));
    if (type == fourcc("mvhd")) {
      if (p.size() < 4) return std::unexpected(DemuxError::truncated("mvhd"));
      if (p[0] == 1) {
        if (p.size() < 32) return std::unexpected(DemuxError::truncated("mvhd"));
        m.timescale = be32(p, 20);
        m.duration = be64(p, 24);
      } else {
        if (p.size() < 20) return std::unexpected(DemuxError::truncated("mvhd"));
        m.timescale = be32(p, 12);
        m.duration = be32(p, 16);
      }
    } else if (type == fourcc("mvex")) {
      m.fragmented = true;
      ChildBoxes mw(p);
      while (auto c = next_child_lenient(mw)) {
        if (c->header.type != fourcc("trex")) continue;
        if (c->payload.size() < 24) return std::unexpected(DemuxError::truncated("trex"));
        const ByteView x = c->payload;
        trex[be32(x, 4)] = TrexDefaults{be32(x, 8), be32(x, 12), be32(x, 16), be32(x, 20)};
      }
    } else if (type == fourcc("trak")) {
      // Held back until the walk ends, because parse_trak needs the mvhd timescale and mvhd may
      // come later.
      traks.push_back(p);
    } else if (type == fourcc("meta")) {
      parse_meta(p, m.metadata);
    } else if (type == fourcc("udta")) {
      parse_udta(p, m.metadata);
    }
  }
  std::uint64_t records = 0;
  for (const ByteView p : traks) {
    auto track = parse_trak(p, m.timescale, m.quicktime, l, records);
    if (!track) return std::unexpected(track.error());
    // The running total passes to the next track and then to the fragments, so one count spans the
    // movie.
    records += track->samples.size();
    m.tracks.push_back(std::move(*track));
  }
  std::vector<std::int64_t> next_dts(m.tracks.size(), 0);
  for (std::size_t i = 0; i < m.tracks.size(); ++i)
    if (!m.tracks[i].samples.empty()) {
      const SampleRecord& last = m.tracks[i].samples.back();
      // Fragments without a tfdt time start where the track's last moov sample ends.
      next_dts[i] = sat_add(last.dts, last.duration);
    }
  for (const auto& [offset, bytes] : moofs)
    if (auto r = parse_fragment(offset, bytes, m.tracks, trex, next_dts, l, records); !r)
      return std::unexpected(r.error());
  for (MovieTrack& track : m.tracks) {
    if (m.fragmented && !moofs.empty()) {
      std::uint64_t sum = 0;
      for (const SampleRecord& s : track.samples) sum = sat_add_u64(sum, s.duration);
      // The header duration may leave fragments out, so the larger of it and the summed sample
      // durations is kept. 96000 units at timescale 48000 then count as 2000 in a movie timescale
      // of 1000.
      track.media_duration = std::max(track.media_duration, sum);
      if (track.timescale != 0 && m.timescale != 0) {
        // Saturates like every time in the demuxer, instead of keeping the
        // low bits of an oversized quotient.
        const u128 q = u128(track.media_duration) * m.timescale / track.timescale;
        m.duration = std::max(m.duration, q > u128(kU64Max) ? kU64Max : std::uint64_t(q));
      }
    }
    index_samples(track);
    if (!track.sample_entries.empty() && track.sample_entries.front().codec.codec == Codec::Timecode &&
        !track.samples.empty() && track.samples.front().size >= 4) {
      std::array<std::uint8_t, 4> b{};
      // Timecode media keeps its starting frame number in the first sample. A failed read is
      // ignored and leaves start_frame unchanged.
      if (source.read_exact_at(b, track.samples.front().offset))
        std::get<TimecodeConfig>(track.sample_entries.front().codec.config).start_frame = be32(b, 0);
    }
  }
  return m;
}

}  // namespace dravelin::video::isobmff
