#pragma once
// The text form of a processor's saved state: standard Base64 (RFC 4648
// alphabet, '=' padding, no line breaks). Inserts keep their state bytes in
// this form so that the state travels inside the session document.

#include <cstddef>
#include <cstdint>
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

// Four characters for every three bytes, the final group padded with '='.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The bytes of a Base64 text, or nothing when the text is refused. ASCII
// white space is ignored anywhere; trailing "=" or "==" padding is optional
// but, when present, must complete a group of four; the unused bits of a
// final group are not checked. Never returns a partly decoded block.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace dravelin::model
