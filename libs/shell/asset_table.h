// The web pages compiled into the program: a read-only table of brotli
// streams keyed by their path under ui/ ("/index.html", "/js/bridge.js"),
// and the resolver that answers a request on the app's page origin.
//
// The table is immutable and may be read from any thread; every lookup
// decompresses its own copy (nothing is cached).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view key;            // "/js/bridge.js"
  const unsigned char* data;       // one brotli stream
  std::size_t size;
};

class AssetTable {
 public:
  // `entries` must be sorted by key and outlive the table (the build
  // generates them as static data).
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The decompressed bytes, or nothing when the key is absent or its stream
  // does not decompress. Keys are compared exactly.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }

 private:
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries_;
};

struct PageResponse {
  std::string key;   // the entry that answered ("/index.html" as the last resort)
  std::string body;
  std::string mime;
};

// Answers a request for the app's own origin. `path` is the part of the
// address after the authority ("/index.html?bootstrap=1", "", "/js/app%2Ddialogs.js").
// The query and fragment play no part; a missing entry falls back to the key
// with ".html", then "/index.html" appended, then "/index.html". Nothing when
// even "/index.html" is absent (a table built without pages).
std::optional<PageResponse> resolve_page_request(const AssetTable& table, std::string_view path);

// Percent-decodes `text`; invalid UTF-8 in the result becomes U+FFFD. A "%"
// not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The content type told by a file's first bytes (images, fonts, HTML and XML
// documents), or nothing when no known signature matches.
std::optional<std::string> sniff_mime(std::string_view bytes);

// Brotli-decodes a whole stream; nothing when it is not a complete, valid one.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

}  // namespace shell
