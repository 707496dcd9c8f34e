// GET /metrics: the front door's counts (service_metrics.h) and the node's state read when asked:
// the published index (its change, base and overlay), the catalogue of record (its last change
// known, whether it can be written, the writes made), the snapshot's age and size, the process's
// memory, and the build.
#pragma once

#include "catalogue/catalogue_writer.h"
#include "index/live_index.h"
#include "observe/service_metrics.h"
#include "pages/answer.h"

namespace cumulo::server {

// Without a writer the index is the catalogue as it is, and nothing is written.
HttpAnswer answer_metrics(const ServiceMetrics& metrics, const PublishedIndex& index, const CatalogueWriter* writer);

}  // namespace cumulo::server
