/*
 * Parses one sample description entry (a child of stsd) into a SampleEntry holding the codec and
 * its configuration plus visual, audio or timecode fields. parse_sample_entry reads the shared
 * 8-byte head and picks one of three parsers from the entry type first and the track handler
 * second. Each parser gets the whole payload, so its offsets count from the start of that head; it
 * checks the fixed part's length, reads the fields and then walks the child boxes. A type that
 * gets no codec keeps its raw payload under Codec::Unknown instead of failing, while a truncated
 * fixed part is an error.
 */
#include "video/isobmff/sample_entry.hpp"

#include <algorithm>
#include <cstring>

namespace dravelin::video::isobmff {

namespace {

// Compares exactly four bytes per code, so every literal passed in needs four characters; short
// codes are padded with a space, as in "raw ".
bool in_list(const FourCC& t, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (std::memcmp(t.data(), c, 4) == 0) return true;
  return false;
}

// Copies the payload into owned bytes, because the entry outlives the view it was parsed from.
UnknownCodec unknown_of(const FourCC& type, ByteView payload) { return {type, Bytes(payload.begin(), payload.end())}; }

Result<SampleEntry> parse_visual(SampleEntry e, ByteView p) {
  // This one check covers all the fixed reads below, the last being depth at 74, and the
  // subspan(78) where the child boxes start.
  if (p.size() < 78) return std::unexpected(DemuxError::truncated("sample entry"));
  VisualFields v;
  v.vendor = fourcc_at(p, 12);
  v.temporal_quality = be32(p, 16);
  v.spatial_quality = be32(p, 20);
  v.width = be16(p, 24);
  v.height = be16(p, 26);
  v.horizontal_resolution = be32(p, 28);
  v.vertical_resolution = be32(p, 32);
  v.frame_count = be16(p, 40);
  // The name is a length byte at 42 followed by up to 31 bytes of text. The cap keeps it inside
  // its field: 43 + 31 = 74, where depth begins.
  const std::size_t name_len = std::min<std::size_t>(p[42], 31);
  v.compressor_name = utf8_text(p.subspan(43, name_len));
  v.depth = be16(p, 74);
  const FourCC& t = e.type;
  bool configured = false;
  ChildBoxes walk(p.subspan(78));
  while (auto child = next_child_lenient(walk)) {
    const FourCC& ct = child->header.type;
    const ByteView c = child->payload;
    // A configuration box counts only under an entry type it belongs to, so an avcC inside hvc1 is
    // ignored. A matching box that fails to parse rejects the whole entry.
    if (ct == fourcc("avcC") && in_list(t, {"avc1", "avc3"})) {
      auto r = parse_avcc(c);
      if (!r) return std::unexpected(r.error());
      e.codec = {Codec::H264, std::move(*r)};
      configured = true;
    } else if (ct == fourcc("hvcC") && in_list(t, {"hev1", "hvc1"})) {
      auto r = parse_hvcc(c);
      if (!r) return std::unexpected(r.error());
      e.codec = {Codec::Hevc, std::move(*r)};
      configured = true;
    } else if (ct == fourcc("av1C") && t == fourcc("av01")) {
      auto r = parse_av1c(c);
      if (!r) return std::unexpected(r.error());
      e.codec = {Codec::Av1, std::move(*r)};
      configured = true;
    } else if (ct == fourcc("vpcC") && t == fourcc("vp09")) {
      auto r = parse_vpcc(c);
      if (!r) return std::unexpected(r.error());
      e.codec = {Codec::Vp9, std::move(*r)};
      configured = true;
    } else if (ct == fourcc("btrt")) {
      if (c.size() < 12) return std::unexpected(DemuxError::truncated("btrt"));
      e.bit_rates = BitRates{be32(c, 0), be32(c, 4), be32(c, 8)};
    } else if (ct == fourcc("clap")) {
      if (c.size() < 32) return std::unexpected(DemuxError::truncated("clap"));
      CleanAperture a;
      for (int i = 0; i < 8; ++i) a.values[i] = be32(c, std::size_t(4 * i));
      v.clean_aperture = a;
    } else if (ct == fourcc("clli")) {
      // A short clli is skipped, where a short btrt, clap, fiel, gama or pasp is an error.
      if (c.size() >= 4) v.content_light_level = ContentLightLevel{be16(c, 0), be16(c, 2)};
    } else if (ct == fourcc("colr")) {
      // Colour is optional information: a colr that cannot be parsed clears the field, including a
      // value from an earlier colr, and the entry survives.
      auto r = parse_colr(c);
      if (r)
        v.colour = std::move(*r);
      else
        v.colour.reset();
    } else if (ct == fourcc("fiel")) {
      if (c.size() < 2) return std::unexpected(DemuxError::truncated("fiel"));
      v.field_info = FieldInfo{c[0], c[1]};
    } else if (ct == fourcc("gama")) {
      if (c.size() < 4) return std::unexpected(DemuxError::truncated("gama"));
      v.gamma = be32(c, 0);
    } else if (ct == fourcc("mdcv")) {
      if (c.size() < 24) {
        v.mastering_display.reset();
      } else {
        MasteringDisplay m;
        for (int i = 0; i < 8; ++i) m.primaries[i] = be16(c, std::size_t(2 * i));
        m.max_luminance = be32(c, 16);
        m.min_luminance = be32(c, 20);
        v.mastering_display = m;
      }
    } else if (ct == fourcc("pasp")) {
      if (c.size() < 8) return std::unexpected(DemuxError::truncated("pasp"));
      v.pixel_aspect = PixelAspect{be32(c, 0), be32(c, 4)};
    }
  }
  // Codecs recognised by entry type alone are settled here. An avc1 without avcC also ends up here
  // and becomes Unknown, since there is nothing to configure a decoder with.
  if (!configured) {
    if (in_list(t, {"AVdn", "AVdh"}))
      e.codec = {Codec::Dnxhd, t};
    else if (in_list(t, {"ap4h", "ap4x", "apch", "apcn", "apco", "apcs"}))
      e.codec = {Codec::ProRes, t};
    else if (in_list(t, {"jpeg", "mjpa", "mjpb"}))
      e.codec = {Codec::Mjpeg, t};
    else
      e.codec = {Codec::Unknown, unknown_of(t, p)};
  }
  e.visual = std::move(v);
  return e;
}

Result<SampleEntry> parse_audio(SampleEntry e, ByteView p, bool quicktime) {
  if (p.size() < 28) return std::unexpected(DemuxError::truncated("sample entry"));
  AudioFields a;
  a.version = be16(p, 8);
  a.channel_count = be16(p, 16);
  a.sample_size = be16(p, 18);
  a.compression_id = be16(p, 20);
  // The rate is 16.16 fixed point: 0xBB800000 / 65536 gives 48000.
  a.sample_rate = double(be32(p, 24)) / 65536.0;
  std::size_t children = 28;
  // The longer version 1 and 2 layouts apply only to QuickTime files. Otherwise the version is
  // recorded but the children still start at 28.
  if (quicktime && a.version == 1) {
    if (p.size() < 44) return std::unexpected(DemuxError::truncated("sample entry"));
    a.samples_per_packet = be32(p, 28);
    a.bytes_per_packet = be32(p, 32);
    a.bytes_per_frame = be32(p, 36);
    a.bytes_per_sample = be32(p, 40);
    children = 44;
  } else if (quicktime && a.version == 2) {
    if (p.size() < 64) return std::unexpected(DemuxError::truncated("sample entry"));
    double rate;
    // Version 2 stores the rate as a big-endian 64-bit float. be64 puts the bytes in host order
    // and memcpy reinterprets the bits, replacing the 16.16 value read above.
    const std::uint64_t bits = be64(p, 32);
    std::memcpy(&rate, &bits, 8);
    a.sample_rate = rate;
    a.channel_count = be32(p, 40);
    a.bits_per_channel = be32(p, 48);
    a.format_flags = be32(p, 52);
    a.const_bytes_per_packet = be32(p, 56);
    a.const_frames_per_packet = be32(p, 60);
    children = 64;
  }
  // Direct children and the contents of a wave box go into one flat list, so that the lookups
  // below find a box such as esds at either level.
  std::vector<std::pair<FourCC, ByteView>> list;
  ChildBoxes walk(p.subspan(children));
  while (auto child = next_child_lenient(walk)) {
    list.emplace_back(child->header.type, child->payload);
    if (child->header.type == fourcc("wave")) {
      ChildBoxes inner(child->payload);
      while (auto w = next_child_lenient(inner)) list.emplace_back(w->header.type, w->payload);
    }
  }
  // Returns the first match in walk order. An empty box is still found, which differs from nullopt
  // for an absent one.
  const auto find = [&](const char* code) -> std::optional<ByteView> {
    for (const auto& [t, v] : list)
      if (std::memcmp(t.data(), code, 4) == 0) return v;
    return std::nullopt;
  };
  // Has to run before PcmFormat::from_entry, which reads little_endian. Without enda the field
  // stays unset; an empty enda sets it to false.
  if (const auto enda = find("enda")) {
    const unsigned value = enda->size() >= 2 ? be16(*enda, 0) : (enda->size() == 1 ? (*enda)[0] : 0u);
    a.little_endian = value != 0;
  }
  if (const auto btrt = find("btrt"); btrt && btrt->size() >= 12)
    e.bit_rates = BitRates{be32(*btrt, 0), be32(*btrt, 4), be32(*btrt, 8)};
  const FourCC& t = e.type;
  const auto unknown = [&] { e.codec = {Codec::Unknown, unknown_of(t, p)}; };
  if (t == fourcc(".mp3")) {
    e.codec = {Codec::Mp3, Mp3Codec{}};
  } else if (in_list(t, {"sowt", "twos", "NONE", "lpcm", "in24", "in32", "fl32", "fl64"})) {
    e.codec = {Codec::Pcm, PcmFormat::from_entry(t, a)};
  } else if (in_list(t, {"ipcm", "fpcm"})) {
    PcmFormat f;
    f.sample_rate = a.sample_rate;
    f.channel_count = a.channel_count;
    if (const auto pcmc = find("pcmC")) {
      if (pcmc->size() < 6) return std::unexpected(DemuxError::truncated("pcmC"));
      // Bit 0 of byte 4 marks little-endian samples, hence the inversion; byte 5 is the sample
      // width.
      f.big_endian = ((*pcmc)[4] & 1) == 0;
      f.bits_per_sample = (*pcmc)[5];
    } else {
      f.big_endian = true;
      f.bits_per_sample = a.sample_size;
    }
    f.is_float = t == fourcc("fpcm");
    f.is_signed = true;
    e.codec = {Codec::Pcm, f};
  } else if (t == fourcc("Opus")) {
    if (const auto d = find("dOps")) {
      auto r = parse_dops(*d);
      if (!r) return std::unexpected(r.error());
      e.codec = {Codec::Opus, std::move(*r)};
    } else {
      unknown();
    }
  } else if (t == fourcc("mp4a")) {
    if (const auto d = find("esds")) {
      auto r = parse_esds(*d);
      if (!r) return std::unexpected(r.error());
      e.codec = std::move(*r);
    } else {
      unknown();
    }
  } else if (t == fourcc("fLaC")) {
    if (const auto d = find("dfLa")) {
      auto r = parse_dfla(*d);
      if (!r) return std::unexpected(r.error());
      e.codec = {Codec::Flac, std::move(*r)};
    } else {
      unknown();
    }
  } else if (t == fourcc("alac")) {
    const auto d = find("alac");
    // The first four bytes of the inner alac box are version and flags; only what follows is kept
    // as the configuration.
    if (d && d->size() >= 4)
      e.codec = {Codec::Alac, Bytes(d->begin() + 4, d->end())};
    else
      unknown();
  } else if (t == fourcc("ac-3")) {
    // A missing dac3 still yields Ac3, with empty configuration bytes; dec3 below is handled the
    // same way.
    const auto d = find("dac3");
    e.codec = {Codec::Ac3, d ? Bytes(d->begin(), d->end()) : Bytes{}};
  } else if (t == fourcc("ec-3")) {
    const auto d = find("dec3");
    e.codec = {Codec::Eac3, d ? Bytes(d->begin(), d->end()) : Bytes{}};
  } else {
    unknown();
  }
  e.audio = a;
  return e;
}

Result<SampleEntry> parse_timecode(SampleEntry e, ByteView p) {
  if (p.size() < 26) return std::unexpected(DemuxError::truncated("sample entry"));
  TimecodeConfig tc;
  tc.flags = be32(p, 12);
  tc.timescale = be32(p, 16);
  tc.frame_duration = be32(p, 20);
  tc.number_of_frames = p[24];
  ChildBoxes walk(p.subspan(26));
  while (auto child = next_child_lenient(walk)) {
    const ByteView c = child->payload;
    if (child->header.type == fourcc("name") && c.size() >= 4) {
      // The text starts after a 16-bit length and two more bytes. The length is capped by what the
      // box holds: a stated 50 in a 14-byte box reads 10.
      const std::size_t n = std::min<std::size_t>(be16(c, 0), c.size() - 4);
      tc.name = utf8_text(c.subspan(4, n));
    }
  }
  e.codec = {Codec::Timecode, std::move(tc)};
  return e;
}

}  // namespace

std::string_view codec_id(Codec c) noexcept {
  // Indexed by the enumerator's value, so the order must match Codec, and a new enumerator needs
  // an entry at the same position.
  static constexpr std::string_view kIds[] = {"h264",  "hevc", "av1",  "vp9",      "prores", "mjpeg",
                                              "dnxhd", "aac",  "mp3",  "pcm",      "alac",   "opus",
                                              "flac",  "ac3",  "eac3", "timecode", "unknown"};
  return kIds[std::size_t(c)];
}

bool is_visual_entry_type(const FourCC& t) noexcept {
  return in_list(t, {"2vuy", "AVdh", "AVdn", "ap4h", "ap4x", "apch", "apcn", "apco", "apcs", "av01", "avc1", "avc3",
                     "encv", "hev1", "hvc1", "jpeg", "mjpa", "mjpb", "mp4v", "raw ", "v210", "vp08", "vp09"});
}

bool is_audio_entry_type(const FourCC& t) noexcept {
  return in_list(t, {".mp3", "NONE", "Opus", "ac-3", "alac", "alaw", "ec-3", "enca", "fLaC", "fl32",
                     "fl64", "fpcm", "in24", "in32", "ipcm", "lpcm", "mp4a", "sowt", "twos", "ulaw"});
}

// Derives the sample layout from the entry type, using the fields in a only where the type leaves
// something open. Call it after the version extension and enda have been read.
PcmFormat PcmFormat::from_entry(const FourCC& t, const AudioFields& a) {
  PcmFormat f;
  f.sample_rate = a.sample_rate;
  f.channel_count = a.channel_count;
  const std::uint16_t ss = a.sample_size;
  if (t == fourcc("NONE") || t == fourcc("raw ")) {
    // 8-bit samples are unsigned here and other widths signed; a size of 0 is taken as 8.
    f.bits_per_sample = ss == 0 ? 8 : ss;
    f.is_signed = ss != 0 && ss != 8;
    f.big_endian = true;
  } else if (t == fourcc("twos")) {
    f.bits_per_sample = ss == 0 ? 16 : ss;
    f.big_endian = true;
  } else if (t == fourcc("sowt")) {
    f.bits_per_sample = ss == 0 ? 16 : ss;
  } else if (in_list(t, {"in24", "in32", "fl32", "fl64"})) {
    f.bits_per_sample = t == fourcc("in24") ? 24 : (t == fourcc("fl64") ? 64 : 32);
    f.is_float = t == fourcc("fl32") || t == fourcc("fl64");
    // These types are big-endian unless enda said otherwise.
    f.big_endian = !a.little_endian.value_or(false);
  } else if (t == fourcc("lpcm")) {
    // bits_per_channel is filled only by the version 2 layout, so other versions fall back to
    // sample_size. In the flags, bit 0 is float, bit 1 big-endian and bit 2 signed: 6 means signed
    // big-endian integers.
    f.bits_per_sample = std::uint16_t(a.bits_per_channel != 0 ? a.bits_per_channel : ss);
    f.is_float = a.format_flags & 1;
    f.big_endian = (a.format_flags >> 1) & 1;
    f.is_signed = (a.format_flags & 1) || (a.format_flags & 4);
  }
  return f;
}

// The order of the tests matters: tmcd entries and known visual types are routed before the
// handler is considered. The handler then decides for unlisted types: vide parses them as visual,
// soun as audio, tmcd as timecode, and any other handler keeps the raw payload as Unknown.
Result<SampleEntry> parse_sample_entry(const FourCC& type, ByteView payload, const FourCC& handler, bool quicktime) {
  if (payload.size() < 8) return std::unexpected(DemuxError::truncated("sample entry"));
  SampleEntry e;
  e.type = type;
  e.data_reference_index = be16(payload, 6);
  if (type == fourcc("tmcd")) return parse_timecode(std::move(e), payload);
  const bool visual = is_visual_entry_type(type);
  if (handler == fourcc("tmcd"))
    return visual ? parse_visual(std::move(e), payload) : parse_timecode(std::move(e), payload);
  if (visual) return parse_visual(std::move(e), payload);
  const bool audio = is_audio_entry_type(type);
  if (handler == fourcc("vide") && !audio) return parse_visual(std::move(e), payload);
  if (handler != fourcc("vide") && handler != fourcc("soun") && !audio) {
    e.codec = {Codec::Unknown, unknown_of(type, payload)};
    return e;
  }
  return parse_audio(std::move(e), payload, quicktime);
}

}  // namespace dravelin::video::isobmff
