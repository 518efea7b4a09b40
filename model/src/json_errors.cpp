// Texts of the reading errors and the descriptions of values found.

#include "model/json.hpp"
#include "model/json_stream.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dravelin::model::json {
namespace {

// The text in double quotes, with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    // The unsigned copy matters for the range test below: where char is signed, a byte such as
    // 0xC3 would be negative, count as less than 0x20 and be escaped as a control character.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", unsigned(c));
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_float(double d) { return fmt::format("floating point `{}`", format_f64(d)); }

}  // namespace

// Describes a token of the text reader in the same words as the overload for value trees below, so
// a mismatch reads alike whichever way the document was read. A change of wording belongs in both.
std::string describe(const Token& t) {
  switch (t.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return t.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return fmt::format("integer `{}`", t.u);
    case Kind::Signed: return fmt::format("integer `{}`", t.i);
    case Kind::Float: return describe_float(t.f);
    case Kind::String: return "string " + debug_quoted(t.s);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only if kind holds none of the listed values. Without a default case, the compiler can
  // warn here when a new Kind is added.
  return "null";
}

std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean: return v.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
    // get_ref throws when the requested type is not the stored one, so the signed and unsigned
    // cases must each name their own type.
    case T::number_integer: return fmt::format("integer `{}`", v.get_ref<const std::int64_t&>());
    case T::number_unsigned: return fmt::format("integer `{}`", v.get_ref<const std::uint64_t&>());
    case T::number_float: return describe_float(v.get_ref<const double&>());
    case T::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    // Besides null, this takes the library's binary and discarded values.
    default: return "null";
  }
}

// Both arguments are finished phrases: found is worded as describe returns it, expected as the
// text helpers below build it, giving for example "invalid type: map, expected a tuple of size 2".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
// The name is wrapped in backticks here, but expected_list goes in as it is, so it must bring its
// own, as the result of variant_list does.
std::string unknown_variant(std::string_view name, std::string_view expected_list) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected_list);
}

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`". names must point to at least count entries and is not read when count is 0.
std::string variant_list(const std::string_view* names, std::size_t count) {
  switch (count) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

std::string tuple_text(std::size_t size) { return fmt::format("a tuple of size {}", size); }
std::string array_text(std::size_t length) { return fmt::format("an array of length {}", length); }
std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }
std::string struct_length_text(std::string_view name, std::size_t fields) {
  // Only exactly one field takes the singular, so zero gives "0 elements".
  return fmt::format("struct {} with {} {}", name, fields, fields == 1 ? "element" : "elements");
}
std::string struct_variant_length_text(std::string_view name, std::size_t fields) {
  return fmt::format("struct variant {} with {} {}", name, fields, fields == 1 ? "element" : "elements");
}

}  // namespace dravelin::model::json
