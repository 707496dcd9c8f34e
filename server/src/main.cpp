// cumulo-server: prepares the catalogue (first-run sample, --sample, --import), then serves
// the search API, the share pages and the writes until it is stopped. An import beside a
// service already serving the catalogue only imports: that service takes the shares in. The
// catalogue of record is an SQLite file or a PostgreSQL database; an import into PostgreSQL only
// imports, and every node following it takes the shares in.
#include "catalogue/catalogue_backup.h"
#include "catalogue/catalogue_files.h"
#include "catalogue/catalogue_import.h"
#include "catalogue/catalogue_writer.h"
#include "catalogue/open_catalogue.h"
#include "catalogue/sample_catalogue.h"
#include "catalogue/serving_mark.h"
#include "catalogue/start_index.h"
#include "http/bearer_token.h"
#include "http/descriptors.h"
#include "http/passed_sockets.h"
#include "index/base_index.h"
#include "index/index_snapshot.h"
#include "index/pinyin_spellings.h"
#include "observe/log.h"
#include "observe/systemd_notify.h"
#include "options.h"
#include "service.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace cumulo::server;

// How long a stop waits for requests that are being answered.
constexpr std::chrono::milliseconds stop_grace{200};

int fail(const std::string& message)
{
    log_line(LogLevel::error, message);
    return 1;
}

// The token that writers present, kept in a file; SIGHUP reads it again.
class TokenFile {
public:
    explicit TokenFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    std::string load_or_make() const { return load_or_make_token(path_); }
    // The token now in the file; the old one stays when the new one cannot be used.
    void reload(Service& service) const
    {
        try {
            service.replace_token(load_token(path_));
            log_line(LogLevel::notice, "reloaded the writers' token from " + path_);
        } catch (const std::exception& error) {
            log_line(LogLevel::warning, std::string(error.what()) + "; writers present the old token until it is fixed");
        }
    }

private:
    std::string path_;
};

// Runs the requested catalogue work; false (after reporting why) when the service must not start.
bool prepare_catalogue(const Options& options, const std::string& path)
{
    std::unique_ptr<CatalogueOfRecord> opened = open_catalogue(path);
    CatalogueOfRecord& catalogue = *opened;
    if (options.sample_size) {
        build_sample_catalogue(catalogue, *options.sample_size);
        log_stream(LogLevel::notice) << "cumulo-server: catalogue holds the sample of " << *options.sample_size << " shares\n";
    }
    if (!options.import_file.empty()) {
        std::ifstream input(options.import_file, std::ios::binary);
        if (!input) {
            fail("cannot read " + options.import_file);
            return false;
        }
        ImportReport report = import_shares(catalogue, input);
        for (const BadLine& bad : report.bad_lines)
            std::cerr << options.import_file << ':' << bad.number << ": " << bad.reason << '\n';
        if (report.bad_line_count != 0) {
            std::string shown = report.bad_line_count > report.bad_lines.size()
                                    ? " (the first " + std::to_string(report.bad_lines.size()) + " shown)"
                                    : "";
            fail(std::to_string(report.bad_line_count) + " bad line(s) in " + options.import_file + shown
                 + "; nothing was imported");
            return false;
        }
        log_stream(LogLevel::notice) << "cumulo-server: imported " << report.added << " new and " << report.replaced
                  << " replaced shares from " << options.import_file << '\n';
    }
    if (!options.sample_size && options.import_file.empty() && catalogue.empty()) {
        build_sample_catalogue(catalogue, default_sample_size);
        log_stream(LogLevel::notice) << "cumulo-server: empty catalogue; built the sample of " << default_sample_size << " shares in "
                  << path << '\n';
    }
    return true;
}

// For a catalogue the service cannot change: how it is read, or nullopt (after reporting why)
// when it cannot be served as it is. Nothing is opened for writing, so nothing changes.
std::optional<Catalogue::Access> read_only_access(const Options& options, const std::string& path,
                                                  const CatalogueWritability& writability)
{
    if (options.sample_size || !options.import_file.empty()) {
        fail("cannot change the catalogue " + path + ": " + writability.problem + "; --sample and --import write it");
        return std::nullopt;
    }
    if (!std::filesystem::exists(path)) {
        fail("there is no catalogue " + path + " and none can be made: " + writability.problem);
        return std::nullopt;
    }
    // Read as an unchanging file, a catalogue leaves no journal files behind; changes still in
    // its log are read through SQLite's own files, which only a writable directory can hold.
    Catalogue::Access access = Catalogue::Access::read_only_unchanging;
    if (std::string problem = unread_changes(path); !problem.empty()) {
        if (!writability.directory_writable) {
            fail("cannot serve the catalogue as it is: " + problem);
            return std::nullopt;
        }
        access = Catalogue::Access::read_only;
    }
    log_stream(LogLevel::notice) << "cumulo-server: serving " << path << " read-only: " << writability.problem << '\n';
    return access;
}

// Serves the sockets systemd passed, or else listens where the options say: what each is, for
// the "listening on" lines; nullopt (after reporting why) when it has nothing to serve.
std::optional<std::vector<std::string>> open_door(FrontDoor& door, const Options& options, const std::vector<int>& passed)
{
    std::vector<std::string> listening;
    for (int descriptor : passed) {
        if (door.adopt(descriptor) < 0) {
            fail("socket " + std::to_string(descriptor) + " from systemd is not a listening TCP socket "
                 "(the socket unit must say ListenStream=HOST:PORT)");
            return std::nullopt;
        }
        listening.push_back(socket_address(descriptor) + " (socket from systemd)");
    }
    if (!passed.empty())
        return listening;
    int port = door.bind(options.host, options.port);
    if (port <= 0) {
        fail("cannot listen on " + options.host + ':' + std::to_string(options.port)
             + " (is another service using it?)");
        return std::nullopt;
    }
    bool ipv6 = options.host.find(':') != std::string::npos;
    listening.push_back((ipv6 ? "[" + options.host + "]" : options.host) + ':' + std::to_string(port));
    return listening;
}

// --backup: the catalogue copied as of one moment, beside any service serving and writing it.
int back_up(const std::string& path, bool postgres, const std::string& target)
{
    if (postgres)
        return fail("--backup copies an SQLite catalogue; back up a PostgreSQL one with pg_dump or a base backup "
                    "(docs/operations.md)");
    BackupReport report = back_up_catalogue(path, target);
    log_stream(LogLevel::notice) << "cumulo-server: backed up " << report.shares << " shares of " << path
                                 << " at change " << report.last_change.position << " to " << target << '\n';
    return 0;
}

int run(const Options& options)
{
    // Every connection holds a descriptor: the service takes all the system lets it have.
    raise_descriptor_limit();
    // Taken first, so that a unit that is wrong fails before the catalogue is touched.
    PassedSockets passed = take_passed_sockets();
    if (!passed.error.empty())
        return fail(passed.error);
    if (!passed.descriptors.empty() && options.listen_given)
        return fail("--listen is for running by hand; under socket activation the socket unit's "
                    "ListenStream says where to listen");
    std::string path = options.database.empty() ? default_database_path() : options.database;
    bool postgres = is_postgres_location(path);
    if (!options.backup_file.empty())
        return back_up(path, postgres, options.backup_file);
    // Where the snapshot and the token are kept: beside the SQLite file; for PostgreSQL in the
    // node's own state directory.
    std::string snapshot_path = !options.snapshot_file.empty() ? options.snapshot_file
                                : postgres                     ? postgres_snapshot_path()
                                                               : snapshot_path_for(path);
    // The directories made are the ones used: a PostgreSQL node given both --snapshot and
    // --token-file may have no writable home at all.
    std::filesystem::path parent = !postgres                    ? std::filesystem::path(path).parent_path()
                                   : options.token_file.empty() ? std::filesystem::path(postgres_snapshot_path()).parent_path()
                                                                : std::filesystem::path();
    for (const std::filesystem::path& directory : {parent, std::filesystem::path(snapshot_path).parent_path()})
        if (!directory.empty())
            std::filesystem::create_directories(directory);
    CatalogueWritability writability = postgres ? CatalogueWritability{} : catalogue_writability(path);
    Catalogue::Access access = Catalogue::Access::read_only;
    // Why the catalogue of record could not be reached at start: a PostgreSQL node then serves
    // its snapshot, when it has a sound one, until it can.
    std::optional<std::string> unreachable;
    bool writing_asked = options.sample_size || !options.import_file.empty();
    if (postgres) {
        try {
            if (!prepare_catalogue(options, path))
                return 1;
        } catch (const CatalogueUnreachable& error) {
            if (writing_asked)
                throw;
            unreachable = error.what();
        }
        if (!options.import_file.empty() || options.sample_size) {
            log_stream(LogLevel::notice) << "cumulo-server: the nodes following the catalogue take them in within a second\n";
            return 0;
        }
    } else if (writability.problem.empty()) {
        if (!prepare_catalogue(options, path))
            return 1;
    } else if (std::optional<Catalogue::Access> read_only = read_only_access(options, path, writability)) {
        access = *read_only;
    } else {
        return 1;
    }
    if (!postgres && !options.import_file.empty() && catalogue_is_served(path)) {
        log_stream(LogLevel::notice) << "cumulo-server: the service already serving " << path << " takes them in within a second\n";
        return 0;
    }
    // Building or importing a catalogue leaves a large heap behind (the writer's page cache,
    // the parsed lines); the service never needs it again.
    malloc_trim(0);

    // A client that hangs up while its answer is being written must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM stop the service cleanly, SIGHUP reloads the token, SIGUSR1 is
    // ignored: every thread started from here on blocks them, and one thread waits for them.
    sigset_t handled_signals;
    sigemptyset(&handled_signals);
    for (int handled : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&handled_signals, handled);
    pthread_sigmask(SIG_BLOCK, &handled_signals, nullptr);

    // A catalogue the service can write gets the writer, its token and the mark that an import
    // beside the service looks for; one it cannot write is searched as it is.
    PublishedIndex index;
    std::optional<ServingMark> serving;
    std::optional<CatalogueWriter> writer;
    std::string token;
    bool writable = writability.problem.empty();
    std::string read_source = options.follow.empty() ? path : options.follow;
    // A snapshot a process was ending while it wrote is of no use.
    if (writable && remove_partial_snapshot(snapshot_path))
        log_stream(LogLevel::notice) << "cumulo-server: removed " << snapshot_path << ".new, a snapshot left unfinished\n";
    std::optional<TokenFile> token_file;
    if (writable) {
        if (!postgres)
            serving.emplace(path);
        token_file.emplace(options.token_file.empty() ? (parent / "token").string() : options.token_file);
        token = token_file->load_or_make();
    }
    ReaderPool readers(read_source, access, !unreachable);
    // The port is taken before the index is built, so that a load balancer hears "starting"
    // (503) meanwhile rather than nothing; "listening on" is said once searches are answered.
    Service service(Service::Starting{}, readers, index, token, std::chrono::seconds(options.max_lag_seconds));
    FrontDoor door(service, {}, &service.metrics());
    std::optional<std::vector<std::string>> listening = open_door(door, options, passed.descriptors);
    if (!listening)
        return 1;
    for (const std::string& name : options.host_names)
        door.serve_host_name(name);

    // The first index is built on a thread of its own while the door answers; a start that
    // fails stops the service as a stop signal would, and the failure is the run's result.
    enum class Start { building, serving, failed };
    std::atomic<Start> start = Start::building;
    std::string start_failure;  // the starter's until `start` says failed
    std::thread starter([&] {
        try {
            BaseIndex base;
            WriterSettings settings;
            if (!unreachable) {
                try {
                    base = open_start_index({read_source, access, writable}, snapshot_path, writable,
                                            log_stream(LogLevel::notice));
                } catch (const CatalogueUnreachable& error) {
                    if (!postgres)
                        throw;
                    unreachable = error.what();
                }
            }
            if (unreachable) {
                std::optional<UnconfirmedStart> unconfirmed =
                    open_unconfirmed_snapshot(snapshot_path, *unreachable, log_stream(LogLevel::notice));
                if (!unconfirmed)
                    throw std::runtime_error(*unreachable);
                base = std::move(unconfirmed->base);
                settings.unconfirmed_identity = std::move(unconfirmed->identity);
            }
            if (writable) {
                settings.read_source = options.follow;
                settings.snapshot_path = snapshot_path;
                writer.emplace(path, index, std::move(base), settings);
                log_stream(LogLevel::notice) << "cumulo-server: writers present the token in " << token_file->path()
                                             << '\n';
            } else {
                index.publish(std::make_shared<const LiveIndex>(std::move(base.index), base.position, base.stamp));
            }
            service.start_serving(writer ? &*writer : nullptr);
            for (const std::string& address : *listening)
                std::cout << "listening on " << address << std::endl;
            log_line(LogLevel::notice, std::string("cumulo-server ") + CUMULO_VERSION + " serves " + read_source
                                           + (writer ? "" : " (read-only)"));
            notify_ready("serving " + std::to_string(index.current()->base_share_count()) + " shares");
            start = Start::serving;
        } catch (const std::exception& error) {
            start_failure = error.what();
            start = Start::failed;
            ::kill(::getpid(), SIGTERM);
        }
    });
    // Ending the process while this thread still reads the transliteration library would race
    // exit's clean-up of it: a stop that comes first ends the process at once instead.
    auto pinyin_ready = std::make_shared<std::atomic<bool>>(false);
    std::thread([pinyin_ready] {
        try {
            prepare_pinyin_table();
        } catch (const std::exception& error) {
            std::cerr << "cumulo-server: the pinyin fallback is off: " << error.what() << '\n';
        }
        pinyin_ready->store(true);
    }).detach();


    // The first stop signal stops gracefully, a second at once; the thread ends once the door
    // has closed (told by a signal of its own).
    std::atomic<bool> door_closed = false;
    std::chrono::seconds stop_time(options.stop_time_seconds);
    std::thread signals([&, handled_signals] {
        bool stopping = false;
        for (;;) {
            int received = 0;
            sigwait(&handled_signals, &received);
            if (door_closed)
                return;
            if (received == SIGHUP && token_file) {
                notify_reloading();
                token_file->reload(service);
                notify_ready("serving; token reloaded");
            } else if (received == SIGHUP || received == SIGUSR1) {
                log_line(LogLevel::notice, std::string(received == SIGHUP ? "SIGHUP" : "SIGUSR1")
                                               + " received: nothing to reload; serving on");
            } else if (!stopping) {
                stopping = true;
                std::string status = "stopping: requests under way have " + std::to_string(stop_time.count())
                                     + " s to finish";
                notify_stopping(status);
                log_line(LogLevel::notice, status);
                door.stop_gracefully(stop_time);
            } else {
                log_line(LogLevel::notice, "stopping at once");
                door.stop();
            }
        }
    });
    door.run();
    door_closed = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    if (start == Start::building) {
        // Stopped while the index was being built: nothing was written, and the build cannot be
        // cut short.
        log_line(LogLevel::notice, "stopped while the index was being built");
        std::cout.flush();
        flush_log();
        std::_Exit(0);
    }
    starter.join();
    if (start == Start::failed) {
        fail(start_failure);
        if (!pinyin_ready->load()) {
            flush_log();
            std::_Exit(1);
        }
        return 1;
    }
    // Every write begun was answered before the door closed; searches still running were
    // answered 503 and end at their deadline, so the process need not wait for them.
    bool work_ended = door.finish_work(stop_grace);
    if (writer)
        writer->keep_snapshot_if_behind();
    log_line(LogLevel::notice, "stopped");
    if (!work_ended || !pinyin_ready->load()) {
        std::cout.flush();
        flush_log();
        std::_Exit(0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << "cumulo-server: " << parsed.error << '\n' << usage_text();
        return 2;
    }
    if (parsed.options.show_help) {
        std::cout << usage_text();
        return 0;
    }
    if (parsed.options.show_version) {
        std::cout << CUMULO_VERSION << '\n';
        return 0;
    }
    // From here on, what is said is logged with its level (and its time outside systemd).
    log_standard_error(LogLevel::warning);
    int status = 1;
    try {
        status = run(parsed.options);
    } catch (const std::exception& error) {
        status = fail(error.what());
    }
    flush_log();
    return status;
}
