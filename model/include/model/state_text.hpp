#pragma once
// The text form of a processor's saved state: standard Base64 (RFC 4648
// alphabet, '=' padding, no line breaks). Inserts keep their state bytes in
// this form so that the state travels inside the session document.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::model {

// Longest text (in alphabet characters, white space and padding not counted)
// that `base64_decode` accepts: about 64 MiB of decoded data.
inline constexpr std::size_t kBase64MaxChars = 89'478'487;
// The largest state, in bytes, whose text `base64_decode` gives back: every
// state that is stored must fit in it, or the next open would lose it.
inline constexpr std::size_t kStateMaxBytes =
    kBase64MaxChars / 4 * 3 + (kBase64MaxChars % 4 == 0 ? 0 : kBase64MaxChars % 4 - 1);

// An immutable text shared by every copy: a stored state can be tens of
// megabytes, and each track copy (undo snapshots, copy-on-write edits) would
// otherwise duplicate it. Copies share one buffer; comparison is by content.
class SharedText {
 public:
  SharedText() = default;  // the empty text
  explicit SharedText(std::string text) : p_(std::make_shared<const std::string>(std::move(text))) {}

  const std::string& str() const noexcept { return p_ ? *p_ : empty(); }
  std::string_view view() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }  // NOLINT: implicit on purpose
  std::size_t size() const noexcept { return str().size(); }
  bool empty_text() const noexcept { return str().empty(); }

  // True when both hold the very same buffer (no comparison of contents).
  bool shares(const SharedText& other) const noexcept { return p_ == other.p_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.p_ == b.p_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.str() == b; }

 private:
  static const std::string& empty() noexcept;
  std::shared_ptr<const std::string> p_;
};

// Four characters for every three bytes, the final group padded with '='.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of a Base64 text, or nothing when the text is refused. ASCII
// white space is ignored anywhere; trailing "=" or "==" padding is optional
// but, when present, must complete a group of four; the unused bits of a
// final group are not checked. Never returns a partly decoded block.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace dravelin::model
