// The two readers of json_stream.hpp: straight from text, and over a value
// tree.

#include "json_lexer.hpp"
#include "model/json_stream.hpp"

#include <nlohmann/json.hpp>

#include <cassert>

namespace dravelin::model::json {

namespace syntax = detail::syntax;

// ---------------------------------------------------------------------------
// TextReader

struct TextReader::State {
  // One entry per open container. first stays true until a member or element has been started,
  // which tells next_key() and next_element() whether a comma must come before the next one.
  struct Frame {
    bool object;
    bool first;
  };

  State(std::string_view text, bool strict) : lx(text, strict) {}

  Error lexer_error() const { return lx.error(); }

  detail::Lexer lx;
  std::vector<Frame> frames;
  Token tok;
  bool peeked = false;
  // Backs the string view in tok, so that view is good only until the buffer is moved out by
  // take_string() or refilled by a later peek().
  std::string value_buf;
  // Kept apart from value_buf so that peeking at a string value does not overwrite the key handed
  // out just before it.
  std::string key_buf;
  std::string scratch;
  std::size_t stop = 0;         // last byte looked at, as a position index
  std::size_t token_start = 0;  // first byte of the peeked value
};

TextReader::TextReader(std::string_view text, bool strict_utf8) : st_(std::make_unique<State>(text, strict_utf8)) {}
TextReader::~TextReader() = default;

namespace {
inline Error lex_fail(const detail::Lexer& lx, std::string_view msg, const char* at) {
  return detail::error_at(lx.text(), msg, lx.index_of(at));
}
inline Error lex_eof(const detail::Lexer& lx, std::string_view msg) {
  return detail::error_at(lx.text(), msg, lx.eof_index());
}
}  // namespace

// Looks at the next value once and caches it, so repeated calls return the same token. Scalars are
// lexed completely and the cursor ends up behind them; for { and [ the cursor stays on the
// bracket, which begin_object(), begin_array() and skip() rely on.
Result<Token> TextReader::peek() {
  State& s = *st_;
  if (s.peeked) return s.tok;
  auto& lx = s.lx;
  lx.skip_ws();
  if (lx.p == lx.end) return std::unexpected(lex_eof(lx, syntax::kEofValue));
  s.token_start = lx.index_of(lx.p);
  char c = *lx.p;
  Token t;
  switch (c) {
    case '{':
      t.kind = Kind::Object;
      s.stop = s.token_start;
      break;
    case '[':
      t.kind = Kind::Array;
      s.stop = s.token_start;
      break;
    case '"':
      if (!lx.parse_string(s.value_buf)) return std::unexpected(s.lexer_error());
      t.kind = Kind::String;
      t.s = s.value_buf;
      // The cursor is one past the closing quote, so the last byte looked at is p - 1. For a
      // peeked true, token_start marks the t and stop the e.
      s.stop = lx.index_of(lx.p - 1);
      break;
    case 't':
    case 'f':
    case 'n':
      if (!lx.parse_literal(t)) return std::unexpected(s.lexer_error());
      s.stop = lx.index_of(lx.p - 1);
      break;
    default:
      if (c != '-' && (c < '0' || c > '9')) return std::unexpected(lex_fail(lx, syntax::kExpectedValue, lx.p));
      if (!lx.parse_number(t)) return std::unexpected(s.lexer_error());
      s.stop = lx.index_of(lx.p - 1);
      break;
  }
  s.tok = t;
  s.peeked = true;
  return t;
}

void TextReader::take() {
  // Containers can't be taken: their bracket is still unread, so they must go through
  // begin_object(), begin_array() or skip().
  assert(st_->peeked && st_->tok.kind != Kind::Array && st_->tok.kind != Kind::Object);
  st_->peeked = false;
}

void TextReader::take_string(std::string& out) {
  assert(st_->peeked && st_->tok.kind == Kind::String);
  // Hands the decoded buffer over without copying. The clear() that follows puts the moved-from
  // string back into a known empty state for the next peek().
  out = std::move(st_->value_buf);
  st_->value_buf.clear();
  st_->peeked = false;
}

Status TextReader::begin_object() {
  State& s = *st_;
  assert(s.peeked && s.tok.kind == Kind::Object);
  // The frame count is the current nesting depth, so the container that would make it exceed
  // kMaxDepth is refused, with the cursor still on its bracket.
  if (s.frames.size() + 1 > kMaxDepth) return std::unexpected(lex_fail(s.lx, syntax::kRecursionLimit, s.lx.p));
  ++s.lx.p;
  s.frames.push_back({true, true});
  s.peeked = false;
  return {};
}

Status TextReader::begin_array() {
  State& s = *st_;
  assert(s.peeked && s.tok.kind == Kind::Array);
  if (s.frames.size() + 1 > kMaxDepth) return std::unexpected(lex_fail(s.lx, syntax::kRecursionLimit, s.lx.p));
  ++s.lx.p;
  s.frames.push_back({false, true});
  s.peeked = false;
  return {};
}

// Steps to the next member: true leaves the cursor just behind the colon, ready for peek() or
// skip(); false means the closing brace was consumed and the frame popped. The previous member's
// value must have been consumed first. The returned key views key_buf, which the next key
// overwrites, including a key inside a nested object.
Result<bool> TextReader::next_key(std::string_view& key) {
  State& s = *st_;
  assert(!s.peeked && !s.frames.empty() && s.frames.back().object);
  auto& lx = s.lx;
  auto& f = s.frames.back();
  lx.skip_ws();
  if (lx.p == lx.end) return std::unexpected(lex_eof(lx, syntax::kEofObject));
  if (*lx.p == '}') {
    s.stop = lx.index_of(lx.p);
    ++lx.p;
    s.frames.pop_back();
    return false;
  }
  // A comma is demanded only after the first member. For {,"a":1} this block is skipped and the
  // comma is reported as kKeyMustBeString instead.
  if (!f.first) {
    if (*lx.p != ',') return std::unexpected(lex_fail(lx, syntax::kCommaOrBrace, lx.p));
    ++lx.p;
    lx.skip_ws();
    if (lx.p == lx.end) return std::unexpected(lex_eof(lx, syntax::kEofObject));
    if (*lx.p == '}') return std::unexpected(lex_fail(lx, syntax::kTrailingComma, lx.p));
  }
  f.first = false;
  if (*lx.p != '"') return std::unexpected(lex_fail(lx, syntax::kKeyMustBeString, lx.p));
  if (!lx.parse_string(s.key_buf)) return std::unexpected(s.lexer_error());
  s.stop = lx.index_of(lx.p - 1);
  lx.skip_ws();
  if (lx.p == lx.end) return std::unexpected(lex_eof(lx, syntax::kEofObject));
  if (*lx.p != ':') return std::unexpected(lex_fail(lx, syntax::kColon, lx.p));
  ++lx.p;
  key = s.key_buf;
  return true;
}

Result<bool> TextReader::next_element() {
  State& s = *st_;
  assert(!s.peeked && !s.frames.empty() && !s.frames.back().object);
  auto& lx = s.lx;
  auto& f = s.frames.back();
  lx.skip_ws();
  if (lx.p == lx.end) return std::unexpected(lex_eof(lx, syntax::kEofList));
  if (*lx.p == ']') {
    s.stop = lx.index_of(lx.p);
    ++lx.p;
    s.frames.pop_back();
    return false;
  }
  if (!f.first) {
    if (*lx.p != ',') return std::unexpected(lex_fail(lx, syntax::kCommaOrBracket, lx.p));
    ++lx.p;
    lx.skip_ws();
    // When the text ends after the comma this still returns true, and the following peek() reports
    // the missing value as kEofValue.
    if (lx.p != lx.end && *lx.p == ']') return std::unexpected(lex_fail(lx, syntax::kTrailingComma, lx.p));
  }
  f.first = false;
  return true;
}

Status TextReader::skip() {
  State& s = *st_;
  if (s.peeked) {
    s.peeked = false;
    // A peeked scalar was already lexed to its end, so dropping the cached token is enough. A
    // peeked container falls through, because the cursor still stands on its opening bracket.
    if (s.tok.kind != Kind::Array && s.tok.kind != Kind::Object) return {};
  }
  // The open frame count goes in as the starting depth, as the skipped value pushes no frames of
  // its own.
  if (!s.lx.skip_value(s.frames.size(), s.scratch)) return std::unexpected(s.lexer_error());
  s.stop = s.lx.index_of(s.lx.p - 1);
  return {};
}

Status TextReader::finish() {
  auto& lx = st_->lx;
  lx.skip_ws();
  if (lx.p != lx.end) return std::unexpected(lex_fail(lx, syntax::kTrailingCharacters, lx.p));
  return {};
}

// Reports at the last byte looked at, whereas fail_at_token() reports at the first byte of the
// peeked value.
Error TextReader::fail(std::string message) const {
  Error e = detail::error_at(st_->lx.text(), message, st_->stop);
  return e;
}

Error TextReader::fail_at_token(std::string message) const {
  return detail::error_at(st_->lx.text(), message, st_->token_start);
}

// ---------------------------------------------------------------------------
// TreeReader

struct TreeReader::State {
  // Holds one iterator pair in use, chosen by object; the other pair stays value-initialized. The
  // iterators point into the source tree, which must not change while it is being read.
  struct Frame {
    bool object;
    nlohmann::json::object_t::const_iterator oit, oend;
    nlohmann::json::array_t::const_iterator ait, aend;
  };
  const nlohmann::json* cur = nullptr;
  std::vector<Frame> frames;
};

// Keeps a pointer to root, not a copy, so the tree must outlive the reader.
TreeReader::TreeReader(const nlohmann::json& root) : st_(std::make_unique<State>()) { st_->cur = &root; }
TreeReader::~TreeReader() = default;

Result<Token> TreeReader::peek() {
  const nlohmann::json& v = *st_->cur;
  Token t;
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::boolean:
      t.kind = Kind::Bool;
      t.boolean = v.get_ref<const bool&>();
      break;
    case T::number_unsigned:
      t.kind = Kind::Unsigned;
      t.u = v.get_ref<const std::uint64_t&>();
      break;
    // Signed storage can hold non-negative numbers, for instance in a tree built from an int. They
    // are reported as Unsigned, so 5 yields the same token however it is stored and Signed here
    // means negative.
    case T::number_integer: {
      std::int64_t i = v.get_ref<const std::int64_t&>();
      if (i >= 0) {
        t.kind = Kind::Unsigned;
        t.u = std::uint64_t(i);
      } else {
        t.kind = Kind::Signed;
        t.i = i;
      }
      break;
    }
    case T::number_float:
      t.kind = Kind::Float;
      t.f = v.get_ref<const double&>();
      break;
    case T::string:
      t.kind = Kind::String;
      t.s = v.get_ref<const std::string&>();
      break;
    case T::array: t.kind = Kind::Array; break;
    case T::object: t.kind = Kind::Object; break;
    // Null ends up here, and so do binary and discarded nodes, which have no token kind of their
    // own.
    default: t.kind = Kind::Null; break;
  }
  return t;
}

// Nothing to consume: next_key() and next_element() have already moved their iterator past the
// current node.
void TreeReader::take() {}

// Copies, because the source tree is const and can't give up its string.
void TreeReader::take_string(std::string& out) { out = st_->cur->get_ref<const std::string&>(); }

Status TreeReader::begin_object() {
  const auto& o = st_->cur->get_ref<const nlohmann::json::object_t&>();
  State::Frame f{};
  f.object = true;
  f.oit = o.begin();
  f.oend = o.end();
  st_->frames.push_back(f);
  return {};
}

Status TreeReader::begin_array() {
  const auto& a = st_->cur->get_ref<const nlohmann::json::array_t&>();
  State::Frame f{};
  f.object = false;
  f.ait = a.begin();
  f.aend = a.end();
  st_->frames.push_back(f);
  return {};
}

Result<bool> TreeReader::next_key(std::string_view& key) {
  auto& f = st_->frames.back();
  if (f.oit == f.oend) {
    st_->frames.pop_back();
    return false;
  }
  key = f.oit->first;
  // cur is set before the iterator advances, so the frame already points at the following member
  // while the caller works on this one. That is why an ignored value needs no skipping.
  st_->cur = &f.oit->second;
  ++f.oit;
  return true;
}

Result<bool> TreeReader::next_element() {
  auto& f = st_->frames.back();
  if (f.ait == f.aend) {
    st_->frames.pop_back();
    return false;
  }
  st_->cur = &*f.ait;
  ++f.ait;
  return true;
}

Status TreeReader::skip() { return {}; }

// The number of children is known up front in a tree, which lets a caller check it before opening
// the container.
std::optional<std::size_t> TreeReader::peeked_size() const noexcept {
  const nlohmann::json& v = *st_->cur;
  if (v.is_array() || v.is_object()) return v.size();
  return std::nullopt;
}

const nlohmann::json* TreeReader::peeked_tree() const noexcept { return st_->cur; }

Error TreeReader::fail(std::string message) const { return Error{std::move(message)}; }
Error TreeReader::fail_at_token(std::string message) const { return Error{std::move(message)}; }

// ---------------------------------------------------------------------------

Status read_value_tree(Reader& r, nlohmann::json& out) {
  auto t = r.peek();
  // Errors are passed up as they come; on failure out may hold a partly filled tree.
  if (!t) return std::unexpected(std::move(t.error()));
  switch (t->kind) {
    case Kind::Null:
      out = nullptr;
      r.take();
      return {};
    case Kind::Bool:
      out = t->boolean;
      r.take();
      return {};
    case Kind::Unsigned:
      out = t->u;
      r.take();
      return {};
    case Kind::Signed:
      out = t->i;
      r.take();
      return {};
    case Kind::Float:
      out = t->f;
      r.take();
      return {};
    case Kind::String: {
      out = nlohmann::json::value_t::string;
      r.take_string(out.get_ref<std::string&>());
      return {};
    }
    case Kind::Array: {
      if (auto s = r.begin_array(); !s) return s;
      out = nlohmann::json::array();
      auto& a = out.get_ref<nlohmann::json::array_t&>();
      while (true) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        a.emplace_back();
        // The nested call fills a.back() while a itself stays the same size, so the reference
        // remains valid.
        if (auto s = read_value_tree(r, a.back()); !s) return s;
      }
    }
    case Kind::Object: {
      if (auto s = r.begin_object(); !s) return s;
      out = nlohmann::json::object();
      auto& o = out.get_ref<nlohmann::json::object_t&>();
      std::string key;
      while (true) {
        std::string_view k;
        auto more = r.next_key(k);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        // Copies the key out of the reader's view into a string that insert_or_assign() can take.
        key.assign(k);
        // A repeated key has its earlier value replaced by null before the new one is read, so
        // {"a":1,"a":2} gives 2.
        auto [it, inserted] = o.insert_or_assign(key, nlohmann::json());
        if (auto s = read_value_tree(r, it->second); !s) return s;
      }
    }
  }
  return {};
}

}  // namespace dravelin::model::json
