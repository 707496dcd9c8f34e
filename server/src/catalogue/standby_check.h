// Whether the hot standby a node reads (--follow) holds the history of its catalogue of record.
// A standby promoted while the primary still runs takes writes of its own; one restored from
// another cluster, or left on the timeline a promotion abandoned, replays another history. A
// node reading such a server would answer searches from changes the catalogue never had (or
// miss the ones it has), so it answers none while the standby is apart, and checks its index
// against the catalogue once the standby follows it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cumulo::server {

// What a PostgreSQL server says of its place in a replicated cluster.
struct ServerRole {
    bool in_recovery = false;
    std::string system;   // pg_control_system()'s identifier: shared by a primary and its standbys
    std::string started;  // when its postmaster started: tells one server reached twice
    // The timeline it writes (a primary) or receives (a standby); nullopt when a standby
    // receives nothing now.
    std::optional<std::uint32_t> timeline;
    std::string identity;  // the catalogue's own identity fact (catalogue_of_record.h)
};

// Why the server `follower` cannot stand for the catalogue of record `catalogue`, in words that
// complete "the standby it reads ...", or an empty text when it can: it is that server itself,
// or a standby of its cluster on its timeline holding the same catalogue.
std::string standby_problem(const ServerRole& catalogue, const ServerRole& follower);

}  // namespace cumulo::server
