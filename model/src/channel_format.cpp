/*
 * Channel formats are answered from constant tables: a kind indexes a row giving its label,
 * channel count and speakers in channel order, while ambisonic formats have no row and work from
 * their order instead. The label, channel count, speaker order and mask all hinge on that row
 * lookup, and the mask is built from the speaker order. Parsing runs the label tables backwards,
 * and a bare channel count can also pick a format.
 */
#include "model/channel_format.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace dravelin::model {

namespace {

using S = Speaker;
using K = ChannelFormat::Kind;

constexpr std::array<std::string_view, kSpeakerCount> kSpeakerNames = {"L",  "R",   "C",   "LFE", "Ls",  "Rs",  "Lc",
                                                                       "Rc", "Cs",  "Lss", "Rss", "Lrs", "Rrs", "Lw",
                                                                       "Rw", "Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"};

// Indexed like the names above, but the bits are not unique: Lrs and Rrs reuse those of Ls and Rs,
// Lw and Rw those of Lc and Rc, Ltm and Rtm those of Ltf and Rtf. A mask therefore cannot be
// turned back into one speaker list.
constexpr std::array<std::uint32_t, kSpeakerCount> kSpeakerBits = {
    0x1,  0x2,  0x4,  0x8,  0x10,   0x20,   0x40,   0x80,   0x100,  0x200,  0x400,
    0x10, 0x20, 0x40, 0x80, 0x1000, 0x4000, 0x1000, 0x4000, 0x8000, 0x20000};

struct Layout {
  std::string_view label;
  // Slots past `count` are zero-initialized, and value 0 is a real speaker ("L" in the name
  // table), so readers must stop at `count`.
  std::array<Speaker, 16> speakers;
  std::uint8_t count;
};

// One row per fixed layout, in the order of `ChannelFormat::Kind`.
constexpr std::array<Layout, 27> kLayouts = {{
    {"Mono", {S::C}, 1},
    {"Stereo", {S::L, S::R}, 2},
    {"LCR", {S::L, S::R, S::C}, 3},
    {"Quad", {S::L, S::R, S::Ls, S::Rs}, 4},
    {"LCRS", {S::L, S::R, S::C, S::Cs}, 4},
    {"5.0", {S::L, S::R, S::C, S::Ls, S::Rs}, 5},
    {"5.1", {S::L, S::R, S::C, S::LFE, S::Ls, S::Rs}, 6},
    {"6.0", {S::L, S::R, S::C, S::Ls, S::Rs, S::Cs}, 6},
    {"6.1", {S::L, S::R, S::C, S::LFE, S::Ls, S::Rs, S::Cs}, 7},
    {"7.0 SDDS", {S::L, S::R, S::C, S::Ls, S::Rs, S::Lc, S::Rc}, 7},
    {"7.1 SDDS", {S::L, S::R, S::C, S::LFE, S::Ls, S::Rs, S::Lc, S::Rc}, 8},
    {"7.0", {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss}, 7},
    {"7.1", {S::L, S::R, S::C, S::LFE, S::Lrs, S::Rrs, S::Lss, S::Rss}, 8},
    {"7.0.2", {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltm, S::Rtm}, 9},
    {"7.1.2", {S::L, S::R, S::C, S::LFE, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltm, S::Rtm}, 10},
    {"5.0.2", {S::L, S::R, S::C, S::Ls, S::Rs, S::Ltm, S::Rtm}, 7},
    {"5.1.2", {S::L, S::R, S::C, S::LFE, S::Ls, S::Rs, S::Ltm, S::Rtm}, 8},
    {"5.0.4", {S::L, S::R, S::C, S::Ls, S::Rs, S::Ltf, S::Rtf, S::Ltr, S::Rtr}, 9},
    {"5.1.4", {S::L, S::R, S::C, S::LFE, S::Ls, S::Rs, S::Ltf, S::Rtf, S::Ltr, S::Rtr}, 10},
    {"7.0.4", {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr}, 11},
    {"7.1.4", {S::L, S::R, S::C, S::LFE, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr}, 12},
    {"7.0.6", {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm}, 13},
    {"7.1.6",
     {S::L, S::R, S::C, S::LFE, S::Lrs, S::Rrs, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm},
     14},
    {"9.0.4", {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lw, S::Rw, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr}, 13},
    {"9.1.4",
     {S::L, S::R, S::C, S::LFE, S::Lrs, S::Rrs, S::Lw, S::Rw, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr},
     14},
    {"9.0.6",
     {S::L, S::R, S::C, S::Lrs, S::Rrs, S::Lw, S::Rw, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm, S::Rtm},
     15},
    {"9.1.6",
     {S::L, S::R, S::C, S::LFE, S::Lrs, S::Rrs, S::Lw, S::Rw, S::Lss, S::Rss, S::Ltf, S::Rtf, S::Ltr, S::Rtr, S::Ltm,
      S::Rtm},
     16},
}};

// Labels of the ambisonic orders 1..7.
constexpr std::array<std::string_view, 7> kAmbisonicLabels = {
    "1st Order Ambisonics", "2nd Order Ambisonics", "3rd Order Ambisonics", "4th Order Ambisonics",
    "5th Order Ambisonics", "6th Order Ambisonics", "7th Order Ambisonics"};

constexpr std::array<std::string_view, 4> kAmbisonicChannelNames = {"W", "Y", "Z", "X"};

// Null for a kind past the last row, which the callers take to mean ambisonics.
const Layout* layout_of(K k) noexcept {
  const auto i = static_cast<std::size_t>(k);
  return i < kLayouts.size() ? &kLayouts[i] : nullptr;
}

}  // namespace

std::string_view speaker_name(Speaker s) noexcept { return kSpeakerNames[static_cast<std::size_t>(s)]; }

std::uint32_t speaker_bit(Speaker s) noexcept { return kSpeakerBits[static_cast<std::size_t>(s)]; }

std::string_view ChannelFormat::label() const noexcept {
  if (const Layout* l = layout_of(kind)) return l->label;
  // Orders 1..6 have their own label; every other stored order reads as 7th.
  if (order >= 1 && order <= 6) return kAmbisonicLabels[order - 1];
  return kAmbisonicLabels[6];
}

std::uint32_t ChannelFormat::channels() const noexcept {
  if (const Layout* l = layout_of(kind)) return l->count;
  // The channel count is the square of the order plus one: a normalized order of 3 gives 4 * 4 =
  // 16.
  const std::uint32_t n = normalized_order(order) + 1u;
  return n * n;
}

// The span views the static table, so it outlives the format object; ambisonics gives an empty
// one.
std::span<const Speaker> ChannelFormat::speaker_order() const noexcept {
  if (const Layout* l = layout_of(kind)) return {l->speakers.data(), l->count};
  return {};
}

std::string ChannelFormat::channel_label(std::size_t index) const {
  if (kind == Kind::Ambisonics) {
    if (index < kAmbisonicChannelNames.size()) return std::string(kAmbisonicChannelNames[index]);
  } else {
    const auto list = speaker_order();
    if (index < list.size()) return std::string(speaker_name(list[index]));
  }
  // An index without a name falls back to its 1-based number: index 4 of an ambisonic format reads
  // "5".
  return fmt::format("{}", static_cast<std::uint64_t>(index) + 1);
}

// The mask can hold fewer bits than there are channels: 7.1.6 has 14 channels but 12 bits, as its
// top-middle pair adds none. Ambisonics, with no speaker list, gives 0.
std::uint32_t ChannelFormat::speakers() const noexcept {
  const auto list = speaker_order();
  bool has_top_front = false;
  for (Speaker s : list) has_top_front = has_top_front || s == Speaker::Ltf;
  std::uint32_t mask = 0;
  for (Speaker s : list) {
    // Top-middle speakers share the top-front bits and only stand in for
    // them in a layout without top-front speakers.
    if ((s == Speaker::Ltm || s == Speaker::Rtm) && has_top_front) continue;
    mask |= speaker_bit(s);
  }
  return mask;
}

std::optional<ChannelFormat> ChannelFormat::parse(std::string_view text) {
  const std::string_view t = trim(text);
  // Whole labels are compared, so "7.1" does not stop at the earlier "7.1 SDDS" row. The row
  // number becomes the kind, which is why the table must keep the enum's order.
  for (std::size_t i = 0; i < kLayouts.size(); ++i)
    if (iequals_ascii(t, kLayouts[i].label)) return ChannelFormat(static_cast<Kind>(i));
  for (std::size_t i = 0; i < kAmbisonicLabels.size(); ++i)
    if (iequals_ascii(t, kAmbisonicLabels[i])) return ChannelFormat::ambisonics(static_cast<std::uint8_t>(i + 1));
  return std::nullopt;
}

// Counts shared by several layouts map to one fixed choice, and anything above 8 falls back to
// Stereo, so the result need not have `n` channels: 12 gives a 2-channel format.
ChannelFormat ChannelFormat::for_channel_count(std::size_t n) noexcept {
  switch (n) {
    case 0:
    case 1: return Mono;
    case 2: return Stereo;
    case 3: return Lcr;
    case 4: return Quad;
    case 5: return Surround50;
    case 6: return Surround51;
    case 7: return Surround70;
    case 8: return Surround71;
    default: return Stereo;
  }
}

}  // namespace dravelin::model
