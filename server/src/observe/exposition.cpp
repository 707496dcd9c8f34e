/*
 * Writes pieces of the metrics text format into a caller's string: HELP then TYPE lines for a
 * family, sample lines without labels, numbers and escaped label values.
 */
#include "observe/exposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cumulo::server {

void write_family(std::string& out, std::string_view name, std::string_view type, std::string_view help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void write_sample(std::string& out, std::string_view name, double value)
{
    out += name;
    out += ' ';
    out += exposition_number(value);
    out += '\n';
}

std::string exposition_number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Whole numbers (counts, positions, bytes) as integers.
    if (value == std::floor(value) && std::fabs(value) < 9.007199254740992e15) {
        char whole[32];
        std::snprintf(whole, sizeof whole, "%.0f", value);
        return whole;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    // The shortest of the forms that read back as the same number.
    for (int digits = 1; digits < 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        if (std::strtod(shorter, nullptr) == value)
            return shorter;
    }
    return text;
}

std::string label_value(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace cumulo::server
