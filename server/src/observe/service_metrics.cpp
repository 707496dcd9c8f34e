/*
 * Keeps per-route request counts, bytes and DurationHistograms in maps under one mutex, with open
 * connections in an atomic. answered and shed update the maps, and write renders them in the
 * exposition format. Because std::map keys are ordered, each family's lines come out sorted by
 * route (and status) or by reason.
 */
#include "observe/service_metrics.h"

#include "observe/exposition.h"

#include <algorithm>

namespace cumulo::server {

void DurationHistogram::observe(double seconds)
{
    // lower_bound picks the first bound not below the value, so both 0.005 and 0.003 land in the
    // 0.005 bucket; a value over 10 finds none and counts only toward count_, which the +Inf line
    // reports.
    auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds);
    if (bucket != bounds.end())
        ++counts_[static_cast<std::size_t>(bucket - bounds.begin())];
    ++count_;
    sum_ += seconds;
}

void DurationHistogram::write(std::string& out, std::string_view name, std::string_view labels) const
{
    std::string prefix = std::string(labels);
    if (!prefix.empty())
        prefix += ',';
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        // Per-bucket counts are summed into running totals because exposition buckets are
        // cumulative: counts 2, 3 and 1 print 2, 5 and 6.
        cumulative += counts_[i];
        out += std::string(name) + "_bucket{" + prefix + "le=\"" + exposition_number(bounds[i]) + "\"} "
               + std::to_string(cumulative) + '\n';
    }
    out += std::string(name) + "_bucket{" + prefix + "le=\"+Inf\"} " + std::to_string(count_) + '\n';
    // Without labels, _sum and _count take no braces, while the bucket lines always carry le.
    std::string braced = labels.empty() ? "" : "{" + std::string(labels) + "}";
    out += std::string(name) + "_sum" + braced + ' ' + exposition_number(sum_) + '\n';
    out += std::string(name) + "_count" + braced + ' ' + std::to_string(count_) + '\n';
}

void ServiceMetrics::answered(std::string_view route, int status, std::size_t bytes, double seconds)
{
    std::lock_guard lock(mutex_);
    std::string name(route);
    // operator[] creates a zero entry for a route or status seen for the first time.
    ++requests_[{name, status}];
    bytes_[name] += bytes;
    durations_[name].observe(seconds);
}

void ServiceMetrics::shed(std::string_view reason)
{
    std::lock_guard lock(mutex_);
    ++shed_[std::string(reason)];
}

void ServiceMetrics::write(std::string& out) const
{
    std::lock_guard lock(mutex_);
    write_family(out, "cumulo_http_requests_total", "counter", "Requests answered, by route and status.");
    for (const auto& [key, count] : requests_)
        out += "cumulo_http_requests_total{route=\"" + label_value(key.first) + "\",status=\""
               + std::to_string(key.second) + "\"} " + std::to_string(count) + '\n';
    write_family(out, "cumulo_http_response_bytes_total", "counter", "Bytes of the answers sent, by route.");
    for (const auto& [route, bytes] : bytes_)
        out += "cumulo_http_response_bytes_total{route=\"" + label_value(route) + "\"} " + std::to_string(bytes) + '\n';
    write_family(out, "cumulo_http_request_duration_seconds", "histogram",
                 "Time from a request's head to its answer sent, by route.");
    for (const auto& [route, histogram] : durations_)
        histogram.write(out, "cumulo_http_request_duration_seconds", "route=\"" + label_value(route) + "\"");
    write_family(out, "cumulo_http_shed_total", "counter",
                 "Requests refused unserved (deadline, stopping) and connections closed for room, by reason.");
    for (const auto& [reason, count] : shed_)
        out += "cumulo_http_shed_total{reason=\"" + label_value(reason) + "\"} " + std::to_string(count) + '\n';
    write_family(out, "cumulo_http_open_connections", "gauge", "Connections open now.");
    // Read through the atomic; connection_opened and connection_closed never take the mutex.
    out += "cumulo_http_open_connections " + std::to_string(open_connections()) + '\n';
}

}  // namespace cumulo::server
