/*
 * Saves the persisted entries of a typed map as text, one entry to a line: sixteen hex digits of
 * the id, a space, the codec's name, a space, the escaped value. Loading parks each well-formed
 * line in raw_ under its id and name, still undecoded, and saving writes what is left in raw_ back
 * out in the same form.
 */
#include "uitk/memory.hpp"

#include <cinttypes>
#include <cstdio>

namespace uitk {

namespace {

// Backslashes are doubled as well, so that a literal backslash followed by n is not read back as a
// newline.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    if (s[i] == 'n')
      out += '\n';
    else if (s[i] == '\\')
      out += '\\';
    else
      return std::nullopt;
  }
  return out;
}

// Names are written unescaped: a space would end one early on load, and a newline would split the
// line.
bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n)
    if (c == ' ' || c == '\n' || c == '\\') return false;
  return true;
}

}  // namespace

std::map<std::type_index, IdTypeMap::Codec>& IdTypeMap::codecs() {
  // A function-local static is built on the first call, so it is ready even for a caller that runs
  // during static initialisation.
  static std::map<std::type_index, Codec> c;
  return c;
}

std::string IdTypeMap::save_persisted() const {
  std::string out;
  char id[24];
  for (const auto& [key, el] : map_) {
    if (!el.persisted) continue;
    auto c = codecs().find(key.second);
    if (c == codecs().end() || !valid_name(c->second.name)) continue;
    std::snprintf(id, sizeof id, "%016" PRIx64, key.first.value());
    out += id;
    out += ' ';
    out += c->second.name;
    out += ' ';
    out += escape(c->second.save(el.value));
    out += '\n';
  }
  // Entries loaded but never asked for are kept as they were.
  for (const auto& [key, text] : raw_) {
    std::snprintf(id, sizeof id, "%016" PRIx64, key.first.value());
    out += id;
    out += ' ';
    out += key.second;
    out += ' ';
    out += escape(text);
    out += '\n';
  }
  return out;
}

size_t IdTypeMap::load_persisted(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.size() < 18 || line[16] != ' ') continue;
    uint64_t v = 0;
    bool ok = true;
    for (int i = 0; i < 16; i++) {
      char c = line[static_cast<size_t>(i)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) ok = false;
      v = v << 4 | static_cast<uint64_t>(d < 0 ? 0 : d);
    }
    std::string_view rest = line.substr(17);
    size_t sp = rest.find(' ');
    if (!ok || sp == std::string_view::npos || !valid_name(rest.substr(0, sp))) continue;
    auto value = unescape(rest.substr(sp + 1));
    if (!value) continue;
    // A repeated id and name replaces the earlier text, yet both lines count in n.
    raw_[{Id::from_raw(v), std::string(rest.substr(0, sp))}] = std::move(*value);
    n++;
  }
  return n;
}

}  // namespace uitk
