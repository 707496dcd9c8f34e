// The service's log: one line per event on standard error, with its level. Outside systemd each
// line starts with the time (UTC, milliseconds) and the level's name; under systemd (stderr is
// the journal's stream) the line carries the level as a "<N>" prefix and journald stamps the
// time. Lines are written by a thread of their own: a slow or stalled reader of standard error
// never holds a request up; past a bound of lines waiting, new ones are dropped and counted.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace cumulo::server {

// The syslog levels the service uses, by their numbers.
enum class LogLevel { error = 3, warning = 4, notice = 5, info = 6 };

void log_line(LogLevel level, std::string_view text);

// Waits (at most about a second) until the lines logged so far are written: at the end of the
// process.
void flush_log();

// Lines dropped because too many were waiting.
std::uint64_t dropped_log_lines();

// A stream whose every whole line becomes a log line of `level` (a leading "cumulo-server: " is
// dropped: the log says whose it is).
std::ostream& log_stream(LogLevel level);

// From here on, every line written to std::cerr becomes a log line of `level`.
void log_standard_error(LogLevel level);

}  // namespace cumulo::server
