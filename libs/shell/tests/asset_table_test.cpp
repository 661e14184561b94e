// The asset table and the page resolver: the table the build embeds, and a
// small table of our own for the fallback chain and broken entries.
#include "asset_table.h"
#include "embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Sizes the buffer to the encoder's worst case plus spare room; `size` goes in as that capacity
// and comes back as the compressed length, which the resize then keeps.
std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes as they are on disk, so the byte-for-byte comparisons below see
  // the same text the table stores.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path source_dir() {
  // Outside a build that sets the variable, the tests look for ui/ and node_modules/ under the
  // working directory.
  const char* s = std::getenv("LUMARION_SOURCE_DIR");
  return s ? fs::path(s) : fs::current_path();
}

// The explicit length of 16 is needed because the text holds NUL bytes, where the constructor
// would otherwise stop: it is the eight-byte PNG signature followed by an IHDR chunk header.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kIndex = "<!DOCTYPE html><html><body>operator</body></html>";

// Owns the compressed bytes and the entries of a table built from a map.
struct FixtureTable {
  // Entries point into these strings, so `packed` must stay unchanged for as long as `table` is
  // used.
  std::map<std::string, std::string> packed;
  std::vector<shell::AssetEntry> entries;
  std::unique_ptr<shell::AssetTable> table;

  explicit FixtureTable(const std::map<std::string, std::string>& files,
                        const std::map<std::string, std::string>& raw_streams = {}) {
    for (const auto& [k, v] : files) packed[k] = compress(v);
    // Raw streams go in uncompressed, which lets a test hold an entry that fails to decode; a key
    // given in both maps keeps the raw value.
    for (const auto& [k, v] : raw_streams) packed[k] = v;
    // Entries are made only after `packed` is complete, so they follow the map's key order and
    // each points at its final string.
    for (const auto& [k, v] : packed) {
      entries.push_back({k, reinterpret_cast<const unsigned char*>(v.data()), v.size()});
    }
    table = std::make_unique<shell::AssetTable>(entries);
  }
};

FixtureTable& fixture() {
  // Built once, on first use, and kept until the program ends, so every PageResolver test shares
  // one set of pointers.
  static FixtureTable t(
      {{"/index.html", kIndex},
       {"/projection.html", "<!doctype html><p>output</p>"},
       {"/js/bridge.js", "window.api = {};"},
       {"/js/app-dialogs.js", "// dialogs"},
       {"/css/app.css", "body { color: red; }"},
       {"/assets/icon/logo.png", kPng},
       {"/docs/index.html", "<html>docs</html>"},
       {"/notes", "plain words"}},
      {{"/broken.js", "this is no brotli stream"}});
  return t;
}

}  // namespace

TEST(EmbeddedAssets, HoldTheWebFolderAndThePageLibrariesByteForByte) {
  const auto& table = lumarion::embedded_assets();
  const fs::path src = source_dir();
  // Every file of ui/ (outside vendor/) is in the table under its path.
  std::size_t seen = 0;
  // Every served file found under ui/ counts once in `seen`, which the size check at the end of
  // the test relies on.
  for (const auto& e : fs::recursive_directory_iterator(src / "ui")) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), src / "ui").generic_string();
    // Skips the build file, vendor/ and tests/, hidden files, Markdown and .in.js templates; any
    // other file must be in the table with identical bytes.
    if (rel == "CMakeLists.txt" || rel.rfind("vendor/", 0) == 0 || rel.rfind("tests/", 0) == 0 ||
        e.path().filename().string().front() == '.' || e.path().extension() == ".md" ||
        e.path().filename().string().ends_with(".in.js")) {
      continue;  // templates of generated scripts are not served themselves
    }
    auto body = table.get("/" + rel);
    ASSERT_TRUE(body.has_value()) << rel;
    EXPECT_EQ(*body, read_file(e.path())) << rel;
    ++seen;
  }
  // A lower bound, so that a wrong source folder, with nothing in it to walk, cannot pass.
  EXPECT_GE(seen, 4u);
  const std::map<std::string, std::string> vendor = {
      {"/vendor/bootstrap.bundle.min.js", "bootstrap/dist/js/bootstrap.bundle.min.js"},
      {"/vendor/bootstrap.min.css", "bootstrap/dist/css/bootstrap.min.css"},
      {"/vendor/jquery.min.js", "jquery/dist/jquery.min.js"},
      {"/vendor/tom-select.css", "tom-select/dist/css/tom-select.css"},
      {"/vendor/tom-select.js", "tom-select/dist/js/tom-select.complete.js"},
  };
  for (const auto& [key, file] : vendor) {
    auto body = table.get(key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_EQ(*body, read_file(src / "node_modules" / file)) << key;
  }
  // The version banners tie the embedded libraries to the versions the table is expected to hold.
  EXPECT_NE(table.get("/vendor/jquery.min.js")->find("jQuery v3.7.1"), std::string::npos);
  EXPECT_NE(table.get("/vendor/bootstrap.min.css")->find("Bootstrap  v5.3.8"), std::string::npos);
  // Scripts the build writes from other sources: the vocabulary document of
  // the scripture engine, compiled for the page.
  auto terms = table.get("/js/biblical-terms.js");
  ASSERT_TRUE(terms.has_value());
  EXPECT_NE(terms->find("window.BiblicalTerms"), std::string::npos);
  EXPECT_NE(terms->find("\"homophones\""), std::string::npos);
  // The generated script must not still contain this name.
  EXPECT_EQ(terms->find("BIBLICAL_TERMS_DOCUMENT"), std::string::npos);
  // Walked files, the five vendor files and the one generated script: an extra or a missing entry
  // changes the count.
  EXPECT_EQ(table.size(), seen + vendor.size() + 1);
}

TEST(EmbeddedAssets, ServeThePagesOfEveryWindow) {
  const auto& table = lumarion::embedded_assets();
  // The query is dropped from the key: "index.html?bootstrap=1" is looked up as "/index.html".
  for (std::string page : {"index.html?bootstrap=1", "splash.html", "projection.html"}) {
    auto r = shell::resolve_page_request(table, "/" + page);
    ASSERT_TRUE(r.has_value()) << page;
    EXPECT_EQ(r->key, "/" + page.substr(0, page.find('?')));
    EXPECT_EQ(r->mime, "text/html");
    EXPECT_NE(r->body.find("js/bridge.js"), std::string::npos) << page << " loads the bridge";
  }
}

TEST(PageResolver, AnswersEachRequestAlongTheFallbackChain) {
  struct Case {
    std::string path, key, mime;
  };
  // Each case gives the request, the key that answers it and the MIME type; a path that matches no
  // entry ends at "/index.html".
  const std::vector<Case> cases = {
      {"/index.html?bootstrap=1", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/projection", "/projection.html", "text/html"},
      {"/projection/", "/projection.html", "text/html"},
      {"/js/bridge.js", "/js/bridge.js", "text/javascript"},
      {"/js/bridge.js#top", "/js/bridge.js", "text/javascript"},
      {"/css/app.css?v=2", "/css/app.css", "text/css"},
      {"/assets/icon/logo.png", "/assets/icon/logo.png", "image/png"},
      // Missing script: the operator page, typed from its content.
      {"/js/missing.js", "/index.html", "text/html"},
      {"/js/app%2Ddialogs.js", "/js/app-dialogs.js", "text/javascript"},
      {"/js/app%2ddialogs.js", "/js/app-dialogs.js", "text/javascript"},
      // Keys are exact.
      {"/JS/bridge.js", "/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/js//bridge.js", "/js/bridge.js", "text/javascript"},
      {"/js/./bridge.js", "/js/bridge.js", "text/javascript"},
      // An entry that does not decompress counts as absent.
      {"/broken.js", "/index.html", "text/html"},
      // No signature and no known extension: text/html.
      {"/notes", "/notes", "text/html"},
      {"/%FF%FE.js", "/index.html", "text/html"},
      {"/..%2f..%2fetc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    // Every case must get an answer, because the fixture table has "/index.html" to fall back to.
    auto r = shell::resolve_page_request(*fixture().table, c.path);
    ASSERT_TRUE(r.has_value()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->mime, c.mime) << c.path;
  }
  // The body comes back decompressed, equal to the 16 bytes put in.
  EXPECT_EQ(shell::resolve_page_request(*fixture().table, "/assets/icon/logo.png")->body, kPng);
}

TEST(PageResolver, ATableWithoutTheOperatorPageAnswersNothingForMissingKeys) {
  // Without "/index.html" there is nothing to fall back to, so a missing key gets no answer while
  // an existing one still does.
  FixtureTable t(std::map<std::string, std::string>{{"/js/bridge.js", "x"}});
  EXPECT_FALSE(shell::resolve_page_request(*t.table, "/nothing").has_value());
  EXPECT_TRUE(shell::resolve_page_request(*t.table, "/js/bridge.js").has_value());
}

TEST(Brotli, RejectsTruncatedAndPaddedStreams) {
  const std::string text(20000, 'a');
  std::string packed = compress(text + "tail");
  auto ok = shell::brotli_decode(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, text + "tail");
  // Dropping the last two bytes must fail rather than return part of the text.
  EXPECT_FALSE(shell::brotli_decode(reinterpret_cast<const unsigned char*>(packed.data()), packed.size() - 2));
  std::string padded = packed + "xyz";
  // Three bytes after the end of the stream must also fail.
  EXPECT_FALSE(shell::brotli_decode(reinterpret_cast<const unsigned char*>(padded.data()), padded.size()));
  // Bigger than the 4096-byte blocks and than the stored stream.
  std::string big;
  // Concatenated numbers, e.g. i = 2 gives 15838 % 10007 = 5831, make the text vary so that it
  // does not compress into a tiny stream.
  for (int i = 0; i < 50000; ++i) big += std::to_string(i * 7919 % 10007);
  std::string packed_big = compress(big);
  EXPECT_EQ(shell::brotli_decode(reinterpret_cast<const unsigned char*>(packed_big.data()), packed_big.size()), big);
}

TEST(PercentDecode, DecodesPairsAndRepairsInvalidText) {
  // Invalid escapes such as "%zz", "%4" and a trailing "%" stay literal; bytes that are not valid
  // UTF-8 become U+FFFD (EF BF BD), one for each byte of the surrogate sequence.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41b", "Ab"},
      {"a%2Fb", "a/b"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no character
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell::percent_decode(in), want) << in;
}

TEST(SniffMime, KnowsImagesFontsAndMarkup) {
  // Matched on leading bytes; the HTML case starts with a byte order mark and spaces, and XML is
  // typed as SVG only when an svg element follows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"wOF2....", "font/woff2"},
      {"\xEF\xBB\xBF  <!DOCTYPE HTML>", "text/html"},
      {"<?xml version=\"1.0\"?><svg></svg>", "image/svg+xml"},
      {"<?xml version=\"1.0\"?><root/>", "text/xml"},
  };
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(shell::sniff_mime(bytes), mime) << mime;
  // CSS and JavaScript have no signature, so nothing is returned here and the resolver has to type
  // them from the extension.
  EXPECT_FALSE(shell::sniff_mime("body { color: red }").has_value());
  EXPECT_FALSE(shell::sniff_mime("(function(){})();").has_value());
}
