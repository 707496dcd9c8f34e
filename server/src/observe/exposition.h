// Pieces of the text format /metrics answers in: a family's HELP and TYPE lines, numbers and
// label values written as the format reads them.
#pragma once

#include <string>
#include <string_view>

namespace cumulo::server {

void write_family(std::string& out, std::string_view name, std::string_view type, std::string_view help);
// A sample line without labels.
void write_sample(std::string& out, std::string_view name, double value);
// Shortest form that reads back as `value`; "+Inf", "-Inf" and "NaN" for those.
std::string exposition_number(double value);
// `text` with backslash, double quote and line feed escaped.
std::string label_value(std::string_view text);

}  // namespace cumulo::server
