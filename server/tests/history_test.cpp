// A catalogue whose history goes another way under a running node: restored in place from a
// backup (as sqlite3's .restore does, through the backup API, while the service runs), then
// written past the node, written up to the node's position, or left behind it. The node finds
// each, says so, answers searches 503 while it rebuilds, never answers one from the index of the
// history left behind once it has found it, and answers from the catalogue's history after. A
// backup made under writes holds every batch acknowledged before it.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_backup.h"
#include "catalogue/catalogue_import.h"
#include "catalogue/sample_catalogue.h"
#include "service.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

namespace cumulo::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t sample_size = 20'000;

// JSON Lines of `count` shares named `name` 1, 2, ... with codes `code`1, ...
std::string share_lines(int count, const std::string& name, const std::string& code)
{
    std::string lines;
    for (int i = 1; i <= count; ++i)
        lines += R"({"name":")" + name + " " + std::to_string(i) + R"(","type":"file","size":1,"code":")" + code
                 + std::to_string(i) + R"(","uk":9})" "\n";
    return lines;
}

void import_lines(const std::string& path, const std::string& lines)
{
    Catalogue catalogue(path);
    std::istringstream input(lines);
    ImportReport report = import_shares(catalogue, input);
    ASSERT_EQ(report.bad_line_count, 0u);
}

// Puts the copy at `copy` in place of the catalogue at `path` through SQLite's backup API, as
// `sqlite3 PATH ".restore COPY"` does while a service has the catalogue open.
void restore_in_place(const std::string& copy, const std::string& path)
{
    Database from(copy, SQLITE_OPEN_READONLY);
    Database to(path, SQLITE_OPEN_READWRITE);
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    ASSERT_NE(backup, nullptr) << sqlite3_errmsg(to.handle());
    int stepped = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    ASSERT_EQ(stepped, SQLITE_DONE) << sqlite3_errmsg(to.handle());
}

std::string search_target(const std::string& key)
{
    std::string target = "/api/v1/?limit=50&key=";
    for (unsigned char c : key) {
        static constexpr char hex[] = "0123456789ABCDEF";
        target += '%';
        target += hex[c >> 4];
        target += hex[c & 0xF];
    }
    return target;
}

// How many shares a search answer lists.
std::size_t listed(const HttpAnswer& answer)
{
    std::size_t count = 0;
    for (std::size_t at = answer.body.find("\"idAuk\""); at != std::string::npos; at = answer.body.find("\"idAuk\"", at + 1))
        ++count;
    return count;
}

TEST(History, ARunningNodeFindsACatalogueRestoredUnderItAndRebuilds)
{
    TempDir sample_dir;
    std::string sample = sample_dir.file("sample.sqlite");
    {
        Catalogue catalogue(sample);
        build_sample_catalogue(catalogue, sample_size);
    }
    struct Case {
        const char* what;
        int written_after;  // shares imported into the restored catalogue, beside the node
        const char* reason;
    };
    // The node writes 6 changes past the backup: 5 puts and a removal.
    const Case cases[] = {
        {"restored, then written past the node's position", 9, "not the catalogue's change"},
        {"restored, then imported up to the node's position", 6, "not the catalogue's change"},
        {"restored, a history the node went past", 0, "past the catalogue's last change"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("shares.sqlite");
        back_up_catalogue(sample, path);
        PublishedIndex index;
        CatalogueWriter writer(path, index);
        ReaderPool readers(path);
        Service service(readers, index, &writer);
        auto answer = [&](const std::string& target) { return service.answer(target, Clock::time_point::max()); };

        std::string backup = dir.file("backup.sqlite");
        back_up_catalogue(path, backup);
        std::istringstream puts(share_lines(5, "恢复前", "before"));
        ASSERT_EQ(writer.put_shares(puts).added, 5u);
        std::istringstream removal(R"({"code":"before5","uk":9})" "\n");
        ASSERT_EQ(writer.remove_shares(removal).removed, 1u);
        ASSERT_EQ(listed(answer(search_target("恢复前"))), 4u);

        restore_in_place(backup, path);
        import_lines(path, share_lines(c.written_after, "恢复后", "after"));

        // Until the rebuild is published: once the node has found the divergence, no search
        // is answered from the index of the history left behind.
        bool found = false, refused = false, stale_after_found = false;
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (writer.health().divergence_rebuilds() == 0 && Clock::now() < deadline) {
            found = found || writer.health().divergences() > 0;
            HttpAnswer searched = answer(search_target("恢复前"));
            if (searched.status == 503)
                refused = true;
            else if (found && listed(searched) != 0)
                stale_after_found = true;
            HttpAnswer health = answer("/healthz");
            if (health.status == 503 && health.body.find("\"status\":\"diverged\"") != std::string::npos)
                EXPECT_NE(health.body.find(c.reason), std::string::npos) << c.what << ": " << health.body;
        }
        ASSERT_EQ(writer.health().divergence_rebuilds(), 1u) << c.what;
        EXPECT_EQ(writer.health().divergences(), 1u) << c.what;
        EXPECT_TRUE(refused) << c.what;
        EXPECT_FALSE(stale_after_found) << c.what;

        Catalogue catalogue(path, Catalogue::Access::read_only);
        EXPECT_EQ(index.current()->mark(), catalogue.last_change()) << c.what;
        EXPECT_EQ(listed(answer(search_target("恢复前"))), 0u) << c.what;
        EXPECT_EQ(listed(answer(search_target("恢复后"))), static_cast<std::size_t>(c.written_after)) << c.what;
        HttpAnswer health = answer("/healthz");
        EXPECT_EQ(health.status, 200) << c.what << ": " << health.body;
        HttpAnswer metrics = answer("/metrics");
        EXPECT_NE(metrics.body.find("\ncumulo_history_divergences_total 1\n"), std::string::npos) << metrics.body;
        EXPECT_NE(metrics.body.find("\ncumulo_index_diverged 0\n"), std::string::npos) << metrics.body;
        // The node writes again, over the catalogue's history.
        std::istringstream again(share_lines(2, "又写的", "again"));
        ASSERT_EQ(writer.put_shares(again).added, 2u) << c.what;
        EXPECT_EQ(listed(answer(search_target("又写的"))), 2u) << c.what;
    }
}

}  // namespace
}  // namespace cumulo::server
