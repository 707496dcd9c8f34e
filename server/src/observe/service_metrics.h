// What the front door counts while it serves: requests by route and status, their durations and
// the bytes sent, open connections, and requests shed (answered 503 unserved, or connections
// closed for room). Written out in the text format of /metrics (metrics_page.h). Safe to use from
// any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace cumulo::server {

// Durations in seconds, counted into buckets whose upper bounds are fixed.
class DurationHistogram {
public:
    static constexpr std::array<double, 13> bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,    1,     2.5,  5,    10};
    void observe(double seconds);
    // The histogram's _bucket, _sum and _count lines; `labels` is empty or `name="value",...`.
    void write(std::string& out, std::string_view name, std::string_view labels) const;

private:
    std::array<std::uint64_t, bounds.size()> counts_{};  // per bucket, not cumulative
    std::uint64_t count_ = 0;
    double sum_ = 0;
};

class ServiceMetrics {
public:
    void answered(std::string_view route, int status, std::size_t bytes, double seconds);
    void shed(std::string_view reason);
    void connection_opened() { open_connections_.fetch_add(1, std::memory_order_relaxed); }
    void connection_closed() { open_connections_.fetch_sub(1, std::memory_order_relaxed); }
    std::int64_t open_connections() const { return open_connections_.load(std::memory_order_relaxed); }

    // The requests' and connections' metrics in the exposition format.
    void write(std::string& out) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;  // by route and status
    std::map<std::string, std::uint64_t> bytes_;                     // by route
    std::map<std::string, DurationHistogram> durations_;             // by route
    std::map<std::string, std::uint64_t> shed_;                      // by reason
    std::atomic<std::int64_t> open_connections_ = 0;
};

}  // namespace cumulo::server
