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
// Built-in codecs: bool, the integers u8..u64 and i8..i64 (range-checked,
// expected texts "u8" ... "i64"), float ("f32") and double ("f64") from any
// number, std::string, char32_t (one character), std::vector (list),
// std::set (array, kept sorted), std::map with text keys ("a map") or
// integer keys (decimal key texts), std::optional (null = none),
// std::array<T, N> ("an array of length N"), std::pair and std::tuple
// ("a tuple of size N"), nlohmann::json (any value), and described records
// and enumerations. A hand-written codec is a type with
//   static Status read(Reader&, T&);  static void write(Sink&, const T&);
// (see json_stream.hpp for the reader protocol and the error texts), given
// per field or as a specialisation `template <> struct json::Codec<T>`; for
// example a map that drops null entries:
//
//   struct DropNulls {
//     static json::Status read(json::Reader& r, std::map<std::string, float>& out) {
//       if (auto s = json::open_object(r, json::expect::kMap); !s) return s;
//       out.clear();
//       std::string_view key;
//       while (true) {
//         auto more = r.next_key(key);
//         if (!more) return std::unexpected(more.error());
//         if (!*more) return {};
//         std::string k(key);  // `key` lasts only until the next reader call
//         std::optional<float> v;
//         if (auto s = json::read(r, v); !s) return s;
//         if (v) out[k] = *v;
//       }
//     }
//     static void write(json::Sink& s, const std::map<std::string, float>& m) { json::write(s, m); }
//   };

#include "model/json.hpp"
#include "model/json_stream.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dravelin::model::json {

template <class T>
struct tag_t {};
template <class T>
inline constexpr tag_t<T> tag{};

template <class T>
struct Codec;

// ---------------------------------------------------------------------------
// Non-template helpers (json_record.cpp).

namespace detail {

Status read_bool(Reader& r, bool& out);
Status read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out);
Status read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out);
Status read_f64(Reader& r, double& out);
Status read_f32(Reader& r, float& out);
Status read_string(Reader& r, std::string& out);
Status read_char(Reader& r, char32_t& out);
void write_char(Sink& s, char32_t c);

// Opens an array, or fails with the kind found and `expected`.
Status open_array(Reader& r, std::string_view expected);
Status open_object(Reader& r, std::string_view expected);
// The array had `read` elements and at least one more follows: skips the
// rest and fails with "invalid length {total}, expected fewer elements in array".
Status too_many_elements(Reader& r, std::size_t read);
// Reads a map key as a decimal integer no larger than `max`.
Status parse_integer_key(const Reader& r, std::string_view key, std::uint64_t max, std::uint64_t& out);
Status parse_signed_key(const Reader& r, std::string_view key, std::int64_t min, std::int64_t max,
                        std::int64_t& out);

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
Status read_record(Reader& r, void* record, const RecordOps& ops, BodyOf body);

enum class AltKind : std::uint8_t { Unit, Newtype, Struct };
using PayloadReader = Status (*)(Reader&, void* value, std::size_t alt);
struct EnumOps {
  std::span<const std::string_view> names;
  std::span<const AltKind> kinds;
  PayloadReader read_payload;  // unit: only sets the value
};
Status read_enum(Reader& r, void* value, const EnumOps& ops);

template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
  using record = C;
  using value = V;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_or_value : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

// For hand-written codecs: open an array or object after checking its kind
// (failing with "invalid type: {found}, expected {expected}"), and fail on
// elements left over after `read` of them.
using detail::open_array;
using detail::open_object;
using detail::too_many_elements;

// ---------------------------------------------------------------------------
// Scalars.

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& out) { return detail::read_bool(r, out); }
  static void write(Sink& s, bool v) { s.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<T>) return sizeof(T) == 8 ? "u64" : "u32";
  else return sizeof(T) == 8 ? "i64" : "i32";
}

template <class T>
struct IntegerCodec {
  static Status read(Reader& r, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t v = 0;
      if (auto s = read_unsigned(r, std::numeric_limits<T>::max(), integer_name<T>(), v); !s) return s;
      out = static_cast<T>(v);
    } else {
      std::int64_t v = 0;
      if (auto s = read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                               integer_name<T>(), v);
          !s)
        return s;
      out = static_cast<T>(v);
    }
    return {};
  }
  static void write(Sink& s, T v) {
    if constexpr (std::is_unsigned_v<T>)
      s.u64(static_cast<std::uint64_t>(v));
    else
      s.i64(static_cast<std::int64_t>(v));
  }
};
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char32_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char8_t> &&
           !std::is_same_v<T, wchar_t>)
struct Codec<T> : detail::IntegerCodec<T> {};

// A std::size_t under the expected text "usize".
struct Usize {
  static Status read(Reader& r, std::size_t& out) {
    std::uint64_t v = 0;
    if (auto s = detail::read_unsigned(r, std::numeric_limits<std::size_t>::max(), expect::kUsize, v); !s)
      return s;
    out = static_cast<std::size_t>(v);
    return {};
  }
  static void write(Sink& s, std::size_t v) { s.u64(v); }
};

template <>
struct Codec<double> {
  static Status read(Reader& r, double& out) { return detail::read_f64(r, out); }
  static void write(Sink& s, double v) { s.f64(v); }
};

template <>
struct Codec<float> {
  static Status read(Reader& r, float& out) { return detail::read_f32(r, out); }
  static void write(Sink& s, float v) { s.f32(v); }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& out) { return detail::read_string(r, out); }
  static void write(Sink& s, const std::string& v) { s.string(v); }
};

template <>
struct Codec<char32_t> {
  static Status read(Reader& r, char32_t& out) { return detail::read_char(r, out); }
  static void write(Sink& s, char32_t v) { detail::write_char(s, v); }
};

// Any value, as a value tree.
template <>
struct Codec<nlohmann::json> {
  static Status read(Reader& r, nlohmann::json& out);
  static void write(Sink& s, const nlohmann::json& v);
};

// ---------------------------------------------------------------------------
// Containers.

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Status read(Reader& r, std::vector<T, A>& out) {
    if (auto s = detail::open_array(r, expect::kSequence); !s) return s;
    out.clear();
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      out.emplace_back();
      if (auto s = Codec<T>::read(r, out.back()); !s) return s;
    }
  }
  static void write(Sink& s, const std::vector<T, A>& v) {
    s.begin_array();
    for (const auto& e : v) Codec<T>::write(s, e);
    s.end_array();
  }
};

template <class T, class C, class A>
struct Codec<std::set<T, C, A>> {
  static Status read(Reader& r, std::set<T, C, A>& out) {
    if (auto s = detail::open_array(r, expect::kSequence); !s) return s;
    out.clear();
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      T e{};
      if (auto s = Codec<T>::read(r, e); !s) return s;
      out.insert(std::move(e));
    }
  }
  static void write(Sink& s, const std::set<T, C, A>& v) {
    s.begin_array();
    for (const auto& e : v) Codec<T>::write(s, e);
    s.end_array();
  }
};

template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
  static_assert(std::is_same_v<K, std::string> || std::is_integral_v<K>,
                "map keys are texts or integers");

  static Status read(Reader& r, std::map<K, V, C, A>& out) {
    if (auto s = detail::open_object(r, expect::kMap); !s) return s;
    out.clear();
    while (true) {
      std::string_view key;
      auto more = r.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      K k{};
      if constexpr (std::is_same_v<K, std::string>) {
        k.assign(key);
      } else if constexpr (std::is_unsigned_v<K>) {
        std::uint64_t u = 0;
        if (auto s = detail::parse_integer_key(r, key, std::numeric_limits<K>::max(), u); !s) return s;
        k = static_cast<K>(u);
      } else {
        std::int64_t i = 0;
        if (auto s = detail::parse_signed_key(r, key, std::numeric_limits<K>::min(),
                                              std::numeric_limits<K>::max(), i);
            !s)
          return s;
        k = static_cast<K>(i);
      }
      V v{};
      if (auto s = Codec<V>::read(r, v); !s) return s;
      out.insert_or_assign(std::move(k), std::move(v));  // a repeated key keeps its last value
    }
  }

  static void write(Sink& s, const std::map<K, V, C, A>& m) {
    s.begin_object();
    for (const auto& [k, v] : m) {
      if constexpr (std::is_same_v<K, std::string>) {
        s.key(k);
      } else {
        std::string text = std::to_string(k);
        s.key(text);
      }
      Codec<V>::write(s, v);
    }
    s.end_object();
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(Reader& r, std::optional<T>& out) {
    auto t = r.peek();
    if (!t) return std::unexpected(std::move(t.error()));
    if (t->kind == Kind::Null) {
      r.take();
      out.reset();
      return {};
    }
    T v{};
    if (auto s = Codec<T>::read(r, v); !s) return s;
    out = std::move(v);
    return {};
  }
  static void write(Sink& s, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(s, *v);
    else
      s.null();
  }
};

namespace detail {
// Reads the elements of a fixed-length array or tuple; `read_at(i)` reads
// element i.
template <std::size_t N, class F>
Status read_fixed(Reader& r, std::string_view expected, F&& read_at) {
  if (auto s = open_array(r, expected); !s) return s;
  for (std::size_t i = 0; i < N; ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(r.fail(invalid_length(i, expected)));
    if (auto s = read_at(i); !s) return s;
  }
  auto more = r.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return too_many_elements(r, N);
  return {};
}

template <class Tuple, std::size_t... Is>
Status read_tuple_at(Reader& r, Tuple& t, std::size_t i, std::index_sequence<Is...>) {
  Status st;
  (void)((i == Is ? (st = Codec<std::tuple_element_t<Is, Tuple>>::read(r, std::get<Is>(t)), true) : false) ||
         ...);
  return st;
}
}  // namespace detail

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Status read(Reader& r, std::array<T, N>& out) {
    std::string expected = array_text(N);
    return detail::read_fixed<N>(r, expected, [&](std::size_t i) { return Codec<T>::read(r, out[i]); });
  }
  static void write(Sink& s, const std::array<T, N>& v) {
    s.begin_array();
    for (const auto& e : v) Codec<T>::write(s, e);
    s.end_array();
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static Status read(Reader& r, std::tuple<Ts...>& out) {
    std::string expected = tuple_text(sizeof...(Ts));
    return detail::read_fixed<sizeof...(Ts)>(r, expected, [&](std::size_t i) {
      return detail::read_tuple_at(r, out, i, std::index_sequence_for<Ts...>{});
    });
  }
  static void write(Sink& s, const std::tuple<Ts...>& v) {
    s.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(s, e), ...); }, v);
    s.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Status read(Reader& r, std::pair<A, B>& out) {
    std::string expected = tuple_text(2);
    return detail::read_fixed<2>(r, expected, [&](std::size_t i) {
      return i == 0 ? Codec<A>::read(r, out.first) : Codec<B>::read(r, out.second);
    });
  }
  static void write(Sink& s, const std::pair<A, B>& v) {
    s.begin_array();
    Codec<A>::write(s, v.first);
    Codec<B>::write(s, v.second);
    s.end_array();
  }
};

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

  static Status read(Reader& r, void* rec) { return C::read(r, static_cast<record_type*>(rec)->*Member); }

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
concept HasDescriptionSpec = requires { Description<T>::get(); };
template <class T>
concept HasRecordFn = requires { json_record(tag_t<T>{}); };
template <class T>
concept HasEnumFn = requires { json_enum(tag_t<T>{}); };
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
concept DescribedEnum =
    detail::HasDescription<T> && detail::is_enum_desc<decltype(detail::description_of<T>())>::value;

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
    return RecordOps{desc.name, std::span<const std::string_view>(desc.names), Desc::readers.data(), &absent,
                     &desc};
  }

  static Status read(Reader& r, T& out, BodyOf body) {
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
  static Status read(Reader& r, T& out) { return detail::RecordInfo<T>::read(r, out, detail::BodyOf::Record); }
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
  static Status read(Reader&, V& out) {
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
  static Status read(Reader& r, V& out) {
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
  static Status read(Reader& r, V& out) {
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
  static Status read(Reader& r, V& out) {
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
  static Status set(Reader&, void* value, std::size_t alt) {
    *static_cast<E*>(value) = static_cast<E>(alt);
    return {};
  }
};

}  // namespace detail

template <DescribedEnum E>
struct Codec<E> {
  using Info = detail::EnumInfo<E>;
  using Desc = typename Info::Desc;

  static Status read(Reader& r, E& out) {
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
  static Status read_at(Reader& r, E& out, std::size_t alt, std::index_sequence<Is...>) {
    Status st;
    (void)((alt == Is ? (st = std::tuple_element_t<Is, decltype(Info::desc.alts)>::template read<E, Is>(r, out),
                         true)
                      : false) ||
           ...);
    return st;
  }
  static Status read_payload(Reader& r, void* value, std::size_t alt) {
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

template <class T>
Status read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

template <class T>
void write(Sink& s, const T& v) {
  Codec<T>::write(s, v);
}

// Reads a T from a value tree; errors carry no position.
template <class T>
Result<T> from_value(const nlohmann::json& v) {
  TreeReader r(v);
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Reads a T straight from text: keys in document order, a repeated key fails
// with "duplicate field `{}`", only white space may follow, and every error
// carries the line and column where the reader stopped. Strings must be UTF-8.
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (auto s = Codec<T>::read(r, out); !s) return std::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
std::string to_text(const T& v, Style style = Style::Pretty) {
  TextWriter w(style);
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
