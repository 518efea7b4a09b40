#pragma once
// The decoder's sample loops as a build without vector instructions has
// them: transform.cpp and inter.cpp compiled a second time with the
// processor's vector macros undefined (the library in plain/), reached
// through these functions so that the tests can hold them against the
// forms of this build. Each takes the baseline level, which there is the
// plain code.

#include <cstddef>
#include <cstdint>

namespace h264_plain_forms {

void add_4x4(const std::int32_t* coefficients, std::uint8_t* destination, std::size_t remaining,
             std::size_t stride) noexcept;
void add_8x8(const std::int32_t* coefficients, std::uint8_t* destination, std::size_t remaining,
             std::size_t stride) noexcept;
void luma_interpolate(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                      unsigned w, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept;
void chroma_interpolate_pair(const std::uint8_t* cb_window, const std::uint8_t* cr_window, std::size_t window_stride,
                             unsigned x_frac, unsigned y_frac, unsigned w, unsigned h, std::uint8_t* cb,
                             std::uint8_t* cr, std::size_t destination_stride) noexcept;
// Whether this copy was built without the vector macros, as it should be.
bool built_plain() noexcept;

}  // namespace h264_plain_forms
