/*
 * Derives ids by hashing a parent id with a text or number, so the same chain gives the same id in
 * every frame. A hash of 0 becomes 1, keeping 0 out of the results.
 */
#include "uitk/id.hpp"

namespace uitk {

namespace {
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}
}  // namespace

Id Id::with(std::string_view salt) const {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : salt) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  uint64_t v = mix(v_ * 0x9e3779b97f4a7c15ull ^ h);
  return Id(v == 0 ? 1 : v);
}

Id Id::with(uint64_t salt) const {
  uint64_t v = mix((v_ ^ 0x2545f4914f6cdd1dull) * 0x9e3779b97f4a7c15ull + mix(salt + 0x632be59bd9b4e019ull));
  return Id(v == 0 ? 1 : v);
}

}  // namespace uitk
