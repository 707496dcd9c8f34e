// The distinct runs of Latin letters in folded names, of a length a typo's word may have: the
// words a misspelt key word may have meant (typo_spellings.h). Collected a name at a time, so
// that an index's words can be gathered while its names go by (a merge writing a new base)
// as well as from a finished index.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

class LatinWordCollector {
public:
    void add(std::string_view folded_name);
    // The words of every name added, sorted, each once.
    std::vector<std::string> take();

private:
    std::vector<std::string> words_;
    std::size_t deduplicate_past_ = 1'000'000;
};

}  // namespace cumulo::server
