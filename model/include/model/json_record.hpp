#pragma once
// Record descriptions: one description per record type drives reading it
// (from a value tree or straight from text), writing it as text (fields in
// declaration order) and turning it into an in-memory value tree.
//
// Describing a record. Next to the type, in its own namespace, write a
// constexpr function `json_record` taking `json::tag_t<T>`; it is found by
// argument-dependent lookup:
//
//   struct Fade { std::int64_t len = 0; FadeShape shape{}; float curvature = 0; };
//
//   constexpr auto json_record(json::tag_t<Fade>) {
//     using namespace json;
//     return record<Fade>("Fade",
//                         field<&Fade::len>("len"),                       // required
//                         field<&Fade::shape>("shape"),                   // required
//                         field<&Fade::curvature>("curvature", or_value(0.0f)));
//   }
//
// What a field does when its key is absent (object form), or when the array
// form stops before it:
//   (nothing)          required: "missing field `{}`" / "invalid length {}, ..."
//   or_default         the value-initialised member (0, false, empty, none)
//   or_value(v)        the member set to v (literal types: numbers, bools, texts)
//   or_else(fn)        the member set to fn() (any type, e.g. a default Fade)
// A `std::optional` member without any of these reads as none when its key
// is absent from an object, but must be present (null allowed) in the array
// form. `field<&T::m>("m", or_default, omit_if_none)` also leaves the key out
// when writing an empty optional.
//
// A member's JSON form comes from `json::Codec<M>`; give another codec as the
// second template argument, e.g. `field<&Layout::active, json::Usize>("active")`
// for a std::size_t read with the expected text "usize".
//
// Enumerations. A plain enum whose values are 0..N-1 in declaration order:
//
//   constexpr auto json_enum(json::tag_t<FileFormat>) {
//     return json::unit_enum<FileFormat>(kFileFormatNames);   // std::array of names
//   }
//
// A std::variant, one entry per alternative in order:
//
//   constexpr auto json_enum(json::tag_t<CtrlKind>) {
//     using namespace json;
//     return variant_enum<CtrlKind>(newtype<&ctrl::Cc::controller>("Cc"), unit("PitchBend"),
//                                   unit("ChannelPressure"),
//                                   newtype<&ctrl::PolyPressure::key>("PolyPressure"),
//                                   unit("Program"));
//   }
//
//   unit("Name")              no data: written "Name"; read from "Name" or {"Name": null}
//   newtype<&Alt::m>("Name")  one value, the member m of the alternative: {"Name": value}
//   newtype("Name")           one value, the alternative itself (e.g. std::uint64_t)
//   struct_variant("Name")    named fields: the alternative is a described record
//                             (its record name, e.g. "ClipContent::Audio", goes into
//                             the length text "struct variant ClipContent::Audio with
//                             2 elements"); {"Name": {fields}}
//
// Using a description:
//
//   auto fade = json::from_value<Fade>(tree);     // Result<Fade>; errors without position
//   auto rec  = json::from_text<Recording>(text); // document order, duplicates refused,
//                                                 // errors "... at line L column C"
//   std::string s = json::to_text(fade);          // pretty; json::Style::Compact for one line
//   nlohmann::json v = json::to_value(fade);      // f32 widened to double, NaN/inf -> null
//
// The codecs of the other types, and how to write one by hand, are in
// json_codec.hpp.

#include "model/json_codec.hpp"
#include "model/json_stream.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace dravelin::model::json {

namespace detail {

enum class BodyOf : std::uint8_t { Record, Variant };

using FieldReader = Status (*)(Reader&, void* record);
using AbsentFn = bool (*)(const void* desc, void* record, std::size_t field, bool array_form);

struct RecordOps {
  std::string_view name;
  std::span<const std::string_view> names;
  const FieldReader* readers;
  AbsentFn absent;
  const void* desc;
};
[[nodiscard]] Status read_record(Reader& r, void* record, const RecordOps& ops, BodyOf body);

enum class AltKind : std::uint8_t { Unit, Newtype, Struct };
using PayloadReader = Status (*)(Reader&, void* value, std::size_t alt);
struct EnumOps {
  std::span<const std::string_view> names;
  std::span<const AltKind> kinds;
  PayloadReader read_payload;  // unit: only sets the value
};
[[nodiscard]] Status read_enum(Reader& r, void* value, const EnumOps& ops);

}  // namespace detail

// ---------------------------------------------------------------------------
// Record descriptions.

struct NoDefault {};
struct OrDefault {};
template <class V>
struct OrValue {
  V value;
};
template <class F>
struct OrElse {
  F make;
};
struct OmitIfNone {};

inline constexpr OrDefault or_default{};
inline constexpr OmitIfNone omit_if_none{};
template <class V>
constexpr OrValue<V> or_value(V v) {
  return {v};
}
template <class F>
constexpr OrElse<F> or_else(F f) {
  return {f};
}

namespace detail {
template <class V>
struct is_or_value<OrValue<V>> : std::true_type {};
}  // namespace detail

template <auto Member, class C, class D, bool Omit>
struct Field {
  using record_type = typename detail::member_traits<decltype(Member)>::record;
  using value_type = typename detail::member_traits<decltype(Member)>::value;
  static_assert(!Omit || detail::is_optional<value_type>::value, "omit_if_none needs a std::optional member");

  std::string_view name;
  D dflt;

  [[nodiscard]] static Status read(Reader& r, void* rec) { return C::read(r, static_cast<record_type*>(rec)->*Member); }

  void write(Sink& s, const record_type& rec) const {
    const value_type& v = rec.*Member;
    if constexpr (Omit) {
      if (!v) return;
    }
    s.key(name);
    C::write(s, v);
  }

  // Gives the member its absent value; false when the field is required.
  bool absent(record_type& rec, bool array_form) const {
    if constexpr (std::is_same_v<D, NoDefault>) {
      if constexpr (detail::is_optional<value_type>::value) {
        if (array_form) return false;
        (rec.*Member).reset();
        return true;
      } else {
        (void)rec;
        (void)array_form;
        return false;
      }
    } else if constexpr (std::is_same_v<D, OrDefault>) {
      rec.*Member = value_type{};
      return true;
    } else if constexpr (detail::is_or_value<D>::value) {
      rec.*Member = static_cast<value_type>(dflt.value);
      return true;
    } else {
      rec.*Member = dflt.make();
      return true;
    }
  }
};

template <auto Member, class C = Codec<typename detail::member_traits<decltype(Member)>::value>>
constexpr auto field(std::string_view name) {
  return Field<Member, C, NoDefault, false>{name, {}};
}
template <auto Member, class C = Codec<typename detail::member_traits<decltype(Member)>::value>, class D>
constexpr auto field(std::string_view name, D dflt) {
  return Field<Member, C, D, false>{name, dflt};
}
template <auto Member, class C = Codec<typename detail::member_traits<decltype(Member)>::value>, class D>
constexpr auto field(std::string_view name, D dflt, OmitIfNone) {
  return Field<Member, C, D, true>{name, dflt};
}

template <class T, class... Fs>
struct RecordDesc {
  static constexpr std::size_t size = sizeof...(Fs);
  static constexpr std::array<detail::FieldReader, sizeof...(Fs)> readers{&Fs::read...};

  std::string_view name;
  std::tuple<Fs...> fields;
  std::array<std::string_view, sizeof...(Fs)> names;

  constexpr RecordDesc(std::string_view n, Fs... fs) : name(n), fields(fs...), names{fs.name...} {}
};

template <class T, class... Fs>
constexpr RecordDesc<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::record_type, T> && ...), "every field must be a member of the record");
  return RecordDesc<T, Fs...>(name, fields...);
}

// The other way to attach a description: a specialisation with a static
// constexpr `get()` returning `record<T>(...)`, `unit_enum<T>(...)` or
// `variant_enum<T>(...)`. Needed where argument-dependent lookup cannot find
// the function, as for a std::variant alias whose alternatives live in
// another namespace.
template <class T>
struct Description {};

template <class E, std::size_t N>
struct UnitEnumDesc;
template <class V, class... As>
struct VariantEnumDesc;

namespace detail {

template <class T>
concept HasDescriptionSpec = requires {
  Description<T>::get();
};
template <class T>
concept HasRecordFn = requires {
  json_record(tag_t<T>{});
};
template <class T>
concept HasEnumFn = requires {
  json_enum(tag_t<T>{});
};
template <class T>
concept HasDescription = HasDescriptionSpec<T> || HasRecordFn<T> || HasEnumFn<T>;

template <class T>
constexpr auto description_of() {
  if constexpr (HasDescriptionSpec<T>)
    return Description<T>::get();
  else if constexpr (HasRecordFn<T>)
    return json_record(tag_t<T>{});
  else
    return json_enum(tag_t<T>{});
}

template <class D>
struct is_record_desc : std::false_type {};
template <class T, class... Fs>
struct is_record_desc<RecordDesc<T, Fs...>> : std::true_type {};
template <class D>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<UnitEnumDesc<E, N>> : std::true_type {};
template <class V, class... As>
struct is_enum_desc<VariantEnumDesc<V, As...>> : std::true_type {};

}  // namespace detail

template <class T>
concept DescribedRecord =
    detail::HasDescription<T> && detail::is_record_desc<decltype(detail::description_of<T>())>::value;
template <class T>
concept DescribedEnum = detail::HasDescription<T> && detail::is_enum_desc<decltype(detail::description_of<T>())>::value;

namespace detail {

template <class T>
struct RecordInfo {
  static constexpr auto desc = description_of<T>();
  using Desc = std::remove_cvref_t<decltype(desc)>;

  template <std::size_t... Is>
  static bool absent_at(T& rec, std::size_t i, bool array_form, std::index_sequence<Is...>) {
    bool r = false;
    (void)rec, (void)i, (void)array_form;  // unused for a record without fields
    (void)((i == Is ? (r = std::get<Is>(desc.fields).absent(rec, array_form), true) : false) || ...);
    return r;
  }
  static bool absent(const void*, void* rec, std::size_t i, bool array_form) {
    return absent_at(*static_cast<T*>(rec), i, array_form, std::make_index_sequence<Desc::size>{});
  }

  static constexpr RecordOps ops() {
    return RecordOps{desc.name, std::span<const std::string_view>(desc.names), Desc::readers.data(), &absent, &desc};
  }

  [[nodiscard]] static Status read(Reader& r, T& out, BodyOf body) {
    static constexpr RecordOps o = ops();
    return read_record(r, &out, o, body);
  }

  static void write(Sink& s, const T& v) {
    s.begin_object();
    std::apply([&](const auto&... f) { (f.write(s, v), ...); }, desc.fields);
    s.end_object();
  }
};

}  // namespace detail

template <DescribedRecord T>
struct Codec<T> {
  [[nodiscard]] static Status read(Reader& r, T& out) {
    return detail::RecordInfo<T>::read(r, out, detail::BodyOf::Record);
  }
  static void write(Sink& s, const T& v) { detail::RecordInfo<T>::write(s, v); }
};

// ---------------------------------------------------------------------------
// Enumerations.

template <class E, std::size_t N>
struct UnitEnumDesc {
  std::array<std::string_view, N> names;
};

template <class E, std::size_t N>
constexpr UnitEnumDesc<E, N> unit_enum(const std::array<std::string_view, N>& names) {
  static_assert(std::is_enum_v<E>);
  return {names};
}

// Codec placeholder: the alternative's own codec.
struct SelfCodec {};

struct UnitAlt {
  static constexpr detail::AltKind kind = detail::AltKind::Unit;
  std::string_view name;

  template <class V, std::size_t I>
  [[nodiscard]] static Status read(Reader&, V& out) {
    out.template emplace<I>();
    return {};
  }
  template <class V, std::size_t I>
  void write(Sink& s, const V&) const {
    s.string(name);
  }
};

template <auto Member, class C>
struct NewtypeAlt {
  static constexpr detail::AltKind kind = detail::AltKind::Newtype;
  std::string_view name;

  template <class V, std::size_t I>
  [[nodiscard]] static Status read(Reader& r, V& out) {
    auto& alt = out.template emplace<I>();
    return C::read(r, alt.*Member);
  }
  template <class V, std::size_t I>
  void write(Sink& s, const V& v) const {
    s.begin_object();
    s.key(name);
    C::write(s, std::get<I>(v).*Member);
    s.end_object();
  }
};

template <class C>
struct NewtypeSelfAlt {
  static constexpr detail::AltKind kind = detail::AltKind::Newtype;
  std::string_view name;

  template <class V, std::size_t I>
  using codec = std::conditional_t<std::is_same_v<C, SelfCodec>, Codec<std::variant_alternative_t<I, V>>, C>;

  template <class V, std::size_t I>
  [[nodiscard]] static Status read(Reader& r, V& out) {
    auto& alt = out.template emplace<I>();
    return codec<V, I>::read(r, alt);
  }
  template <class V, std::size_t I>
  void write(Sink& s, const V& v) const {
    s.begin_object();
    s.key(name);
    codec<V, I>::write(s, std::get<I>(v));
    s.end_object();
  }
};

struct StructAlt {
  static constexpr detail::AltKind kind = detail::AltKind::Struct;
  std::string_view name;

  template <class V, std::size_t I>
  [[nodiscard]] static Status read(Reader& r, V& out) {
    using Alt = std::variant_alternative_t<I, V>;
    auto& alt = out.template emplace<I>();
    return detail::RecordInfo<Alt>::read(r, alt, detail::BodyOf::Variant);
  }
  template <class V, std::size_t I>
  void write(Sink& s, const V& v) const {
    using Alt = std::variant_alternative_t<I, V>;
    s.begin_object();
    s.key(name);
    detail::RecordInfo<Alt>::write(s, std::get<I>(v));
    s.end_object();
  }
};

constexpr UnitAlt unit(std::string_view name) { return {name}; }
template <auto Member, class C = Codec<typename detail::member_traits<decltype(Member)>::value>>
constexpr NewtypeAlt<Member, C> newtype(std::string_view name) {
  return {name};
}
template <class C = SelfCodec>
constexpr NewtypeSelfAlt<C> newtype(std::string_view name) {
  return {name};
}
constexpr StructAlt struct_variant(std::string_view name) { return {name}; }

template <class V, class... As>
struct VariantEnumDesc {
  static constexpr std::size_t size = sizeof...(As);
  static constexpr std::array<detail::AltKind, sizeof...(As)> kinds{As::kind...};

  std::tuple<As...> alts;
  std::array<std::string_view, sizeof...(As)> names;

  constexpr explicit VariantEnumDesc(As... as) : alts(as...), names{as.name...} {}
};

template <class V, class... As>
constexpr VariantEnumDesc<V, As...> variant_enum(As... alts) {
  static_assert(sizeof...(As) == std::variant_size_v<V>, "one entry per alternative of the variant");
  return VariantEnumDesc<V, As...>(alts...);
}

namespace detail {

template <class E>
struct EnumInfo {
  static constexpr auto desc = description_of<E>();
  using Desc = std::remove_cvref_t<decltype(desc)>;
};

template <class E, std::size_t N>
struct UnitEnumOps {
  static constexpr std::array<AltKind, N> kinds = [] {
    std::array<AltKind, N> k{};
    for (auto& x : k) x = AltKind::Unit;
    return k;
  }();
  [[nodiscard]] static Status set(Reader&, void* value, std::size_t alt) {
    *static_cast<E*>(value) = static_cast<E>(alt);
    return {};
  }
};

}  // namespace detail

template <DescribedEnum E>
struct Codec<E> {
  using Info = detail::EnumInfo<E>;
  using Desc = typename Info::Desc;

  [[nodiscard]] static Status read(Reader& r, E& out) {
    if constexpr (std::is_enum_v<E>) {
      constexpr std::size_t N = std::tuple_size_v<decltype(Info::desc.names)>;
      static constexpr detail::EnumOps ops{std::span<const std::string_view>(Info::desc.names),
                                           std::span<const detail::AltKind>(detail::UnitEnumOps<E, N>::kinds),
                                           &detail::UnitEnumOps<E, N>::set};
      return detail::read_enum(r, &out, ops);
    } else {
      static constexpr detail::EnumOps ops{std::span<const std::string_view>(Info::desc.names),
                                           std::span<const detail::AltKind>(Desc::kinds), &read_payload};
      return detail::read_enum(r, &out, ops);
    }
  }

  static void write(Sink& s, const E& v) {
    if constexpr (std::is_enum_v<E>) {
      auto i = static_cast<std::size_t>(v);
      s.string(i < Info::desc.names.size() ? Info::desc.names[i] : std::string_view());
    } else {
      write_at(s, v, std::make_index_sequence<Desc::size>{});
    }
  }

 private:
  template <std::size_t... Is>
  [[nodiscard]] static Status read_at(Reader& r, E& out, std::size_t alt, std::index_sequence<Is...>) {
    Status st;
    (void)((alt == Is ? (st = std::tuple_element_t<Is, decltype(Info::desc.alts)>::template read<E, Is>(r, out), true)
                      : false) ||
           ...);
    return st;
  }
  [[nodiscard]] static Status read_payload(Reader& r, void* value, std::size_t alt) {
    return read_at(r, *static_cast<E*>(value), alt, std::make_index_sequence<Desc::size>{});
  }
  template <std::size_t... Is>
  static void write_at(Sink& s, const E& v, std::index_sequence<Is...>) {
    std::size_t i = v.index();
    bool written = ((i == Is ? (std::get<Is>(Info::desc.alts).template write<E, Is>(s, v), true) : false) || ...);
    if (!written) s.null();  // a variant left valueless by an exception
  }
};

// ---------------------------------------------------------------------------
// Entry points.

// Reads a T from a value tree; errors carry no position.
template <class T>
[[nodiscard]] Result<T> from_value(const nlohmann::json& v) {
  TreeReader r(v);
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Reads a T straight from text: keys in document order, a repeated key fails
// with "duplicate field `{}`", only white space may follow, and every error
// carries the line and column where the reader stopped. Strings must be UTF-8.
template <class T>
[[nodiscard]] Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
std::string to_text(const T& v, Style style = Style::Pretty, FloatForm form = FloatForm::Session) {
  TextWriter w(style, form);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T>
void to_value(const T& v, nlohmann::json& out) {
  ValueBuilder b;
  Codec<T>::write(b, v);
  b.take_into(out);
}

// Needs the full <nlohmann/json.hpp> where it is used.
template <class T, class J = nlohmann::json>
J to_value(const T& v) {
  J out;
  to_value(v, out);
  return out;
}

}  // namespace dravelin::model::json
