// The codecs of the model's records, built here once from their
// descriptions, and the hand-written codecs of the values whose C++ shape
// differs from their JSON shape.

#include "model/json_forms.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace dravelin::model::json {
namespace {

// ChannelFormat and TrackHeight are enumerations packed into a small struct
// (a kind, and a number that some kinds carry). They are read by the same
// enumeration reader as every other enumeration, given which variants carry
// a value and a function that stores variant `alt`, reading its value from
// the reader when it has one.
template <std::size_t N>
constexpr std::array<detail::AltKind, N> unit_kinds_except(std::initializer_list<std::size_t> newtypes) {
  std::array<detail::AltKind, N> k{};
  for (auto& x : k) x = detail::AltKind::Unit;
  for (std::size_t i : newtypes) k[i] = detail::AltKind::Newtype;
  return k;
}

constexpr std::size_t kAmbisonics = static_cast<std::size_t>(ChannelFormat::Kind::Ambisonics);
constexpr auto kChannelFormatKinds = unit_kinds_except<ChannelFormat::kKindCount>({kAmbisonics});

Status set_channel_format(Reader& r, void* value, std::size_t alt) {
  auto& out = *static_cast<ChannelFormat*>(value);
  out.kind = static_cast<ChannelFormat::Kind>(alt);
  out.order = 0;
  if (alt == kAmbisonics) return Codec<std::uint8_t>::read(r, out.order);
  return {};
}

constexpr std::size_t kCustom = static_cast<std::size_t>(TrackHeight::Kind::Custom);
constexpr std::size_t kFit = static_cast<std::size_t>(TrackHeight::Kind::Fit);
constexpr auto kTrackHeightKinds = unit_kinds_except<kTrackHeightNames.size()>({kCustom, kFit});

Status set_track_height(Reader& r, void* value, std::size_t alt) {
  auto& out = *static_cast<TrackHeight*>(value);
  out.kind = static_cast<TrackHeight::Kind>(alt);
  out.px = 0;
  if (alt == kCustom || alt == kFit) return Codec<std::uint16_t>::read(r, out.px);
  return {};
}

// Writes a variant with one number: {"Name": n}.
void write_newtype(Sink& s, std::string_view name, std::uint64_t n) {
  s.begin_object();
  s.key(name);
  s.u64(n);
  s.end_object();
}

template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, std::size_t i) {
  return i < N ? names[i] : std::string_view();
}

}  // namespace

Status Codec<Rgb>::read(Reader& r, Rgb& out) {
  std::array<std::uint8_t, 3> c{};
  if (auto s = Codec<std::array<std::uint8_t, 3>>::read(r, c); !s) return s;
  out = Rgb{c[0], c[1], c[2]};
  return {};
}

void Codec<Rgb>::write(Sink& s, const Rgb& v) {
  s.begin_array();
  s.u64(v.r);
  s.u64(v.g);
  s.u64(v.b);
  s.end_array();
}

Status Codec<GainPoint>::read(Reader& r, GainPoint& out) {
  std::pair<std::int64_t, float> p;
  if (auto s = Codec<std::pair<std::int64_t, float>>::read(r, p); !s) return s;
  out = GainPoint{p.first, p.second};
  return {};
}

void Codec<GainPoint>::write(Sink& s, const GainPoint& v) {
  s.begin_array();
  s.i64(v.offset);
  s.f32(v.db);
  s.end_array();
}

Status Codec<ChannelFormat>::read(Reader& r, ChannelFormat& out) {
  static constexpr detail::EnumOps ops{std::span<const std::string_view>(kChannelFormatNames),
                                       std::span<const detail::AltKind>(kChannelFormatKinds), &set_channel_format};
  return detail::read_enum(r, &out, ops);
}

void Codec<ChannelFormat>::write(Sink& s, const ChannelFormat& v) {
  const auto i = static_cast<std::size_t>(v.kind);
  if (i == kAmbisonics)
    write_newtype(s, kChannelFormatNames[i], v.order);
  else
    s.string(name_at(kChannelFormatNames, i));
}

Status Codec<TrackHeight>::read(Reader& r, TrackHeight& out) {
  static constexpr detail::EnumOps ops{std::span<const std::string_view>(kTrackHeightNames),
                                       std::span<const detail::AltKind>(kTrackHeightKinds), &set_track_height};
  return detail::read_enum(r, &out, ops);
}

void Codec<TrackHeight>::write(Sink& s, const TrackHeight& v) {
  const auto i = static_cast<std::size_t>(v.kind);
  if (i == kCustom || i == kFit)
    write_newtype(s, kTrackHeightNames[i], v.px);
  else
    s.string(name_at(kTrackHeightNames, i));
}

Status Codec<SharedText>::read(Reader& r, SharedText& out) {
  std::string text;
  if (auto s = detail::read_string(r, text); !s) return s;
  out = SharedText(std::move(text));
  return {};
}

void Codec<SharedText>::write(Sink& s, const SharedText& v) { s.string(v.view()); }

Status InsertParams::read(Reader& r, std::map<std::string, float>& out) {
  if (auto s = open_object(r, expect::kMap); !s) return s;
  out.clear();
  std::string_view key;
  while (true) {
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    std::string k(key);  // `key` lasts only until the next call on the reader
    std::optional<float> v;
    if (auto s = Codec<std::optional<float>>::read(r, v); !s) return s;
    if (v && std::isfinite(*v))
      out.insert_or_assign(std::move(k), *v);
    else
      out.erase(k);  // a later null drops an earlier value of the same key
  }
}

void InsertParams::write(Sink& s, const std::map<std::string, float>& v) {
  Codec<std::map<std::string, float>>::write(s, v);
}

}  // namespace dravelin::model::json

namespace dravelin::model::json {

#define DRAVELIN_JSON_DEFINE_CODEC(T)                                                                              \
  Status Codec<T>::read(Reader& r, T& out) { return detail::RecordInfo<T>::read(r, out, detail::BodyOf::Record); } \
  void Codec<T>::write(Sink& s, const T& v) { detail::RecordInfo<T>::write(s, v); }
DRAVELIN_JSON_FORM_RECORDS(DRAVELIN_JSON_DEFINE_CODEC)
#undef DRAVELIN_JSON_DEFINE_CODEC

Status Codec<AutoParam>::read(Reader& r, AutoParam& out) { return Codec<AutoParam::Value>::read(r, out.value); }
void Codec<AutoParam>::write(Sink& s, const AutoParam& v) { Codec<AutoParam::Value>::write(s, v.value); }

Status Codec<GridValue>::read(Reader& r, GridValue& out) { return Codec<GridValue::Kind>::read(r, out.kind); }
void Codec<GridValue>::write(Sink& s, const GridValue& v) { Codec<GridValue::Kind>::write(s, v.kind); }

}  // namespace dravelin::model::json
