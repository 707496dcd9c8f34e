/*
 * Sorts an exception from a catalogue write into a storage fault by its concrete type, reading
 * SQLite result codes or PostgreSQL SQLSTATE values; any other exception or code is no storage
 * fault.
 */
#include "catalogue/write_fault.h"

#include "catalogue/pq_connection.h"
#include "catalogue/sqlite_db.h"

#include <sqlite3.h>

namespace cumulo::server {

WriteFault write_fault_of(const std::exception& error)
{
    if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error)) {
        // Only the low byte holds the primary code; extended codes carry their detail in the
        // higher bits.
        int primary = sqlite->code() & 0xFF;
        if (primary == SQLITE_FULL)
            return WriteFault::disk_full;
        if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN)
            return WriteFault::storage;
        return WriteFault::none;
    }
    if (const auto* pq = dynamic_cast<const PqError*>(&error)) {
        // Class 53: insufficient resources (53100: disk full); 58030: an I/O error.
        if (pq->sqlstate() == "53100")
            return WriteFault::disk_full;
        if (pq->sqlstate().starts_with("53") || pq->sqlstate() == "58030")
            return WriteFault::storage;
        return WriteFault::none;
    }
    return WriteFault::none;
}

}  // namespace cumulo::server
