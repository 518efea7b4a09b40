#pragma once
// How each C++ type is read from and written to JSON: `Codec<T>` with
//   static Status read(Reader&, T&);  static void write(Sink&, const T&);
// for the scalars and the standard containers. Records and enumerations get
// theirs from a description (json_record.hpp).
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
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

[[nodiscard]] Status read_bool(Reader& r, bool& out);
[[nodiscard]] Status read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out);
[[nodiscard]] Status read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected,
                                 std::int64_t& out);
[[nodiscard]] Status read_f64(Reader& r, double& out);
[[nodiscard]] Status read_f32(Reader& r, float& out);
[[nodiscard]] Status read_string(Reader& r, std::string& out);
[[nodiscard]] Status read_char(Reader& r, char32_t& out);
void write_char(Sink& s, char32_t c);

// Opens an array, or fails with the kind found and `expected`.
[[nodiscard]] Status open_array(Reader& r, std::string_view expected);
[[nodiscard]] Status open_object(Reader& r, std::string_view expected);
// The array had `read` elements and at least one more follows: skips the
// rest and fails with "invalid length {total}, expected fewer elements in array".
[[nodiscard]] Status too_many_elements(Reader& r, std::size_t read);
// Reads a map key as a decimal integer no larger than `max`.
[[nodiscard]] Status parse_integer_key(const Reader& r, std::string_view key, std::uint64_t max, std::uint64_t& out);
[[nodiscard]] Status parse_signed_key(const Reader& r, std::string_view key, std::int64_t min, std::int64_t max,
                                      std::int64_t& out);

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
  [[nodiscard]] static Status read(Reader& r, bool& out) { return detail::read_bool(r, out); }
  static void write(Sink& s, bool v) { s.boolean(v); }
};

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
  // clang-format off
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
  // clang-format on
}

template <class T>
struct IntegerCodec {
  [[nodiscard]] static Status read(Reader& r, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t v = 0;
      if (auto s = read_unsigned(r, std::numeric_limits<T>::max(), integer_name<T>(), v); !s) return s;
      out = static_cast<T>(v);
    } else {
      std::int64_t v = 0;
      if (auto s = read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>(), v);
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
         !std::is_same_v<T, wchar_t>) struct Codec<T> : detail::IntegerCodec<T> {
};

// A std::size_t under the expected text "usize".
struct Usize {
  [[nodiscard]] static Status read(Reader& r, std::size_t& out) {
    std::uint64_t v = 0;
    if (auto s = detail::read_unsigned(r, std::numeric_limits<std::size_t>::max(), expect::kUsize, v); !s) return s;
    out = static_cast<std::size_t>(v);
    return {};
  }
  static void write(Sink& s, std::size_t v) { s.u64(v); }
};

template <>
struct Codec<double> {
  [[nodiscard]] static Status read(Reader& r, double& out) { return detail::read_f64(r, out); }
  static void write(Sink& s, double v) { s.f64(v); }
};

template <>
struct Codec<float> {
  [[nodiscard]] static Status read(Reader& r, float& out) { return detail::read_f32(r, out); }
  static void write(Sink& s, float v) { s.f32(v); }
};

template <>
struct Codec<std::string> {
  [[nodiscard]] static Status read(Reader& r, std::string& out) { return detail::read_string(r, out); }
  static void write(Sink& s, const std::string& v) { s.string(v); }
};

template <>
struct Codec<char32_t> {
  [[nodiscard]] static Status read(Reader& r, char32_t& out) { return detail::read_char(r, out); }
  static void write(Sink& s, char32_t v) { detail::write_char(s, v); }
};

// Any value, as a value tree.
template <>
struct Codec<nlohmann::json> {
  [[nodiscard]] static Status read(Reader& r, nlohmann::json& out);
  static void write(Sink& s, const nlohmann::json& v);
};

// ---------------------------------------------------------------------------
// Containers.

template <class T, class A>
struct Codec<std::vector<T, A>> {
  [[nodiscard]] static Status read(Reader& r, std::vector<T, A>& out) {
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
  [[nodiscard]] static Status read(Reader& r, std::set<T, C, A>& out) {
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
  static_assert(std::is_same_v<K, std::string> || std::is_integral_v<K>, "map keys are texts or integers");

  [[nodiscard]] static Status read(Reader& r, std::map<K, V, C, A>& out) {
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
        if (auto s = detail::parse_signed_key(r, key, std::numeric_limits<K>::min(), std::numeric_limits<K>::max(), i);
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
  [[nodiscard]] static Status read(Reader& r, std::optional<T>& out) {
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
[[nodiscard]] Status read_fixed(Reader& r, std::string_view expected, F&& read_at) {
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
[[nodiscard]] Status read_tuple_at(Reader& r, Tuple& t, std::size_t i, std::index_sequence<Is...>) {
  Status st;
  (void)((i == Is ? (st = Codec<std::tuple_element_t<Is, Tuple>>::read(r, std::get<Is>(t)), true) : false) || ...);
  return st;
}
}  // namespace detail

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  [[nodiscard]] static Status read(Reader& r, std::array<T, N>& out) {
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
  [[nodiscard]] static Status read(Reader& r, std::tuple<Ts...>& out) {
    std::string expected = tuple_text(sizeof...(Ts));
    return detail::read_fixed<sizeof...(Ts)>(
        r, expected, [&](std::size_t i) { return detail::read_tuple_at(r, out, i, std::index_sequence_for<Ts...>{}); });
  }
  static void write(Sink& s, const std::tuple<Ts...>& v) {
    s.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(s, e), ...); }, v);
    s.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  [[nodiscard]] static Status read(Reader& r, std::pair<A, B>& out) {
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
// Reading and writing any type that has a codec.

template <class T>
[[nodiscard]] Status read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

template <class T>
void write(Sink& s, const T& v) {
  Codec<T>::write(s, v);
}

}  // namespace dravelin::model::json
