// The non-template part of the record machinery: scalar readers, the
// record and enumeration reading algorithms.

#include "model/json_record.hpp"

#include "json_lexer.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace dravelin::model::json {
namespace detail {
namespace {

// Builds the error through the reader, which adds the position if it has one: a text reader points
// at the last byte it looked at, a tree reader gives the message alone.
inline Status fail(const Reader& r, std::string msg) { return std::unexpected(r.fail(std::move(msg))); }

inline Status kind_error(const Reader& r, const Token& t, std::string_view expected) {
  return fail(r, invalid_type(describe(t), expected));
}

constexpr std::size_t kNotFound = std::size_t(-1);

// Linear search returning the index shared by the parallel tables (names, readers, kinds).
// kNotFound is the largest size_t, which no real index reaches.
inline std::size_t find_name(std::span<const std::string_view> names, std::string_view key) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  return kNotFound;
}

}  // namespace

Status read_bool(Reader& r, bool& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  // The kind is checked before out is written or the token taken, so a mismatch leaves both as
  // they were.
  if (t->kind != Kind::Bool) return kind_error(r, *t, expect::kBoolean);
  out = t->boolean;
  r.take();
  return {};
}

Status read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind == Kind::Unsigned) {
    // Too large is a value error, not a type error: with max 255, 300 has the right kind but the
    // wrong size.
    if (t->u > max) return fail(r, invalid_value(describe(*t), expected));
    out = t->u;
    r.take();
    return {};
  }
  // A Signed token is a negative number, so -1 is reported as a bad value, while 1.5 or a string
  // goes on to the type error below.
  if (t->kind == Kind::Signed) return fail(r, invalid_value(describe(*t), expected));
  return kind_error(r, *t, expected);
}

Status read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind == Kind::Unsigned) {
    // Expects max to be non-negative, since a negative one would turn into a huge unsigned bound.
    // Passing the test also proves that the cast to int64 below keeps the value. min is not
    // consulted here, so it is expected to be zero or less.
    if (t->u > std::uint64_t(max)) return fail(r, invalid_value(describe(*t), expected));
    out = std::int64_t(t->u);
    r.take();
    return {};
  }
  if (t->kind == Kind::Signed) {
    if (t->i < min || t->i > max) return fail(r, invalid_value(describe(*t), expected));
    out = t->i;
    r.take();
    return {};
  }
  return kind_error(r, *t, expected);
}

Status read_f64(Reader& r, double& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  switch (t->kind) {
    // Integers are accepted as floating point; beyond 2^53 the conversion may round.
    case Kind::Unsigned: out = double(t->u); break;
    case Kind::Signed: out = double(t->i); break;
    case Kind::Float: out = t->f; break;
    default: return kind_error(r, *t, "f64");
  }
  r.take();
  return {};
}

Status read_f32(Reader& r, float& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  switch (t->kind) {
    // Converts straight from the integer, rounding once; a detour through double could round
    // twice.
    case Kind::Unsigned: out = float(t->u); break;
    case Kind::Signed: out = float(t->i); break;
    case Kind::Float: out = float(t->f); break;
    default: return kind_error(r, *t, "f32");
  }
  r.take();
  return {};
}

Status read_string(Reader& r, std::string& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind != Kind::String) return kind_error(r, *t, expect::kString);
  r.take_string(out);
  return {};
}

// Accepts a string holding exactly one code point and decodes it by hand. An empty string, two
// characters or an invalid sequence give the same value error.
Status read_char(Reader& r, char32_t& out) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind != Kind::String) return kind_error(r, *t, expect::kCharacter);
  std::string_view s = t->s;
  bool ok = false;
  if (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      ok = s.size() == 1;
      out = c;
    } else {
      std::size_t bad = 0;
      std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(s.data()),
                                    reinterpret_cast<const unsigned char*>(s.data() + s.size()), bad);
      // The sequence must be well formed and span the whole string, which rejects a second
      // character after the first.
      if (n != 0 && n == s.size()) {
        ok = true;
        // Strips the length marker from the lead byte, then appends six bits per continuation
        // byte. For C3 A9: C3 & 1F = 3, and 3 << 6 | 29 (hex) = E9, which is é.
        std::uint32_t cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3Fu);
        out = char32_t(cp);
      }
    }
  }
  if (!ok) return fail(r, invalid_value(describe(*t), expect::kCharacter));
  r.take();
  return {};
}

void write_char(Sink& s, char32_t c) {
  std::string text;
  std::uint32_t cp = std::uint32_t(c);
  // Surrogates and values above 10FFFF have no UTF-8 form, so they are written as the replacement
  // character FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    text.push_back(char(cp));
  } else if (cp < 0x800) {
    text.push_back(char(0xC0 | (cp >> 6)));
    text.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For 20AC: 20AC >> 12 = 2 gives E2, the middle six bits 02 give 82, and the low six bits 2C
    // give AC, so the bytes are E2 82 AC.
    text.push_back(char(0xE0 | (cp >> 12)));
    text.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    text.push_back(char(0xF0 | (cp >> 18)));
    text.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    text.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(char(0x80 | (cp & 0x3F)));
  }
  s.string(text);
}

Status open_array(Reader& r, std::string_view expected) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind != Kind::Array) return kind_error(r, *t, expected);
  return r.begin_array();
}

Status open_object(Reader& r, std::string_view expected) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->kind != Kind::Object) return kind_error(r, *t, expected);
  return r.begin_object();
}

// Call this right after next_element() returned true for the surplus element. It skips the rest
// just to report the true length: with read = 2 and four elements, two rounds bring total to 4. A
// syntax error in the tail is returned instead of the length error.
Status too_many_elements(Reader& r, std::size_t read) {
  std::size_t total = read;
  while (true) {
    if (auto s = r.skip(); !s) return s;
    ++total;
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  return fail(r, invalid_length(total, expect::kFewerElements));
}

Status parse_integer_key(const Reader& r, std::string_view key, std::uint64_t max, std::uint64_t& out) {
  if (key.empty()) return fail(r, std::string(kNumericKey));
  std::uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return fail(r, std::string(kNumericKey));
    unsigned d = unsigned(c - '0');
    // Tests for overflow before multiplying. With max 255, "255" reaches v = 25, d = 5 and 25 >
    // 250 / 10 is false; "256" has d = 6, and 25 > 249 / 10 = 24 rejects it. max must be at least
    // 9, as max - d is unsigned.
    if (v > (max - d) / 10) return fail(r, std::string(kNumericKey));
    v = v * 10 + d;
  }
  out = v;
  return {};
}

Status parse_signed_key(const Reader& r, std::string_view key, std::int64_t min, std::int64_t max, std::int64_t& out) {
  bool neg = !key.empty() && key[0] == '-';
  std::uint64_t mag = 0;
  // Negates in unsigned arithmetic, because the smallest int64 has no positive counterpart. For
  // min -128 the magnitude limit is 128, against 127 for a key without a minus sign.
  std::uint64_t limit = neg ? std::uint64_t(0) - std::uint64_t(min) : std::uint64_t(max);
  // A lone "-" leaves an empty key, which parse_integer_key() rejects.
  if (auto s = parse_integer_key(r, neg ? key.substr(1) : key, limit, mag); !s) return s;
  out = neg ? std::int64_t(std::uint64_t(0) - mag) : std::int64_t(mag);
  return {};
}

// Reads a record from an object by name or from an array by position. Both forms share the readers
// table and leave the decision on missing fields to ops.absent, whose last argument is false for
// the object form and true for the array form.
Status read_record(Reader& r, void* record, const RecordOps& ops, BodyOf body) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  const std::size_t n = ops.names.size();

  if (t->kind == Kind::Object) {
    if (auto s = r.begin_object(); !s) return s;
    // The seen flags live on the stack for up to 64 fields; larger records get a heap array.
    bool small[64] = {};
    std::unique_ptr<bool[]> large;
    bool* seen = small;
    if (n > 64) {
      large = std::make_unique<bool[]>(n);
      seen = large.get();
    }
    while (true) {
      std::string_view key;
      auto more = r.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      std::size_t i = find_name(ops.names, key);
      if (i == kNotFound) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      // Must come before the field's reader runs: key may view the reader's key buffer, which a
      // nested object overwrites.
      if (seen[i]) return fail(r, duplicate_field(key));
      if (auto s = ops.readers[i](r, record); !s) return s;
      seen[i] = true;
    }
    // Runs after the closing brace, so the first missing field in table order is reported,
    // whatever order the input used.
    for (std::size_t i = 0; i < n; ++i)
      if (!seen[i] && !ops.absent(ops.desc, record, i, false)) return fail(r, missing_field(ops.names[i]));
    return {};
  }

  // For a struct variant, the positional form is accepted from text but not from a tree, where it
  // falls through to the type error.
  if (t->kind == Kind::Array && (body == BodyOf::Record || r.from_text())) {
    if (auto s = r.begin_array(); !s) return s;
    std::size_t i = 0;
    for (; i < n; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto s = ops.readers[i](r, record); !s) return s;
    }
    if (i < n) {
      for (std::size_t j = i; j < n; ++j) {
        // The reported length is the position of the first field that can't be absent. For three
        // fields and [1], with the second optional and the third required, j is 2 although one
        // element was read.
        if (!ops.absent(ops.desc, record, j, true)) {
          std::string expected =
              body == BodyOf::Record ? struct_length_text(ops.name, n) : struct_variant_length_text(ops.name, n);
          return fail(r, invalid_length(j, expected));
        }
      }
      return {};
    }
    // With n elements read, the closing bracket is still pending, and this call consumes it. The
    // short case above must not do this, since its frame is already closed.
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return too_many_elements(r, n);
    return {};
  }

  if (body == BodyOf::Record) return kind_error(r, *t, struct_text(ops.name));
  return kind_error(r, *t, expect::kStructVariant);
}

// Reads either a bare string naming an alternative or an object whose single key names it and
// whose value is the payload.
Status read_enum(Reader& r, void* value, const EnumOps& ops) {
  auto t = r.peek();
  if (!t) return std::unexpected(std::move(t.error()));
  auto unknown = [&](std::string_view name) {
    return fail(r, unknown_variant(name, variant_list(ops.names.data(), ops.names.size())));
  };

  if (t->kind == Kind::String) {
    std::size_t i = find_name(ops.names, t->s);
    if (i == kNotFound) return unknown(t->s);
    // The name is consumed before read_payload runs, so for a Unit alternative nothing is left to
    // read for it.
    r.take();
    switch (ops.kinds[i]) {
      case AltKind::Unit: return ops.read_payload(r, value, i);
      case AltKind::Newtype: return fail(r, invalid_type(found::kUnitVariant, expect::kNewtypeVariant));
      case AltKind::Struct: return fail(r, invalid_type(found::kUnitVariant, expect::kStructVariant));
    }
    return {};
  }

  if (t->kind == Kind::Object) {
    if (!r.from_text()) {
      auto size = r.peeked_size();
      // A tree knows its size, so a wrong member count is reported before anything is read. Text
      // finds out while reading and reports a syntax error instead.
      if (size && *size != 1) return fail(r, invalid_value(found::kMap, expect::kSingleKeyMap));
    }
    if (auto s = r.begin_object(); !s) return s;
    std::string_view key;
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (r.from_text()) return fail(r, std::string(syntax::kExpectedValue));
      return fail(r, invalid_value(found::kMap, expect::kSingleKeyMap));
    }
    std::size_t i = find_name(ops.names, key);
    if (i == kNotFound) return unknown(key);
    // A Unit alternative may also be written as {"name": null}; the null is taken here so that
    // read_payload meets the same state as in the string form.
    if (ops.kinds[i] == AltKind::Unit) {
      auto d = r.peek();
      if (!d) return std::unexpected(std::move(d.error()));
      if (d->kind != Kind::Null) return kind_error(r, *d, expect::kUnit);
      r.take();
    }
    if (auto s = ops.read_payload(r, value, i); !s) return s;
    // Needed even when the payload was fine: it consumes the closing brace and detects a second
    // key.
    more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) {
      if (r.from_text()) return fail(r, std::string(syntax::kExpectedValue));
      return fail(r, invalid_value(found::kMap, expect::kSingleKeyMap));
    }
    return {};
  }

  // Reported at the first byte of the value, since the value itself is not acceptable here.
  if (r.from_text()) return std::unexpected(r.fail_at_token(std::string(syntax::kExpectedValue)));
  return kind_error(r, *t, expect::kStringOrMap);
}

}  // namespace detail

Status Codec<nlohmann::json>::read(Reader& r, nlohmann::json& out) { return read_value_tree(r, out); }
void Codec<nlohmann::json>::write(Sink& s, const nlohmann::json& v) { s.value(v); }

}  // namespace dravelin::model::json
