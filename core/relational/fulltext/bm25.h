// BM25 scoring of full-text search (k1 = 1.2, b = 0.75) in one fixed order of 64-bit float
// operations, so that scores are the same bit for bit on every machine and build.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace vuqra::fulltext {

// 1.0 for an empty index, else the larger of total / documents and 1.0.
double average_length(uint64_t documents, uint64_t total_tokens);

// ln((N - df + 0.5) / (df + 0.5) + 1), the counts converted to doubles before subtracting.
double bm25_idf(uint64_t documents, uint64_t df);

// (idf * tf * 2.2) / (((dl * 0.75) / avgdl + 0.25) * 1.2 + tf), evaluated left to right.
double bm25_contribution(double idf, uint32_t tf, double dl, double avgdl);

// A key whose ascending order is the IEEE total order of doubles (-NaN < -inf < -0 < +0 < NaN).
int64_t total_order_key(double score);

}  // namespace vuqra::fulltext
