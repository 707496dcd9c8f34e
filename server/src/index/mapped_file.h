// A file mapped read-only; unmapped when the last index using it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace cumulo::server {

class MappedFile {
public:
    MappedFile(void* data, std::size_t bytes) : data_(data), bytes_(bytes) {}
    ~MappedFile() { ::munmap(data_, bytes_); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(data_); }
    std::size_t size() const { return bytes_; }
    // Maps every page now (from the page cache, or read from the file), as a start's checks
    // do, so that searches do not fault them in one at a time. Best effort: where the system
    // cannot, the pages are mapped as searches reach them.
    void map_ahead() const { ::madvise(data_, bytes_, MADV_POPULATE_READ); }

private:
    void* data_;
    std::size_t bytes_;
};

}  // namespace cumulo::server
