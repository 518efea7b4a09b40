#pragma once
// Writing a stored document so that it always reads back: the text writer
// prints a number that is not finite as null, which no number field accepts,
// so the writer notes every such number and the caller writes a repaired
// copy instead.

#include "model/json_record.hpp"

#include <cmath>
#include <string>

namespace dravelin::model::json {

class FiniteCheckingWriter final : public Sink {
 public:
  explicit FiniteCheckingWriter(Style style) : out_(style) {}

  bool saw_non_finite() const noexcept { return non_finite_; }
  std::string take() noexcept { return out_.take(); }

  void null() override { out_.null(); }
  void boolean(bool v) override { out_.boolean(v); }
  void u64(std::uint64_t v) override { out_.u64(v); }
  void i64(std::int64_t v) override { out_.i64(v); }
  void f32(float v) override {
    if (!std::isfinite(v)) non_finite_ = true;
    out_.f32(v);
  }
  void f64(double v) override {
    if (!std::isfinite(v)) non_finite_ = true;
    out_.f64(v);
  }
  void string(std::string_view v) override { out_.string(v); }
  void begin_object() override { out_.begin_object(); }
  void key(std::string_view k) override { out_.key(k); }
  void end_object() override { out_.end_object(); }
  void begin_array() override { out_.begin_array(); }
  void end_array() override { out_.end_array(); }
  // The model's records hold no value trees.
  void value(const nlohmann::json& v) override { out_.value(v); }

 private:
  TextWriter out_;
  bool non_finite_ = false;
};

// The text of `v`, and whether a number in it was not finite.
template <class T>
std::string write_checked(const T& v, Style style, bool& non_finite) {
  FiniteCheckingWriter w(style);
  Codec<T>::write(w, v);
  non_finite = w.saw_non_finite();
  return w.take();
}

}  // namespace dravelin::model::json
