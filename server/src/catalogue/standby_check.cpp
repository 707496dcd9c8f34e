/*
 * Decides whether a followed server can stand for the catalogue's server by comparing what each
 * reports, and words only the first reason it cannot, checked in order: another cluster, a server
 * taking writes of its own, another timeline, then another catalogue identity.
 */
#include "catalogue/standby_check.h"

namespace cumulo::server {

std::string standby_problem(const ServerRole& catalogue, const ServerRole& follower)
{
    // Equal system, start time and recovery state mean one server reached twice, so a primary that
    // follows itself passes the recovery test.
    bool same_server = follower.system == catalogue.system && follower.started == catalogue.started
                       && follower.in_recovery == catalogue.in_recovery;
    std::string problem;
    if (follower.system != catalogue.system)
        problem = "is another database cluster (system identifier " + follower.system + ", the catalogue's "
                  + catalogue.system + ")";
    else if (!follower.in_recovery && !same_server)
        problem = "is not in recovery: it takes writes of its own (a standby promoted while the catalogue's "
                  "server still runs?), a history apart from the catalogue's";
    else if (follower.in_recovery && !catalogue.in_recovery && follower.timeline && catalogue.timeline
             && *follower.timeline != *catalogue.timeline)
        problem = "replays timeline " + std::to_string(*follower.timeline) + " while the catalogue writes timeline "
                  + std::to_string(*catalogue.timeline);
    else if (follower.identity != catalogue.identity)
        problem = "holds another catalogue (identity " + (follower.identity.empty() ? "none" : follower.identity)
                  + ")";
    // The timeline test is skipped when either side reports no timeline or the catalogue's server
    // is itself in recovery.
    return problem;
}

}  // namespace cumulo::server
