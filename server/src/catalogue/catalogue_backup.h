// A backup of the SQLite catalogue made while the service serves it and takes writes: SQLite's
// VACUUM INTO copies the catalogue as of one read transaction (writers go on meanwhile), so the
// copy holds every change committed before it began, the log's stamps with them, and no half of
// any write. A bare copy of the file holds none of what is still in its write-ahead log (the
// "-wal" file beside it) and may catch a checkpoint halfway: it can lose acknowledged writes.
//
// The copy is written beside `target` as `target`.partial, synced, and renamed over `target`,
// so `target` is never half a copy. Restored in the catalogue's place (service stopped,
// docs/operations.md), it is an older point of the catalogue's history: a snapshot or a node
// that went on past it is found diverged (history.h) and rebuilt.
#pragma once

#include "catalogue/history.h"

#include <cstdint>
#include <string>

namespace cumulo::server {

struct BackupReport {
    HistoryMark last_change;  // the catalogue's last change the copy holds
    std::uint64_t shares = 0;
};

// Throws std::runtime_error naming the file and the reason when the copy cannot be made; a
// `target` that exists already is refused (a backup never replaces another by mistake).
BackupReport back_up_catalogue(const std::string& catalogue_path, const std::string& target);

}  // namespace cumulo::server
