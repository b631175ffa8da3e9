// total_cmp over mixed values: sorting a column of them, and comparing neighbours pairwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/value.h"

namespace vuqra {
namespace {

// A column with the kinds a sort typically meets: mostly numbers and text, some nulls and
// timestamps, a few small lists.
std::vector<PropValue> mixed_values(size_t n) {
  // The constant seed gives the same column on every run, so timings are comparable.
  std::mt19937_64 rng(42);
  // Both bounds are inclusive, giving ten equally likely cases: numbers and text take two each per
  // type, while null, timestamp, boolean and list take one each.
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int64_t> num(-1000000, 1000000);
  std::vector<PropValue> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = num(rng);
    switch (kind(rng)) {
      case 0:
        values.emplace_back();
        break;
      case 1:
      case 2:
        values.emplace_back(x);
        break;
      case 3:
      case 4:
        values.emplace_back(static_cast<double>(x) / 7.0);
        break;
      case 5:
      case 6:
        values.emplace_back("name-" + std::to_string(x));
        break;
      case 7:
        values.emplace_back(Timestamp{x * 1000});
        break;
      case 8:
        values.emplace_back(x % 2 == 0);
        break;
      default:
        // The remainder keeps the sign of x, so the first element lies between -9 and 9 (-37 gives
        // -7). With only 19 possible lists, equal ones are common.
        values.emplace_back(PropValue::List{x % 10, "tag"});
        break;
    }
  }
  return values;
}

void BM_TotalCmpSort(benchmark::State& state) {
  const std::vector<PropValue> input = mixed_values(static_cast<size_t>(state.range(0)));
  std::vector<const PropValue*> order(input.size());
  for (auto _ : state) {
    // Restores the input order before each sort; otherwise later iterations would start from an
    // already sorted array. Only pointers move, so input stays unchanged.
    for (size_t i = 0; i < input.size(); ++i) order[i] = &input[i];
    std::sort(order.begin(), order.end(),
              [](const PropValue* a, const PropValue* b) { return total_cmp(a, b) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TotalCmpSort)->Arg(1 << 10)->Arg(1 << 16);

void BM_TotalCmpPairwise(benchmark::State& state) {
  const std::vector<PropValue> input = mixed_values(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    int64_t less = 0;
    // Writing the bound as i + 1 avoids unsigned wraparound when input is empty.
    for (size_t i = 0; i + 1 < input.size(); ++i) {
      less += total_cmp(input[i], input[i + 1]) < 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(less);
  }
  // A column of n values has n - 1 neighbouring pairs, so 65,536 values count as 65,535
  // comparisons per iteration.
  state.SetItemsProcessed(state.iterations() * (state.range(0) - 1));
}
BENCHMARK(BM_TotalCmpPairwise)->Arg(1 << 16);

}  // namespace
}  // namespace vuqra
