#pragma once
// The system's own JSON text reader and writer.
//
// Reading (`parse`) turns a text into an `nlohmann::json` value tree: objects
// hold each key once (a repeated key keeps its last value) in ascending byte
// order, numbers are an unsigned 64-bit integer (a non-negative integer that
// fits), a signed 64-bit integer (a negative integer that fits) or a double
// (everything else, "-0" included). Only white space may follow the value,
// containers nest at most 128 deep, and a syntax error reads
// "{message} at line {L} column {C}" (lines and columns from 1, columns
// counting bytes). Bytes that are not UTF-8 inside strings, and escaped lone
// surrogates, become U+FFFD: the value reader never refuses a text for its
// encoding.
//
// Writing (`write`) prints a value tree in the pretty form (two spaces per
// level, "{}" and "[]" for empty containers, no trailing newline) or compact
// (no white space). Doubles take their shortest round-trip form, with ".0" on
// whole numbers and an exponent for magnitudes of 1e16 and more or below
// 1e-5 (1e20, 1.5e-7); a NaN or infinity is written as null. Strings escape
// the quotation mark, the backslash and the control characters (\b \t \n \f
// \r, others \u00xx); every other character is written as it is, and bytes
// that are not UTF-8 are written as U+FFFD, so the writer never produces a
// text its reader refuses.
//
// The user-interface settings and state values print floats in a second
// form (`FloatForm::Interface`): the shortest digits of the float's own
// width, plain while the power of ten of the first digit lies from -6 to 12
// for a 32-bit float and from -5 to 15 for a 64-bit one, else an exponent
// with its sign (1e+13, 2.5e-7).
//
// Records are read straight from text, and written, through json_record.hpp.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravelin::model::json {

// A reading failure: the message, and where the reader stopped when the
// failure comes from text (line 0 when it has no position, as for a record
// taken from a value tree).
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const noexcept { return line != 0; }
  // The message, followed by " at line {} column {}" when it has a position.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The deepest nesting of arrays and objects that reading accepts.
inline constexpr std::size_t kMaxDepth = 128;

enum class Style { Pretty, Compact };

// How floats are printed: `Session` as the session files have them ("1e20"),
// `Interface` as the user-interface settings have them ("1e+20").
enum class FloatForm : std::uint8_t { Session, Interface };

// Parses a whole text into a value tree.
[[nodiscard]] Result<nlohmann::json> parse(std::string_view text);
// The same, into `out` (left null on failure).
[[nodiscard]] Status parse_into(std::string_view text, nlohmann::json& out);
// The same with another nesting limit than kMaxDepth (a few hundred at
// most: the parser takes a stack frame per level).
[[nodiscard]] Status parse_into(std::string_view text, nlohmann::json& out, std::size_t max_depth);

// Told, as a parse goes on, how many bytes of the text it is done with
// (about every kReadStep bytes, and never more than once per step): a
// caller holding a long text may give those bytes' memory back while the
// value tree grows. The bytes before that count are not read again, except
// to count the line feeds before a fault, and a text without line feeds
// reports its faults alike with them zeroed.
struct ReadProgress {
  static constexpr std::size_t kReadStep = std::size_t(1) << 20;
  void (*done)(void* context, std::size_t bytes) = nullptr;
  void* context = nullptr;
};
[[nodiscard]] Status parse_into(std::string_view text, nlohmann::json& out, std::size_t max_depth,
                                ReadProgress progress);

// Prints a value tree.
std::string write(const nlohmann::json& value, Style style = Style::Pretty, FloatForm form = FloatForm::Session);

// The keys of one record in the order it is written.
using RecordKeys = std::span<const std::string_view>;
// Records whose key order a result keeps (the plug-in listings, say): an
// object whose keys are exactly those of one of these records is written in
// that record's order; every other object keeps its keys sorted. A value tree
// holds its keys sorted, so the order is given to the writer, not the value.
using KeyOrders = std::span<const RecordKeys>;

// The record of `orders` whose keys are exactly the keys of `object` (an
// object value), or nothing.
std::optional<RecordKeys> record_keys(const nlohmann::json& object, KeyOrders orders);

// Prints a value tree with the key orders of `orders` (floats as the session
// files have them).
std::string write(const nlohmann::json& value, Style style, KeyOrders orders);
void write_to(std::string& out, const nlohmann::json& value, Style style = Style::Pretty,
              FloatForm form = FloatForm::Session);

// Shortest round-trip text of a float of its own width (see above); "null"
// is not produced here: non-finite values give "NaN", "inf" or "-inf", and
// the writers put null in their place.
std::string format_f64(double v, FloatForm form = FloatForm::Session);
std::string format_f32(float v, FloatForm form = FloatForm::Session);
void append_f64(std::string& out, double v, FloatForm form = FloatForm::Session);
void append_f32(std::string& out, float v, FloatForm form = FloatForm::Session);

// Appends `s` as a JSON string literal with the writer's escaping.
void append_quoted(std::string& out, std::string_view s);

}  // namespace dravelin::model::json
