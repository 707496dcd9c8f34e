/*
 * Turns a word of lower-case ASCII letters into the Chinese words it may spell in toneless pinyin,
 * as the catalogue's gram counts show them. A table built once from the built-in readings maps
 * each syllable to the characters read that way. The word is cut into syllables of the table in up
 * to a fixed number of ways, and each cut of two or more syllables is spelt character by
 * character. A spelling is kept only while its first character and each adjacent pair have a
 * non-zero count, and spellings from every cut are ranked by their rarest pair. An atomic state
 * lets one thread build the table while others skip the fallback rather than block on the static's
 * construction.
 */
#include "index/pinyin_spellings.h"

#include "index/grams.h"
#include "text/chinese_script.h"
#include "text/utf8.h"

#include "index/pinyin_readings.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <stdexcept>

namespace cumulo::server {

namespace {

// Each toneless syllable's characters, every reading of a character counting (pinyin_readings.h):
// a character read two ways (地 de/di, 行 xing/hang) is spelt by each. Only characters that
// folded names can hold are kept: traditional ones fold to simplified ones.
class PinyinTable {
public:
    static const PinyinTable& instance()
    {
        // A function-local static is built on the first call, and concurrent callers wait for it;
        // if the constructor throws, it stays unbuilt and the next call tries again.
        static const PinyinTable table;
        return table;
    }
    const std::vector<std::uint32_t>* characters_of(std::string_view syllable) const
    {
        auto found = by_syllable_.find(syllable);
        return found == by_syllable_.end() ? nullptr : &found->second;
    }
    std::size_t longest_syllable() const { return longest_; }

private:
    PinyinTable()
    {
        const ChineseScript& script = ChineseScript::instance();
        std::string_view rest = pinyin_readings;
        while (!rest.empty()) {
            // A last line without a newline gives npos, so substr takes the rest of the text; the
            // min on the next line keeps remove_prefix within the text.
            std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            std::size_t space = line.find(' ');
            std::uint32_t c = 0;
            // Parses only the digits before the first space; with no space, min makes it parse the
            // whole line, and the test below still refuses that line.
            auto [end, error] = std::from_chars(line.data(), line.data() + std::min(space, line.size()), c);
            if (error != std::errc() || space == std::string_view::npos)
                throw std::logic_error("the built-in pinyin readings have a bad line: " + std::string(line));
            // A character whose simplified form differs is skipped: folded names never hold it, so
            // it could never be found.
            if (script.simplified(c) != c)
                continue;
            for (std::string_view syllables = line.substr(space + 1); !syllables.empty();) {
                std::string_view syllable = syllables.substr(0, syllables.find(' '));
                syllables.remove_prefix(std::min(syllables.size(), syllable.size() + 1));
                // Bounds the prefix lengths that syllable_cuts tries.
                longest_ = std::max(longest_, syllable.size());
                by_syllable_[std::string(syllable)].push_back(c);
            }
        }
    }
    // std::less<> lets find look up a string_view without building a std::string.
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> by_syllable_;
    std::size_t longest_ = 0;
};

// Every way of cutting `word` into syllables of the table, at most `most` of them.
void syllable_cuts(std::string_view word, std::vector<std::string_view>& so_far,
                   std::vector<std::vector<std::string_view>>& cuts, std::size_t most)
{
    // Once `most` cuts are recorded, every remaining branch returns at once, which caps the
    // recursion as well as the result.
    if (cuts.size() >= most)
        return;
    if (word.empty()) {
        cuts.push_back(so_far);
        return;
    }
    const PinyinTable& table = PinyinTable::instance();
    // Tries the longest prefix first, so cuts with fewer, longer syllables come first: if the
    // table holds "xian", "xi" and "an", "xian" gives {xian} before {xi, an}. A cut is recorded
    // only when the whole word is used up, and a word with no syllable as a prefix gives none.
    for (std::size_t length = std::min(word.size(), table.longest_syllable()); length > 0; --length) {
        if (!table.characters_of(word.substr(0, length)))
            continue;
        so_far.push_back(word.substr(0, length));
        syllable_cuts(word.substr(length), so_far, cuts, most);
        so_far.pop_back();
    }
}

struct Spelling {
    std::vector<std::uint32_t> characters;
    std::uint64_t count = 0;  // the fewest names holding one of its pairs
};

// The spellings of one cut whose adjacent characters the catalogue holds, the most common first.
std::vector<Spelling> spellings_of_cut(const std::vector<std::string_view>& cut, const GramCount& gram_count,
                                       std::size_t kept)
{
    const PinyinTable& table = PinyinTable::instance();
    auto most_common_first = [](const Spelling& a, const Spelling& b) { return a.count > b.count; };
    std::vector<Spelling> spellings;
    // characters_of is not checked for null here, because every syllable of a cut came from the
    // table. The first character is counted by its single-character gram.
    for (std::uint32_t c : *table.characters_of(cut[0]))
        if (std::uint64_t count = gram_count(gram_of(c)); count > 0)
            spellings.push_back({{c}, count});
    // Before each extension only the `kept` most common spellings survive, which bounds the work
    // to kept times that syllable's characters. The loop ends early once none survives.
    for (std::size_t k = 1; k < cut.size() && !spellings.empty(); ++k) {
        std::sort(spellings.begin(), spellings.end(), most_common_first);
        if (spellings.size() > kept)
            spellings.resize(kept);
        std::vector<Spelling> longer;
        for (const Spelling& spelling : spellings) {
            for (std::uint32_t c : *table.characters_of(cut[k])) {
                std::uint64_t count = gram_count(gram_of(spelling.characters.back(), c));
                if (count == 0)
                    continue;
                Spelling next = spelling;
                next.characters.push_back(c);
                // A spelling's count is its rarest pair: pairs counted 30 and then 5 give 5.
                next.count = std::min(next.count, count);
                longer.push_back(std::move(next));
            }
        }
        spellings = std::move(longer);
    }
    std::sort(spellings.begin(), spellings.end(), most_common_first);
    return spellings;
}

// Whether the table is unread, being read, or read.
enum class TableState { unread, being_read, read };
std::atomic<TableState> table_state = TableState::unread;

// The table, read on this thread when no other has begun; nullptr while another thread reads it
// (the service's warm-up at start): a search goes without the fallback rather than wait.
const PinyinTable* table_unless_being_read()
{
    TableState state = table_state.load(std::memory_order_acquire);
    // Only the thread whose compare-exchange moves the state from unread to being_read builds the
    // table. A losing thread gets the current state back, and that state is either being_read,
    // giving nullptr, or read, giving the table.
    if (state == TableState::unread && table_state.compare_exchange_strong(state, TableState::being_read)) {
        try {
            PinyinTable::instance();
        } catch (...) {
            // Puts the state back to unread so that a later call tries to build the table again
            // instead of finding nothing forever.
            table_state.store(TableState::unread);
            throw;
        }
        state = TableState::read;
        table_state.store(state, std::memory_order_release);
    }
    return state == TableState::read ? &PinyinTable::instance() : nullptr;
}

}  // namespace

void prepare_pinyin_table()
{
    table_unless_being_read();
}

std::vector<std::string> pinyin_spellings(const std::string& word, const GramCount& gram_count, std::size_t most)
{
    constexpr std::size_t most_cuts = 8, kept_per_step = 48;
    // Anything but a non-empty run of a-z, or a table still being built by another thread, gives
    // no spellings.
    if (word.empty() || !std::all_of(word.begin(), word.end(), [](char l) { return l >= 'a' && l <= 'z'; })
        || !table_unless_being_read())
        return {};
    std::vector<std::vector<std::string_view>> cuts;
    std::vector<std::string_view> so_far;
    syllable_cuts(word, so_far, cuts, most_cuts);
    std::vector<Spelling> all;
    for (const auto& cut : cuts) {
        // Single-syllable cuts are skipped because the answer is words of two or more characters.
        if (cut.size() < 2)
            continue;
        std::vector<Spelling> spellings = spellings_of_cut(cut, gram_count, kept_per_step);
        all.insert(all.end(), spellings.begin(), spellings.end());
    }
    // A stable sort keeps the cuts' order, longer syllables first, among spellings with equal
    // counts.
    std::stable_sort(all.begin(), all.end(), [](const Spelling& a, const Spelling& b) { return a.count > b.count; });
    std::vector<std::string> words;
    for (const Spelling& spelling : all) {
        std::string text;
        for (std::uint32_t c : spelling.characters)
            append_utf8(text, c);
        // Two spellings can give the same text; only the first, more common one is kept.
        if (std::find(words.begin(), words.end(), text) == words.end())
            words.push_back(std::move(text));
        if (words.size() == most)
            break;
    }
    return words;
}

}  // namespace cumulo::server
