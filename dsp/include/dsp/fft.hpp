#pragma once
// Forward complex Fourier transforms of power-of-two sizes, single
// precision, through FFTW. Planning allocates and is not thread-safe in
// FFTW, so plans are made only by the constructor, under one process-wide
// lock, never on the audio thread; `forward` then runs without allocating.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace dravelin::dsp {

class ForwardFft {
 public:
  // A transform of `size` points: a power of two from 2 to 2^20 (other
  // sizes give an unusable object, see valid()).
  explicit ForwardFft(std::size_t size);
  ~ForwardFft();
  ForwardFft(ForwardFft&&) noexcept;
  ForwardFft& operator=(ForwardFft&&) noexcept;
  ForwardFft(const ForwardFft&) = delete;
  ForwardFft& operator=(const ForwardFft&) = delete;

  bool valid() const noexcept;
  std::size_t size() const noexcept { return size_; }

  // The transform's own buffers: fill input(), call forward(), read
  // output(): X[k] = sum over n of x[n] e^(-2 pi i k n / N), unscaled.
  std::span<std::complex<float>> input() noexcept;
  std::span<const std::complex<float>> output() const noexcept;
  void forward() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t size_ = 0;
};

}  // namespace dravelin::dsp
