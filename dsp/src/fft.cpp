/*
 * Wraps a single-precision, out-of-place forward FFTW transform of fixed size. The constructor
 * allocates both buffers and the plan; callers then fill input(), call forward() and read
 * output(). If construction fails the object stays empty: valid() is false, the spans are empty
 * and forward() does nothing.
 */
#include "dsp/fft.hpp"

#include <fftw3.h>

#include <bit>
#include <mutex>

namespace dravelin::dsp {

namespace {
// FFTW's planner keeps global state: one lock for every plan made or freed.
std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

struct ForwardFft::Impl {
  fftwf_complex* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;

  // Also cleans up a half-built Impl, hence the null checks.
  ~Impl() {
    std::lock_guard lock(planner_lock());
    if (plan) fftwf_destroy_plan(plan);
    if (in) fftwf_free(in);
    if (out) fftwf_free(out);
  }
};

ForwardFft::ForwardFft(std::size_t size) {
  // Accepts powers of two from 2 to 1048576; 1000, for example, leaves the object invalid.
  if (size < 2 || size > (std::size_t{1} << 20) || !std::has_single_bit(size)) return;
  // Declared outside the locked block on purpose: on an early return the lock is released before
  // ~Impl takes it again. The mutex is not recursive, so the reverse order would deadlock.
  auto impl = std::make_unique<Impl>();
  {
    std::lock_guard lock(planner_lock());
    impl->in = fftwf_alloc_complex(size);
    impl->out = fftwf_alloc_complex(size);
    if (!impl->in || !impl->out) return;
    impl->plan = fftwf_plan_dft_1d(int(size), impl->in, impl->out, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  if (!impl->plan) return;
  for (std::size_t i = 0; i < size; ++i) impl->in[i][0] = impl->in[i][1] = 0.0f;
  // Published only once everything has succeeded, so a non-null impl_ implies usable buffers and a
  // plan.
  impl_ = std::move(impl);
  size_ = size;
}

ForwardFft::~ForwardFft() = default;
ForwardFft::ForwardFft(ForwardFft&&) noexcept = default;
ForwardFft& ForwardFft::operator=(ForwardFft&&) noexcept = default;

bool ForwardFft::valid() const noexcept { return impl_ != nullptr; }

std::span<std::complex<float>> ForwardFft::input() noexcept {
  if (!impl_) return {};
  // fftwf_complex is layout-compatible with std::complex<float>.
  return {reinterpret_cast<std::complex<float>*>(impl_->in), size_};
}

std::span<const std::complex<float>> ForwardFft::output() const noexcept {
  if (!impl_) return {};
  return {reinterpret_cast<const std::complex<float>*>(impl_->out), size_};
}

void ForwardFft::forward() noexcept {
  if (impl_) fftwf_execute(impl_->plan);
}

}  // namespace dravelin::dsp
