/*
 * Keeps a bearer token in a file only its owner may access. load_or_make_token creates the file
 * with a fresh random hex token when it is absent, and otherwise reads it through load_token,
 * which closes its descriptor on every path, while read_token checks permissions, length and
 * characters. bearer_matches compares an Authorization value with the loaded token.
 */
#include "http/bearer_token.h"

#include "text/random_hex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace cumulo::server {

namespace {

constexpr std::size_t token_bytes = 32;
constexpr std::size_t max_token_file_bytes = 4096;

std::runtime_error token_error(const std::string& path, const std::string& what)
{
    return std::runtime_error("token file " + path + ": " + what);
}

bool is_token_character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'
           || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

std::string read_token(int fd, const std::string& path)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        throw token_error(path, std::strerror(errno));
    // Any group or other permission bit, not only read, rejects the file.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw token_error(path, "other users may read it; make it readable by its owner only (chmod 600)");
    // One byte past the bound tells a file that is too long from one that fits: a token is
    // never cut to the bound.
    std::string text(max_token_file_bytes + 1, '\0');
    std::size_t held = 0;
    // Reads until end of file or one byte past the bound, retrying interrupted calls and short
    // reads.
    while (held < text.size()) {
        ssize_t got = read(fd, text.data() + held, text.size() - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw token_error(path, std::strerror(errno));
        if (got == 0)
            break;
        held += static_cast<std::size_t>(got);
    }
    if (held > max_token_file_bytes)
        throw token_error(path, "is longer than " + std::to_string(max_token_file_bytes)
                                    + " bytes; it must hold one token (at most that long), not cut to fit");
    text.resize(held);
    // Trailing newlines, carriage returns and spaces are dropped, so the newline written after a
    // made token is not part of it; leading whitespace stays and fails the character check.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.size() < 32 || !std::all_of(text.begin(), text.end(), is_token_character))
        throw token_error(path, "holds no token (at least 32 characters of letters, digits and -._~+/=)");
    return text;
}

}  // namespace

std::string load_or_make_token(const std::string& path)
{
    // O_EXCL joins the existence check and the creation: of two processes starting together only
    // one creates the file, and the other takes the EEXIST path and reads it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string token = random_hex(token_bytes);
        std::string line = token + '\n';
        // The token counts as made only when one write puts all of it down and fsync succeeds;
        // errno is saved next, before close can change it.
        bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
        int error = errno;
        close(fd);
        if (!written) {
            // A half-written file is removed so the next start makes a new token instead of
            // failing on it.
            unlink(path.c_str());
            throw token_error(path, std::string("cannot write: ") + std::strerror(error));
        }
        return token;
    }
    if (errno != EEXIST)
        throw token_error(path, std::string("cannot make: ") + std::strerror(errno));
    return load_token(path);
}

std::string load_token(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw token_error(path, std::string("cannot read: ") + std::strerror(errno));
    try {
        std::string token = read_token(fd, path);
        close(fd);
        return token;
    } catch (...) {
        close(fd);
        throw;
    }
}

bool bearer_matches(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view scheme = "bearer ";
    // An empty token matches nothing, so a missing token never admits a request.
    if (token.empty() || authorization.size() < scheme.size())
        return false;
    // The scheme is matched ignoring case, including its one space; further spaces before the
    // token are skipped below.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i])
            return false;
    std::string_view given = authorization.substr(scheme.size());
    while (!given.empty() && given.front() == ' ')
        given.remove_prefix(1);
    while (!given.empty() && given.back() == ' ')
        given.remove_suffix(1);
    // Every byte of the token is looked at, whatever the given one holds.
    unsigned char difference = given.size() != token.size() ? 1 : 0;
    // A length mismatch already marks a difference, so a prefix of the token, or a longer value,
    // never matches; missing bytes are compared as 0.
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

}  // namespace cumulo::server
