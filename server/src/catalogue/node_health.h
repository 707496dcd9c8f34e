// How far a node's published index is behind the catalogue of record, whether the node can
// reach and write it, and whether its index still holds the catalogue's history: what GET
// /healthz reports. The follower tells it each position it learns the catalogue has committed
// (from NOTIFY or a query); the lag in time runs from the moment the node first knew of a change
// it has not applied yet. While the catalogue cannot be reached the lag cannot be known: the
// report says when it was last reached instead.
//
// The counts of divergences found and of the indexes rebuilt for them are kept here too, for
// whatever reports on the node.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace cumulo::server {

// What the node says of itself, most telling first: the standby it reads is not a standby of its
// catalogue (standby_check.h), its index holds a history the catalogue does not (rebuilt
// meanwhile), the catalogue has been out of reach longer than the bound, the
// index is behind by more than the bound, or none of these.
enum class NodeStatus { ok, behind, unreachable, diverged, split };

const char* status_word(NodeStatus status);

struct HealthReport {
    NodeStatus status = NodeStatus::ok;
    std::uint64_t position = 0;            // applied by the published index
    std::uint64_t catalogue_position = 0;  // known committed (never below position)
    double lag_seconds = 0;
    bool writes_ok = false;                // reachable, and the last write did not fail
    bool write_failed = false;             // the last write could not be made durable
    bool behind = false;                   // lag_seconds over the bound
    bool reachable = true;                 // the last try reached the catalogue of record
    // Seconds since the catalogue of record was last reached; nullopt when it never was.
    std::optional<double> reached_seconds_ago;
    std::string divergence;                // why, while diverged
    std::string split;                     // why, while split
};

class NodeHealth {
public:
    using Clock = std::chrono::steady_clock;

    // The catalogue has committed up to `committed`; the node has applied up to `applied`. The
    // catalogue was reached at `now`.
    void learn(std::uint64_t committed, std::uint64_t applied, Clock::time_point now = Clock::now());
    // The catalogue of record could not be reached.
    void unreached();
    void set_writes_ok(bool ok) { writes_ok_.store(ok); }
    bool writes_ok() const { return writes_ok_.load(); }
    // A write could not be made durable (a full disk): writes are not ok until one succeeds.
    void set_write_failed(bool failed) { write_failed_.store(failed); }

    // The published index holds a history the catalogue does not, for `reason`; until
    // rebuilt() no search is answered from it.
    void diverged(std::string reason);
    // The index rebuilt from the catalogue is published.
    void rebuilt();
    bool is_diverged() const { return diverged_.load(); }
    // The standby the node reads is apart from its catalogue, for `reason`
    // (standby_check.h); until joined() nothing read from it is answered.
    void split(std::string reason);
    void joined();
    bool is_split() const { return split_.load(); }
    // Whether a search may be answered: the index holds the catalogue's history as read from a
    // server that holds it.
    bool searches_held() const { return is_diverged() || is_split(); }
    std::uint64_t divergences() const { return divergences_.load(); }
    std::uint64_t divergence_rebuilds() const { return divergence_rebuilds_.load(); }

    HealthReport report(std::uint64_t applied, std::chrono::duration<double> max_lag,
                        Clock::time_point now = Clock::now()) const;

private:
    struct Known {
        std::uint64_t position;
        Clock::time_point since;
    };
    mutable std::mutex mutex_;
    std::deque<Known> unapplied_;  // rising positions the node knew of before it applied them; under mutex_
    std::uint64_t known_ = 0;      // under mutex_
    // Until the catalogue is first reached, the unreached time runs from the node's start.
    Clock::time_point last_reached_ = Clock::now();  // under mutex_
    bool ever_reached_ = false;                      // under mutex_
    bool reachable_ = true;                          // under mutex_
    std::string divergence_;                         // under mutex_
    std::string split_reason_;                       // under mutex_
    std::atomic<bool> diverged_ = false;
    std::atomic<bool> split_ = false;
    std::atomic<bool> writes_ok_ = true;  // the catalogue of record can be reached
    std::atomic<bool> write_failed_ = false;
    std::atomic<std::uint64_t> divergences_ = 0;
    std::atomic<std::uint64_t> divergence_rebuilds_ = 0;
};

}  // namespace cumulo::server
