/*
 * Checks the asset table against small tables that are Brotli-compressed the way the packer builds
 * them. The tests cover exact paths, the fallback of unknown, empty and root paths to /index.html,
 * the dropping of query and fragment suffixes, corrupt data reported as an error, and content
 * types chosen by extension regardless of case. A last test checks that the real embedded table
 * holds the expected files and that every entry decodes.
 */
#include "embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace kz {
namespace {

// A small table built the way the packer builds the real one.
class SmallTable : public testing::Test {
  protected:
    // The output buffer gets Brotli's worst-case size plus slack, and size shrinks to the real
    // compressed length. Each entry records its offset in blob_, its compressed length and its raw
    // length. Paths must be added in sorted order.
    void add(std::string path, const std::string& raw) {
        std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
        std::size_t size = packed.size();
        ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                          BROTLI_MODE_GENERIC, raw.size(),
                                          reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(packed.data())));
        paths_.push_back(std::move(path));
        entries_.push_back({{}, blob_.size(), size, raw.size()});
        blob_.append(packed.data(), size);
    }
    // Paths are copied into the entries only here, once all adds are done. The table keeps a raw
    // pointer into blob_, so blob_ must stay alive and unchanged while the table is used.
    AssetTable table() {
        for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].path = paths_[i];
        return AssetTable(entries_, reinterpret_cast<const unsigned char*>(blob_.data()));
    }

    std::vector<std::string> paths_;
    std::vector<AssetEntry> entries_;
    std::string blob_;
};

// Unknown paths such as "/dashboard" and "/assets/missing.js" fall back to /index.html, as do ""
// and "/". Suffixes such as "?v=2" and "#top" are ignored before matching.
TEST_F(SmallTable, AnswersKnownPathsAndFallsBackToTheStartPage) {
    // Sorted by path, as the packer writes them.
    add("/assets/app-1a2b.js", "console.log('app')");
    add("/icon.png", std::string("\x89PNG\r\n\x1a\n", 8));
    add("/index.html", "<!doctype html><title>Kestrel Zudadi</title>");
    add("/sounds/error.mp3", "ID3");
    const AssetTable assets = table();

    struct Case {
        const char* request;
        const char* served;
        const char* type;
    } cases[] = {
        {"/assets/app-1a2b.js", "/assets/app-1a2b.js", "text/javascript"},
        {"/icon.png", "/icon.png", "image/png"},
        {"/sounds/error.mp3", "/sounds/error.mp3", "audio/mpeg"},
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/dashboard", "/index.html", "text/html"},
        {"/oi-analysis", "/index.html", "text/html"},
        {"/?view=backtest", "/index.html", "text/html"},
        {"/icon.png?v=2", "/icon.png", "image/png"},
        {"/icon.png#top", "/icon.png", "image/png"},
        {"/assets/missing.js", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto asset = assets.lookup(c.request);
        ASSERT_TRUE(asset) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
        EXPECT_EQ(asset->content_type, c.type) << c.request;
    }
    // The fallback serves the start page's decompressed bytes, not just its path.
    EXPECT_EQ(assets.lookup("/dashboard")->bytes, "<!doctype html><title>Kestrel Zudadi</title>");
    EXPECT_EQ(assets.lookup("/icon.png")->bytes, std::string("\x89PNG\r\n\x1a\n", 8));
}

// Flipping a middle byte and the last byte of the only compressed stream makes decoding fail, and
// lookup reports an error rather than returning bytes.
TEST_F(SmallTable, ReportsACorruptEntryInsteadOfServingGarbage) {
    add("/index.html", "<!doctype html>");
    blob_[blob_.size() / 2] ^= 0x5A;
    blob_.back() ^= 0xFF;
    auto asset = table().lookup("/");
    EXPECT_FALSE(asset);
}

// Extensions match regardless of case ("CSS"). A path with no extension gets octet-stream, and so
// does "/v1.2/file", where the only dot is in a folder name.
TEST(ContentType, FollowsTheExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/assets/index-x.CSS"), "text/css");
    EXPECT_EQ(content_type_for("/icon.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/fonts/a.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/data.json"), "application/json");
    EXPECT_EQ(content_type_for("/LICENSE"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/v1.2/file"), "application/octet-stream");
}

TEST(EmbeddedTable, HoldsTheBuiltStartPageIconAndSounds) {
    const AssetTable& assets = embedded_assets();
    for (const char* path :
         {"/index.html", "/icon.png", "/icon.svg", "/sounds/order-filled.mp3",
          "/sounds/order-rejected.mp3", "/sounds/order-cancelled.mp3", "/sounds/error.mp3"}) {
        EXPECT_NE(assets.find(path), nullptr) << path;
    }
    auto page = assets.lookup("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->bytes.find("<title>Kestrel Zudadi</title>"), std::string::npos);
    bool has_script = false;
    for (const auto& entry : assets.entries()) {
        has_script |= entry.path.starts_with("/assets/") && entry.path.ends_with(".js");
        EXPECT_TRUE(assets.lookup(entry.path)) << entry.path;
    }
    EXPECT_TRUE(has_script);
}

}  // namespace
}  // namespace kz
