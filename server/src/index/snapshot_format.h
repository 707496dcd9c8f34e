// The snapshot file's layout, shared by its writer (snapshot_writer.h) and its loader
// (index_snapshot.h): a header (magic, format, counts, the key's position, a table of sections
// each with its offset, length and checksum, then the header's own checksum) and the sections,
// each at a multiple of 64 bytes after the header, in any order: the identity, the records
// (index_parts.h, byte for byte), their lengths, the texts, the grams, a reference per gram and
// type into the coded lists, and the coded lists.
#pragma once

#include "index/checksum.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cumulo::server::snapshot_format {

inline constexpr std::array<char, 8> magic = {'C', 'U', 'M', 'I', 'D', 'X', '\r', '\n'};
// 2: names folded to one script and width, separators as spaces (text/text_folding.h), and the
// folding's fingerprint in the header. 3: the stamp of the change at the position.
inline constexpr std::uint32_t version = 3;
inline constexpr std::uint64_t section_alignment = 64;

enum Section : std::size_t { identity, numbers, lengths, texts, grams, list_refs, list_bytes, section_count };
inline constexpr std::array<const char*, section_count> section_names = {
    "identity", "records", "record lengths", "texts", "grams", "list references", "lists"};

struct SectionEntry {
    std::uint64_t offset = 0, bytes = 0, checksum = 0;
};

// Where a coded list is in the lists section.
struct ListRef {
    std::uint64_t offset = 0;
    std::uint32_t count = 0, bytes = 0;
};

struct FileHeader {
    std::array<char, 8> magic = snapshot_format::magic;
    std::uint32_t version = snapshot_format::version;
    std::uint32_t header_bytes = sizeof(FileHeader);
    std::uint64_t share_count = 0, gram_count = 0, position = 0;
    std::uint64_t folding = 0;  // folding_fingerprint() of the folded names and their grams
    std::uint64_t stamp = 0;    // of the catalogue's change at `position` (catalogue/history.h)
    std::array<SectionEntry, section_count> sections{};
    std::uint64_t header_checksum = 0;  // of every byte before it
};
static_assert(sizeof(FileHeader) % 8 == 0 && sizeof(ListRef) == 16);

inline std::uint64_t header_checksum_of(const FileHeader& header)
{
    return checksum_of(&header, offsetof(FileHeader, header_checksum));
}

// The first offset at or past `offset` where a section may start.
inline std::uint64_t aligned(std::uint64_t offset)
{
    return (offset + section_alignment - 1) / section_alignment * section_alignment;
}

// A section's items where they lie in the mapped file that begins at `file`.
template <typename T>
std::span<const T> section_items(const std::uint8_t* file, const SectionEntry& entry)
{
    return {reinterpret_cast<const T*>(file + entry.offset), entry.bytes / sizeof(T)};
}

}  // namespace cumulo::server::snapshot_format
