/*
 * Holds one node's health under a single mutex, with the flags that searches read kept atomic so
 * they need no lock. The follower feeds it: learn with each committed position it hears of and the
 * position the index has applied, unreached when a try fails, and diverged, split, joined and
 * rebuilt as the index's history changes. report turns that into a HealthReport whose status is
 * the first that holds of split, diverged, unreachable and behind. The lag runs from the time of
 * the oldest queued position still above the applied one.
 */
#include "catalogue/node_health.h"

#include <algorithm>

namespace cumulo::server {

const char* status_word(NodeStatus status)
{
    switch (status) {
    case NodeStatus::ok: return "ok";
    case NodeStatus::behind: return "behind";
    case NodeStatus::unreachable: return "unreachable";
    case NodeStatus::diverged: return "diverged";
    case NodeStatus::split: return "split";
    }
    return "ok";
}

// Any call counts as reaching the catalogue. Entries the node has now applied leave the queue
// first. A committed position not above known_ then changes nothing, and one already applied only
// raises known_. Example: with the queue at {20 at t0}, learn(25, 12, t0 + 50 ms) keeps 20 and
// sets known_ to 25; because 50 ms is under 100 ms, the entry becomes {25 at t0}.
void NodeHealth::learn(std::uint64_t committed, std::uint64_t applied, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    last_reached_ = now;
    ever_reached_ = true;
    reachable_ = true;
    while (!unapplied_.empty() && unapplied_.front().position <= applied)
        unapplied_.pop_front();
    if (committed <= known_)
        return;
    known_ = committed;
    if (committed <= applied)
        return;
    // Positions learnt within one follow interval share the first one's time (the lag reads at
    // most that much high), so a node far behind a busy writer keeps a few entries a second.
    if (!unapplied_.empty() && now - unapplied_.back().since < std::chrono::milliseconds(100))
        unapplied_.back().position = committed;
    else
        unapplied_.push_back({committed, now});
}

void NodeHealth::unreached()
{
    std::lock_guard lock(mutex_);
    reachable_ = false;
}

void NodeHealth::diverged(std::string reason)
{
    std::lock_guard lock(mutex_);
    divergence_ = std::move(reason);
    diverged_.store(true);
    divergences_.fetch_add(1);
}

void NodeHealth::split(std::string reason)
{
    std::lock_guard lock(mutex_);
    split_reason_ = std::move(reason);
    split_.store(true);
}

void NodeHealth::joined()
{
    std::lock_guard lock(mutex_);
    split_reason_.clear();
    split_.store(false);
}

// Nothing is reset unless a divergence is open, so a call with none open leaves the queue and
// known_ as they are.
void NodeHealth::rebuilt()
{
    std::lock_guard lock(mutex_);
    if (!diverged_.load())
        return;
    // What it knew of the positions was of the history left behind.
    unapplied_.clear();
    known_ = 0;
    divergence_.clear();
    diverged_.store(false);
    divergence_rebuilds_.fetch_add(1);
}

HealthReport NodeHealth::report(std::uint64_t applied, std::chrono::duration<double> max_lag,
                                Clock::time_point now) const
{
    HealthReport report;
    report.position = applied;
    report.write_failed = write_failed_.load();
    report.writes_ok = writes_ok() && !report.write_failed;
    std::lock_guard lock(mutex_);
    // The max keeps catalogue_position from falling below position when known_ trails what was
    // applied.
    report.catalogue_position = std::max(known_, applied);
    // The oldest position known and not yet applied: the node has been short since then.
    auto oldest = std::find_if(unapplied_.begin(), unapplied_.end(), [&](const Known& known) { return known.position > applied; });
    if (oldest != unapplied_.end())
        report.lag_seconds = std::chrono::duration<double>(now - oldest->since).count();
    report.behind = report.lag_seconds > max_lag.count();
    double unreached_for = std::chrono::duration<double>(now - last_reached_).count();
    report.reachable = reachable_;
    if (ever_reached_)
        report.reached_seconds_ago = unreached_for;
    if (split_.load()) {
        report.status = NodeStatus::split;
        report.split = split_reason_;
    } else if (diverged_.load()) {
        report.status = NodeStatus::diverged;
        report.divergence = divergence_;
    } else if (!reachable_ && unreached_for > max_lag.count()) {
        report.status = NodeStatus::unreachable;
    } else if (report.behind) {
        report.status = NodeStatus::behind;
    }
    return report;
}

}  // namespace cumulo::server
