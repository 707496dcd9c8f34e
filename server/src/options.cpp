/*
 * Reads cumulo-server's arguments in one pass into Options: --version and --help are flags, every
 * other known option takes the next argument, and the first problem found stops parsing with its
 * message in ParsedOptions::error. After the pass, checks that need several options together (a
 * default location, --backup alone, --follow with PostgreSQL) run unless version or help was asked
 * for. default_database_path gives the SQLite default from the environment, and usage_text the
 * help shown.
 */
#include "options.h"

#include "catalogue/open_catalogue.h"
#include "catalogue/start_index.h"
#include "text/decimal.h"

#include <cstdlib>
#include <cstring>

namespace cumulo::server {

namespace {

// "HOST:PORT"; the last ':' splits, so "[::1]:8930" keeps its brackets off the host.
bool read_listen_address(const std::string& text, Options& options)
{
    // rfind splits at the last ':', so IPv6 colons stay in the host: "[::1]:8930" gives host
    // "[::1]", then "::1", and port 8930.
    std::size_t colon = text.rfind(':');
    // A leading ':' would leave an empty host, so ":8930" is refused.
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    // Brackets come off only when something lies between them; "[]" stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Port 0 is let through; the usage text says it picks a free port.
    auto port = parse_decimal_up_to(text.substr(colon + 1), 65535);
    if (!port)
        return false;
    // Options change only once both parts are read, so a refused value leaves the defaults in
    // place.
    options.host = host;
    options.port = static_cast<int>(*port);
    options.listen_given = true;
    return true;
}

// Upper limits for --sample, --max-lag (86,400 seconds, one day) and --stop-time (3,600 seconds,
// one hour).
constexpr std::uint64_t max_sample_size = 100'000'000;
constexpr std::uint64_t max_lag_ceiling = 86'400;
constexpr std::uint64_t max_stop_time = 3'600;

// A name as a Host header gives it: letters, digits, '-', '.', '_', an IPv6 address in
// brackets, and an optional ":PORT".
bool is_host_name(const std::string& name)
{
    // Only the characters and a leading ':' are checked, not the structure; "host:8080" and
    // "[::1]:8080" pass as they are.
    return !name.empty() && name.front() != ':'
           && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._:[]")
                  == std::string::npos;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& arguments)
{
    ParsedOptions parsed;
    Options& options = parsed.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--version") {
            options.show_version = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.show_help = true;
            continue;
        }
        // An option outside this list fails before its value is looked for; one inside it always
        // consumes the next argument, even one that starts with "--".
        if (argument != "--db" && argument != "--catalogue" && argument != "--follow" && argument != "--snapshot"
            && argument != "--max-lag" && argument != "--listen" && argument != "--host-name" && argument != "--import"
            && argument != "--sample" && argument != "--token-file" && argument != "--stop-time"
            && argument != "--backup") {
            parsed.error = "unknown option '" + argument + "'";
            return parsed;
        }
        // "--listen" given as the last argument ends here with "needs a value".
        if (i + 1 == arguments.size()) {
            parsed.error = "option " + argument + " needs a value";
            return parsed;
        }
        // A repeated option keeps its last value, except --host-name, which gathers every one
        // given.
        const std::string& value = arguments[++i];
        if (argument == "--db" || argument == "--catalogue") {
            if (value.empty()) {
                parsed.error = argument + " needs a file or a PostgreSQL connection string";
                return parsed;
            }
            options.database = value;
        } else if (argument == "--follow") {
            if (!is_postgres_location(value)) {
                parsed.error = "--follow needs a PostgreSQL connection string (a hot standby), not '" + value + "'";
                return parsed;
            }
            options.follow = value;
        } else if (argument == "--snapshot") {
            options.snapshot_file = value;
        } else if (argument == "--max-lag") {
            std::optional<std::uint64_t> seconds = parse_decimal_up_to(value, max_lag_ceiling);
            if (!seconds) {
                parsed.error = "--max-lag needs a whole number of seconds from 0 to " + std::to_string(max_lag_ceiling);
                return parsed;
            }
            options.max_lag_seconds = *seconds;
        } else if (argument == "--stop-time") {
            std::optional<std::uint64_t> seconds = parse_decimal_up_to(value, max_stop_time);
            if (!seconds) {
                parsed.error = "--stop-time needs a whole number of seconds from 0 to " + std::to_string(max_stop_time);
                return parsed;
            }
            options.stop_time_seconds = *seconds;
        } else if (argument == "--host-name") {
            if (!is_host_name(value)) {
                parsed.error = "--host-name needs a host name (with an optional :PORT), not '" + value + "'";
                return parsed;
            }
            options.host_names.push_back(value);
        } else if (argument == "--import") {
            options.import_file = value;
        } else if (argument == "--token-file") {
            options.token_file = value;
        } else if (argument == "--listen") {
            if (!read_listen_address(value, options)) {
                parsed.error = "--listen needs HOST:PORT, not '" + value + "'";
                return parsed;
            }
        } else if (argument == "--backup") {
            if (value.empty()) {
                parsed.error = "--backup needs the file to write the copy to";
                return parsed;
            }
            options.backup_file = value;
        } else if (argument == "--sample") {
            // The optional keeps the parsed number; a value over the limit or not a number leaves
            // it empty, and 0 is refused here as well, so a set sample_size is always 1 or more.
            options.sample_size = parse_decimal_up_to(value, max_sample_size);
            if (!options.sample_size || *options.sample_size == 0) {
                parsed.error = "--sample needs a number of shares from 1 to " + std::to_string(max_sample_size);
                return parsed;
            }
        } else {
            // Reached only when an option is in the list above but has no branch here.
            parsed.error = "option " + argument + " is listed but not handled";
            return parsed;
        }
    }
    // Version and help skip the checks below, so they work even when the environment gives no
    // default location.
    if (options.show_version || options.show_help)
        return parsed;
    // Checks run in order and only the first failing one sets the error; the SQLite default needs
    // one of the environment variables when no --db is given.
    if (options.database.empty() && default_database_path().empty())
        parsed.error = "none of STATE_DIRECTORY, XDG_DATA_HOME and HOME is set; give the catalogue with --db PATH";
    else if (!options.backup_file.empty() && (options.sample_size || !options.import_file.empty()))
        parsed.error = "--backup only copies the catalogue; run --sample or --import on their own";
    else if (!options.follow.empty() && !is_postgres_location(options.database))
        parsed.error = "--follow reads a hot standby of a PostgreSQL catalogue; give that with --catalogue";
    else if (is_postgres_location(options.database) && (options.snapshot_file.empty() || options.token_file.empty())
             && postgres_snapshot_path().empty())
        parsed.error = "none of STATE_DIRECTORY, XDG_DATA_HOME and HOME is set; give --snapshot PATH and --token-file PATH";
    return parsed;
}

std::string usage_text()
{
    // The defaults printed here (port 8930, --max-lag 5, --stop-time 10) match Options' initial
    // values; changing one means changing both.
    return "usage: cumulo-server [--catalogue LOCATION] [--follow LOCATION] [--snapshot PATH] [--max-lag SECONDS]\n"
           "                     [--listen HOST:PORT] [--host-name NAME]... [--import FILE.jsonl] [--sample N]\n"
           "                     [--token-file PATH] [--stop-time SECONDS] [--backup FILE] [--version]\n"
           "  --catalogue LOCATION  the catalogue of record: an SQLite file (default\n"
           "                     $STATE_DIRECTORY/index.sqlite under systemd, else\n"
           "                     ${XDG_DATA_HOME:-~/.local/share}/cumulo-search/index.sqlite), or a PostgreSQL\n"
           "                     database (postgresql://... or key=value ...); --db PATH is the same\n"
           "  --follow LOCATION  PostgreSQL only: a hot standby to build the index from and follow the log on\n"
           "  --snapshot PATH    the index snapshot (default beside the SQLite file; for PostgreSQL\n"
           "                     $STATE_DIRECTORY/index.snapshot, else ~/.local/share/cumulo-search/postgresql.index)\n"
           "  --max-lag SECONDS  /healthz says \"behind\" (503) past this lag (default 5)\n"
           "  --listen HOST:PORT address to serve on (default 127.0.0.1:8930; port 0 picks a free one);\n"
           "                     started by systemd's socket activation, it serves the sockets passed\n"
           "  --host-name NAME   also serve requests that name the service NAME (repeatable; the listen\n"
           "                     address, and for loopback localhost, are always served)\n"
           "  --import FILE      add or replace the shares of a JSON Lines file (all or nothing); beside a\n"
           "                     service already serving the catalogue, only that, and the service takes them in\n"
           "  --sample N         make the catalogue the built-in sample of N shares before serving (for\n"
           "                     PostgreSQL: write it and exit)\n"
           "  --token-file PATH  the token writers must present (default: the file 'token' beside the\n"
           "                     catalogue, or for PostgreSQL beside the default snapshot; made with a random\n"
           "                     token at first start)\n"
           "  --stop-time SECONDS  at SIGTERM, how long the requests under way have to finish before\n"
           "                     the rest are refused with 503 (default 10); a write being committed is\n"
           "                     always answered\n"
           "  --backup FILE      copy the SQLite catalogue to FILE (a new file) as of one moment, while a\n"
           "                     service may serve and write it, and exit; a bare copy of the file can lose\n"
           "                     acknowledged writes (for PostgreSQL: pg_dump or pg_basebackup)\n"
           "  --version          print the version and exit\n"
           "SIGHUP reads the token file again. /metrics answers the service's metrics for Prometheus.\n"
           "An empty catalogue gets the sample of 10000 shares on first start.\n";
}

std::string default_database_path()
{
    // systemd names the unit's state directories separated by ':'.
    const char* state_directories = std::getenv("STATE_DIRECTORY");
    // Only an absolute value counts; its first ':'-separated entry is used, so
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a/index.sqlite".
    if (state_directories && *state_directories == '/') {
        std::string first(state_directories, std::strcspn(state_directories, ":"));
        return first + "/index.sqlite";
    }
    const char* data_home = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and HOME is
    // used instead.
    if (data_home && *data_home == '/') {
        base = data_home;
    } else {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME yields the empty string, which parse_options turns into an error
        // unless --db is given.
        if (!home || !*home)
            return {};
        base = std::string(home) + "/.local/share";
    }
    return base + "/cumulo-search/index.sqlite";
}

}  // namespace cumulo::server
