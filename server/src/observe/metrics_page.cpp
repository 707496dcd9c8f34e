/*
 * Builds the /metrics body in the Prometheus text format by appending family headers and samples
 * to one string, then wraps it in a 200 answer. Index figures come from a single published version
 * taken once at the start, so they agree with each other. Catalogue, write and history figures are
 * read from the writer only when one is given, and the snapshot figures only when its file can be
 * stat'ed.
 */
#include "observe/metrics_page.h"

#include "observe/exposition.h"
#include "observe/log.h"

#include <chrono>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace cumulo::server {

namespace {

// gauge and counter differ only in the declared type; each emits its family header and then one
// sample without labels.
void gauge(std::string& out, std::string_view name, std::string_view help, double value)
{
    write_family(out, name, "gauge", help);
    write_sample(out, name, value);
}

void counter(std::string& out, std::string_view name, std::string_view help, double value)
{
    write_family(out, name, "counter", help);
    write_sample(out, name, value);
}

// The process's resident memory, from /proc; 0 when it cannot be read.
double resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    // statm's second field is resident pages, so 25,000 pages at a 4096-byte page size give
    // 102,400,000 bytes.
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void write_snapshot_state(std::string& out, const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return;  // none kept yet: no samples rather than made-up ones
    // The age comes from the file's modification time, to nanoseconds, measured against the
    // current system clock.
    auto written = std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec)
                                                         + std::chrono::nanoseconds(status.st_mtim.tv_nsec));
    double age = std::chrono::duration<double>(std::chrono::system_clock::now() - written).count();
    gauge(out, "cumulo_snapshot_age_seconds", "Seconds since the index snapshot on disk was written.", age);
    gauge(out, "cumulo_snapshot_bytes", "Size of the index snapshot on disk.", static_cast<double>(status.st_size));
}

}  // namespace

HttpAnswer answer_metrics(const ServiceMetrics& metrics, const PublishedIndex& index, const CatalogueWriter* writer)
{
    // Holding the shared_ptr keeps this version alive while its figures are read, even if a newer
    // one is published meanwhile.
    std::shared_ptr<const LiveIndex> version = index.current();
    std::string out;
    write_family(out, "cumulo_build_info", "gauge", "The service's version; always 1.");
    out += "cumulo_build_info{version=\"" + label_value(CUMULO_VERSION) + "\"} 1\n";
    metrics.write(out);
    gauge(out, "cumulo_index_position", "The last change of the catalogue's log the published index holds.",
          static_cast<double>(version->position()));
    gauge(out, "cumulo_index_base_shares", "Shares in the index's base.", static_cast<double>(version->base_share_count()));
    gauge(out, "cumulo_index_overlay_size", "Identities changed since the index's base was made (laid over it).",
          static_cast<double>(version->overlay_size()));
    gauge(out, "cumulo_process_resident_bytes", "Resident memory of the service, the index included.", resident_bytes());
    counter(out, "cumulo_log_lines_dropped_total", "Log lines dropped because standard error was not read in time.",
            static_cast<double>(dropped_log_lines()));
    // With no writer, the catalogue position is reported as the index's own, so the lag is zero by
    // construction and the lag, write and history families are left out.
    if (!writer) {
        gauge(out, "cumulo_catalogue_position", "The last change the catalogue of record is known to hold.",
              static_cast<double>(version->position()));
        // no-store keeps caches from serving an earlier scrape's figures.
        return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(out), {{"Cache-Control", "no-store"}}, {}};
    }
    HealthReport health = writer->health().report(version->position(), std::chrono::seconds(0));
    gauge(out, "cumulo_catalogue_position", "The last change the catalogue of record is known to hold.",
          static_cast<double>(health.catalogue_position));
    gauge(out, "cumulo_index_lag_changes", "Changes the catalogue holds that the published index does not.",
          static_cast<double>(health.catalogue_position - health.position));
    gauge(out, "cumulo_index_lag_seconds", "Since when the published index has lacked a change the catalogue holds.",
          health.lag_seconds);
    gauge(out, "cumulo_catalogue_reachable", "1 while the catalogue of record can be reached and written.",
          health.writes_ok ? 1 : 0);
    WriteCounts written = writer->written();
    counter(out, "cumulo_write_batches_total", "Write requests committed.", static_cast<double>(written.batches));
    counter(out, "cumulo_write_changes_total", "Shares put or removed by committed write requests.",
            static_cast<double>(written.changes));
    counter(out, "cumulo_write_failures_total", "Write requests the catalogue could not make durable.",
            static_cast<double>(written.failures));
    counter(out, "cumulo_index_bases_made_total", "New index bases made while serving (the overlay merged in).",
            static_cast<double>(written.bases));
    // The same health object that produced the report above; its divergence counters and flags are
    // read directly.
    const NodeHealth& history = writer->health();
    counter(out, "cumulo_history_divergences_total",
            "Times the index was found to hold a history the catalogue no longer has (a restore under it).",
            static_cast<double>(history.divergences()));
    counter(out, "cumulo_history_rebuilds_total", "Indexes rebuilt from the catalogue after a divergence.",
            static_cast<double>(history.divergence_rebuilds()));
    gauge(out, "cumulo_index_diverged", "1 while searches wait for an index rebuilt after a divergence.",
          history.is_diverged() ? 1 : 0);
    gauge(out, "cumulo_standby_split",
          "1 while the standby this node reads does not follow its catalogue (promoted, another cluster or timeline).",
          history.is_split() ? 1 : 0);
    // Comes last; with no snapshot path or no file yet it adds nothing, so those two families are
    // absent rather than zero.
    write_snapshot_state(out, writer->snapshot_path());
    return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(out), {{"Cache-Control", "no-store"}}, {}};
}

}  // namespace cumulo::server
