#include "text/chinese_script.h"

#include "text/utf8.h"

#include <opencc/Lexicon.hpp>
#include <opencc/MarisaDict.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace cumulo::server {

namespace {

constexpr const char* character_table = "/usr/share/opencc/TSCharacters.ocd2";

// Words that Taiwan and Hong Kong write otherwise for the same thing, after the character table
// (軟體 has become 软体). Each pair is in only because it never changes what a name says.
constexpr std::array<RegionalWord, 12> regional = {{
    {U"软体", U"软件"},
    {U"硬体", U"硬件"},
    {U"演算法", U"算法"},
    {U"资料结构", U"数据结构"},
    {U"资料库", U"数据库"},
    {U"程式设计", U"程序设计"},
    {U"作业系统", U"操作系统"},
    {U"记忆体", U"内存"},
    {U"伺服器", U"服务器"},
    {U"硬碟", U"硬盘"},
    {U"滑鼠", U"鼠标"},
    {U"部落格", U"博客"},
}};

// The one code point of a UTF-8 text that holds exactly one, or 0.
std::uint32_t single_character(const std::string& text)
{
    std::uint32_t character = 0;
    std::size_t length = decode_utf8(text, 0, character);
    return length != 0 && length == text.size() ? character : 0;
}

std::uint64_t mixed(std::uint64_t hash, std::uint64_t value)
{
    // FNV-1a over the value's bytes.
    for (int shift = 0; shift < 64; shift += 8) {
        hash ^= (value >> shift) & 0xFF;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

const ChineseScript& ChineseScript::instance()
{
    static const ChineseScript script;
    return script;
}

std::span<const RegionalWord> ChineseScript::regional_words()
{
    return regional;
}

ChineseScript::ChineseScript() : bmp_(0x10000, 0)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(character_table, "rb"), &std::fclose);
    if (!file)
        throw std::runtime_error(std::string("cannot read the traditional-to-simplified table ") + character_table
                                 + " (Debian package libopencc-data)");
    opencc::MarisaDictPtr table = opencc::MarisaDict::NewFromFile(file.get());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& entry : *table->GetLexicon()) {
        std::uint32_t from = single_character(entry->Key());
        std::uint32_t to = single_character(entry->GetDefault());
        // The table maps characters to characters; anything else is not a character's form.
        if (from != 0 && to != 0 && from != to)
            pairs.emplace_back(from, to);
    }
    if (pairs.empty())
        throw std::runtime_error(std::string("the traditional-to-simplified table ") + character_table + " is empty");
    std::sort(pairs.begin(), pairs.end());
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (auto [from, to] : pairs) {
        hash = mixed(mixed(hash, from), to);
        if (from < bmp_.size())
            bmp_[from] = to;
        else
            beyond_bmp_.emplace_back(from, to);
    }
    for (const RegionalWord& word : regional) {
        for (char32_t c : word.from)
            hash = mixed(hash, c);
        for (char32_t c : word.to)
            hash = mixed(hash, c + 0x200000);
    }
    fingerprint_ = hash;
}

std::uint32_t ChineseScript::supplementary(std::uint32_t character) const
{
    auto found = std::lower_bound(beyond_bmp_.begin(), beyond_bmp_.end(), std::pair{character, std::uint32_t{0}});
    return found != beyond_bmp_.end() && found->first == character ? found->second : character;
}

}  // namespace cumulo::server
