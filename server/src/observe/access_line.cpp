/*
 * Builds one space-separated name=value line per request; an empty client or method and a zero
 * status are shown as "-", and the target and note are quoted so that their spaces and quotes
 * cannot split the line.
 */
#include "observe/access_line.h"

#include <cstdio>

namespace cumulo::server {

namespace {

// `text` in double quotes; a quote, a backslash and bytes outside printable ASCII as \xNN.
void append_quoted(std::string& line, std::string_view text)
{
    line += '"';
    for (unsigned char c : text) {
        // Control bytes, DEL, bytes above 0x7f, double quotes and backslashes become \xNN, so a
        // tab is written as \x09; the five-char buffer holds those four characters and the
        // terminator.
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '"';
}

}  // namespace

std::string access_line(const AccessRecord& record)
{
    std::string line = "request id=";
    line += record.id;
    line += " client=";
    line += record.client.empty() ? "-" : record.client;
    line += " method=";
    line += record.method.empty() ? "-" : record.method;
    line += " route=";
    line += record.route;
    line += " target=";
    append_quoted(line, record.target);
    line += " status=";
    line += record.status == 0 ? "-" : std::to_string(record.status);
    line += " bytes=" + std::to_string(record.bytes);
    char duration[32];
    std::snprintf(duration, sizeof duration, " duration_ms=%.1f", record.seconds * 1000);
    line += duration;
    if (!record.note.empty()) {
        line += " note=";
        append_quoted(line, record.note);
    }
    return line;
}

}  // namespace cumulo::server
