/*
 * Adapts matches known only by number to the projection: each number is wrapped as a set of match
 * values, fed to the projector in order, and the first error ends the run before any result is
 * built.
 */
#include "core/lang/graph/project.h"

#include <utility>

#include "core/lang/graph/projector.h"

namespace vuqra::lang::graph {

namespace {

// A match reached through a MatchEval by its number.
class NumberedMatch final : public MatchValues {
 public:
  // Keeps a pointer to the evaluator, so `eval` must outlive this object.
  NumberedMatch(const MatchEval& eval, size_t match) : eval_(&eval), match_(match) {}
  Result<PropValue> value(const GExpr& expr) override { return (*eval_)(match_, expr); }
  bool binding(std::string_view, std::string&) override { return false; }

 private:
  const MatchEval* eval_;
  size_t match_;
};

}  // namespace

Result<QueryResult> project_rows(const MatchQuery& query, size_t match_count, const MatchEval& eval,
                                 uint64_t skip, std::optional<uint64_t> limit) {
  VUQ_ASSIGN_OR_RETURN(Projector projector, Projector::make(query, skip, limit));
  for (size_t match = 0; match < match_count; ++match) {
    NumberedMatch values(eval, match);
    VUQ_TRY(projector.add(values));
  }
  return std::move(projector).finish();
}

}  // namespace vuqra::lang::graph
