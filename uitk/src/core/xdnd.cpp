// The XDND client messages read from their data items.

#include "uitk/xdnd.hpp"

#include <algorithm>
#include <iterator>

namespace uitk::xdnd {

namespace {

// Data items are 32-bit values carried in longs; only the low 32 bits count.
unsigned long item(const RawMessage& m, std::size_t i) { return static_cast<unsigned long>(m.data[i]) & 0xFFFFFFFFul; }

}  // namespace

Message read(const Atoms& atoms, const RawMessage& m, const TypeListReader& type_list) {
  if (m.format != 32 || m.type == 0) return std::monostate{};
  const XWindow source = item(m, 0);
  if (m.type == atoms.enter) {
    // The first three types come with the message; bit 0 of the second
    // item says that the source lists more on its window.
    std::vector<Atom> types;
    for (std::size_t i = 2; i < 5; ++i)
      if (item(m, i) != 0) types.push_back(item(m, i));
    if ((item(m, 1) & 1u) != 0 && type_list) std::ranges::copy(type_list(source), std::back_inserter(types));
    const bool files = atoms.uri_list != 0 && std::ranges::find(types, atoms.uri_list) != types.end();
    return Enter{source, files};
  }
  if (m.type == atoms.position) {
    const unsigned long xy = item(m, 2);
    return Position{source, static_cast<int>((xy >> 16) & 0xFFFFu), static_cast<int>(xy & 0xFFFFu)};
  }
  if (m.type == atoms.leave) return Leave{source};
  if (m.type == atoms.drop) return Drop{source};
  return std::monostate{};
}

void DragOver::feed(const Message& message) {
  if (const auto* enter = std::get_if<Enter>(&message)) {
    source_ = enter->source;
    files_ = enter->files;
    position_.reset();
  } else if (const auto* pos = std::get_if<Position>(&message)) {
    if (source_ == pos->source) position_ = std::pair{pos->root_x, pos->root_y};
  } else if (const auto* leave = std::get_if<Leave>(&message)) {
    if (source_ == leave->source) *this = DragOver{};
  } else if (const auto* drop = std::get_if<Drop>(&message)) {
    if (source_ == drop->source) *this = DragOver{};
  }
}

}  // namespace uitk::xdnd
