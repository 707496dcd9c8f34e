// The service's requests and their answers: GET /api/v1/ (search in JSON), / (the search
// page), /share/link and /s/<code> (share pages) and /static/<hashed name> (the pages'
// stylesheet, script and icon), the node's health (/healthz, /healthz/writes,
// /healthz/searches), its metrics (/metrics) and the writes
// POST and DELETE /api/v1/shares. The answer
// functions are plain calls so that they can be tested without a socket; Service routes request
// targets to them for the front door (http/front_door.h).
#pragma once

#include "pages/answer.h"
#include "http/front_door.h"
#include "catalogue/catalogue_writer.h"
#include "catalogue/reader_pool.h"
#include "index/live_index.h"
#include "observe/service_metrics.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace cumulo::server {

// A search throws SearchDeadlineExceeded once `deadline` has passed.
HttpAnswer answer_search(const PublishedIndex& index, std::string_view raw_query,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
HttpAnswer answer_share_link(ReaderPool& readers, std::string_view raw_query);
HttpAnswer answer_short_code(ReaderPool& readers, std::string_view code);
HttpAnswer answer_search_page(const PublishedIndex& index, std::string_view raw_query,
                              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
// POST (add or replace) or DELETE (remove) of the shares in `body`, JSON Lines; 200 once the
// batch is committed, synced and searchable, 400 with the bad lines and nothing written, 503
// with nothing written when the catalogue of record cannot be reached or is busy; 507 (disk
// full) or 503 with Retry-After and nothing written when the catalogue cannot make it durable.
HttpAnswer answer_write(CatalogueWriter& writer, std::string_view method, std::string body);
// The node's health as JSON (never cached): 200 while the index is within `max_lag` of the
// catalogue (for /healthz/writes: while the node can write), else 503. Without a writer the
// index is the catalogue as it is, and writes are refused.
// Its status says the worst of what it knows (node_health.h): "diverged", "unreachable" (for
// longer than `max_lag`: the lag then cannot be known), "behind", else "ok". While the catalogue is
// out of reach it says when it was last reached; while diverged, why.
HttpAnswer answer_health(const PublishedIndex& index, const CatalogueWriter* writer,
                         std::chrono::duration<double> max_lag, bool writes_path);
// /healthz/searches: 200 while the node answers searches from an index of the catalogue's
// history, however far behind or out of reach (a load balancer's last resort), else 503.
HttpAnswer answer_searches_health(const CatalogueWriter* writer);
// /healthz (and its other paths) while the first index is built: 503, "starting".
HttpAnswer answer_starting_health();

class Service : public RequestHandler {
public:
    // Without a writer, or with an empty token, every write is refused.
    // /healthz says "behind" past `max_lag`. `readers` and `index` must outlive the service.
    Service(ReaderPool& readers, const PublishedIndex& index, CatalogueWriter* writer = nullptr,
            std::string token = {}, std::chrono::duration<double> max_lag = std::chrono::seconds(5))
        : readers_(readers), index_(index), writer_(writer), token_(std::move(token)), max_lag_(max_lag)
    {
    }
    // A service that listens while its first index is built: /healthz says "starting" (503); a
    // search or share page waits for the index until its deadline, then is answered 503 (the
    // first search of a freshly started service is answered, not refused); the static assets
    // are answered at once.
    struct Starting {};
    Service(Starting, ReaderPool& readers, const PublishedIndex& index, std::string token,
            std::chrono::duration<double> max_lag)
        : readers_(readers), index_(index), token_(std::move(token)), max_lag_(max_lag), serving_(false)
    {
    }
    // Once `index` holds the first version: answers from it, writing through `writer` (which
    // must outlive the service; null: every write is refused).
    void start_serving(CatalogueWriter* writer);

    HttpAnswer answer(std::string_view target, std::chrono::steady_clock::time_point deadline) override;
    // JSON for the API's targets, an HTML page for the others.
    HttpAnswer refusal(std::string_view target, int status, std::string_view message) override;
    // Share pages, refusals and searches the index answers from one list per type.
    bool is_cheap(std::string_view target) override;

    std::string_view allowed_methods(std::string_view target) override;
    std::string_view route_of(std::string_view method, std::string_view target) override;

    bool takes_body(std::string_view method, std::string_view target) override;
    // 401 unless `authorization` carries the token; the refusal says nothing of the catalogue.
    std::optional<HttpAnswer> refuse_writer(std::string_view authorization) override;
    HttpAnswer write(std::string_view method, std::string_view target, std::string body) override;
    // From any thread: writers present `token` from now on (a reload of the token file).
    void replace_token(std::string token);

    // What the front door counts, shown at /metrics.
    ServiceMetrics& metrics() { return metrics_; }

private:
    // A 503 that tells the client when to try again.
    HttpAnswer unavailable(std::string_view target, std::string_view message);

    ReaderPool& readers_;
    const PublishedIndex& index_;
    // Set once by start_serving, read by every request thread.
    std::atomic<CatalogueWriter*> writer_ = nullptr;
    std::mutex token_mutex_;
    std::string token_;  // under token_mutex_
    const std::chrono::duration<double> max_lag_;
    ServiceMetrics metrics_;
    std::atomic<bool> serving_ = true;
    std::mutex serving_mutex_;
    std::condition_variable serving_started_;  // notified under serving_mutex_ by start_serving
};

}  // namespace cumulo::server
