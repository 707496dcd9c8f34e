#include "catalogue/catalogue_writer.h"

#include "catalogue/history.h"
#include "catalogue/write_fault.h"
#include "observe/log.h"

#include "index/base_index.h"
#include "index/index_snapshot.h"
#include "index/snapshot_writer.h"

#include "thread_priority.h"

#include <malloc.h>
#include <poll.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>

namespace cumulo::server {

namespace {

// Changes read from the log at once; a batch of writes is far smaller.
constexpr std::size_t changes_per_read = 100'000;

// The changes read continue another history than the one the index holds (history.h).
class HistoryDiverged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every change committed after `held`, read a part at a time; each part is read with the stamp
// of the change it follows, as of the same moment, so that changes of another history are never
// laid over the index. Throws HistoryDiverged otherwise.
CatalogueOfRecord::ChangesAfter all_changes_after(CatalogueOfRecord& catalogue, const HistoryMark& held)
{
    Catalogue::ChangesAfter all;
    all.position = held.position;
    all.stamp = held.stamp;
    for (;;) {
        Catalogue::ChangesAfter part = catalogue.changes_after(all.position, changes_per_read);
        if (part.position == all.position)
            return all;
        if (std::string problem = stamp_problem({all.position, all.stamp}, part.stamp_before); !problem.empty())
            throw HistoryDiverged(problem);
        all.stamp = part.stamp;
        all.changes.insert(all.changes.end(), std::make_move_iterator(part.changes.begin()),
                           std::make_move_iterator(part.changes.end()));
        bool read_all = part.position - all.position < changes_per_read;
        all.position = part.position;
        if (read_all)
            return all;
    }
}

}  // namespace

CatalogueWriter::CatalogueWriter(std::string path, PublishedIndex& published, WriterSettings settings)
    : CatalogueWriter(path, published,
                      build_base_index(settings.read_source.empty() ? path : settings.read_source), settings)
{
}

CatalogueWriter::CatalogueWriter(std::string path, PublishedIndex& published, BaseIndex start, WriterSettings settings)
    : path_(std::move(path)), published_(published), settings_(std::move(settings))
{
    Connections connections;
    if (unconfirmed_identity_.empty())
        connections = open_connections();
    published_.publish(std::make_shared<const LiveIndex>(std::move(start.index), start.position, start.stamp));
    // An unconfirmed start has just found the catalogue out of reach: the follower tries again.
    if (connections.catalogue) {
        std::lock_guard lock(mutex_);
        install_locked(std::move(connections));
    }
    if (catalogue_) {
        check_standby();
        check_catalogue_of_record();
    } else {
        health_.set_writes_ok(false);
        health_.unreached();
    }
    follower_ = std::thread([this] { follow(); });
}

CatalogueWriter::Connections CatalogueWriter::open_connections() const
{
    Connections connections;
    connections.catalogue = open_catalogue(path_);
    if (!settings_.read_source.empty())
        connections.source = open_catalogue(settings_.read_source, Catalogue::Access::read_only);
    if (is_postgres_location(path_)) {
        connections.listener = std::make_unique<PostgresCatalogue>(path_, false);
        connections.listener->listen_for_changes();
    }
    return connections;
}

void CatalogueWriter::install_locked(Connections connections)
{
    identity_ = connections.catalogue->identity();
    catalogue_ = std::move(connections.catalogue);
    source_ = std::move(connections.source);
    listener_ = std::move(connections.listener);
    // A start from an older snapshot answers its first search with what the log holds since.
    catch_up_locked(source());
}

std::string CatalogueWriter::unconfirmed_start_problem(CatalogueOfRecord& catalogue) const
{
    if (catalogue.identity() != unconfirmed_identity_)
        return "was made from another catalogue";
    return history_problem(catalogue, published_.current()->mark());
}

bool CatalogueWriter::reach_catalogue()
{
    Connections connections;
    try {
        connections = open_connections();
        if (std::string problem = unconfirmed_start_problem(*connections.catalogue); !problem.empty()) {
            BaseIndex base = build_base_index(settings_.read_source.empty() ? path_ : settings_.read_source);
            log_stream(LogLevel::notice) << "cumulo-server: the catalogue of record is reached; the index served meanwhile " << problem
                      << ", so it is replaced by the index of " << base.index->share_count()
                      << " shares built from the catalogue" << std::endl;
            std::string identity = connections.catalogue->identity();
            if (!settings_.snapshot_path.empty() && !identity.empty()) {
                try {
                    write_snapshot(*base.index, {identity, base.position, base.stamp}, settings_.snapshot_path);
                } catch (const std::exception& error) {
                    std::cerr << "cumulo-server: index not kept on disk: " << error.what() << std::endl;
                }
            }
            // Nothing else publishes while the catalogue is out of reach.
            published_.publish(std::make_shared<const LiveIndex>(std::move(base.index), base.position, base.stamp));
        } else {
            log_stream(LogLevel::notice) << "cumulo-server: the catalogue of record is reached; catching up from change "
                      << published_.current()->position() << std::endl;
        }
    } catch (const CatalogueUnreachable&) {
        return false;
    } catch (const std::exception& error) {
        // Reached, yet the start index could not be confirmed or replaced: said once, tried again.
        if (!reach_problem_told_)
            log_stream(LogLevel::warning) << "cumulo-server: the catalogue of record is reached, but " << error.what()
                      << "; trying again" << std::endl;
        reach_problem_told_ = true;
        return false;
    }
    std::lock_guard lock(mutex_);
    unconfirmed_identity_.clear();
    install_locked(std::move(connections));
    return true;
}

CatalogueWriter::~CatalogueWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    follower_.join();
    if (rebuilder_.joinable())
        rebuilder_.join();
}

template <typename Write>
ImportReport CatalogueWriter::write(Write write, const ShareLines* puts)
{
    std::unique_lock lock(mutex_);
    try {
        if (!catalogue_)
            throw CatalogueUnreachable("the catalogue of record has not been reached since the start");
        // A batch is laid over the index only while the index holds the catalogue's history.
        if (!health_.is_diverged()) {
            if (std::string problem = history_problem(*catalogue_, published_.current()->mark()); !problem.empty())
                diverge_locked(problem);
        }
        std::shared_ptr<const LiveIndex> current = published_.current();
        std::future<std::shared_ptr<const LiveIndex>> ahead;
        if (puts && !health_.is_diverged())
            ahead = lay_over_ahead(current, *puts);
        ImportReport report;
        try {
            report = write(*catalogue_);
        } catch (const CatalogueUnreachable&) {
            throw;
        } catch (const std::exception& error) {
            if (write_fault_of(error) != WriteFault::none) {
                failed_writes_.fetch_add(1);
                health_.set_write_failed(true);
            }
            throw;
        }
        health_.set_writes_ok(true);
        health_.set_write_failed(false);
        if (report.bad_line_count == 0) {
            batches_written_.fetch_add(1);
            changes_written_.fetch_add(report.added + report.replaced + report.removed);
        }
        // Read from the catalogue of record itself: a standby may not hold the batch yet.
        HistoryMark last = catalogue_->last_change();
        if (!ahead.valid() || !publish_laid_over(ahead, report.added + report.replaced, last))
            publish_through(lock, last.position);
        return report;
    } catch (const CatalogueUnreachable&) {
        health_.set_writes_ok(false);
        throw;
    }
}

std::future<std::shared_ptr<const LiveIndex>> CatalogueWriter::lay_over_ahead(
    const std::shared_ptr<const LiveIndex>& current, const ShareLines& puts) const
{
    if (puts.shares.empty() || puts.unreadable.bad_line_count != 0
        || puts.shares.size() > most_laid_over(current->base_share_count(), settings_.rebuild_after))
        return {};
    return std::async(std::launch::async, [current, &puts] {
        lower_this_threads_priority();
        std::vector<Catalogue::Change> changes;
        changes.reserve(puts.shares.size());
        std::uint64_t number = current->position();
        for (const ShareLines::Numbered& put : puts.shares)
            changes.push_back({++number, Catalogue::Change::Kind::put, put.share});
        // The last change's stamp is the catalogue's to draw: publish_laid_over sets it.
        return current->with(changes, number);
    });
}

bool CatalogueWriter::publish_laid_over(std::future<std::shared_ptr<const LiveIndex>>& ahead, std::uint64_t written,
                                        const HistoryMark& last)
{
    std::shared_ptr<const LiveIndex> laid;
    try {
        laid = ahead.get();
    } catch (const std::exception&) {
        return false;  // the batch is committed all the same: it is read back instead
    }
    // The shares took the numbers after the published version's, and nothing else committed
    // since: the version laid ahead is the one reading them back would give.
    std::uint64_t laid_over = laid->position() - published_.current()->position();
    if (written != laid_over || last.position != laid->position())
        return false;
    published_.publish(laid->with_stamp(last.stamp));
    start_rebuild_if_due(last.position);
    return true;
}

ImportReport CatalogueWriter::put_shares(std::istream& lines)
{
    ShareLines read = read_share_lines(lines);
    return write([&](CatalogueOfRecord& catalogue) { return import_shares(catalogue, read); }, &read);
}

ImportReport CatalogueWriter::remove_shares(std::istream& lines)
{
    return write([&](CatalogueOfRecord& catalogue) { return cumulo::server::remove_shares(catalogue, lines); },
                 nullptr);
}

void CatalogueWriter::keep_snapshot_if_behind()
{
    std::unique_lock lock(mutex_);
    // A base being built is kept as the snapshot itself; then nothing new is built.
    published_moved_.wait(lock, [this] { return !rebuilding_; });
    stopping_ = true;
    std::shared_ptr<const LiveIndex> current = published_.current();
    // An index of a history the catalogue left is never kept.
    if (settings_.snapshot_path.empty() || identity_.empty() || current->position() == current->base_position()
        || health_.is_diverged())
        return;
    try {
        write_snapshot(*current->merged(), {identity_, current->position(), current->mark().stamp},
                       settings_.snapshot_path);
        log_stream(LogLevel::notice) << "cumulo-server: kept the index at change " << current->position() << " in "
                  << settings_.snapshot_path << " (" << current->position() - current->base_position()
                  << " changes past the last one kept)" << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "cumulo-server: index not kept on disk at the stop: " << error.what() << std::endl;
    }
}

WriteCounts CatalogueWriter::written() const
{
    return {batches_written_.load(), changes_written_.load(), failed_writes_.load(), bases_made_.load()};
}

void CatalogueWriter::publish_through(std::unique_lock<std::mutex>& lock, std::uint64_t position)
{
    catch_up_locked(*catalogue_);
    // Past a large change by another process the next base publishes the write.
    published_moved_.wait(lock, [&] { return published_.current()->position() >= position || !rebuilding_; });
    if (published_.current()->position() < position)
        catch_up_locked(*catalogue_);
}

void CatalogueWriter::catch_up()
{
    std::lock_guard lock(mutex_);
    if (catalogue_)
        catch_up_locked(source());
}

void CatalogueWriter::catch_up_locked(CatalogueOfRecord& from)
{
    // A divergence's rebuild publishes the catalogue's history; nothing is laid over the old one,
    // nor anything a standby apart from the catalogue holds.
    if (health_.searches_held())
        return;
    std::shared_ptr<const LiveIndex> current = published_.current();
    std::uint64_t position = current->position();
    std::uint64_t committed = from.position();
    // Changes too many to lay over the base wait for the next base, which holds them.
    if (committed > position && committed - position > most_laid_over(current->base_share_count(), settings_.rebuild_after)) {
        start_rebuild_if_due(committed);
        return;
    }
    Catalogue::ChangesAfter after;
    try {
        after = all_changes_after(from, current->mark());
    } catch (const HistoryDiverged& diverged) {
        diverge_locked(diverged.what());
        return;
    }
    if (after.position == position)
        return;
    published_.publish(current->with(after.changes, after.position, after.stamp));
    start_rebuild_if_due(after.position);
}

void CatalogueWriter::diverge_locked(const std::string& problem)
{
    if (!health_.is_diverged()) {
        log_stream(LogLevel::error) << "cumulo-server: diverged: the index " << problem
                  << "; searches answer 503 while the index is rebuilt from the catalogue" << std::endl;
        health_.diverged(problem);
    }
    start_rebuild_locked(nullptr);
}

void CatalogueWriter::start_rebuild_if_due(std::uint64_t committed)
{
    std::shared_ptr<const LiveIndex> current = published_.current();
    std::uint64_t most = most_laid_over(current->base_share_count(), settings_.rebuild_after);
    bool due = committed > current->base_position() && committed - current->base_position() > most;
    if (!due)
        return;
    // The published version merged is the new base, unless the catalogue has gone too far past
    // it to lay the rest over: then the base is read from the catalogue.
    if (committed - current->position() > most)
        current = nullptr;
    start_rebuild_locked(current);
}

void CatalogueWriter::start_rebuild_locked(std::shared_ptr<const LiveIndex> merged_from)
{
    // A divergence found while a base is being made starts another once it ends.
    if (rebuilding_ || stopping_)
        return;
    if (rebuilder_.joinable())
        rebuilder_.join();  // the last one has ended: it cleared rebuilding_
    rebuilding_ = true;
    std::uint64_t divergences = health_.divergences();
    rebuilder_ = std::thread([this, merged_from, divergences] { rebuild(merged_from, divergences); });
}

void CatalogueWriter::rebuild(std::shared_ptr<const LiveIndex> merged_from, std::uint64_t divergences)
{
    // Searches come first: a new base can wait, a search's answer should not.
    lower_this_threads_priority();
    const std::string& from = settings_.read_source.empty() ? path_ : settings_.read_source;
    // The next start maps the new base instead of building it (and applies fewer changes).
    bool keep = !settings_.snapshot_path.empty() && !identity_.empty();
    std::optional<BaseIndex> base;
    std::shared_ptr<const MappedFile> mapped_file;
    if (merged_from && keep) {
        base = merge_into_snapshot(*merged_from, mapped_file);
        if (!base)
            base = make_base(merged_from, from);
    } else {
        base = make_base(merged_from, from);
        if (base && keep) {
            bool kept = false;
            try {
                write_snapshot(*base->index, {identity_, base->position, base->stamp}, settings_.snapshot_path);
                kept = true;
            } catch (const std::exception& error) {
                std::cerr << "cumulo-server: index not kept on disk: " << error.what() << std::endl;
            }
            if (kept) {
                // The copy in memory goes first, so that the two are never held at once.
                HistoryMark mark = base->mark();
                base.reset();
                base = map_kept_base(mark);
                if (!base)
                    base = make_base(merged_from, from);
            }
        }
    }
    std::shared_ptr<const LiveIndex> version;
    if (base) {
        version = std::make_shared<const LiveIndex>(std::move(base->index), base->position, base->stamp);
        // The changes committed while the base was built are laid over it before the writer's
        // lock is taken, read on a connection of its own, so that writes go on meanwhile: at a
        // large catalogue they are many. Should that read fail, they are read under the lock.
        try {
            std::unique_ptr<CatalogueOfRecord> reader = open_catalogue(from, Catalogue::Access::read_only);
            Catalogue::ChangesAfter after = all_changes_after(*reader, version->mark());
            version = version->with(after.changes, after.position, after.stamp);
        } catch (const std::exception&) {
        }
    }
    std::lock_guard lock(mutex_);
    rebuilding_ = false;
    // A divergence found meanwhile: this base may hold the history the catalogue left.
    if (health_.divergences() != divergences)
        version = nullptr;
    if (version) {
        // Under the lock, only the few changes committed since.
        try {
            Catalogue::ChangesAfter after = all_changes_after(source(), version->mark());
            published_.publish(after.position == version->position()
                                   ? version
                                   : version->with(after.changes, after.position, after.stamp));
        } catch (const HistoryDiverged& diverged) {
            version = nullptr;
            diverge_locked(diverged.what());
        } catch (const std::exception& error) {
            // The new base goes out alone; the follower lays the changes over it.
            published_.publish(version);
            std::cerr << "cumulo-server: cannot read the catalogue's changes: " << error.what() << std::endl;
        }
        bases_made_.fetch_add(1);
        if (mapped_file)
            to_map_ahead_ = std::move(mapped_file);
        log_line(LogLevel::notice, "made a new index base of " + std::to_string(version->base_share_count())
                                       + " shares at change " + std::to_string(version->base_position()));
    }
    if (version && health_.is_diverged()) {
        health_.rebuilt();
        log_stream(LogLevel::notice) << "cumulo-server: the index is rebuilt from the catalogue: " << version->base_share_count()
                  << " shares at change " << published_.current()->position() << "; searches are answered again"
                  << std::endl;
    } else if (health_.is_diverged()) {
        start_rebuild_locked(nullptr);
    }
    published_moved_.notify_all();
}

std::optional<BaseIndex> CatalogueWriter::make_base(const std::shared_ptr<const LiveIndex>& merged_from,
                                                    const std::string& from) const
{
    try {
        if (merged_from)
            return BaseIndex{merged_from->merged(), merged_from->position(), merged_from->mark().stamp};
        return build_base_index(from);
    } catch (const std::exception& error) {
        std::cerr << "cumulo-server: the search index could not be rebuilt: " << error.what() << std::endl;
        return std::nullopt;
    }
}

std::optional<BaseIndex> CatalogueWriter::merge_into_snapshot(const LiveIndex& merged_from,
                                                              std::shared_ptr<const MappedFile>& file) const
{
    HistoryMark mark = merged_from.mark();
    std::optional<SnapshotWriter> writer;
    try {
        writer.emplace(settings_.snapshot_path, SnapshotKey{identity_, mark.position, mark.stamp}, true);
        merged_from.merge_into(*writer);
        writer->commit();
    } catch (const std::exception& error) {
        std::cerr << "cumulo-server: index not kept on disk: " << error.what() << "; the new base is made in memory"
                  << std::endl;
        return std::nullopt;
    }
    try {
        BaseIndex base{writer->map(), mark.position, mark.stamp};
        file = writer->mapped_file();
        return base;
    } catch (const std::exception& error) {
        std::cerr << "cumulo-server: the index just kept cannot be mapped (" << error.what()
                  << "); it is made again in memory" << std::endl;
        return std::nullopt;
    }
}

std::optional<BaseIndex> CatalogueWriter::map_kept_base(const HistoryMark& mark) const
{
    std::string problem;
    try {
        LoadedSnapshot mapped = load_snapshot(settings_.snapshot_path, SnapshotKey{identity_, mark.position, mark.stamp});
        if (mapped.index)
            return BaseIndex{std::move(mapped.index), mark.position, mark.stamp};
        problem = mapped.problem;
    } catch (const std::exception& error) {
        problem = error.what();
    }
    std::cerr << "cumulo-server: the index just kept cannot be mapped (" << problem << "); it is made again in memory"
              << std::endl;
    return std::nullopt;
}

void CatalogueWriter::check_catalogue_of_record()
{
    HistoryMark held = published_.current()->mark();
    try {
        std::uint64_t committed = 0;
        std::string problem;
        if (listener_) {
            committed = listener_->take_announced_position().value_or(0);
            committed = std::max(committed, listener_->position());
            problem = history_problem(*listener_, held);
        } else {
            std::lock_guard lock(mutex_);
            committed = catalogue_->position();
            problem = history_problem(*catalogue_, held);
        }
        health_.learn(committed, held.position);
        health_.set_writes_ok(true);
        // An index read from a standby apart from the catalogue is checked once the standby
        // follows again: rebuilt from it now, it would hold the other history all the same.
        if (!problem.empty() && !health_.is_split()) {
            std::lock_guard lock(mutex_);
            // Checked against the version published then; a later one is checked next time.
            if (published_.current()->mark() == held)
                diverge_locked(problem);
        }
    } catch (const std::exception& error) {
        if (health_.writes_ok())
            std::cerr << "cumulo-server: the catalogue of record cannot be reached: " << error.what() << std::endl;
        health_.set_writes_ok(false);
        health_.unreached();
    }
}

void CatalogueWriter::check_standby()
{
    // Once a second: a standby is promoted or repointed by an operator, not from one change to
    // the next.
    auto now = std::chrono::steady_clock::now();
    if (settings_.read_source.empty() || !listener_ || now - standby_checked_ < std::chrono::seconds(1))
        return;
    standby_checked_ = now;
    std::string problem;
    try {
        ServerRole catalogue = listener_->server_role();
        ServerRole standby;
        {
            std::lock_guard lock(mutex_);
            // A read source names a PostgreSQL standby (options.cpp), so open_catalogue made one.
            standby = dynamic_cast<PostgresCatalogue&>(*source_).server_role();
        }
        problem = standby_problem(catalogue, standby);
        standby_check_problem_.clear();
    } catch (const CatalogueUnreachable&) {
        return;  // told by the reads that fail, and by the health of the node
    } catch (const std::exception& error) {
        if (standby_check_problem_ != error.what())
            log_line(LogLevel::warning, std::string("cannot check that the standby follows the catalogue: ")
                                            + error.what());
        standby_check_problem_ = error.what();
        return;
    }
    if (!problem.empty() && !health_.is_split()) {
        log_line(LogLevel::error, "split: the standby it reads " + problem
                                      + "; searches and share pages answer 503 until it follows the catalogue again");
        health_.split(problem);
    } else if (problem.empty() && health_.is_split()) {
        log_line(LogLevel::notice, "the standby it reads follows the catalogue again; the index is checked against "
                                   "the catalogue's history");
        health_.joined();
    }
}

bool CatalogueWriter::wait_for_news()
{
    int socket = listener_ ? listener_->socket() : -1;
    if (socket >= 0) {
        // A notification (or the connection's end) makes the socket readable.
        pollfd wanted{socket, POLLIN, 0};
        ::poll(&wanted, 1, static_cast<int>(settings_.follow_interval.count()));
        std::lock_guard lock(mutex_);
        return !stopping_;
    }
    std::unique_lock lock(mutex_);
    return !stop_.wait_for(lock, settings_.follow_interval, [this] { return stopping_; });
}

void CatalogueWriter::follow()
{
    bool reading = true;  // the last read of the changes worked
    while (wait_for_news()) {
        // Only this thread installs the connections once the writer runs.
        if (!catalogue_ && !reach_catalogue())
            continue;
        check_standby();
        check_catalogue_of_record();
        // Replaced versions no search holds are freed outside the lock: neither a search nor a
        // write waits for it.
        std::vector<std::shared_ptr<const LiveIndex>> unused;
        bool base_replaced = false;
        std::shared_ptr<const MappedFile> map_ahead;
        {
            std::lock_guard lock(mutex_);
            try {
                catch_up_locked(source());
                reading = true;
            } catch (const std::exception& error) {
                if (reading)
                    std::cerr << "cumulo-server: cannot read the catalogue's changes: " << error.what() << std::endl;
                reading = false;
            }
            unused = published_.take_unused();
            std::uint64_t base_position = published_.current()->base_position();
            for (const std::shared_ptr<const LiveIndex>& version : unused)
                base_replaced = base_replaced || version->base_position() != base_position;
            if (base_replaced)
                map_ahead = std::move(to_map_ahead_);
        }
        unused.clear();
        // The overlay a new base took in was freed in pieces across the allocator's arenas, which
        // keep the pages; they go back to the system.
        if (base_replaced)
            ::malloc_trim(0);
        // The new base's pages are mapped now that the old base's are not, on a thread of its
        // own: the follower does not wait for the file.
        if (map_ahead)
            std::thread([file = std::move(map_ahead)] {
                lower_this_threads_priority();
                file->map_ahead();
            }).detach();
    }
}

}  // namespace cumulo::server
