/*
 * Builds the service's JSON answers by appending text straight onto a string. Every string value
 * goes through append_json_string, and every number goes through std::to_string. Each builder
 * returns an HttpAnswer with the UTF-8 JSON type, no headers of its own and no gzip body. header()
 * looks up one of an answer's own headers by name, ignoring ASCII letter case.
 */
#include "pages/answer.h"

#include "text/ascii_case.h"
#include "text/json_text.h"

#include <algorithm>

namespace cumulo::server {

namespace {

constexpr std::string_view json_type = "application/json; charset=utf-8";

}  // namespace

std::string_view HttpAnswer::header(std::string_view name) const
{
    // A linear scan in which the first matching name wins, so a later duplicate is never returned.
    for (const auto& [given, value] : headers) {
        if (equal_ignoring_ascii_case(given, name))
            return value;
    }
    // With no such header the result is an empty view, which looks the same as a header whose
    // value is empty.
    return {};
}

HttpAnswer search_answer(const SearchResult& result)
{
    const std::vector<Share>& shares = result.page;
    std::string out = "{\"list\":[";
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const Share& share = shares[i];
        // A comma goes before every object but the first, so the array stays valid JSON; an empty
        // page gives "list":[].
        out += i == 0 ? "{\"name\":" : ",{\"name\":";
        append_json_string(out, share.name);
        out += ",\"type\":";
        append_json_string(out, type_word(share.type));
        out += ",\"size\":";
        // The size is written as a quoted string of digits, while the total below is written as a
        // bare number.
        append_json_string(out, std::to_string(share.size));
        out += ",\"idAuk\":";
        append_json_string(out, id_and_owner(share));
        out += '}';
    }
    out += "],\"total\":{\"count\":" + std::to_string(result.total) + ",\"at_least\":";
    out += result.total_at_least ? "true" : "false";
    out += "},\"matched\":";
    append_json_string(out, match_kind_word(result.matched));
    out += '}';
    return {200, std::string(json_type), std::move(out), {}, {}};
}

HttpAnswer json_error(int status, std::string_view message)
{
    std::string body = "{\"error\":";
    append_json_string(body, message);
    body += '}';
    return {status, std::string(json_type), std::move(body), {}, {}};
}

HttpAnswer write_answer(const ImportReport& report)
{
    std::string body = "{";
    // The error is written before the counts so that it is the answer's first key.
    if (report.bad_line_count != 0) {
        body += "\"error\":";
        append_json_string(body, std::to_string(report.bad_line_count) + " bad line(s); nothing was written");
        body += ',';
    }
    // Each count is followed by a comma, so the bad_lines array that follows can close the object
    // with no trailing comma.
    for (auto [name, count] : {std::pair{"added", report.added}, {"replaced", report.replaced},
                               {"removed", report.removed}, {"not_found", report.not_found},
                               {"bad_line_count", report.bad_line_count}})
        body += std::string("\"") + name + "\":" + std::to_string(count) + ',';
    body += "\"bad_lines\":[";
    for (std::size_t i = 0; i < report.bad_lines.size(); ++i) {
        body += i == 0 ? "{\"line\":" : ",{\"line\":";
        body += std::to_string(report.bad_lines[i].number);
        body += ",\"reason\":";
        append_json_string(body, report.bad_lines[i].reason);
        body += '}';
    }
    body += "]}";
    // The status is 400 exactly when any line was bad, and the counts and bad lines are still sent
    // with it.
    return {report.bad_line_count != 0 ? 400 : 200, std::string(json_type), std::move(body), {}, {}};
}

}  // namespace cumulo::server
