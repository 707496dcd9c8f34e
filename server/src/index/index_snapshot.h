// The search index kept on disk beside the catalogue, so that a restart maps it instead of
// building it. A snapshot names the catalogue it was made from (its identity) and the last change
// of the catalogue's log it holds, by number and stamp (catalogue/history.h); it is used only
// when the identity matches, that change is the catalogue's own (so the snapshot holds the
// catalogue's history, not one it was restored away from), and every check passes (checksums,
// then every offset, length and list), and otherwise is reported and not trusted. An older
// snapshot is caught up from the log.
//
// The file's layout: snapshot_format.h; its writer, which a merge writes a new base through
// straight into the file: snapshot_writer.h.
#pragma once

#include "index/share_index.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cumulo::server {

struct SnapshotKey {
    std::string catalogue_identity;
    std::uint64_t position = 0;  // the last change of the catalogue's log the index holds
    std::uint64_t stamp = 0;     // that change's stamp
};

// What a snapshot must agree with before it is used: the catalogue's identity, and its history:
// `history_problem` says why an index holding the change `position` with `stamp` cannot follow
// the catalogue (empty: it can), in words that complete "the snapshot ...".
struct SnapshotExpectation {
    std::string catalogue_identity;
    std::function<std::string(std::uint64_t position, std::uint64_t stamp)> history_problem;
};

// Writes the snapshot through a temporary file that replaces `path` once it is complete and
// synced, so a crash leaves the old snapshot or the new one, never a half. Throws
// std::runtime_error when the file cannot be written.
void write_snapshot(const ShareIndex& index, const SnapshotKey& key, const std::string& path);
// Removes the part of a snapshot that a process ended while writing (`path` + ".new"); whether
// there was one.
bool remove_partial_snapshot(const std::string& path);

struct LoadedSnapshot {
    std::shared_ptr<const ShareIndex> index;  // empty when the snapshot cannot be used
    std::string problem;                      // then why, in a few words on one line
    std::uint64_t position = 0;               // the change the index holds the catalogue at
    std::string identity{};                   // the catalogue it was made from
    std::uint64_t stamp = 0;                  // the stamp of the change at `position`
};

// Maps the snapshot and checks it against `expected` before anything in it is used: the same
// catalogue, and a history the catalogue's own.
LoadedSnapshot load_snapshot(const std::string& path, const SnapshotExpectation& expected);
// The same for the snapshot just written with `key`: exactly that catalogue and change.
LoadedSnapshot load_snapshot(const std::string& path, const SnapshotKey& expected);

// Maps the snapshot and runs every check that needs no catalogue (checksums, structure), for a
// node that cannot reach its catalogue: which catalogue it was made from, and at which change, is
// for the caller to confirm once it can.
LoadedSnapshot load_snapshot_unconfirmed(const std::string& path);

}  // namespace cumulo::server
