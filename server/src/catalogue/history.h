// Which history of a catalogue an index holds. A catalogue's change log numbers its changes, but a
// number alone cannot tell two histories apart: a catalogue restored from a copy and written
// since, or a PostgreSQL database restored from a dump under running nodes, hands out the same
// numbers again for other changes. So every change also carries a stamp, a random number drawn
// when it is recorded, and an index knows the number and the stamp of the last change it applied:
// its mark. The index can follow the catalogue only while the catalogue's change at that number
// has that stamp; otherwise the two have diverged, and the index is rebuilt from the catalogue.
//
// The stamp is drawn by the database as the change is inserted (SQLite's random(), PostgreSQL's
// random() in the column's default), so two writers can never draw alike by sharing a seed, and
// a copy of the file or a dump carries the stamps it holds. Changes recorded before stamps
// existed have stamp 0: histories that differ only there are not told apart.
//
// The log drops a change once a later change of the same share replaced it (catalogue.h): a
// mark whose change was dropped is checked by its position alone until the index applies a later
// change, which the log holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cumulo::server {

class CatalogueOfRecord;

struct HistoryMark {
    std::uint64_t position = 0;  // the change's number; 0 before the first change
    std::uint64_t stamp = 0;     // the change's stamp; 0 at position 0

    bool operator==(const HistoryMark&) const = default;
};

// Why an index at `held` cannot follow `catalogue` by its change log, in a few words that
// complete "the index ...", or an empty text when it can: its change is the catalogue's (or it
// holds none), and the log still holds every change after it.
std::string history_problem(CatalogueOfRecord& catalogue, const HistoryMark& held);

// The part of that check a reader of the log makes itself: why an index at `held` cannot take
// the changes after it, when the catalogue's change at held.position has `stamp` (nullopt: the
// log no longer holds it, and nothing is compared), or an empty text.
std::string stamp_problem(const HistoryMark& held, std::optional<std::uint64_t> stamp);

}  // namespace cumulo::server
