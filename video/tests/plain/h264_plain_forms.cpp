// Compiled with the library in this folder: without the processor's vector
// macros, and with the project's namespace renamed so that its symbols stand
// beside those of the ordinary build in one test program.

#include "h264_plain_forms.hpp"

#include <span>

#include "video/h264/error.hpp"
#include "video/h264/inter.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/simd.hpp"
#include "video/h264/transform.hpp"

namespace dravelin::video::h264 {

// The interpolations never reach these; the rest of the decoder that
// defines them is not part of this copy.
void internal_check_failed(const std::string& what) { throw InternalCheckFailure(what); }
const RowSnapshot& DecodedPicture::row(std::uint32_t) const { internal_check_failed("no pictures in the plain forms"); }

}  // namespace dravelin::video::h264

namespace h264_plain_forms {

namespace h264 = dravelin::video::h264;

void add_4x4(const std::int32_t* c, std::uint8_t* destination, std::size_t remaining, std::size_t stride) noexcept {
  h264::transform::add_4x4(std::span<const std::int32_t, 16>(c, 16), destination, remaining, stride);
}

void add_8x8(const std::int32_t* c, std::uint8_t* destination, std::size_t remaining, std::size_t stride) noexcept {
  h264::transform::add_8x8(h264::simd::Level::Sse2, std::span<const std::int32_t, 64>(c, 64), destination, remaining,
                           stride);
}

void luma_interpolate(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                      unsigned w, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  h264::inter::luma_interpolate(h264::simd::Level::Sse2, window, window_stride, x_frac, y_frac, w, h, destination,
                                destination_stride);
}

void chroma_interpolate_pair(const std::uint8_t* cb_window, const std::uint8_t* cr_window, std::size_t window_stride,
                             unsigned x_frac, unsigned y_frac, unsigned w, unsigned h, std::uint8_t* cb,
                             std::uint8_t* cr, std::size_t destination_stride) noexcept {
  h264::inter::chroma_interpolate_pair(h264::simd::Level::Sse2, cb_window, cr_window, window_stride, x_frac, y_frac, w,
                                       h, cb, cr, destination_stride);
}

bool built_plain() noexcept {
#if defined(__SSE2__) || defined(__AVX2__)
  return false;
#else
  return true;
#endif
}

}  // namespace h264_plain_forms
