// The log line of one request, answered or not: its id, client, method, route, target as sent,
// status, bytes sent and duration, each as name=value, the target quoted with anything that
// could end or fake a field escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cumulo::server {

struct AccessRecord {
    std::string_view id;
    std::string_view client;
    std::string_view method;
    std::string_view route;
    std::string_view target;
    int status = 0;  // 0: nothing was sent
    std::size_t bytes = 0;
    double seconds = 0;
    std::string_view note;  // why nothing was sent, or empty
};

std::string access_line(const AccessRecord& record);

}  // namespace cumulo::server
