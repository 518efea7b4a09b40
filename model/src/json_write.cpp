// The writer: float and string forms, the text writer, printing of value
// trees, and the value builder.

#include "json_lexer.hpp"
#include "model/json.hpp"
#include "model/json_stream.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace dravelin::model::json {
namespace {

// Where plain notation ends, as powers of ten of the first significant
// digit, and how an exponent is written.
struct PlainRange {
  // Both bounds are inclusive and compared with the scientific exponent: with highest 15, 1e15 is
  // written out in full and 1e16 is not.
  int lowest;
  int highest;
  bool signed_exponent;
};

template <class F>
constexpr PlainRange plain_range(FloatForm form) {
  // The Session form uses one range for both types and writes no plus sign, so 1e16 comes out as
  // 1e16 there and as 1e+16 otherwise.
  if (form == FloatForm::Session) return {-5, 15, false};
  if constexpr (sizeof(F) == sizeof(float))
    return {-6, 12, true};
  else
    return {-5, 15, true};
}

// Takes the shortest digits that read back to the same F from to_chars, then lays them out again
// itself, because the switch between plain and exponent notation has to follow plain_range().
template <class F>
void append_float(std::string& out, F v, FloatForm form) {
  const PlainRange range = plain_range<F>(form);
  // NaN and infinity have no JSON form. The writers in this file test isfinite() first and write
  // null, so these texts appear just when the append or format functions are called directly.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* q = buf;
  const char* e = r.ptr;
  bool neg = false;
  if (*q == '-') {
    neg = true;
    ++q;
  }
  char digits[32];
  int n = 0;
  // Collects the significant digits without the point: 1234.5 arrives as 1.2345e+03 and gives
  // digits 12345, n = 5, exp = 3, kk = 4, k = -1.
  digits[n++] = *q++;
  if (*q == '.') {
    ++q;
    while (q != e && *q != 'e') digits[n++] = *q++;
  }
  int exp = 0;
  if (q != e && *q == 'e') {
    ++q;
    bool eneg = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    while (q != e) exp = exp * 10 + (*q++ - '0');
    if (eneg) exp = -exp;
  }
  int kk = exp + 1;  // 10^(kk-1) <= |v| < 10^kk
  int k = kk - n;    // exponent of the last digit
  if (neg) out.push_back('-');
  // No digit falls behind the point: 1200 has digits 12 and k = 2, so two zeros and ".0" follow.
  // The ".0" keeps the number recognizable as a float. Zero also lands here as 0.0.
  if (k >= 0 && exp <= range.highest) {
    out.append(digits, std::size_t(n));
    out.append(std::size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && exp <= range.highest) {
    out.append(digits, std::size_t(kk));
    out.push_back('.');
    out.append(digits + kk, std::size_t(n - kk));
  } else if (exp >= range.lowest && kk <= 0) {
    out += "0.";
    out.append(std::size_t(-kk), '0');
    out.append(digits, std::size_t(n));
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, std::size_t(n - 1));
    }
    out.push_back('e');
    if (range.signed_exponent && exp >= 0) out.push_back('+');
    char eb[8];
    // kk - 1 is exp again; to_chars supplies the minus sign for negative exponents.
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, std::size_t(er.ptr - eb));
  }
}

inline void append_u64(std::string& out, std::uint64_t v) {
  // Large enough for the 20 digits of the largest uint64.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, std::size_t(r.ptr - buf));
}

inline void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, std::size_t(r.ptr - buf));
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_f64(std::string& out, double v, FloatForm form) { append_float(out, v, form); }
// The float overload keeps F as float, so 0.1f prints as 0.1; widening it to double first would
// expose the extra digits.
void append_f32(std::string& out, float v, FloatForm form) { append_float(out, v, form); }

std::string format_f64(double v, FloatForm form) {
  std::string s;
  append_f64(s, v, form);
  return s;
}

std::string format_f32(float v, FloatForm form) {
  std::string s;
  append_f32(s, v, form);
  return s;
}

// Writes a quoted JSON string by copying plain runs in one go and stopping for bytes that need a
// decision. Invalid UTF-8 does not fail; it is replaced, so the output stays valid text.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (true) {
    const char* run = p;
    p = detail::scan_plain(p, end);
    if (p != run) out.append(run, std::size_t(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      std::size_t bad = 0;
      std::size_t n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                            reinterpret_cast<const unsigned char*>(end), bad);
      if (n != 0) {
        out.append(p, n);
        p += n;
      } else {
        out.append(detail::kReplacement);
        // Steps over the invalid bytes; bad has to be non-zero here, or the loop would not
        // advance.
        p += bad;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    ++p;
  }
  out.push_back('"');
}

// ---------------------------------------------------------------------------
// Printing a value tree.

namespace {

// Prints a finished tree into a borrowed string, so out must outlive the printer. The same key
// orders apply at each nesting level.
class TreePrinter {
 public:
  TreePrinter(std::string& out, Style style, FloatForm form, KeyOrders orders = {})
      : out_(out), pretty_(style == Style::Pretty), form_(form), orders_(orders) {}

  void value(const nlohmann::json& v, std::size_t depth) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded: out_ += "null"; break;
      case T::boolean: out_ += v.get_ref<const bool&>() ? "true" : "false"; break;
      case T::number_integer: append_i64(out_, v.get_ref<const std::int64_t&>()); break;
      case T::number_unsigned: append_u64(out_, v.get_ref<const std::uint64_t&>()); break;
      case T::number_float: {
        double d = v.get_ref<const double&>();
        // JSON has no NaN or infinity, so these become null.
        if (std::isfinite(d))
          append_f64(out_, d, form_);
        else
          out_ += "null";
        break;
      }
      case T::string: append_quoted(out_, v.get_ref<const std::string&>()); break;
      case T::binary: out_ += "null"; break;
      case T::array: {
        const auto& a = v.get_ref<const nlohmann::json::array_t&>();
        // Empty containers return early, which keeps them on one line in pretty style.
        if (a.empty()) {
          out_ += "[]";
          break;
        }
        out_.push_back('[');
        bool first = true;
        for (const auto& e : a) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          value(e, depth + 1);
        }
        newline(depth);
        out_.push_back(']');
        break;
      }
      case T::object: {
        const auto& o = v.get_ref<const nlohmann::json::object_t&>();
        if (o.empty()) {
          out_ += "{}";
          break;
        }
        out_.push_back('{');
        bool first = true;
        const auto member = [&](std::string_view k, const nlohmann::json& e) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          append_quoted(out_, k);
          out_ += pretty_ ? ": " : ":";
          value(e, depth + 1);
        };
        if (const std::optional<RecordKeys> keys = orders_.empty() ? std::nullopt : record_keys(v, orders_)) {
          // record_keys() has checked that these keys are present, so find() can't return end()
          // here. Without a matching order, members come out in the map's own order.
          for (std::string_view k : *keys) member(k, o.find(k)->second);
        } else {
          for (const auto& [k, e] : o) member(k, e);
        }
        newline(depth);
        out_.push_back('}');
        break;
      }
    }
  }

 private:
  void newline(std::size_t depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  FloatForm form_;
  KeyOrders orders_;
};

}  // namespace

std::optional<RecordKeys> record_keys(const nlohmann::json& object, KeyOrders orders) {
  if (!object.is_object()) return std::nullopt;
  const auto& o = object.get_ref<const nlohmann::json::object_t&>();
  // The first order whose key set equals the object's wins. An object with keys a and b skips an
  // order of a, b, c by size and matches b, a, which is then the printing order.
  for (RecordKeys keys : orders) {
    // The record's keys are distinct, so equal sizes and every key present
    // make the same set.
    if (keys.size() != o.size()) continue;
    if (std::ranges::all_of(keys, [&](std::string_view k) { return o.contains(k); })) return keys;
  }
  return std::nullopt;
}

std::string write(const nlohmann::json& value, Style style, KeyOrders orders) {
  std::string out;
  TreePrinter(out, style, FloatForm::Session, orders).value(value, 0);
  return out;
}

void write_to(std::string& out, const nlohmann::json& value, Style style, FloatForm form) {
  // Starts at depth 0 and appends, so existing text in out is kept.
  TreePrinter(out, style, form).value(value, 0);
}

std::string write(const nlohmann::json& value, Style style, FloatForm form) {
  std::string out;
  write_to(out, value, style, form);
  return out;
}

// ---------------------------------------------------------------------------
// TextWriter

TextWriter::TextWriter(Style style, FloatForm form) : style_(style), form_(form) {}

// Puts down the comma and indentation due before a value or key. A value right after a key needs
// neither, since key() already called this for the pair; that is what after_key_ records.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (members_.empty()) return;
  // Tests the old count while raising it: the first member sees 0 and gets no comma, later ones
  // do.
  if (members_.back()++ != 0) out_.push_back(',');
  if (style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(members_.size() * 2, ' ');
  }
}

void TextWriter::close(char bracket) {
  std::size_t n = members_.back();
  // Popped before indenting, so the bracket lines up with the line that opened the container. A
  // count of 0 puts it directly behind the opening one, as in {}.
  members_.pop_back();
  if (n != 0 && style_ == Style::Pretty) {
    out_.push_back('\n');
    out_.append(members_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}
void TextWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void TextWriter::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}
void TextWriter::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}
void TextWriter::f32(float v) {
  before_value();
  if (std::isfinite(v))
    append_f32(out_, v, form_);
  else
    out_ += "null";
}
void TextWriter::f64(double v) {
  before_value();
  if (std::isfinite(v))
    append_f64(out_, v, form_);
  else
    out_ += "null";
}
void TextWriter::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}
void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed after before_value(), so the container itself counts as a member of its parent, not of
  // itself.
  members_.push_back(0);
}
void TextWriter::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Set last, because before_value() above would otherwise take this key for a value and drop its
  // comma.
  after_key_ = true;
}
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  members_.push_back(0);
}
void TextWriter::end_array() { close(']'); }
void TextWriter::value(const nlohmann::json& v) {
  before_value();
  // Passing the number of open containers as the depth lets the embedded tree continue the current
  // indentation.
  TreePrinter(out_, style_, form_).value(v, members_.size());
}

// ---------------------------------------------------------------------------
// ValueBuilder

struct ValueBuilder::State {
  nlohmann::json root;
  // Pointers into root. They stay valid because just the innermost container grows, and the
  // elements it may move are already closed, so nothing here points at them.
  std::vector<nlohmann::json*> stack;  // open containers
  std::string pending_key;
  bool has_root = false;

  // Creates the place for the next value: the root, a new array element, or the member named by
  // pending_key. It changes the tree, so it must be called once per value.
  nlohmann::json& slot() {
    if (stack.empty()) {
      has_root = true;
      return root;
    }
    nlohmann::json* top = stack.back();
    if (top->is_array()) {
      auto& a = top->get_ref<nlohmann::json::array_t&>();
      a.emplace_back();
      return a.back();
    }
    auto& o = top->get_ref<nlohmann::json::object_t&>();
    // A repeated key replaces the earlier value. The pending key is used up here, before a nested
    // container can set keys of its own.
    auto [it, inserted] = o.insert_or_assign(std::move(pending_key), nlohmann::json());
    pending_key.clear();
    return it->second;
  }
};

ValueBuilder::ValueBuilder() : st_(std::make_unique<State>()) {}
ValueBuilder::~ValueBuilder() = default;

// Moves the tree out, so call it once the open containers have been ended.
void ValueBuilder::take_into(nlohmann::json& out) { out = std::move(st_->root); }

void ValueBuilder::null() { st_->slot() = nullptr; }
void ValueBuilder::boolean(bool v) { st_->slot() = v; }
void ValueBuilder::u64(std::uint64_t v) { st_->slot() = v; }
void ValueBuilder::i64(std::int64_t v) {
  // Non-negative integers are held unsigned, as the parser holds them.
  if (v >= 0)
    st_->slot() = std::uint64_t(v);
  else
    st_->slot() = v;
}
// Stored as a double, so 0.1f becomes 0.10000000149011612 in the tree, whereas TextWriter prints
// it as 0.1.
void ValueBuilder::f32(float v) { f64(double(v)); }
void ValueBuilder::f64(double v) {
  if (std::isfinite(v))
    st_->slot() = v;
  else
    st_->slot() = nullptr;
}
void ValueBuilder::string(std::string_view v) { st_->slot() = std::string(v); }
void ValueBuilder::begin_object() {
  // The slot is claimed in the parent before the push, as slot() works on the top of the stack.
  nlohmann::json& s = st_->slot();
  s = nlohmann::json::object();
  st_->stack.push_back(&s);
}
// Just remembers the name; the member is created when its value arrives.
void ValueBuilder::key(std::string_view k) { st_->pending_key.assign(k); }
void ValueBuilder::end_object() { st_->stack.pop_back(); }
void ValueBuilder::begin_array() {
  nlohmann::json& s = st_->slot();
  s = nlohmann::json::array();
  st_->stack.push_back(&s);
}
void ValueBuilder::end_array() { st_->stack.pop_back(); }
void ValueBuilder::value(const nlohmann::json& v) { st_->slot() = v; }

}  // namespace dravelin::model::json
