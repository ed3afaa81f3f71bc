/*
 * Serves the UI files packed into the executable. A request path, with its query and fragment cut
 * off, is found by binary search in the path-sorted entry table, and the start page answers
 * anything not found. The entry's slice of the blob is then Brotli-decoded into an Asset, whose
 * content type comes from the file extension.
 */
#include "embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kz {

AssetTable::AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob)
    : entries_(entries), blob_(blob) {}

const AssetEntry* AssetTable::find(std::string_view path) const {
    // lower_bound needs entries_ sorted by path; the entry it finds is the match only if its path
    // is equal.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

Result<Asset> AssetTable::lookup(std::string_view request_path) const {
    std::string_view path = request_path;
    // Cuts at the first '?' or '#', so "/app.js?v=2#top" looks up "/app.js".
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    const AssetEntry* entry = path == "/" || path.empty() ? nullptr : find(path);
    if (!entry) entry = find(kStartPage);
    if (!entry) return Error{0, "the embedded files have no " + std::string(kStartPage)};
    // Decodes into a buffer of exactly the recorded size, so a size mismatch becomes an error
    // instead of a short or padded file.
    auto bytes = brotli_decompress(blob_ + entry->offset, entry->compressed_size, entry->size);
    if (!bytes) return bytes.error();
    return Asset{std::string(entry->path), std::string(content_type_for(entry->path)),
                 std::move(*bytes)};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".map", "application/json"},
        {".png", "image/png"},         {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".webp", "image/webp"},
        {".gif", "image/gif"},         {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},
    }};
    // A dot before the last slash belongs to a directory, so "/v1.2/readme" has no extension and
    // gets the octet-stream type.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // The extension is compared in lowercase, so "/LOGO.PNG" gets image/png.
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == ext) return type;
    }
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                      std::size_t expected_size) {
    std::string out(expected_size, '\0');
    std::size_t decoded = expected_size;
    const auto status =
        BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    // On success, decoded holds the count written; any count other than expected_size means the
    // entry's data and its recorded size disagree.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != expected_size) {
        return Error{0, "corrupt embedded file (Brotli)"};
    }
    return out;
}

}  // namespace kz
