/*
 * Formats each line on the caller's thread and queues it in one process-wide LogWriter, whose
 * detached thread drains the queue to standard error in batches, so callers never wait on the
 * write itself. The two sides share a mutex-guarded deque and two counters: add pushes a line and
 * bumps added_, the writer thread bumps written_ after each batch, and flush waits for written_ to
 * reach the added_ it saw. LoggingBuffer turns stream output into one log_line call per '\n', and
 * log_standard_error points std::cerr at such a buffer.
 */
#include "observe/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cumulo::server {

namespace {

// Bound on queued lines: while 10,000 wait, the next add is counted in dropped_ instead of queued,
// so a stalled reader caps memory rather than blocking callers.
constexpr std::size_t most_waiting_lines = 10'000;

// Whether standard error is the journal's stream: systemd sets JOURNAL_STREAM to its
// "device:inode", which a redirected stderr no longer matches.
bool writes_to_journal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    // A failed fstat, or no JOURNAL_STREAM at all, means plain lines that carry their own
    // timestamp.
    if (!stream || ::fstat(STDERR_FILENO, &status) != 0)
        return false;
    std::string expected = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return expected == stream;
}

std::string_view level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::error:
        return "error";
    case LogLevel::warning:
        return "warning";
    case LogLevel::notice:
        return "notice";
    case LogLevel::info:
        return "info";
    }
    return "info";
}

std::string utc_time_now()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The fraction of the current second, 0 to 999, printed as the three digits after the seconds.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

// A line's text on one line: a line break or other control character inside becomes a space.
void append_on_one_line(std::string& line, std::string_view text)
{
    for (char c : text)
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
}

class LogWriter {
public:
    LogWriter() : journal_(writes_to_journal())
    {
        // The detached thread keeps `this`; that holds because writer() never destroys its
        // instance.
        std::thread([this] { write_lines(); }).detach();
    }

    void add(LogLevel level, std::string_view text)
    {
        std::string line;
        if (journal_) {
            // The enum's numbers are the syslog priorities, so error becomes "<3>" and info "<6>",
            // which the journal reads as the line's level.
            line = "<" + std::to_string(static_cast<int>(level)) + ">";
        } else {
            line = utc_time_now();
            line += ' ';
            line += level_name(level);
            line += ' ';
        }
        append_on_one_line(line, text);
        line += '\n';
        {
            std::lock_guard lock(mutex_);
            if (waiting_.size() >= most_waiting_lines) {
                dropped_.fetch_add(1);
                return;
            }
            waiting_.push_back(std::move(line));
            // Only queued lines count in added_, so flush never waits for a dropped one.
            ++added_;
        }
        wake_.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(mutex_);
        std::uint64_t target = added_;
        // Waits only for the lines added up to now, not for later ones, and gives up after one
        // second so that a stalled stderr cannot hold up the end of the process.
        written_moved_.wait_for(lock, std::chrono::seconds(1), [&] { return written_ >= target; });
    }

    std::uint64_t dropped() const { return dropped_.load(); }

private:
    void write_lines()
    {
        // Signals are for the threads that handle them; this one may start before they are
        // blocked elsewhere.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !waiting_.empty(); });
            std::deque<std::string> lines;
            // Swapping takes the whole queue at once and leaves an empty deque for add, so the
            // lock is released before any write.
            lines.swap(waiting_);
            lock.unlock();
            std::string text;
            for (const std::string& line : lines)
                text += line;
            // A short write resumes at the remaining bytes, and EINTR retries with nothing
            // advanced; any other failure, or a zero-byte write, ends the batch.
            for (std::size_t at = 0; at < text.size();) {
                ssize_t wrote = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
                if (wrote <= 0 && errno != EINTR)
                    break;  // nobody reads it any more: the lines are gone
                at += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
            }
            lock.lock();
            // The batch counts as written even when the loop gave up on it, so flush waiters are
            // woken rather than left to their timeout.
            written_ += lines.size();
            written_moved_.notify_all();
        }
    }

    const bool journal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_moved_;
    std::deque<std::string> waiting_;
    std::uint64_t added_ = 0;
    std::uint64_t written_ = 0;
    std::atomic<std::uint64_t> dropped_ = 0;
};

// Never destroyed: its thread may still be writing while the process ends.
LogWriter& writer()
{
    static LogWriter* const instance = new LogWriter;
    return *instance;
}

// Collects what is written to a stream and logs each whole line.
class LoggingBuffer : public std::streambuf {
public:
    explicit LoggingBuffer(LogLevel level) : level_(level) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        std::lock_guard lock(mutex_);
        // No put area is ever set on this buffer, so every character reaches overflow or xsputn
        // and is split at each '\n' under the lock.
        if (c == '\n')
            emit();
        else
            pending_ += static_cast<char>(c);
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        std::lock_guard lock(mutex_);
        for (std::streamsize i = 0; i < count; ++i) {
            if (text[i] == '\n')
                emit();
            else
                pending_ += text[i];
        }
        // Every byte is taken, so the full count is returned; text after the last '\n' waits in
        // pending_ for a later newline.
        return count;
    }

private:
    void emit()
    {
        std::string_view line = pending_;
        constexpr std::string_view ours = "cumulo-server: ";
        if (line.starts_with(ours))
            line.remove_prefix(ours.size());
        log_line(level_, line);
        pending_.clear();
    }

    const LogLevel level_;
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace

void log_line(LogLevel level, std::string_view text)
{
    writer().add(level, text);
}

void flush_log()
{
    writer().flush();
}

std::uint64_t dropped_log_lines()
{
    return writer().dropped();
}

std::ostream& log_stream(LogLevel level)
{
    // Never destroyed: a thread may write to one while the process ends.
    static std::ostream* const streams[] = {
        new std::ostream(new LoggingBuffer(LogLevel::error)), new std::ostream(new LoggingBuffer(LogLevel::warning)),
        new std::ostream(new LoggingBuffer(LogLevel::notice)), new std::ostream(new LoggingBuffer(LogLevel::info))};
    // The enum starts at error = 3, so the index is the level minus 3: error gives 0, info gives
    // 3.
    return *streams[static_cast<int>(level) - static_cast<int>(LogLevel::error)];
}

void log_standard_error(LogLevel level)
{
    // Only the buffer is swapped; that buffer and its stream are never freed, so std::cerr never
    // points at a destroyed one.
    std::cerr.rdbuf(log_stream(level).rdbuf());
}

}  // namespace cumulo::server
