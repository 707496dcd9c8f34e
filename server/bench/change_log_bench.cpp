// Not a test: how the catalogue grows under upserts of the same shares. Puts the same SHARES
// shares again and again in batches of BATCH (one transaction each, as the write API does) and
// prints, at each report, the upserts made, the rows of the change log, the catalogue's bytes at
// rest (its write-ahead log checkpointed into the file and emptied, as a close leaves it) and the
// most the write-ahead log held in between.
//   cumulo_change_log_bench [--shares N] [--upserts N] [--batch N] [--report-every N] [--dir DIR]
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_import.h"
#include "catalogue/sqlite_db.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

using namespace cumulo::server;

namespace {

std::uintmax_t size_or_zero(const std::string& path)
{
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::uint64_t change_rows(const std::string& path)
{
    Database db(path, SQLITE_OPEN_READONLY);
    Statement count(db, "SELECT count(*) FROM changes");
    count.step();
    return static_cast<std::uint64_t>(count.column_int(0));
}

// Moves what the write-ahead log holds into the file and empties the log, as the last
// connection's close does: the file's size is then the catalogue's size at rest.
void checkpoint(const std::string& path)
{
    Database db(path, SQLITE_OPEN_READWRITE);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t shares = 1'000, upserts = 600'000, batch = 1'000, report_every = 100'000;
    std::string dir = std::filesystem::temp_directory_path() / "cumulo-change-log-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        std::uint64_t value = std::strtoull(argv[i + 1], nullptr, 10);
        if (option == "--shares") shares = value;
        else if (option == "--upserts") upserts = value;
        else if (option == "--batch") batch = value;
        else if (option == "--report-every") report_every = value;
        else if (option == "--dir") dir = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each report as it is made
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/upserts.sqlite";
    Catalogue catalogue(path);
    auto start = std::chrono::steady_clock::now();
    std::printf("%12s %12s %14s %16s %8s\n", "upserts", "log rows", "bytes at rest", "most wal bytes", "seconds");
    std::uintmax_t most_wal = 0;
    for (std::uint64_t made = 0; made < upserts;) {
        std::ostringstream lines;
        for (std::uint64_t i = 0; i < batch && made < upserts; ++i, ++made) {
            std::uint64_t shareid = made % shares + 1;
            lines << R"({"name":"upserted share )" << shareid << " round " << made / shares
                  << R"(","type":"file","size":)" << made << R"(,"shareid":)" << shareid << R"(,"uk":7})" << '\n';
        }
        std::istringstream input(lines.str());
        import_shares(catalogue, input);
        most_wal = std::max(most_wal, size_or_zero(path + "-wal"));
        if (made % report_every == 0 || made == upserts || made == shares) {
            checkpoint(path);
            std::printf("%12llu %12llu %14llu %16llu %8.1f\n", static_cast<unsigned long long>(made),
                        static_cast<unsigned long long>(change_rows(path)),
                        static_cast<unsigned long long>(size_or_zero(path)), static_cast<unsigned long long>(most_wal),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
