#pragma once
// The channel layout of a track, bus or output path: 27 fixed speaker
// layouts from mono to 9.1.6, and ambisonics of orders 1 to 7.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravelin::model {

// The 21 speaker positions a fixed layout is made of.
enum class Speaker : std::uint8_t {
  // clang-format off
  L, R, C, LFE, Ls, Rs, Lc, Rc, Cs, Lss, Rss, Lrs, Rrs, Lw, Rw, Ltf, Rtf, Ltm, Rtm, Ltr, Rtr
  // clang-format on
};
inline constexpr std::size_t kSpeakerCount = 21;

// Short name of a speaker ("L", "LFE", "Ltf", ...).
std::string_view speaker_name(Speaker s) noexcept;
// Its bit in the WAVE_FORMAT_EXTENSIBLE channel mask. Rear, wide and top-middle
// speakers share the bits of side, centre-pair and top-front speakers.
std::uint32_t speaker_bit(Speaker s) noexcept;

struct ChannelFormat {
  // Variants in declaration order; every one but `Ambisonics` is a fixed layout.
  enum class Kind : std::uint8_t {
    // clang-format off
    Mono, Stereo, Lcr, Quad, Lcrs, Surround50, Surround51, Surround60, Surround61,
    Sdds70, Sdds71, Surround70, Surround71, Atmos702, Atmos712, Atmos502, Atmos512,
    Atmos504, Atmos514, Atmos704, Atmos714, Atmos706, Atmos716, Atmos904, Atmos914,
    Atmos906, Atmos916, Ambisonics
    // clang-format on
  };
  static constexpr std::size_t kKindCount = 28;
  static constexpr std::uint8_t kMinOrder = 1;
  static constexpr std::uint8_t kMaxOrder = 7;

  Kind kind = Kind::Mono;
  // The ambisonic order for `Ambisonics`, 0 for every other kind. Formats
  // made through the constructors and repaired by `sanitize` hold 1..7.
  std::uint8_t order = 0;

  constexpr ChannelFormat() noexcept = default;
  // A format of the given kind; `Ambisonics` this way is first order.
  constexpr ChannelFormat(Kind k) noexcept  // NOLINT: implicit on purpose
      : kind(k), order(k == Kind::Ambisonics ? kMinOrder : 0) {}
  // Ambisonics of an order, normalised into 1..7: order 0 becomes 1 (the
  // channel count always treated it so) and orders above 7 become 7.
  static constexpr ChannelFormat ambisonics(std::uint8_t order) noexcept {
    ChannelFormat f(Kind::Ambisonics);
    f.order = normalized_order(order);
    return f;
  }
  static constexpr std::uint8_t normalized_order(std::uint8_t order) noexcept {
    return order < kMinOrder ? kMinOrder : (order > kMaxOrder ? kMaxOrder : order);
  }

  // Repair: the ambisonic order into 1..7, and 0 for the fixed layouts, so
  // that the label and the channel count of a format always agree.
  constexpr void sanitize() noexcept { order = kind == Kind::Ambisonics ? normalized_order(order) : 0; }

  // Display label: "Mono", "5.1", "7.1.4", ..., "3rd Order Ambisonics".
  // An order outside 1..6 reads "7th Order Ambisonics".
  std::string_view label() const noexcept;
  std::string_view display_name() const noexcept { return label(); }
  // Number of channels: 1..16 for the fixed layouts, (order + 1)^2 for
  // ambisonics with the order taken as 1..7.
  std::uint32_t channels() const noexcept;
  // The speakers of a fixed layout in channel order; empty for ambisonics.
  std::span<const Speaker> speaker_order() const noexcept;
  // Short name of one channel: the speaker name, "W" "Y" "Z" "X" for the
  // first four ambisonic channels, and index + 1 in decimal past the list.
  std::string channel_label(std::size_t index) const;
  // The WAVE_FORMAT_EXTENSIBLE channel mask of the layout; 0 for ambisonics.
  std::uint32_t speakers() const noexcept;

  // The format whose label equals the text (trimmed, ASCII case ignored).
  // Variant names such as "Surround51" are not labels.
  static std::optional<ChannelFormat> parse(std::string_view text);
  // Default layout for a channel count: 1..8 as the usual layouts, 0 Mono,
  // anything above 8 Stereo.
  static ChannelFormat for_channel_count(std::size_t n) noexcept;

  bool operator==(const ChannelFormat&) const = default;

  // Fixed-layout constants, e.g. `ChannelFormat::Stereo`.
  static const ChannelFormat Mono, Stereo, Lcr, Quad, Lcrs, Surround50, Surround51, Surround60, Surround61, Sdds70,
      Sdds71, Surround70, Surround71, Atmos702, Atmos712, Atmos502, Atmos512, Atmos504, Atmos514, Atmos704, Atmos714,
      Atmos706, Atmos716, Atmos904, Atmos914, Atmos906, Atmos916;
};

inline constexpr ChannelFormat ChannelFormat::Mono{Kind::Mono};
inline constexpr ChannelFormat ChannelFormat::Stereo{Kind::Stereo};
inline constexpr ChannelFormat ChannelFormat::Lcr{Kind::Lcr};
inline constexpr ChannelFormat ChannelFormat::Quad{Kind::Quad};
inline constexpr ChannelFormat ChannelFormat::Lcrs{Kind::Lcrs};
inline constexpr ChannelFormat ChannelFormat::Surround50{Kind::Surround50};
inline constexpr ChannelFormat ChannelFormat::Surround51{Kind::Surround51};
inline constexpr ChannelFormat ChannelFormat::Surround60{Kind::Surround60};
inline constexpr ChannelFormat ChannelFormat::Surround61{Kind::Surround61};
inline constexpr ChannelFormat ChannelFormat::Sdds70{Kind::Sdds70};
inline constexpr ChannelFormat ChannelFormat::Sdds71{Kind::Sdds71};
inline constexpr ChannelFormat ChannelFormat::Surround70{Kind::Surround70};
inline constexpr ChannelFormat ChannelFormat::Surround71{Kind::Surround71};
inline constexpr ChannelFormat ChannelFormat::Atmos702{Kind::Atmos702};
inline constexpr ChannelFormat ChannelFormat::Atmos712{Kind::Atmos712};
inline constexpr ChannelFormat ChannelFormat::Atmos502{Kind::Atmos502};
inline constexpr ChannelFormat ChannelFormat::Atmos512{Kind::Atmos512};
inline constexpr ChannelFormat ChannelFormat::Atmos504{Kind::Atmos504};
inline constexpr ChannelFormat ChannelFormat::Atmos514{Kind::Atmos514};
inline constexpr ChannelFormat ChannelFormat::Atmos704{Kind::Atmos704};
inline constexpr ChannelFormat ChannelFormat::Atmos714{Kind::Atmos714};
inline constexpr ChannelFormat ChannelFormat::Atmos706{Kind::Atmos706};
inline constexpr ChannelFormat ChannelFormat::Atmos716{Kind::Atmos716};
inline constexpr ChannelFormat ChannelFormat::Atmos904{Kind::Atmos904};
inline constexpr ChannelFormat ChannelFormat::Atmos914{Kind::Atmos914};
inline constexpr ChannelFormat ChannelFormat::Atmos906{Kind::Atmos906};
inline constexpr ChannelFormat ChannelFormat::Atmos916{Kind::Atmos916};

// Variant names as stored in documents ("Mono" ... "Atmos916", "Ambisonics").
inline constexpr std::array<std::string_view, ChannelFormat::kKindCount> kChannelFormatNames = {
    "Mono",       "Stereo",     "Lcr",      "Quad",     "Lcrs",       "Surround50", "Surround51",
    "Surround60", "Surround61", "Sdds70",   "Sdds71",   "Surround70", "Surround71", "Atmos702",
    "Atmos712",   "Atmos502",   "Atmos512", "Atmos504", "Atmos514",   "Atmos704",   "Atmos714",
    "Atmos706",   "Atmos716",   "Atmos904", "Atmos914", "Atmos906",   "Atmos916",   "Ambisonics"};

constexpr std::string_view name(ChannelFormat::Kind k) noexcept {
  return kChannelFormatNames[static_cast<std::size_t>(k)];
}
// Exact variant name to kind; nothing for any other text.
constexpr std::optional<ChannelFormat::Kind> channel_format_kind_from_name(std::string_view s) noexcept {
  for (std::size_t i = 0; i < kChannelFormatNames.size(); ++i)
    if (kChannelFormatNames[i] == s) return static_cast<ChannelFormat::Kind>(i);
  return std::nullopt;
}

}  // namespace dravelin::model
