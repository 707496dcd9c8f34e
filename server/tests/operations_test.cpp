// cumulo-server as an operator runs it: its metrics, its log, its stops and reloads, and a write
// on a full disk.
#include "catalogue/catalogue.h"

#include "raw_client.h"
#include "serving.h"
#include "temp_dir.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The log's lines that hold every one of `parts`.
std::vector<std::string> lines_with(const std::string& log, const std::vector<std::string>& parts)
{
    std::vector<std::string> found;
    for (const std::string& line : lines_of(log)) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

std::string read_token(const std::string& path)
{
    std::string token;
    std::ifstream(path) >> token;
    return token;
}

void write_token(const std::string& path, const std::string& token)
{
    std::ofstream(path, std::ios::trunc) << token << '\n';
    ::chmod(path.c_str(), 0600);
}

std::string share_lines(std::uint64_t first, std::uint64_t count)
{
    std::string lines;
    for (std::uint64_t shareid = first; shareid < first + count; ++shareid)
        lines += R"({"name":"operator batch )" + std::to_string(shareid) + R"(","type":"file","size":)"
                 + std::to_string(shareid) + R"(,"shareid":)" + std::to_string(shareid) + R"(,"uk":7})" "\n";
    return lines;
}

// Whether `text` is an HTTP answer of one of `statuses` with the whole body its
// Content-Length announces.
bool is_whole_answer(const std::string& text, const std::vector<int>& statuses)
{
    std::size_t head_end = text.find("\r\n\r\n");
    std::size_t length_at = text.find("Content-Length: ");
    if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end)
        return false;
    bool status_known = false;
    for (int status : statuses)
        status_known = status_known || text.starts_with("HTTP/1.1 " + std::to_string(status) + " ");
    std::size_t length = std::strtoull(text.c_str() + length_at + 16, nullptr, 10);
    return status_known && text.size() - head_end - 4 == length;
}

httplib::Result post_shares(int port, const std::string& token, const std::string& body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    return client.Post("/api/v1/shares", {{"Authorization", "Bearer " + token}}, body, "application/x-ndjson");
}

TEST(Operations, MetricsPassPromtool)
{
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool (Debian's prometheus package) is not installed";
    TempDir dir;
    Serving server({"--listen", "127.0.0.1:0"}, dir.file("data"), nullptr, {}, dir.file("log"));
    ASSERT_GT(server.port(), 0) << server.first_line();
    httplib::Client client("127.0.0.1", server.port());
    ASSERT_TRUE(client.Get("/api/v1/?key=Python&limit=5"));
    ASSERT_TRUE(client.Get("/no/such/page"));
    auto write = post_shares(server.port(), read_token(dir.file("data/cumulo-search/token")), share_lines(1, 3));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 200);
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    for (std::string sample : {"cumulo_http_requests_total{route=\"search\",status=\"200\"} 1",
                               "cumulo_http_requests_total{route=\"other\",status=\"404\"} 1",
                               "cumulo_http_request_duration_seconds_count{route=\"write\"} 1",
                               "cumulo_write_batches_total 1", "cumulo_write_changes_total 3",
                               "cumulo_index_overlay_size 3", "cumulo_catalogue_reachable 1",
                               "cumulo_build_info{version=\"1.0.0.0\"} 1", "cumulo_http_open_connections 1"})
        EXPECT_NE(metrics->body.find(sample + "\n"), std::string::npos) << sample << " in\n" << metrics->body;
    std::ofstream(dir.file("metrics.txt")) << metrics->body;
    std::string check = "promtool check metrics < " + dir.file("metrics.txt") + " > " + dir.file("promtool.txt") + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << file_text(dir.file("promtool.txt"));
    EXPECT_EQ(server.stop(), 0);
    // The stop kept the index with the batch, so the next start reads no change again.
    std::string log = file_text(dir.file("log"));
    EXPECT_EQ(lines_with(log, {"kept the index at change"}).size(), 1u) << log;
}

// Every request leaves one line: a search under the id its client gave, a refused writer
// (without the token it tried), a request with an id that could forge the log under one made
// here; the start and the stop name the version.
TEST(Operations, LogsEveryRequestWithItsIdAndNeverTheToken)
{
    TempDir dir;
    Serving server({"--listen", "127.0.0.1:0"}, dir.file("data"), nullptr, {}, dir.file("log"));
    ASSERT_GT(server.port(), 0) << server.first_line();
    httplib::Client client("127.0.0.1", server.port());
    auto search = client.Get("/api/v1/?key=Python&limit=5", {{"X-Request-Id", "trace-42"}});
    ASSERT_TRUE(search);
    EXPECT_EQ(search->get_header_value("X-Request-Id"), "trace-42");
    auto forged = client.Get("/api/v1/?key=Java", {{"X-Request-Id", "x\" status=200 id=evil"}});
    ASSERT_TRUE(forged);
    std::string made_id = forged->get_header_value("X-Request-Id");
    EXPECT_FALSE(made_id.empty());
    EXPECT_EQ(made_id.find('"'), std::string::npos) << made_id;
    const std::string guessed = "guessed0token0that0must0never0be0logged";
    auto refused = post_shares(server.port(), guessed, share_lines(1, 1));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(server.stop(), 0);

    std::string log = file_text(dir.file("log"));
    EXPECT_EQ(lines_with(log, {" info request id=trace-42 client=127.0.0.1 method=GET route=search "
                               "target=\"/api/v1/?key=Python&limit=5\" status=200 bytes="})
                  .size(),
              1u)
        << log;
    EXPECT_EQ(lines_with(log, {"request id=" + made_id + " ", "target=\"/api/v1/?key=Java\" status=200"}).size(), 1u)
        << log;
    EXPECT_EQ(lines_with(log, {"method=POST route=write target=\"/api/v1/shares\" status=401"}).size(), 1u) << log;
    EXPECT_EQ(log.find(guessed), std::string::npos);
    EXPECT_EQ(log.find("evil"), std::string::npos);
    std::vector<std::string> lines = lines_of(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines_with(log, {" notice cumulo-server 1.0.0.0 serves "}).size(), 1u) << log;
    EXPECT_NE(lines.back().find(" notice stopped"), std::string::npos) << log;
    // Each line starts with its time in UTC.
    for (const std::string& line : lines)
        EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z') << line;
}

// SIGTERM while searches run and a large write is on its way: every request sent is answered
// (200, or 503 once the service stops taking them) or finds the door closed; none is cut; the
// write is answered 200, kept whole, and the service ends with status 0.
TEST(Operations, SigtermAnswersWhatIsUnderWayAndTheCommittedWrite)
{
    TempDir dir;
    const std::string catalogue = dir.file("stop.sqlite");
    Serving server({"--db", catalogue, "--sample", "1000", "--listen", "127.0.0.1:0"}, dir.file("data"), nullptr, {},
                   dir.file("log"));
    int port = server.port();
    ASSERT_GT(port, 0) << server.first_line();
    std::string token = read_token(dir.file("token"));

    std::atomic<bool> stopped = false;
    std::atomic<int> answered = 0, not_served = 0, cut = 0;
    std::mutex mutex;
    std::string cuts;  // the first bytes of each answer cut short
    std::vector<std::thread> searchers;
    for (int i = 0; i < 3; ++i)
        searchers.emplace_back([&] {
            while (!stopped) {
                RawConnection client(port);
                bool closed = false;
                std::string answer;
                if (client.connected() && client.send("GET /api/v1/?key=Python&limit=20 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                      "Connection: close\r\n\r\n"))
                    answer = client.read_all(std::chrono::milliseconds(10'000), &closed);
                // Refused, or reset before the service read the request: never served.
                if (answer.empty())
                    ++not_served;
                else if (closed && is_whole_answer(answer, {200, 503}))
                    ++answered;
                else {
                    ++cut;
                    std::lock_guard lock(mutex);
                    cuts += answer.substr(0, 40) + "; ";
                }
            }
        });
    // The write's request is sent whole before the stop; its answer is read after. Sanitized
    // code writes several times slower: a smaller batch keeps the stop within the test's bounds.
#ifdef __SANITIZE_ADDRESS__
    constexpr int batch = 10'000;
#else
    constexpr int batch = 60'000;
#endif
    std::string body = share_lines(1'000'000, batch);
    RawConnection writer(port);
    ASSERT_TRUE(writer.send("POST /api/v1/shares HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Clock::time_point start = Clock::now();
    int status = server.stop();
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    stopped = true;
    std::string answer = writer.read_all(std::chrono::milliseconds(10'000));
    for (std::thread& searcher : searchers)
        searcher.join();

    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 30.0);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(cut.load(), 0) << answered << " answered, " << not_served << " not served; cut: " << cuts;
    // Every request the service read was answered.
    std::string log = file_text(dir.file("log"));
    EXPECT_TRUE(lines_with(log, {"status=-"}).empty()) << log;
    cumulo::server::Catalogue kept(catalogue, cumulo::server::Catalogue::Access::read_only);
    EXPECT_EQ(kept.share_count(), 1000u + batch);
}

TEST(Operations, SighupReloadsTheTokenAndKeepsTheOldOneWhenTheNewIsUnusable)
{
    TempDir dir;
    Serving server({"--listen", "127.0.0.1:0"}, dir.file("data"), nullptr, {}, dir.file("log"));
    int port = server.port();
    ASSERT_GT(port, 0) << server.first_line();
    const std::string token_path = dir.file("data/cumulo-search/token");
    const std::string old_token = read_token(token_path);
    const std::string new_token(48, 'n');
    // Until the reload has happened, the new token is refused.
    auto status_with = [&](const std::string& token) {
        auto result = post_shares(port, token, share_lines(1, 1));
        return result ? result->status : -1;
    };
    auto reload = [&](const std::string& written, const std::string& until_accepted) {
        write_token(token_path, written);
        ::kill(server.pid(), SIGHUP);
        for (int attempt = 0; attempt < 100 && status_with(until_accepted) != 200; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    EXPECT_EQ(status_with(new_token), 401);
    reload(new_token, new_token);
    EXPECT_EQ(status_with(new_token), 200);
    EXPECT_EQ(status_with(old_token), 401);
    reload("short", new_token);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(status_with(new_token), 200);
    EXPECT_EQ(server.stop(), 0);
    std::string log = file_text(dir.file("log"));
    EXPECT_EQ(lines_with(log, {"notice reloaded the writers' token"}).size(), 1u) << log;
    EXPECT_EQ(lines_with(log, {"warning token file", "holds no token", "writers present the old token"}).size(), 1u)
        << log;
}

// A filesystem of a few megabytes the test mounts, and unmounts at its end.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const std::string& path) : path_(path)
    {
        std::filesystem::create_directories(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=3m") == 0;
    }
    ~SmallFilesystem()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Fills the filesystem holding `path` with that file, to its last byte.
void fill(const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    std::string block(64 * 1024, 'x');
    while (file.write(block.data(), static_cast<std::streamsize>(block.size())))
        ;
    file.clear();
    for (int i = 0; i < 64 * 1024 && file.put('x'); ++i)
        file.flush();
}

// On a full disk a write is refused 507 with Retry-After and nothing written, and the node
// says it cannot write until a write succeeds again; no part of a snapshot is left behind.
TEST(Operations, AFullDiskRefusesWritesTrulyUntilThereIsRoomAgain)
{
    TempDir dir;
    SmallFilesystem disk(dir.file("disk"));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root or CAP_SYS_ADMIN)";
    const std::string catalogue = dir.file("disk/full.sqlite");
    Serving server({"--db", catalogue, "--sample", "1000", "--listen", "127.0.0.1:0"}, dir.file("data"), nullptr, {},
                   dir.file("log"));
    int port = server.port();
    ASSERT_GT(port, 0) << server.first_line();
    std::string token = read_token(dir.file("disk/token"));
    httplib::Client client("127.0.0.1", port);

    fill(dir.file("disk/filler"));
    auto refused = post_shares(port, token, share_lines(5'000, 3'000));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 507) << refused->body;
    EXPECT_NE(refused->body.find("disk is full"), std::string::npos) << refused->body;
    EXPECT_EQ(refused->get_header_value("Retry-After"), "30");
    auto health = client.Get("/healthz/writes");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    EXPECT_NE(health->body.find("\"writes\":\"failing\""), std::string::npos) << health->body;
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("cumulo_catalogue_reachable 0\n"), std::string::npos);
    EXPECT_NE(metrics->body.find("cumulo_write_failures_total 1\n"), std::string::npos);

    std::filesystem::remove(dir.file("disk/filler"));
    auto written = post_shares(port, token, share_lines(5'000, 3'000));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200) << written->body;
    health = client.Get("/healthz/writes");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << health->body;
    EXPECT_EQ(server.stop(), 0);
    cumulo::server::Catalogue kept(catalogue, cumulo::server::Catalogue::Access::read_only);
    EXPECT_EQ(kept.share_count(), 4'000u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("disk")))
        EXPECT_FALSE(entry.path().string().ends_with(".new")) << entry.path();
    std::string log = file_text(dir.file("log"));
    EXPECT_EQ(lines_with(log, {"route=write", "status=507"}).size(), 1u) << log;
}

// A snapshot a process was ending while it wrote is removed at the next start.
TEST(Operations, RemovesAnUnfinishedSnapshotAtStart)
{
    TempDir dir;
    const std::string catalogue = dir.file("c.sqlite");
    std::ofstream(catalogue + ".index.new") << "the first bytes of a snapshot";
    Serving server({"--db", catalogue, "--sample", "100", "--listen", "127.0.0.1:0"}, dir.file("data"), nullptr, {},
                   dir.file("log"));
    ASSERT_GT(server.port(), 0) << server.first_line();
    EXPECT_FALSE(std::filesystem::exists(catalogue + ".index.new"));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(lines_with(file_text(dir.file("log")), {"a snapshot left unfinished"}).size(), 1u);
}

}  // namespace
