/*
 * Gives each float operation its own statement, since regrouping could change a score's last bits.
 * Average length and idf feed bm25_contribution, and total_order_key ranks the sums callers make
 * of it.
 */
#include "core/relational/fulltext/bm25.h"

#include <bit>
#include <cmath>
#include <limits>

namespace vuqra::fulltext {
namespace {

constexpr double kK1 = 1.2;
constexpr double kK1PlusOne = 2.2;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;
constexpr double kHalf = 0.5;
constexpr double kMinAverageLength = 1.0;

}  // namespace

double average_length(uint64_t documents, uint64_t total_tokens) {
  if (documents == 0) return kMinAverageLength;
  const double avg = static_cast<double>(total_tokens) / static_cast<double>(documents);
  // The floor keeps the later division by avgdl off zero: 2 tokens in 4 documents give 1.0, not
  // 0.5.
  return avg > kMinAverageLength ? avg : kMinAverageLength;
}

double bm25_idf(uint64_t documents, uint64_t df) {
  const double n = static_cast<double>(documents);
  const double d = static_cast<double>(df);
  double x = n - d;
  x = x + kHalf;
  x = x / (d + kHalf);
  x = x + 1.0;
  // Algebraically x is (N + 1) / (df + 0.5), so it stays positive even when df exceeds N.
  return std::log(x);
}

double bm25_contribution(double idf, uint32_t tf, double dl, double avgdl) {
  const double f = static_cast<double>(tf);
  double numerator = idf * f;
  numerator = numerator * kK1PlusOne;
  // At dl = avgdl and tf = 1 the denominator comes to 2.2, leaving about idf.
  double denominator = dl * kB;
  denominator = denominator / avgdl;
  denominator = denominator + kOneMinusB;
  denominator = denominator * kK1;
  denominator = denominator + f;
  return numerator / denominator;
}

// -0.0 maps to -1, just below +0.0 at 0.
int64_t total_order_key(double score) {
  const int64_t bits = std::bit_cast<int64_t>(score);
  // Negative doubles order backwards as signed integers: flip their magnitude bits.
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

}  // namespace vuqra::fulltext
