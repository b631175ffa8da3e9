// The relational query operations compiled for the transactions of both storage engines.
#include "instances/relational_query.h"

namespace vuqra {

VUQRA_RELATIONAL_QUERY(template)

}  // namespace vuqra
