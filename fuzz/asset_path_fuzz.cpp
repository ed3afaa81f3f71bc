// The window's request path looked up in the UI files packed into the host. Whatever the page
// (or anything else in the web view) asks for, the answer is one of the packed files: the file
// named, or the start page for anything else; never an error, never bytes from outside the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "embedded_assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto& table = kz::embedded_assets();
    const auto asset = table.lookup(path);
    if (!asset) std::abort();
    const auto* entry = table.find(asset->path);
    if (entry == nullptr || asset->bytes.size() != entry->size) std::abort();
    // A path that names a packed file exactly is answered with that file.
    const auto bare = path.substr(0, path.find_first_of("?#"));
    if (table.find(bare) != nullptr && bare != "/" && asset->path != bare) std::abort();
    (void)kz::content_type_for(path);
    return 0;
}
