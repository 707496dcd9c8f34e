#include "index/index_merge.h"

#include "index/built_storage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace cumulo::server {

namespace {

constexpr Rank no_rank = std::numeric_limits<Rank>::max();

bool is_dropped(const std::vector<std::vector<bool>>& dropped, std::size_t source, Rank rank)
{
    return source < dropped.size() && !dropped[source].empty() && dropped[source][rank];
}

std::size_t text_bytes_of(const ShareLengths& lengths)
{
    return std::size_t{lengths.name_bytes} + lengths.code_bytes + lengths.folded_bytes;
}

// Tells `out` how large the merged index is: the shares kept, their texts, the sources' lists.
void begin_output(const std::vector<const IndexParts*>& sources, const std::vector<std::vector<bool>>& dropped,
                  MergeOutput& out)
{
    std::size_t shares = 0, text_bytes = 0, list_bytes = 0;
    for (std::size_t source = 0; source < sources.size(); ++source) {
        const IndexParts& parts = *sources[source];
        for (Rank rank = 0; rank < parts.numbers.size(); ++rank)
            if (!is_dropped(dropped, source, rank)) {
                ++shares;
                text_bytes += text_bytes_of(parts.lengths[rank]);
            }
        for (const ListsByType& by_type : parts.lists)
            for (const CompactList& list : by_type)
                list_bytes += list.bytes;
    }
    if (shares > no_rank)
        throw std::length_error("the merged index holds more shares than the search index can number");
    out.begin(shares, text_bytes, list_bytes);
}

// Hands `out` the kept shares in their merged order (by size; equal sizes by source, then by
// rank), and returns each source's new rank of each of its ranks (no_rank: dropped).
std::vector<std::vector<Rank>> lay_out_shares(const std::vector<const IndexParts*>& sources,
                                              const std::vector<std::vector<bool>>& dropped, MergeOutput& out)
{
    std::vector<std::vector<Rank>> new_ranks(sources.size());
    std::vector<Rank> next(sources.size(), 0);  // each source's first rank not yet laid out
    for (std::size_t source = 0; source < sources.size(); ++source)
        new_ranks[source].assign(sources[source]->numbers.size(), no_rank);
    Rank laid_out = 0;
    std::uint64_t texts_end = 0;
    for (;;) {
        // The smallest size at the sources' heads; the oldest source first among equals.
        std::size_t from = sources.size();
        for (std::size_t source = 0; source < sources.size(); ++source) {
            const IndexParts& parts = *sources[source];
            while (next[source] < parts.numbers.size() && is_dropped(dropped, source, next[source]))
                ++next[source];
            if (next[source] < parts.numbers.size()
                && (from == sources.size() || parts.numbers[next[source]].size < sources[from]->numbers[next[from]].size))
                from = source;
        }
        if (from == sources.size())
            return new_ranks;
        const IndexParts& parts = *sources[from];
        Rank rank = next[from]++;
        ShareNumbers numbers = parts.numbers[rank];
        const ShareLengths& lengths = parts.lengths[rank];
        std::size_t text_length = text_bytes_of(lengths);
        std::string_view texts = parts.texts.substr(numbers.texts_start, text_length);
        numbers.texts_start = texts_end;
        texts_end += text_length;
        new_ranks[from][rank] = laid_out++;
        out.add_share(numbers, lengths, texts);
    }
}

// Appends the list's ranks, renumbered, leaving out the dropped ones; they stay ascending.
void append_renumbered(const CompactList& list, const std::vector<Rank>& new_rank, std::vector<Rank>& out)
{
    Rank block[block_entries];
    for (std::uint32_t b = 0; b < list.block_count(); ++b) {
        std::uint32_t entries = list.decode_block(b, block);
        for (std::uint32_t i = 0; i < entries; ++i)
            if (Rank renumbered = new_rank[block[i]]; renumbered != no_rank)
                out.push_back(renumbered);
    }
}

// Merges two rising lists with no rank in common into `out`. The sources' ranks interleave at
// random, which a branch on the smaller one predicts badly: the loop picks without one.
void merge_rising(const std::vector<Rank>& a, const std::vector<Rank>& b, std::vector<Rank>& out)
{
    out.resize(a.size() + b.size());
    const Rank* next_a = a.data();
    const Rank* next_b = b.data();
    const Rank* const end_a = next_a + a.size();
    const Rank* const end_b = next_b + b.size();
    Rank* to = out.data();
    while (next_a != end_a && next_b != end_b) {
        Rank from_a = *next_a, from_b = *next_b;
        bool b_first = from_b < from_a;
        *to++ = b_first ? from_b : from_a;
        next_a += !b_first;
        next_b += b_first;
    }
    to = std::copy(next_a, end_a, to);
    std::copy(next_b, end_b, to);
}

// Hands `out` every gram any source lists a kept share under, in rising order, with its
// sources' lists merged and renumbered.
void merge_lists(const std::vector<const IndexParts*>& sources, const std::vector<std::vector<Rank>>& new_ranks,
                 MergeOutput& out)
{
    struct Placed {
        std::size_t start = 0, count = 0, bytes = 0;
    };
    std::vector<std::size_t> next_gram(sources.size(), 0);
    std::vector<Rank> merged, one_source, both;
    std::vector<std::uint8_t> bytes;  // the gram's coded lists, one type after another
    std::vector<const ListsByType*> holders;  // the gram's lists in the sources that hold it
    std::vector<std::size_t> holder_sources;
    for (;;) {
        // The smallest gram at the sources' heads, and the sources that hold it.
        std::uint64_t gram = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t source = 0; source < sources.size(); ++source)
            if (next_gram[source] < sources[source]->grams.size())
                gram = std::min(gram, sources[source]->grams[next_gram[source]]);
        holders.clear();
        holder_sources.clear();
        for (std::size_t source = 0; source < sources.size(); ++source) {
            const IndexParts& parts = *sources[source];
            if (next_gram[source] < parts.grams.size() && parts.grams[next_gram[source]] == gram) {
                holders.push_back(&parts.lists[next_gram[source]++]);
                holder_sources.push_back(source);
            }
        }
        if (holders.empty())
            return;
        std::array<Placed, share_type_count> placed{};
        bytes.clear();
        for (std::size_t type = 0; type < share_type_count; ++type) {
            // Each source's renumbered list rises; merging them keeps the whole rising.
            merged.clear();
            for (std::size_t holder = 0; holder < holders.size(); ++holder) {
                const CompactList& list = (*holders[holder])[type];
                if (list.empty())
                    continue;
                if (merged.empty()) {
                    append_renumbered(list, new_ranks[holder_sources[holder]], merged);
                    continue;
                }
                one_source.clear();
                append_renumbered(list, new_ranks[holder_sources[holder]], one_source);
                merge_rising(merged, one_source, both);
                merged.swap(both);
            }
            if (merged.empty())
                continue;
            std::size_t start = bytes.size();
            append_compact_list(merged, bytes);
            if (bytes.size() - start > std::numeric_limits<std::uint32_t>::max())
                throw std::length_error("a rank list is longer than the search index can hold");
            placed[type] = {start, merged.size(), bytes.size() - start};
        }
        // A gram whose every share was dropped is left out, as a builder would.
        if (bytes.empty())
            continue;
        ListsByType lists{};
        for (std::size_t type = 0; type < share_type_count; ++type)
            if (placed[type].count != 0)
                lists[type] = {bytes.data() + placed[type].start, static_cast<std::uint32_t>(placed[type].count),
                               static_cast<std::uint32_t>(placed[type].bytes)};
        out.add_gram(gram, lists);
    }
}

// Keeps the merged index in memory: its arrays in a BuiltStorage, every list in one buffer.
class MergeIntoMemory final : public MergeOutput {
public:
    void begin(std::size_t shares, std::size_t text_bytes, std::size_t list_bytes_about) override
    {
        storage_->numbers.reserve(shares);
        storage_->lengths.reserve(shares);
        storage_->texts.reserve(text_bytes);
        // A little more than the sources' bytes, so that the buffer is seldom copied as it grows.
        bytes_.reserve(list_bytes_about + list_bytes_about / 8);
    }
    void add_share(const ShareNumbers& numbers, const ShareLengths& lengths, std::string_view texts) override
    {
        storage_->numbers.push_back(numbers);
        storage_->lengths.push_back(lengths);
        storage_->texts.append(texts);
    }
    void add_gram(std::uint64_t gram, const ListsByType& lists) override
    {
        storage_->grams.push_back(gram);
        std::array<Placed, share_type_count>& placed = placed_.emplace_back();
        for (std::size_t type = 0; type < share_type_count; ++type) {
            const CompactList& list = lists[type];
            placed[type] = {bytes_.size(), list.count, list.bytes};
            bytes_.insert(bytes_.end(), list.data, list.data + list.bytes);
        }
    }

    IndexParts finish()
    {
        // Fitting the buffer copies it, which at a new base of millions of shares is the peak of
        // the merge: only a buffer with much left unused (many shares dropped) is worth it.
        if (bytes_.capacity() - bytes_.size() > bytes_.size() / 4)
            bytes_.shrink_to_fit();
        std::vector<ListsByType> lists(placed_.size());
        for (std::size_t place = 0; place < placed_.size(); ++place)
            for (std::size_t type = 0; type < share_type_count; ++type) {
                const Placed& list = placed_[place][type];
                if (list.count != 0)
                    lists[place][type] = {bytes_.data() + list.start, list.count, list.bytes};
            }
        return parts_over(std::move(storage_), std::move(lists));
    }

private:
    struct Placed {
        std::size_t start = 0;
        std::uint32_t count = 0, bytes = 0;
    };
    std::shared_ptr<BuiltStorage> storage_ = std::make_shared<BuiltStorage>();
    std::vector<std::uint8_t>& bytes_ = storage_->list_bytes.emplace_back();
    std::vector<std::array<Placed, share_type_count>> placed_;
};

}  // namespace

void merge_index_into(const std::vector<const IndexParts*>& sources, const std::vector<std::vector<bool>>& dropped,
                      MergeOutput& out)
{
    begin_output(sources, dropped, out);
    std::vector<std::vector<Rank>> new_ranks = lay_out_shares(sources, dropped, out);
    merge_lists(sources, new_ranks, out);
}

IndexParts merge_index_parts(const std::vector<const IndexParts*>& sources,
                             const std::vector<std::vector<bool>>& dropped)
{
    MergeIntoMemory memory;
    merge_index_into(sources, dropped, memory);
    return memory.finish();
}

}  // namespace cumulo::server
