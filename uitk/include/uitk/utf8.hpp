#pragma once
// UTF-8 decoding for text layout: malformed bytes decode to U+FFFD one byte at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace uitk::utf8 {

// Decodes the character at byte i and advances i past it.
char32_t next(std::string_view s, size_t& i);
void append(std::string& out, char32_t c);
// Byte offset of the character boundary at or before i.
size_t floor_boundary(std::string_view s, size_t i);

}  // namespace uitk::utf8
