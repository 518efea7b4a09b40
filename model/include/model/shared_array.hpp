#pragma once
// An immutable array whose elements are kept alive by reference count: a
// vector the array took over, or a part of a file mapped read-only (the
// decoded-audio cache). Readers cannot tell the two apart, copies share the
// elements, and the array may be read from any thread.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace dravelin::model {

template <class T>
class SharedArray {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const T*;

  SharedArray() noexcept = default;
  // Takes the vector over.
  explicit SharedArray(std::vector<T> values) {
    auto owned = std::make_shared<const std::vector<T>>(std::move(values));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
  }
  // Elements that `owner` keeps alive.
  SharedArray(std::span<const T> view, std::shared_ptr<const void> owner) noexcept
      : data_(view.data()), size_(view.size()), owner_(std::move(owner)) {}

  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  const T& front() const noexcept { return data_[0]; }
  const T& back() const noexcept { return data_[size_ - 1]; }
  std::span<const T> span() const noexcept { return {data_, size_}; }
  operator std::span<const T>() const noexcept { return span(); }
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  // By content, element by element.
  friend bool operator==(const SharedArray& a, const SharedArray& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<const void> owner_;
};

}  // namespace dravelin::model
