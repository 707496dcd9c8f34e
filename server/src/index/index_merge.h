// Merges search indexes into one from their arrays alone: the shares' numbers and texts are
// copied and the rank lists renumbered, so no name is folded or split into grams again. A merge
// costs a few nanoseconds a listed gram where building the same index from its shares costs
// microseconds a share.
#pragma once

#include "index/index_parts.h"
#include "index/merge_output.h"

#include <vector>

namespace cumulo::server {

// The index of what `sources` (oldest first) hold, less the shares `dropped` marks (by source,
// then rank; an empty vector drops nothing of its source), handed to `out` as it is made. It is
// the index a builder would make from the kept shares given oldest source first, each source's
// in rank order: equal sizes keep that order. Throws std::length_error past 2^32 - 1 shares.
void merge_index_into(const std::vector<const IndexParts*>& sources, const std::vector<std::vector<bool>>& dropped,
                      MergeOutput& out);

// The same index in memory.
IndexParts merge_index_parts(const std::vector<const IndexParts*>& sources,
                             const std::vector<std::vector<bool>>& dropped);

}  // namespace cumulo::server
