// Where a merge (index_merge.h) puts the index it makes, in the order of the index's arrays:
// first how large it is, then every share in rank order, then every gram in rising order with
// its coded lists. An output may keep them in memory or write them straight into a snapshot
// (snapshot_writer.h), so that a new base is never held whole in the process's memory.
#pragma once

#include "index/index_parts.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cumulo::server {

class MergeOutput {
public:
    virtual ~MergeOutput() = default;
    // Before the first share: how many shares follow, how many bytes their texts hold, and
    // about how many bytes the coded lists will (the sources' own).
    virtual void begin(std::size_t shares, std::size_t text_bytes, std::size_t list_bytes_about) = 0;
    // The next share: its numbers (texts_start is where its texts start among all the shares'),
    // lengths and texts (name, code, folded name).
    virtual void add_share(const ShareNumbers& numbers, const ShareLengths& lengths, std::string_view texts) = 0;
    // The next gram and its lists by type (a list of no ranks for a type that has none); their
    // bytes are the merge's until the call returns.
    virtual void add_gram(std::uint64_t gram, const ListsByType& lists) = 0;
};

}  // namespace cumulo::server
