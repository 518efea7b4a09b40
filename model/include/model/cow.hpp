#pragma once
// Copy-on-write holder. Copying a `Cow<T>` shares the value; the first write
// through `mut()` clones it when it is shared. Sessions hold their tracks this
// way, so an undo snapshot costs a pointer per track and an edit clones only
// the tracks it touches.

#include <memory>
#include <utility>

namespace dravelin::model {

template <class T>
class Cow {
 public:
  Cow() : p_(std::make_shared<T>()) {}
  Cow(T value) : p_(std::make_shared<T>(std::move(value))) {}  // NOLINT: implicit on purpose

  const T& get() const noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_.get(); }

  // Exclusive access for writing: clones the value first when it is shared.
  T& mut() {
    if (p_.use_count() != 1) p_ = std::make_shared<T>(*p_);
    return *p_;
  }

  // True when both hold the very same value (no comparison of contents).
  bool shares(const Cow& other) const noexcept { return p_ == other.p_; }

  friend bool operator==(const Cow& a, const Cow& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace dravelin::model
