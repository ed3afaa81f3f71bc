#pragma once
// The UI files packed into the executable at build time: one Brotli-compressed entry per file,
// keyed by its absolute path.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kz {

struct AssetEntry {
    std::string_view path;  // "/index.html", "/assets/index-3f2a.js", ...
    std::size_t offset;     // into the blob
    std::size_t compressed_size;
    std::size_t size;  // after decompression
};

struct Asset {
    std::string path;  // the entry that answered
    std::string content_type;
    std::string bytes;
};

class AssetTable {
  public:
    static constexpr std::string_view kStartPage = "/index.html";

    AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob);

    // "/" and every path that is not in the table answer with the start page, so addresses such as
    // "/dashboard" reach the UI's root switch. A query or fragment plays no part in the lookup.
    Result<Asset> lookup(std::string_view request_path) const;

    const AssetEntry* find(std::string_view path) const;
    std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;  // sorted by path
    const unsigned char* blob_;
};

std::string_view content_type_for(std::string_view path);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                      std::size_t expected_size);

// The table compiled into this executable (generated from ui/dist).
const AssetTable& embedded_assets();

}  // namespace kz
