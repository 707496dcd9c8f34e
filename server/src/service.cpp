/*
 * Answers every request target the service knows: JSON searches, the search page, share pages,
 * health, metrics, static assets and authenticated batch writes of shares. Service::answer routes
 * each path to a free answer function that takes only the index, reader pool or writer it needs. A
 * service built as Starting keeps serving_ false. Until start_serving stores the writer and then
 * sets serving_, it answers health and static assets at once and holds other requests. write
 * dereferences writer_ without a check, so it relies on refuse_writer having let the request
 * through; the token is read and replaced under token_mutex_.
 */
#include "service.h"

#include "catalogue/pq_connection.h"
#include "catalogue/write_fault.h"
#include "observe/metrics_page.h"
#include "http/bearer_token.h"
#include "text/decimal.h"
#include "http/query_string.h"
#include "index/search_query.h"
#include "pages/search_page.h"
#include "pages/share_page.h"
#include "pages/static_assets.h"
#include "index/share_index.h"
#include "text/json_text.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace cumulo::server {

namespace {

// A positive decimal number that the catalogue can hold, or 0.
std::uint64_t positive_number(std::string_view digits)
{
    // Whatever parse_decimal_up_to rejects becomes 0, the same as "0" itself, and callers read 0
    // as missing.
    return parse_decimal_up_to(digits, max_stored_number).value_or(0);
}

// The only path that takes a body, and only with POST or DELETE.
constexpr std::string_view shares_path = "/api/v1/shares";

// PostgreSQL's SQLSTATEs for a lock or statement timeout.
const std::string lock_not_available = "55P03";
const std::string query_canceled = "57014";
// A server in recovery (a standby), or a database set read-only, takes no writes.
const std::string read_only_transaction = "25006";

// Unlike the other write refusals, this one carries no Retry-After.
HttpAnswer busy_answer()
{
    return json_error(503, "the catalogue is busy with another writer; nothing was written, try again");
}

HttpAnswer unreachable_page()
{
    return error_page(503, "分享目录暂时无法访问，请稍后再试。");
}

// The target without its query.
std::string_view path_of(std::string_view target)
{
    // With no '?', find gives npos and the whole target is the path.
    return target.substr(0, target.find('?'));
}

}  // namespace

HttpAnswer answer_search(const PublishedIndex& index, std::string_view raw_query,
                         std::chrono::steady_clock::time_point deadline)
{
    // A query that does not parse is answered 400 with the parser's error, before the index is
    // touched.
    ParsedSearchQuery parsed = parse_search_query(raw_query);
    if (!parsed.query)
        return json_error(400, parsed.error);
    return search_answer(index.current()->search(*parsed.query, deadline));
}

HttpAnswer answer_share_link(ReaderPool& readers, std::string_view raw_query)
{
    QueryPairs pairs = split_query(raw_query);
    std::uint64_t uk = 0;
    std::uint64_t shareid = 0;
    // A repeated uk or shareid keeps its last value.
    for (const auto& [name, value] : pairs.pairs) {
        if (name == "uk")
            uk = positive_number(value);
        else if (name == "shareid")
            shareid = positive_number(value);
    }
    // A malformed query, a missing pair, and a zero or out-of-range number all get the same 400
    // page.
    if (!pairs.error.empty() || uk == 0 || shareid == 0)
        return error_page(400, "分享地址不完整或有误：请从搜索结果重新打开这个分享。");
    std::optional<Share> share;
    try {
        // The reader is borrowed only for the lookup. A CatalogueUnreachable from borrowing or
        // finding becomes the 503 page.
        auto reader = readers.borrow();
        share = reader->find_by_id(shareid, uk);
    } catch (const CatalogueUnreachable&) {
        return unreachable_page();
    }
    return share ? share_page(*share) : error_page(404, "这个分享不存在，或已被取消。");
}

HttpAnswer answer_short_code(ReaderPool& readers, std::string_view code)
{
    std::optional<Share> share;
    // An invalid code is never looked up and gets the same 404 as a share that does not exist.
    if (is_valid_code(code)) {
        try {
            auto reader = readers.borrow();
            share = reader->find_by_code(code);
        } catch (const CatalogueUnreachable&) {
            return unreachable_page();
        }
    }
    return share ? share_page(*share) : error_page(404, "这个分享不存在，或已被取消。");
}

HttpAnswer answer_search_page(const PublishedIndex& index, std::string_view raw_query,
                              std::chrono::steady_clock::time_point deadline)
{
    ParsedSearchPage parsed = parse_search_page(raw_query);
    if (!parsed.error.empty())
        return search_page_error(400, parsed.request, parsed.error);
    // An empty key shows the bare search page without searching.
    if (parsed.request.key.empty())
        return search_page(parsed.request, {});
    // Both searches ask the same version, so that the page's two counts agree.
    std::shared_ptr<const LiveIndex> version = index.current();
    SearchResult result = version->search(search_query_of(parsed.request), deadline);
    std::optional<SearchResult> every_type;
    // The second, wider search runs only when every_type_query_of returns a query, and then under
    // the same deadline.
    if (std::optional<SearchQuery> wider = every_type_query_of(parsed.request, result))
        every_type = version->search(*wider, deadline);
    return search_page(parsed.request, result, every_type);
}

namespace {

// A batch refused for `error` with nothing written: said in the log, and answered `status` with
// `message` and when to try again.
HttpAnswer nothing_written(std::string_view method, const std::exception& error, int status, const char* message,
                           const char* retry_after)
{
    // The log names the method and path with the error, so a refused batch can be traced.
    std::cerr << "cumulo-server: " << method << ' ' << shares_path << ": nothing was written: " << error.what()
              << std::endl;
    HttpAnswer answer = json_error(status, message);
    answer.headers.emplace_back("Retry-After", retry_after);
    return answer;
}

// The answer to a write the catalogue could not make durable (a full disk, a failing device),
// or nothing when `error` is not such a fault.
std::optional<HttpAnswer> fault_answer(std::string_view method, const std::exception& error)
{
    // disk_full answers 507 and any other fault 503, both with Retry-After 30.
    WriteFault fault = write_fault_of(error);
    if (fault == WriteFault::none)
        return std::nullopt;
    return fault == WriteFault::disk_full
               ? nothing_written(method, error, 507,
                                 "the catalogue's disk is full; nothing was written; try again once room is made", "30")
               : nothing_written(method, error, 503,
                                 "the catalogue's storage failed to write the batch; nothing was written; try again "
                                 "later", "30");
}

}  // namespace

HttpAnswer answer_write(CatalogueWriter& writer, std::string_view method, std::string body)
{
    std::istringstream lines(std::move(body));
    try {
        // Any method but DELETE puts shares. The body is read through the stream.
        return write_answer(method == "DELETE" ? writer.remove_shares(lines) : writer.put_shares(lines));
    } catch (const SqliteError& error) {
        if (std::optional<HttpAnswer> answer = fault_answer(method, error))
            return std::move(*answer);
        // SQLite's extended result codes keep the primary code in their low eight bits, so every
        // kind of busy matches. Any other SQLite error is rethrown.
        if ((error.code() & 0xFF) != SQLITE_BUSY)
            throw;
        return busy_answer();
    } catch (const PqError& error) {
        if (std::optional<HttpAnswer> answer = fault_answer(method, error))
            return std::move(*answer);
        // A read-only catalogue gets its own 503 with Retry-After 5, before the timeout codes are
        // checked.
        if (error.sqlstate() == read_only_transaction)
            return nothing_written(method, error, 503,
                                   "the catalogue of record takes no writes (a standby in recovery, or a database "
                                   "set read-only); nothing was written; try again later", "5");
        // The log's lock or a statement took longer than the write's bounds.
        if (error.sqlstate() != lock_not_available && error.sqlstate() != query_canceled)
            throw;
        // A timed-out lock or statement is answered like a busy SQLite writer.
        return busy_answer();
    } catch (const CommitOutcomeUnknown&) {
        // Sending the batch again is safe: its shares are put or removed once more.
        HttpAnswer answer = json_error(503, "the connection to the catalogue of record was lost while the batch "
                                            "committed; it may or may not have been written; send it again");
        answer.headers.emplace_back("Retry-After", "5");
        return answer;
    } catch (const CatalogueUnreachable&) {
        HttpAnswer answer =
            json_error(503, "the catalogue of record cannot be reached; nothing was written; try again later");
        answer.headers.emplace_back("Retry-After", "5");
        return answer;
    }
}

HttpAnswer answer_health(const PublishedIndex& index, const CatalogueWriter* writer,
                         std::chrono::duration<double> max_lag, bool writes_path)
{
    // The applied position is that of the index version searches read now.
    std::uint64_t applied = index.current()->position();
    HealthReport report;
    if (writer) {
        report = writer->health().report(applied, max_lag);
    } else {
        // Without a writer, both positions are the index's, so lag_changes is 0.
        report.position = report.catalogue_position = applied;
    }
    char number[32];
    // One decimal place: a lag of 2.26 seconds reads "2.3".
    std::snprintf(number, sizeof number, "%.1f", report.lag_seconds);
    HttpAnswer answer;
    // /healthz/writes is 200 only while writes_ok holds; /healthz only while the status is ok.
    answer.status = (writes_path ? report.writes_ok : report.status == NodeStatus::ok) ? 200 : 503;
    answer.content_type = "application/json";
    // writes is "ok" while writes work, "failing" after a failed write, else "unreachable".
    answer.body = std::string("{\"status\":\"") + status_word(report.status)
                  + "\",\"position\":" + std::to_string(report.position)
                  + ",\"catalogue_position\":" + std::to_string(report.catalogue_position)
                  + ",\"lag_changes\":" + std::to_string(report.catalogue_position - report.position)
                  + ",\"lag_seconds\":" + number + ",\"writes\":\""
                  + (report.writes_ok ? "ok" : report.write_failed ? "failing" : "unreachable") + "\"";
    // Out of reach, the lag is what the node last knew: when that was tells how much it means.
    if (!report.reachable) {
        answer.body += ",\"catalogue_reached_seconds_ago\":";
        // null when the node has no time of a last reach.
        if (report.reached_seconds_ago) {
            std::snprintf(number, sizeof number, "%.1f", *report.reached_seconds_ago);
            answer.body += number;
        } else {
            answer.body += "null";
        }
    }
    // At most one of divergence or split is added. Its text goes through append_json_string, so it
    // is quoted for JSON.
    if (report.status == NodeStatus::diverged) {
        answer.body += ",\"divergence\":";
        append_json_string(answer.body, "the index " + report.divergence);
    } else if (report.status == NodeStatus::split) {
        answer.body += ",\"split\":";
        append_json_string(answer.body, "the standby it reads " + report.split);
    }
    answer.body += '}';
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

HttpAnswer answer_searches_health(const CatalogueWriter* writer)
{
    // Split wins over diverged when both hold. Without a writer, the body is always ok and the
    // status 200.
    const char* body = R"({"searches":"ok"})";
    if (writer && writer->health().is_split())
        body = R"({"searches":"split"})";
    else if (writer && writer->health().is_diverged())
        body = R"({"searches":"rebuilding"})";
    // The status is 503 only while the writer holds searches; json_error's body is replaced by the
    // fixed one below.
    HttpAnswer answer = json_error(writer && writer->health().searches_held() ? 503 : 200, "");
    answer.body = body;
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

HttpAnswer answer_starting_health()
{
    // Every health path gets this while starting, including /healthz/writes.
    HttpAnswer answer = json_error(503, "the index is being built");
    answer.body = R"({"status":"starting","writes":"unreachable"})";
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

void Service::start_serving(CatalogueWriter* writer)
{
    // The writer is stored before serving_, so a thread that loads serving_ as true also sees the
    // writer.
    writer_.store(writer);
    {
        // serving_ is set under serving_mutex_ so that a request in answer's wait cannot miss the
        // notification between checking the predicate and sleeping.
        std::lock_guard lock(serving_mutex_);
        serving_.store(true);
    }
    serving_started_.notify_all();
}

HttpAnswer Service::answer(std::string_view target, std::chrono::steady_clock::time_point deadline)
{
    std::string_view path = path_of(target);
    bool health = path == "/healthz" || path == "/healthz/writes" || path == "/healthz/searches";
    // Before the first index is ready, health says starting and static assets need no index.
    // Everything else waits for serving_ until its deadline.
    if (!serving_.load()) {
        if (health)
            return answer_starting_health();
        if (std::optional<HttpAnswer> asset = static_asset_answer(path))
            return std::move(*asset);
        std::unique_lock lock(serving_mutex_);
        // A timeout answers 503 through unavailable: JSON for API paths, a page for the others.
        if (!serving_started_.wait_until(lock, deadline, [this] { return serving_.load(); }))
            return unavailable(target, "the service is starting: its index is being built; try again shortly");
    }
    const CatalogueWriter* writer = writer_.load();
    // Checked before the general health test, which also matches this path.
    if (path == "/healthz/searches")
        return answer_searches_health(writer);
    if (health)
        return answer_health(index_, writer, max_lag_, path == "/healthz/writes");
    if (path == "/metrics")
        return answer_metrics(metrics_, index_, writer);
    bool search = path == "/" || path == "/api/v1/" || path == "/api/v1";
    constexpr std::string_view code_prefix = "/s/";
    // Split refuses both searches and share pages. Diverged below refuses only searches, as share
    // pages read the catalogue through the reader pool, not the index.
    bool share_page = path == "/share/link" || path.starts_with(code_prefix);
    // A standby apart from the catalogue holds another history: neither the index read from it
    // nor its shares are answered.
    if ((search || share_page) && writer && writer->health().is_split())
        return unavailable(target, "the standby this node reads does not follow the catalogue of record; "
                                   "try again shortly");
    // An index that holds a history the catalogue left answers no search until it is rebuilt.
    if (search && writer && writer->health().is_diverged())
        return unavailable(target, "the index is being rebuilt from the catalogue; try again shortly");
    if (path == "/")
        return answer_search_page(index_, query_of_target(target), deadline);
    if (path == "/api/v1/" || path == "/api/v1")
        return answer_search(index_, query_of_target(target), deadline);
    if (path == "/share/link")
        return answer_share_link(readers_, query_of_target(target));
    if (path.starts_with(code_prefix))
        return answer_short_code(readers_, path.substr(code_prefix.size()));
    // Static assets come after every route; anything still unmatched is a 404.
    if (std::optional<HttpAnswer> asset = static_asset_answer(path))
        return std::move(*asset);
    return refusal(target, 404, "no such resource");
}

HttpAnswer Service::unavailable(std::string_view target, std::string_view message)
{
    HttpAnswer answer = refusal(target, 503, message);
    // Two seconds, the same as a write refused while starting.
    answer.headers.emplace_back("Retry-After", "2");
    return answer;
}

bool Service::takes_body(std::string_view method, std::string_view target)
{
    // Only POST and DELETE on the shares path carry a body.
    return path_of(target) == shares_path && (method == "POST" || method == "DELETE");
}

std::string_view Service::allowed_methods(std::string_view target)
{
    // Every path but the shares path is read-only.
    return path_of(target) == shares_path ? "POST, DELETE" : "GET, HEAD";
}

std::string_view Service::route_of(std::string_view method, std::string_view target)
{
    std::string_view path = path_of(target);
    // Labels for the front door's counts. The shares path with any other method is "other".
    if (path == shares_path)
        return method == "POST" || method == "DELETE" ? "write" : "other";
    if (path == "/")
        return "search_page";
    if (path == "/api/v1/" || path == "/api/v1")
        return "search";
    if (path == "/healthz" || path == "/healthz/writes" || path == "/healthz/searches")
        return "health";
    if (path == "/metrics")
        return "metrics";
    if (path == "/share/link" || path.starts_with("/s/"))
        return "share_page";
    // Any /static/ path is labelled static, whether or not an asset has it.
    if (path.starts_with("/static/"))
        return "static";
    return "other";
}

void Service::replace_token(std::string token)
{
    // Runs concurrently with refuse_writer, which reads the token under the same lock.
    std::lock_guard lock(token_mutex_);
    token_ = std::move(token);
}

std::optional<HttpAnswer> Service::refuse_writer(std::string_view authorization)
{
    // Checked first: until start_serving, writer_ is null, so a starting service would otherwise
    // answer 405 as if it could never write.
    if (!serving_.load()) {
        HttpAnswer starting = json_error(503, "the service is starting: its index is being built; nothing was written");
        starting.headers.emplace_back("Retry-After", "2");
        return starting;
    }
    if (!writer_.load())
        return json_error(405, "this service serves a catalogue it cannot write");
    bool matches = false;
    {
        std::lock_guard lock(token_mutex_);
        // Comparing under the lock keeps a concurrent replace_token from changing the string
        // mid-read.
        matches = bearer_matches(authorization, token_);
    }
    if (matches)
        return std::nullopt;
    HttpAnswer refusal = json_error(401, "writing needs the service's token: Authorization: Bearer <token>");
    refusal.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"cumulo-server\"");
    return refusal;
}

HttpAnswer Service::write(std::string_view method, std::string_view, std::string body)
{
    // writer_ is dereferenced unchecked. This relies on refuse_writer, which answers 405 when
    // writer_ is null, having let the request through.
    return answer_write(*writer_.load(), method, std::move(body));
}

bool Service::is_cheap(std::string_view target)
{
    std::string_view path = path_of(target);
    // While the first index is built a search waits for it: on a search worker, not among the
    // quick answers.
    if (!serving_.load())
        return path.starts_with("/healthz") || path.starts_with("/static/");
    // The search page is cheap when it will not search (a parse error or an empty key) or when the
    // index answers its key from one list.
    if (path == "/") {
        ParsedSearchPage parsed = parse_search_page(query_of_target(target));
        return !parsed.error.empty() || parsed.request.key.empty()
               || ShareIndex::answers_from_one_list(parsed.request.key);
    }
    // Every path but the JSON search is cheap, share pages included.
    if (path != "/api/v1/" && path != "/api/v1")
        return true;
    ParsedSearchQuery parsed = parse_search_query(query_of_target(target));
    // An unparseable API query is cheap: it is answered 400 at once.
    return !parsed.query || ShareIndex::answers_from_one_list(parsed.query->key);
}

HttpAnswer Service::refusal(std::string_view target, int status, std::string_view message)
{
    // The HTML page refills its search box from the target's query.
    if (path_of(target).starts_with("/api/"))
        return json_error(status, message);
    return refusal_page(status, query_of_target(target));
}

}  // namespace cumulo::server
