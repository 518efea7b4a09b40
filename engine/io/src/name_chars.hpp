#pragma once

namespace dravelin::io::detail {
// True for a character above ASCII that a file name keeps.
bool is_name_char(char32_t cp) noexcept;
}  // namespace dravelin::io::detail
