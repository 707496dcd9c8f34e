/*
 * Opens the catalogue, reads its search index and the mark of its last change, and can publish
 * that index as a live index with no changes after it.
 */
#include "index/base_index.h"

#include "catalogue/open_catalogue.h"

namespace cumulo::server {

BaseIndex build_base_index(const std::string& catalogue_path, Catalogue::Access access)
{
    std::unique_ptr<CatalogueOfRecord> reader = open_catalogue(catalogue_path, access);
    // Keeps one read transaction open over both reads, so the position and stamp describe the same
    // moment as the index.
    CatalogueOfRecord::ReadTransaction view(*reader);
    BaseIndex base;
    HistoryMark last = reader->last_change();
    base.position = last.position;
    base.stamp = last.stamp;
    base.index = reader->index();
    return base;
}

void publish_as_it_is(PublishedIndex& index, const std::string& catalogue_path, Catalogue::Access access)
{
    BaseIndex base = build_base_index(catalogue_path, access);
    index.publish(std::make_shared<const LiveIndex>(std::move(base.index), base.position, base.stamp));
}

}  // namespace cumulo::server
