/*
 * Looks up the factor for position (i, j) of a 4x4 or 8x8 block in the scale tables: m modulo 6
 * picks the table row, and the remainders of i and j pick one of its three or six values.
 */
#include "video/h264/tables.hpp"

namespace dravelin::video::h264 {

int norm_adjust_4x4(int m, int i, int j) noexcept {
  const auto& v = kNormAdjust4x4[static_cast<unsigned>(m) % 6];
  if (i % 2 == 0 && j % 2 == 0) return v[0];
  if (i % 2 == 1 && j % 2 == 1) return v[1];
  return v[2];
}

int norm_adjust_8x8(int m, int i, int j) noexcept {
  const auto& v = kNormAdjust8x8[static_cast<unsigned>(m) % 6];
  if (i % 4 == 0 && j % 4 == 0) return v[0];
  if (i % 2 == 1 && j % 2 == 1) return v[1];
  if (i % 4 == 2 && j % 4 == 2) return v[2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return v[3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return v[4];
  return v[5];
}

}  // namespace dravelin::video::h264
