// The value-tree parser: text to nlohmann::json, built in place.

#include "json_lexer.hpp"
#include "model/json.hpp"

#include <nlohmann/json.hpp>

namespace dravelin::model::json {
namespace {

using detail::Lexer;
namespace syntax = detail::syntax;

// Recursive-descent parser that builds the tree directly in the caller's node. run() parses one
// value and then accepts nothing but whitespace after it; value() picks a branch from the first
// byte and hands containers to object() and array(), which call value() again for their children.
// The methods share one cursor, lx_.p, and one convention: false means the lexer already holds the
// error, which run() turns into the returned Status.
class TreeParser {
 public:
  TreeParser(std::string_view text, std::size_t max_depth, ReadProgress progress = {})
      : lx_(text, /*strict=*/false), max_depth_(max_depth) {
    lx_.progress = progress;
  }

  Status run(nlohmann::json& out) {
    if (!value(out, 0)) return std::unexpected(lx_.error());
    lx_.skip_ws();
    if (lx_.p != lx_.end)
      return std::unexpected(detail::error_at(lx_.text(), syntax::kTrailingCharacters, lx_.index_of(lx_.p)));
    return {};
  }

 private:
  // depth is the number of containers already open around this value, 0 for the root.
  bool value(nlohmann::json& out, std::size_t depth) {
    lx_.report(lx_.p);
    lx_.skip_ws();
    if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofValue);
    char c = *lx_.p;
    switch (c) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        // Makes the node an empty string first, so the lexer can decode straight into the node's
        // own storage without a temporary.
        out = nlohmann::json::value_t::string;
        return lx_.parse_string(out.get_ref<std::string&>());
      }
      case 't':
      case 'f':
      case 'n': {
        Token t;
        if (!lx_.parse_literal(t)) return false;
        if (t.kind == Kind::Bool)
          out = t.boolean;
        else
          out = nullptr;
        return true;
      }
      default: {
        if (c != '-' && (c < '0' || c > '9')) return lx_.fail_at(syntax::kExpectedValue, lx_.p);
        Token t;
        if (!lx_.parse_number(t)) return false;
        if (t.kind == Kind::Unsigned)
          out = t.u;
        else if (t.kind == Kind::Signed)
          out = t.i;
        else
          out = t.f;
        return true;
      }
    }
  }

  bool object(nlohmann::json& out, std::size_t depth) {
    // Checked before recursing, which bounds stack use. With max_depth_ 1, [] passes (0 + 1 > 1 is
    // false) but the inner list of [[]] fails at its bracket (1 + 1 > 1); with 0, only scalars
    // parse.
    if (depth + 1 > max_depth_) return lx_.fail_at(syntax::kRecursionLimit, lx_.p);
    ++lx_.p;
    out = nlohmann::json::value_t::object;
    auto& obj = out.get_ref<nlohmann::json::object_t&>();
    lx_.skip_ws();
    if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofObject);
    if (*lx_.p == '}') {
      ++lx_.p;
      return true;
    }
    while (true) {
      // On entry to each round the cursor is on a non-space byte, not at the end; the checks
      // before the loop and after a comma guarantee that, so this dereference needs no test.
      if (*lx_.p != '"') return lx_.fail_at(syntax::kKeyMustBeString, lx_.p);
      if (!lx_.parse_string(key_)) return false;
      lx_.skip_ws();
      if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofObject);
      if (*lx_.p != ':') return lx_.fail_at(syntax::kColon, lx_.p);
      ++lx_.p;
      // key_ is copied into the map here, before value() recurses, because a nested object
      // overwrites the shared buffer.
      auto [it, inserted] = obj.try_emplace(key_);
      if (!inserted) it->second = nullptr;  // the last occurrence wins
      if (!value(it->second, depth + 1)) return false;
      lx_.skip_ws();
      if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofObject);
      char c = *lx_.p;
      if (c == ',') {
        ++lx_.p;
        lx_.skip_ws();
        if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofObject);
        if (*lx_.p == '}') return lx_.fail_at(syntax::kTrailingComma, lx_.p);
        continue;
      }
      if (c == '}') {
        ++lx_.p;
        return true;
      }
      return lx_.fail_at(syntax::kCommaOrBrace, lx_.p);
    }
  }

  bool array(nlohmann::json& out, std::size_t depth) {
    if (depth + 1 > max_depth_) return lx_.fail_at(syntax::kRecursionLimit, lx_.p);
    ++lx_.p;
    out = nlohmann::json::value_t::array;
    auto& arr = out.get_ref<nlohmann::json::array_t&>();
    lx_.skip_ws();
    if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofList);
    if (*lx_.p == ']') {
      ++lx_.p;
      return true;
    }
    while (true) {
      arr.emplace_back();
      // The reference from back() stays valid during the recursion, since arr does not grow again
      // until the child is finished.
      if (!value(arr.back(), depth + 1)) return false;
      lx_.skip_ws();
      if (lx_.p == lx_.end) return lx_.fail_eof(syntax::kEofList);
      char c = *lx_.p;
      if (c == ',') {
        ++lx_.p;
        lx_.skip_ws();
        // Text ending right after the comma is let through: the next value() call finds the end
        // and reports kEofValue.
        if (lx_.p != lx_.end && *lx_.p == ']') return lx_.fail_at(syntax::kTrailingComma, lx_.p);
        continue;
      }
      if (c == ']') {
        ++lx_.p;
        return true;
      }
      return lx_.fail_at(syntax::kCommaOrBracket, lx_.p);
    }
  }

  Lexer lx_;
  std::size_t max_depth_;
  std::string key_;
};

}  // namespace

Status parse_into(std::string_view text, nlohmann::json& out) { return parse_into(text, out, kMaxDepth); }

Status parse_into(std::string_view text, nlohmann::json& out, std::size_t max_depth) {
  return parse_into(text, out, max_depth, ReadProgress{});
}

Status parse_into(std::string_view text, nlohmann::json& out, std::size_t max_depth, ReadProgress progress) {
  TreeParser parser(text, max_depth, progress);
  auto st = parser.run(out);
  // A failure midway leaves a partly built tree in out, so it is reset to null and callers don't
  // see half a document.
  if (!st) out = nullptr;
  return st;
}

Result<nlohmann::json> parse(std::string_view text) {
  nlohmann::json out;
  if (auto st = parse_into(text, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace dravelin::model::json
