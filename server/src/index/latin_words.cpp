/*
 * Collects runs of 4 to 40 letters a to z from names. It deduplicates whenever the list passes a
 * threshold, which never falls, and then sorts and deduplicates once more when the words are
 * taken.
 */
#include "index/latin_words.h"

#include <algorithm>

namespace cumulo::server {

namespace {

constexpr std::size_t least_letters = 4, most_letters = 40;

void sort_unique(std::vector<std::string>& words)
{
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
}

}  // namespace

void LatinWordCollector::add(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        std::size_t end = i;
        // Only the ASCII letters a to z extend a run, so any other byte ends it.
        while (end < name.size() && name[end] >= 'a' && name[end] <= 'z')
            ++end;
        if (end - i >= least_letters && end - i <= most_letters)
            words_.emplace_back(name.substr(i, end - i));
        // A run moves i to its end; a non-letter moves i by one byte.
        i = end == i ? i + 1 : end;
    }
    // Kept small as it grows: many names repeat their words.
    if (words_.size() > deduplicate_past_) {
        sort_unique(words_);
        // For example, if 1,000,001 words shrink to 300,000, the threshold stays at 1,000,000; if
        // they shrink to 700,000, it rises to 1,400,000. This spaces out deduplications when few
        // words repeat.
        deduplicate_past_ = std::max(deduplicate_past_, words_.size() * 2);
    }
}

std::vector<std::string> LatinWordCollector::take()
{
    sort_unique(words_);
    words_.shrink_to_fit();
    return std::move(words_);
}

}  // namespace cumulo::server
