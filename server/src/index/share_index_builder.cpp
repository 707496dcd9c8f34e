/*
 * Collects shares one at a time in the order added, keeping each share's numbers and lengths in
 * arrays and its name, code and folded name (only when folding changes the name) in one text
 * buffer. finish() then reorders all three into rank order (size, then order added) and rewrites
 * each text offset to match. It reads each share's folded name back in rank order, splits it into
 * grams and appends the rank to one list writer per gram and type, so every list comes out in
 * rising rank order. The grams are sorted, their lists finished into the storage, and the whole is
 * handed to parts_over; add() must not follow finish(), which empties the builder.
 */
#include "index/share_index_builder.h"

#include "index/built_storage.h"
#include "index/grams.h"
#include "text/utf8.h"
#include "text/text_folding.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace cumulo::server {

void ShareIndexBuilder::reserve(std::size_t share_count)
{
    numbers_.reserve(share_count);
    lengths_.reserve(share_count);
}

void ShareIndexBuilder::add(const Share& share)
{
    // Ranks run from 0 to Rank's maximum minus one, so the share that would take the maximum
    // itself is refused.
    if (numbers_.size() >= std::numeric_limits<Rank>::max())
        throw std::length_error("the catalogue holds more shares than the search index can number");
    if (share.name.size() > max_name_bytes || share.code.size() > max_code_bytes)
        throw std::length_error("a share's name or code is longer than the catalogue allows");
    // folded_ and characters_ are buffers reused across calls, so adding a share allocates nothing
    // once they have grown.
    fold_text(share.name, folded_, characters_);
    // A folded name equal to the name is not stored twice: folded_bytes of 0 marks it, and
    // finish() then reads the name in its place.
    bool folding_changes = folded_ != share.name;
    if (folded_.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::length_error("a share's folded name is longer than the search index can hold");

    // texts_start is where this share's name will begin in texts_, which holds the name, then the
    // code, then the folded name when stored.
    numbers_.push_back({share.size, share.shareid, share.uk, texts_.size()});
    lengths_.push_back({static_cast<std::uint16_t>(share.name.size()),
                        static_cast<std::uint16_t>(folding_changes ? folded_.size() : 0),
                        static_cast<std::uint8_t>(share.code.size()), static_cast<std::uint8_t>(share.type)});
    texts_ += share.name;
    texts_ += share.code;
    if (folding_changes)
        texts_ += folded_;
}

IndexParts ShareIndexBuilder::finish()
{
    auto storage = std::make_shared<BuiltStorage>();
    std::size_t count = numbers_.size();

    // Rank order: the places added, sorted by size and then by place.
    {
        std::vector<Rank> by_size(count);
        for (std::size_t i = 0; i < count; ++i)
            by_size[i] = static_cast<Rank>(i);
        // Ties keep the order added: sizes [5, 3, 5] at places 0, 1, 2 give by_size [1, 0, 2].
        std::sort(by_size.begin(), by_size.end(), [this](Rank a, Rank b) {
            return numbers_[a].size != numbers_[b].size ? numbers_[a].size < numbers_[b].size : a < b;
        });
        storage->numbers.reserve(count);
        for (Rank added : by_size)
            storage->numbers.push_back(numbers_[added]);
        // The arrays in order added are freed as soon as they are copied, so the two copies are
        // never held together for long.
        numbers_ = {};
        storage->lengths.reserve(count);
        for (Rank added : by_size)
            storage->lengths.push_back(lengths_[added]);
        lengths_ = {};
    }
    // The texts in rank order too: a search walks its candidates in rank order, so their names
    // are read from rising addresses, which the processor fetches ahead.
    storage->texts.reserve(texts_.size());
    for (ShareNumbers& numbers : storage->numbers) {
        const ShareLengths& lengths = storage->lengths[&numbers - storage->numbers.data()];
        std::size_t bytes = std::size_t{lengths.name_bytes} + lengths.code_bytes + lengths.folded_bytes;
        storage->texts.append(texts_, numbers.texts_start, bytes);
        numbers.texts_start = storage->texts.size() - bytes;
    }
    texts_ = {};

    // Each share's grams, in rank order, go straight into their coded lists.
    std::unordered_map<std::uint64_t, std::array<CompactListWriter, share_type_count>> writers;
    std::vector<std::uint64_t> grams;
    for (std::size_t rank = 0; rank < count; ++rank) {
        const ShareNumbers& numbers = storage->numbers[rank];
        const ShareLengths& lengths = storage->lengths[rank];
        // With no folded name stored, the folded name is the name, which starts at texts_start.
        std::size_t folded_start = lengths.folded_bytes == 0 ? numbers.texts_start
                                                             : numbers.texts_start + lengths.name_bytes + lengths.code_bytes;
        std::size_t folded_bytes = lengths.folded_bytes == 0 ? lengths.name_bytes : lengths.folded_bytes;
        characters_.clear();
        for_each_shown_character(std::string_view(storage->texts).substr(folded_start, folded_bytes),
                                 [this](std::uint32_t c) { characters_.push_back(c); });
        // Ranks rise through this loop, so each writer receives its ranks in rising order, the
        // order every list must keep.
        grams_of_name(characters_, grams);
        for (std::uint64_t gram : grams)
            writers[gram][lengths.type].append(static_cast<Rank>(rank));
    }

    storage->grams.reserve(writers.size());
    for (const auto& [gram, by_type] : writers)
        storage->grams.push_back(gram);
    std::sort(storage->grams.begin(), storage->grams.end());
    std::vector<ListsByType> lists(storage->grams.size());
    // Every gram gets one byte vector per type, empty ones included, so the list for gram place p
    // and type t is entry p * share_type_count + t.
    storage->list_bytes.reserve(storage->grams.size() * share_type_count);
    for (std::size_t place = 0; place < storage->grams.size(); ++place) {
        auto found = writers.find(storage->grams[place]);
        for (std::size_t type = 0; type < share_type_count; ++type) {
            CompactListWriter& writer = found->second[type];
            // The count is read before finish(), which turns the writer into bytes.
            std::uint32_t list_count = writer.count();
            std::vector<std::uint8_t>& bytes = storage->list_bytes.emplace_back(writer.finish());
            if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
                throw std::length_error("a rank list is longer than the search index can hold");
            lists[place][type] = {bytes.data(), list_count, static_cast<std::uint32_t>(bytes.size())};
        }
        // Each gram's writers are dropped once coded, so the coded bytes replace them rather than
        // doubling the memory.
        writers.erase(found);
    }

    return parts_over(std::move(storage), std::move(lists));
}

IndexParts build_index_parts(std::vector<Share> shares)
{
    ShareIndexBuilder builder;
    builder.reserve(shares.size());
    for (Share& share : shares) {
        builder.add(share);
        // Each share is emptied once added, so the caller's copy shrinks while the builder's
        // grows.
        share = Share();  // the index keeps its own copy
    }
    return builder.finish();
}

}  // namespace cumulo::server
