/*
 * Turns a row's key into its graph level in two steps: hash the key bytes to a fraction, then take
 * a logarithm of it.
 */
#include "core/relational/ann/level.h"

#include <cmath>

namespace vuqra::ann {
namespace {

constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;
constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kMix1 = 0xBF58476D1CE4E5B9ULL;
constexpr uint64_t kMix2 = 0x94D049BB133111EBULL;
constexpr int kDrawShift = 11;  // keeps the top 53 bits
constexpr double kTwoToMinus53 = 0x1p-53;

}  // namespace

double level_draw(std::string_view pk) {
  uint64_t h = kFnvOffsetBasis;
  // Without the unsigned cast, a byte of 0x80 or more would sign-extend where char is signed and
  // change the level.
  for (const char c : pk) h = (h ^ static_cast<uint8_t>(c)) * kFnvPrime;
  h += kGoldenGamma;
  uint64_t z = (h ^ (h >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  z ^= z >> 31;
  // Adding 1 keeps zero out of the logarithm.
  return static_cast<double>((z >> kDrawShift) + 1) * kTwoToMinus53;
}

uint8_t level_from_draw(double u, uint32_t m) {
  // For u = 0.42, m = 2 gives 1.25, so level 1; m = 16 gives 0.31, so level 0.
  const double x = std::floor(-std::log(u) / std::log(static_cast<double>(m)));
  // Casting NaN, a negative or an out-of-range double is undefined: saturate by hand.
  if (!(x > 0)) return 0;
  if (x >= static_cast<double>(kMaxLevel)) return kMaxLevel;
  return static_cast<uint8_t>(x);
}

}  // namespace vuqra::ann
