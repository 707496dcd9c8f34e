// Not a test: what gzip saves on the service's answers and what it costs a worker, so that the
// bound below which answers go as they are (min_compressed_bytes) rests on figures. Pages and a
// JSON answer are made from hand-made results of names like the catalogue's; each is compressed
// at the level the service uses (1) and, for comparison, at 6 and 9. Prints a Markdown table.
//   build/server/bench/cumulo_compression_bench [--rounds N]
#include "http/answer_encoding.h"
#include "pages/answer.h"
#include "pages/search_page.h"
#include "pages/share_page.h"
#include "pages/static_assets.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace cumulo::server;
using Clock = std::chrono::steady_clock;

namespace {

// Compresses `body` in a single deflate call at `level` and returns the compressed length.
// windowBits 15 + 16 asks zlib for a gzip header and trailer instead of a zlib wrapper, so these
// sizes compare with the service's gzip answers. The buffer is sized by deflateBound after
// deflateInit2, so one Z_FINISH call has room for the whole output.
std::size_t gzip_size(const std::string& body, int level)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, body.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    std::size_t size = stream.total_out;
    deflateEnd(&stream);
    return size;
}

// Median microseconds of `rounds` runs of `work`.
template <typename Work>
double median_microseconds(int rounds, Work&& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // nth_element places the middle time at index rounds / 2 without a full sort. With an even
    // count this is the upper of the two middle values: 2000 rounds take index 1000. main keeps
    // rounds at least 1, so that index always exists.
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[rounds / 2];
}

// Cycles through six name stems and appends the row number, so every name differs. The numeric
// fields grow with the row. total and words stay the same for every size, so pages built from
// these results differ only in their rows.
SearchResult result_of(std::size_t rows)
{
    static const char* const stems[] = {"三体 第", "考研英语真题 ", "【1080P】流浪地球 ", "Linux 内核设计与实现 第",
                                        "2019年 高等数学 讲义 ", "The Silent River (2003) 4K part "};
    SearchResult result;
    for (std::size_t i = 0; i < rows; ++i)
        result.page.push_back({std::string(stems[i % 6]) + std::to_string(i + 1) + "集 高清.mp4", ShareType::file,
                               1'000'000 * (i + 3) + 12'345 * i, 3'000'000'000ull + i * 7919, "", 1'000'000 + i});
    result.total = 5840;
    result.words = {"三体"};
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 2000;
    // Steps one argument at a time and reads only a --rounds that has a value after it. A value
    // that atoi reads as 0 or less becomes 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));

    SearchPageRequest request{"三体", std::nullopt, PageOrder::relevance, 2};
    struct Answer {
        std::string what;
        std::string body;
    };
    // Each body is rendered once, here, so the timed loops below measure compression alone.
    const std::vector<Answer> answers = {
        {"result page, 20 rows", search_page(request, result_of(20)).body},
        {"result page, 3 rows", search_page(request, result_of(3)).body},
        {"search page without results", search_page({}, {}).body},
        {"share page", share_page(result_of(1).page[0]).body},
        {"404 page", refusal_page(404, "").body},
        {"JSON answer, 20 rows", search_answer(result_of(20)).body},
        {"JSON answer, 3 rows", search_answer(result_of(3)).body},
        {"JSON answer, 1 row", search_answer(result_of(1)).body},
    };
    std::printf("| answer | bytes | gzip 1 | saved | µs at level 1 | gzip 6 (µs) | gzip 9 (µs) | sent compressed |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Answer& answer : answers) {
        // The size and the level-1 time come from gzip_compressed, the service's own routine. The
        // level 6 and 9 columns come from gzip_size, and the timed lambdas throw their output
        // away.
        std::size_t size = gzip_compressed(answer.body).size();
        double level_1 = median_microseconds(rounds, [&] { gzip_compressed(answer.body); });
        double level_6 = median_microseconds(rounds, [&] { gzip_size(answer.body, 6); });
        double level_9 = median_microseconds(rounds, [&] { gzip_size(answer.body, 9); });
        // "sent compressed" is yes when the body is at least min_compressed_bytes long, the same
        // comparison the bound stands for.
        std::printf("| %s | %zu | %zu | %zu | %.1f | %zu (%.1f) | %zu (%.1f) | %s |\n", answer.what.c_str(),
                    answer.body.size(), size, answer.body.size() - size, level_1, gzip_size(answer.body, 6), level_6,
                    gzip_size(answer.body, 9), level_9, answer.body.size() >= min_compressed_bytes ? "yes" : "no");
    }
    std::printf("\nMade at build time (gzip -9):\n\n| file | bytes | gzip |\n|---|---:|---:|\n");
    // These assets carry a gzip body made ahead of time, so the table only reports sizes and times
    // nothing.
    for (const StaticAsset* asset : {&stylesheet_asset, &script_asset, &icon_asset})
        std::printf("| %.*s | %zu | %zu |\n", static_cast<int>(asset->path.size()), asset->path.data(),
                    asset->body.size(), asset->gzip_body.size());
    return 0;
}
