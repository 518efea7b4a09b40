#include "json_text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/text.hpp"

namespace dravelin::mcp::json_text {
namespace {

using json = nlohmann::json;

constexpr char kHex[] = "0123456789abcdef";

// True for the bytes that are written as they stand inside a string:
// printable ASCII other than the quote and the backslash. Bytes from 0x80
// up are copied too once the whole string is known to be valid UTF-8.
constexpr std::array<bool, 256> plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x20 && c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlain = plain_table();

void append_escaped_char(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out.append("\\b", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// True when one of the eight bytes of `w` is a control character, a quote
// or a backslash (the classic test for a zero byte, on w ^ c and w - 0x20).
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_slash = (slash - kOnes) & ~slash;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((zero_quote | zero_slash | below_space) & kHigh) != 0;
}

bool has_high_bytes(const std::string& s) {
  const char* p = s.data();
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8)
    if (load8(p + i) & 0x8080808080808080ULL) return true;
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
  return false;
}

void append_string(std::string& out, const std::string& s) {
  // A long text (an indented value inside an answer) grows the output once,
  // with room for its escapes, instead of doubling it several times over.
  if (s.size() > 65536) out.reserve(out.size() + s.size() + s.size() / 4 + 16);
  if (has_high_bytes(s) && !is_valid_utf8(s)) {
    // Rare: the library's own replacement of the ill-formed sequences.
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Eight bytes at a time while none of them needs an escape.
    while (i + 8 <= n && !needs_escape(load8(p + i))) i += 8;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(p[i]);
    if (kPlain[c]) continue;
    out.append(p + start, i - start);
    append_escaped_char(out, c);
    start = i + 1;
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

template <class Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, std::size_t(r.ptr - buf));
}

void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null", 4);
    return;
  }
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, std::size_t(end - buf));
}

class Writer {
 public:
  Writer(std::string& out, int indent, model::json::KeyOrders orders)
      : out_(out), pretty_(indent >= 0), step_(indent >= 0 ? indent : 0), orders_(orders) {}

  void write(const json& v, std::size_t level) {
    switch (v.type()) {
      case json::value_t::object: {
        const auto& object = v.get_ref<const json::object_t&>();
        if (object.empty()) {
          out_.append("{}", 2);
          return;
        }
        out_.push_back('{');
        bool first = true;
        const auto write_member = [&](const std::string& key, const json& member) {
          if (!first) out_.push_back(',');
          first = false;
          if (pretty_) newline(level + 1);
          append_string(out_, key);
          if (pretty_)
            out_.append(": ", 2);
          else
            out_.push_back(':');
          write(member, level + 1);
        };
        if (const auto keys = orders_.empty() ? std::nullopt : model::json::record_keys(v, orders_)) {
          for (std::string_view key : *keys) {
            const auto at = object.find(key);
            write_member(at->first, at->second);
          }
        } else {
          for (const auto& [key, member] : object) write_member(key, member);
        }
        if (pretty_) newline(level);
        out_.push_back('}');
        return;
      }
      case json::value_t::array: {
        const auto& array = v.get_ref<const json::array_t&>();
        if (array.empty()) {
          out_.append("[]", 2);
          return;
        }
        out_.push_back('[');
        bool first = true;
        for (const json& element : array) {
          if (!first) out_.push_back(',');
          first = false;
          if (pretty_) newline(level + 1);
          write(element, level + 1);
        }
        if (pretty_) newline(level);
        out_.push_back(']');
        return;
      }
      case json::value_t::string: append_string(out_, v.get_ref<const std::string&>()); return;
      case json::value_t::boolean:
        if (v.get<bool>())
          out_.append("true", 4);
        else
          out_.append("false", 5);
        return;
      case json::value_t::number_integer: append_integer(out_, v.get<std::int64_t>()); return;
      case json::value_t::number_unsigned: append_integer(out_, v.get<std::uint64_t>()); return;
      case json::value_t::number_float: append_float(out_, v.get<double>()); return;
      case json::value_t::binary: {
        // Never part of an answer; the library writes it at the right depth
        // only at the top, so indent its lines here.
        std::string text = v.dump(pretty_ ? int(step_) : -1, ' ', false, json::error_handler_t::replace);
        for (char c : text) {
          out_.push_back(c);
          if (c == '\n') out_.append(level * step_, ' ');
        }
        return;
      }
      case json::value_t::discarded: out_.append("<discarded>", 11); return;
      case json::value_t::null: out_.append("null", 4); return;
    }
  }

 private:
  void newline(std::size_t level) {
    out_.push_back('\n');
    out_.append(level * step_, ' ');
  }

  std::string& out_;
  bool pretty_;
  std::size_t step_;
  model::json::KeyOrders orders_;
};

// Room for the text of `v` at `level`: exact but for the escapes inside
// strings and the digits of numbers (counted at their longest), so the
// output is allocated once.
std::size_t size_bound(const json& v, std::size_t step, std::size_t level) {
  switch (v.type()) {
    case json::value_t::object: {
      std::size_t n = 2 + step * level + 1;
      for (const auto& [key, member] : v.get_ref<const json::object_t&>())
        n += key.size() + 6 + step * (level + 1) + size_bound(member, step, level + 1);
      return n;
    }
    case json::value_t::array: {
      std::size_t n = 2 + step * level + 1;
      for (const json& element : v.get_ref<const json::array_t&>())
        n += 2 + step * (level + 1) + size_bound(element, step, level + 1);
      return n;
    }
    case json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case json::value_t::number_float: return 25;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return 20;
    default: return 5;
  }
}

}  // namespace

void append(std::string& out, const json& value, int indent, model::json::KeyOrders orders) {
  if (value.is_structured()) {
    const std::size_t bound = size_bound(value, indent > 0 ? std::size_t(indent) : 0, 0);
    if (bound > 65536) out.reserve(out.size() + bound);
  }
  Writer(out, indent, orders).write(value, 0);
}

std::string dump(const json& value, int indent, model::json::KeyOrders orders) {
  std::string out;
  append(out, value, indent, orders);
  return out;
}

}  // namespace dravelin::mcp::json_text
