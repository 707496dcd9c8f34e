/*
 * Converts text for the pages. escaped walks the text one character at a time through
 * for_each_shown_character. It turns the five HTML-special characters into references, and turns
 * hidden controls into either a visible ‹U+XXXX› marker or nothing; html_escaped and
 * html_escaped_value differ only in that choice. The other functions percent-encode query values,
 * format sizes and counts, build share addresses and give the Chinese type words.
 */
#include "pages/html_text.h"

#include "byte_size_text.h"
#include "text/utf8.h"

namespace cumulo::server {

namespace {

std::string escaped(std::string_view text, bool show_hidden)
{
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Working on code points keeps multi-byte characters whole; append_utf8 writes every character
    // that is not replaced back as UTF-8.
    for_each_shown_character(text, [&](std::uint32_t code_point) {
        if (is_hidden_control(code_point)) {
            if (!show_hidden)
                return;
            out += "‹U+";
            // Four hex digits, taken from shift 12 down to 0, suffice because every code point
            // is_hidden_control accepts is at most 0xFEFF; for example, 0x202E gives "‹U+202E›".
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(code_point >> shift) & 15];
            out += "›";
            return;
        }
        switch (code_point) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: append_utf8(out, code_point);
        }
    });
    return out;
}

}  // namespace

bool is_hidden_control(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069)
           || c == 0xFEFF;
}

std::string html_escaped(std::string_view text)
{
    return escaped(text, true);
}

std::string html_escaped_value(std::string_view text)
{
    return escaped(text, false);
}

std::string query_encoded(std::string_view text)
{
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The text is encoded byte by byte, so a three-byte UTF-8 character such as 三 becomes three
    // %XX escapes, and a space becomes %20 rather than '+'.
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                     || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string size_text(std::uint64_t bytes)
{
    std::string text = cu::platform::byte_size_text(bytes);
    constexpr std::string_view english_unit = " bytes";
    // Only the trailing English unit " bytes" is replaced; the units for larger sizes are left as
    // byte_size_text writes them.
    if (text.ends_with(english_unit))
        text.replace(text.size() - english_unit.size(), english_unit.size(), " 字节");
    return text;
}

std::string grouped_digits(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    // Commas are inserted from the right, and each insertion lies left of the next position
    // checked. For 1234567, at=7 gives "1234,567", at=4 gives "1,234,567", and at=1 stops.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string share_path(const Share& share)
{
    // A nonzero shareid selects the uk/shareid form; otherwise the share code is used,
    // percent-encoded.
    if (share.shareid != 0)
        return "/share/link?uk=" + std::to_string(share.uk) + "&shareid=" + std::to_string(share.shareid);
    return "/s/" + query_encoded(share.code);
}

std::string_view chinese_type_word(ShareType type)
{
    switch (type) {
    case ShareType::album: return "相册";
    case ShareType::file: return "文件";
    case ShareType::folder: return "文件夹";
    }
    // Reached only for a value outside the three enumerators.
    return "文件";
}

}  // namespace cumulo::server
