/*
 * Copies the catalogue into a fresh backup file. It checks that the target is new and the source
 * exists, then copies with VACUUM INTO into `target`.partial over a read-only connection, syncs
 * that file, renames it to `target` and syncs the folder. A failure in any of these steps removes
 * the partial file. The finished copy is then opened to report what it holds.
 */
#include "catalogue/catalogue_backup.h"

#include "catalogue/catalogue.h"
#include "catalogue/sqlite_db.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace cumulo::server {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason)
{
    throw std::runtime_error("cannot " + what + " " + path + ": " + reason);
}

void sync_file(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        fail("sync", path, std::strerror(errno));
    int synced = ::fsync(fd);
    // errno is saved before close, which may overwrite it, so the error reported is the fsync's.
    int error = errno;
    ::close(fd);
    if (synced != 0)
        fail("sync", path, std::strerror(error));
}

}  // namespace

BackupReport back_up_catalogue(const std::string& catalogue_path, const std::string& target)
{
    std::error_code error;
    if (std::filesystem::exists(target, error))
        fail("back up to", target, "it exists already; name a new file");
    if (!std::filesystem::exists(catalogue_path, error))
        fail("back up", catalogue_path, "there is no such catalogue");
    std::string partial = target + ".partial";
    // A partial file left by an earlier failed attempt is cleared, so the copy is written to a
    // fresh file.
    std::filesystem::remove(partial, error);
    try {
        // Read-only: the backup never changes the catalogue; the read sees what the log holds.
        Database source(catalogue_path, SQLITE_OPEN_READONLY);
        Statement copy(source, "VACUUM INTO ?1");
        copy.bind(1, partial);
        copy.step();
    } catch (const SqliteError& sqlite) {
        std::filesystem::remove(partial, error);
        fail("back up", catalogue_path, sqlite.what());
    }
    try {
        sync_file(partial, O_RDONLY);
        std::filesystem::rename(partial, target);
        std::string folder = std::filesystem::path(target).parent_path().string();
        // Syncing the directory makes the rename itself durable. A target with no folder part has
        // an empty parent path, so "." is synced.
        sync_file(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    } catch (...) {
        std::filesystem::remove(partial, error);
        throw;
    }
    // The report is read from the copy, not the live catalogue, which may have taken more writes
    // since.
    Catalogue copy(target, Catalogue::Access::read_only);
    return {copy.last_change(), copy.share_count()};
}

}  // namespace cumulo::server
