// Writes a snapshot (index_snapshot.h) as an index goes by, share by share and gram by gram, so
// that a merge (index_merge.h) writes a new base straight into its file. Everything goes through
// write() into the page cache: the index is never held whole in the process's memory. Each
// section's place follows from the counts begin() is given: the records, their lengths and the
// texts fill their sections side by side, the lists follow the texts as they come, and the
// grams, the lists' references and the header with every section's checksum go in last.
//
// The file is `path` + ".new" until commit() syncs it and puts it in place of `path`, so a
// crash leaves the old snapshot or the new one, never a half; a writer dropped before its
// commit removes the file.
#pragma once

#include "index/file_descriptor.h"
#include "index/index_snapshot.h"
#include "index/latin_words.h"
#include "index/mapped_file.h"
#include "index/merge_output.h"
#include "index/snapshot_format.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cumulo::server {

class SnapshotWriter final : public MergeOutput {
public:
    // Throws std::runtime_error when the file cannot be made. With `collect_latin_words`, the
    // Latin words of the names are gathered as they go by, for the index map() makes.
    SnapshotWriter(std::string path, SnapshotKey key, bool collect_latin_words = false);
    ~SnapshotWriter() override;
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    void begin(std::size_t shares, std::size_t text_bytes, std::size_t list_bytes_about) override;
    void add_share(const ShareNumbers& numbers, const ShareLengths& lengths, std::string_view texts) override;
    void add_gram(std::uint64_t gram, const ListsByType& lists) override;
    // Every share of `parts` at once (after begin() with its counts and its texts' size).
    void add_shares_of(const IndexParts& parts);

    // Writes the header, syncs the file and renames it over the snapshot, then syncs the folder.
    // Throws std::runtime_error when any of it fails (the file is removed).
    void commit();
    // The index the committed file holds, mapped from it as it was written: its pages are read
    // as searches reach them, not all at once for checks (this writer wrote every byte of them).
    // Throws std::runtime_error when the file cannot be mapped.
    std::shared_ptr<const ShareIndex> map();
    // The file map() mapped (null before), for map_ahead() once the base it replaces is gone.
    const std::shared_ptr<const MappedFile>& mapped_file() const { return file_; }

private:
    // One section being written: its bytes go to their place through a buffer, and its
    // checksum is made as they go.
    struct SectionStream {
        std::uint64_t offset = 0;   // of the section in the file
        std::uint64_t written = 0;  // bytes added so far
        Checksum checksum;
        std::vector<char> buffer;
    };

    void start(snapshot_format::Section section, std::uint64_t offset);
    void add(snapshot_format::Section section, const void* data, std::size_t bytes);
    void flush(SectionStream& stream);
    void end(snapshot_format::Section section);
    void write_at(std::uint64_t offset, const void* data, std::size_t bytes);

    std::string path_;
    std::string temporary_;
    SnapshotKey key_;
    FileDescriptor fd_;
    snapshot_format::FileHeader header_;
    std::array<SectionStream, snapshot_format::section_count> sections_{};
    std::size_t text_bytes_ = 0;  // as begin() was told
    std::vector<std::uint64_t> grams_;
    std::vector<snapshot_format::ListRef> refs_;  // by gram, then type
    std::optional<LatinWordCollector> latin_words_;
    std::shared_ptr<const MappedFile> file_;
    bool committed_ = false;
};

}  // namespace cumulo::server
