#pragma once
// Widget identifiers: a hash of an enclosing id and a salt, stable across frames.
#include <cstdint>
#include <functional>
#include <string_view>

namespace uitk {

class Id {
 public:
  constexpr Id() = default;
  static constexpr Id from_raw(uint64_t v) { return Id(v); }
  static Id root(std::string_view salt) { return Id(0x5bd1e995u).with(salt); }
  static Id root(uint64_t salt) { return Id(0x5bd1e995u).with(salt); }
  // An id derived from this one and a salt; the same pair always gives the same id.
  Id with(std::string_view salt) const;
  Id with(uint64_t salt) const;
  Id with(int salt) const { return with(static_cast<uint64_t>(static_cast<int64_t>(salt))); }
  constexpr uint64_t value() const { return v_; }
  constexpr bool is_null() const { return v_ == 0; }
  bool operator==(const Id&) const = default;
  auto operator<=>(const Id&) const = default;

 private:
  constexpr explicit Id(uint64_t v) : v_(v) {}
  uint64_t v_ = 0;
};

}  // namespace uitk

template <>
struct std::hash<uitk::Id> {
  size_t operator()(uitk::Id id) const noexcept { return static_cast<size_t>(id.value()); }
};
