#pragma once
// Token-level reading and writing of JSON, the layer under the record
// descriptions of json_record.hpp (and of hand-written codecs).
//
// A `Reader` hands out one value at a time. Two readers exist:
// - `TreeReader` walks an `nlohmann::json` value tree: object entries come in
//   ascending key order, each key once, and failures carry no position;
// - `TextReader` reads straight from the text: entries come in document
//   order, a key may repeat, and every failure carries the line and column
//   at which the reader stopped.
//
// Protocol: `peek()` shows the next value. A scalar is then consumed with
// `take()` (or `take_string()`); an array with `begin_array()` followed by
// `next_element()` until it returns false, reading exactly one value after
// each true; an object with `begin_object()` and `next_key()` likewise; any
// value at all with `skip()`.
//
// A `Sink` receives a value token by token: `TextWriter` prints it (pretty or
// compact), `ValueBuilder` builds an `nlohmann::json` tree (a 32-bit float is
// widened to a double, a non-finite number becomes null).

#include "model/json.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::model::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

// One peeked value. For a string, `s` holds the decoded text and stays valid
// until the next call on the reader.
struct Token {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Signed (always negative when read from text)
  double f = 0;         // Float
  std::string_view s;   // String

  bool is_integer() const noexcept { return kind == Kind::Unsigned || kind == Kind::Signed; }
  bool is_number() const noexcept { return is_integer() || kind == Kind::Float; }
};

// ---------------------------------------------------------------------------
// Texts of the reading errors, in one place.

// What a value is, as the type and value errors name it: "null",
// "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"a\"", "sequence", "map".
std::string describe(const Token& t);
std::string describe(const nlohmann::json& v);

namespace expect {
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kCharacter = "a character";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kNewtypeVariant = "newtype variant";
inline constexpr std::string_view kStructVariant = "struct variant";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kUsize = "usize";
}  // namespace expect

namespace found {
inline constexpr std::string_view kUnitVariant = "unit variant";
inline constexpr std::string_view kMap = "map";
}  // namespace found

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::string_view expected_list);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`" ("there are no variants" for none).
std::string variant_list(const std::string_view* names, std::size_t count);
// "a tuple of size {}", "an array of length {}", "struct {}",
// "struct {} with {} elements" (1 element), "struct variant {}".
std::string tuple_text(std::size_t size);
std::string array_text(std::size_t length);
std::string struct_text(std::string_view name);
std::string struct_length_text(std::string_view name, std::size_t fields);
std::string struct_variant_length_text(std::string_view name, std::size_t fields);
// The text of a map key that is not a decimal integer.
inline constexpr std::string_view kNumericKey = "invalid value: expected key to be a number in quotes";

// ---------------------------------------------------------------------------
// Reading.

class Reader {
 public:
  virtual ~Reader() = default;

  // True for the reader of text: document order, repeated keys possible,
  // positions in errors.
  virtual bool from_text() const noexcept = 0;

  [[nodiscard]] virtual Result<Token> peek() = 0;
  // Consume the scalar that `peek` showed.
  virtual void take() = 0;
  // Consume the string that `peek` showed, moving its text into `out`.
  virtual void take_string(std::string& out) = 0;

  [[nodiscard]] virtual Status begin_object() = 0;
  // Next entry of the innermost object: false at its end; on true `key`
  // holds the key (valid until the next call) and one value must follow.
  [[nodiscard]] virtual Result<bool> next_key(std::string_view& key) = 0;
  [[nodiscard]] virtual Status begin_array() = 0;
  [[nodiscard]] virtual Result<bool> next_element() = 0;

  // Consume the next value whatever it is (text: still checked for syntax).
  [[nodiscard]] virtual Status skip() = 0;

  // Number of members of the peeked array or object when the reader knows it
  // before reading them (value trees only).
  virtual std::optional<std::size_t> peeked_size() const noexcept { return std::nullopt; }

  // The peeked value itself when the reader walks a value tree (nullptr
  // from text), so that a whole value can be copied in one step and then
  // passed with `skip()`.
  virtual const nlohmann::json* peeked_tree() const noexcept { return nullptr; }

  // A failure at the place where the reader stopped (text), or without a
  // position (value tree).
  virtual Error fail(std::string message) const = 0;
  // A failure at the first byte of the value just peeked.
  virtual Error fail_at_token(std::string message) const = 0;
};

class TextReader final : public Reader {
 public:
  // When `strict_utf8` is set, bytes that are not UTF-8 inside a string, and
  // escaped lone surrogates, fail with "invalid unicode code point";
  // otherwise they become U+FFFD.
  explicit TextReader(std::string_view text, bool strict_utf8 = true);
  ~TextReader() override;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // After the top-level value: only white space may remain
  // ("trailing characters").
  [[nodiscard]] Status finish();

  bool from_text() const noexcept override { return true; }
  [[nodiscard]] Result<Token> peek() override;
  void take() override;
  void take_string(std::string& out) override;
  [[nodiscard]] Status begin_object() override;
  [[nodiscard]] Result<bool> next_key(std::string_view& key) override;
  [[nodiscard]] Status begin_array() override;
  [[nodiscard]] Result<bool> next_element() override;
  [[nodiscard]] Status skip() override;
  Error fail(std::string message) const override;
  Error fail_at_token(std::string message) const override;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

class TreeReader final : public Reader {
 public:
  explicit TreeReader(const nlohmann::json& root);
  ~TreeReader() override;
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  bool from_text() const noexcept override { return false; }
  [[nodiscard]] Result<Token> peek() override;
  void take() override;
  void take_string(std::string& out) override;
  [[nodiscard]] Status begin_object() override;
  [[nodiscard]] Result<bool> next_key(std::string_view& key) override;
  [[nodiscard]] Status begin_array() override;
  [[nodiscard]] Result<bool> next_element() override;
  [[nodiscard]] Status skip() override;
  std::optional<std::size_t> peeked_size() const noexcept override;
  const nlohmann::json* peeked_tree() const noexcept override;
  Error fail(std::string message) const override;
  Error fail_at_token(std::string message) const override;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Reads one whole value from a reader into a value tree (objects keep the
// last of repeated keys).
[[nodiscard]] Status read_value_tree(Reader& r, nlohmann::json& out);

// ---------------------------------------------------------------------------
// Writing.

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f32(float v) = 0;
  virtual void f64(double v) = 0;
  virtual void string(std::string_view v) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // A whole value tree (doubles in the shortest 64-bit form).
  virtual void value(const nlohmann::json& v) = 0;
};

class TextWriter final : public Sink {
 public:
  explicit TextWriter(Style style = Style::Pretty, FloatForm form = FloatForm::Session);

  const std::string& text() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

  void null() override;
  void boolean(bool v) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f32(float v) override;
  void f64(double v) override;
  void string(std::string_view v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void value(const nlohmann::json& v) override;

 private:
  void before_value();
  void close(char bracket);

  std::string out_;
  Style style_;
  FloatForm form_;
  std::vector<std::size_t> members_;  // per open container: members written so far
  bool after_key_ = false;
};

class ValueBuilder final : public Sink {
 public:
  ValueBuilder();
  ~ValueBuilder() override;
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  // Moves the finished value into `out`.
  void take_into(nlohmann::json& out);

  void null() override;
  void boolean(bool v) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f32(float v) override;
  void f64(double v) override;
  void string(std::string_view v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void value(const nlohmann::json& v) override;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace dravelin::model::json
