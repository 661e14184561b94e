/*
 * Serves the web pages built into the program. AssetTable looks keys up in a sorted static array
 * and brotli-decodes the matching stream on every get. resolve_page_request turns a requested path
 * into a key, tries a short chain of candidate keys, and labels the body it finds with a content
 * type. The path passes through percent_decode, which repairs the decoded bytes with
 * to_valid_utf8. The type comes from sniff_mime's byte signatures, or else from the path's
 * extension. Nothing is cached; the only state is the read-only entry span.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The binary search requires entries sorted by key in string_view order. lower_bound returns the
  // first entry not less than the key, which is a match only when it is equal. With duplicate keys
  // the first one is found.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->data, e->size);
}

// Copies the keys in table order, which is sorted order.
std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.emplace_back(e.key);
  return out;
}

// Decodes through a 4 KiB block: the loop repeats while the decoder reports its output full, and
// appends block.size() - avail_out bytes after each turn. An input of size zero leaves the decoder
// asking for more input, which the check below turns into nothing. Reserving the compressed size
// is only a starting guess.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  // The decoder state could not be allocated.
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::array<std::uint8_t, 4096> block{};
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = block.size();
    std::uint8_t* next_out = block.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // A truncated stream asks for more input; trailing bytes after the end are
  // a broken entry as well.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

// -1 means the character is not a hex digit; percent_decode then keeps the "%" as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII case-insensitive prefix test, used for markup tags, so "<!DOCTYPE HTML" matches "<!doctype
// html".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool has_prefix(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// The extension of the last component, as a file name's extension is read:
// none for a name without a dot or a name whose only dot leads it.
std::string extension_of(std::string_view key) {
  // When there is no '/', rfind returns npos and adding one wraps to 0, so the whole key is the
  // name. "/js/App.JS" gives "js", while "/.hidden" and "/a/b" give nothing.
  std::string_view name = key.substr(key.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// The lead byte fixes the sequence length and its payload bits. C0, C1, F5 to FF and stray
// continuation bytes have no length and each become one replacement. An incomplete sequence
// consumes its lead plus the valid continuations read so far and gives one replacement: E2 82 41
// yields U+FFFD then 'A'. A complete, valid sequence is copied byte for byte.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
    }
    // The sequence must also fit in the text, but the loop below still counts the continuations
    // that are present so they are replaced together.
    bool ok = len != 0 && i + len <= s.size();
    std::size_t consumed = 1;
    if (len != 0) {
      // Take continuation bytes while they are valid so that one bad sequence
      // becomes one replacement character.
      for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        ++consumed;
      }
      if (ok) {
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
          // An overlong, surrogate or out-of-range form is replaced for its lead byte alone, and
          // each following continuation byte then becomes its own replacement. For example E0 80
          // 80 (value 0) gives three replacements, and ED A0 80 (U+D800) gives three as well.
          ok = false;
          consumed = 1;
        }
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

// Escapes are decoded into raw bytes first, so a pair decodes even when it is half of a multibyte
// character: %C3%A9 becomes é across two escapes. The i + 2 < size test keeps a "%" too close to
// the end to have two digits after it. UTF-8 is checked only once, at the end.
std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  return to_valid_utf8(raw);
}

// Binary signatures are tested first, in a fixed order, then markup. Each test is a prefix
// compare, so a body shorter than a signature simply fails it; WebP and BMP also require a minimum
// length. The ICO and TTF prefixes are built with explicit lengths because they contain NUL bytes,
// where a plain literal would end.
std::optional<std::string> sniff_mime(std::string_view b) {
  if (has_prefix(b, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (has_prefix(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has_prefix(b, "GIF87a") || has_prefix(b, "GIF89a")) return "image/gif";
  if (b.size() >= 12 && has_prefix(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (has_prefix(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (has_prefix(b, "BM") && b.size() >= 14) return "image/bmp";
  if (has_prefix(b, "wOFF")) return "font/woff";
  if (has_prefix(b, "wOF2")) return "font/woff2";
  if (has_prefix(b, "OTTO")) return "font/otf";
  if (has_prefix(b, std::string_view("\x00\x01\x00\x00\x00", 5))) return "font/ttf";
  if (has_prefix(b, "%PDF-")) return "application/pdf";

  // Markup: skip a byte-order mark and leading white space.
  std::string_view t = b;
  if (has_prefix(t, "\xEF\xBB\xBF")) t.remove_prefix(3);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"}) {
    if (starts_with_ci(t, tag)) return "text/html";
  }
  if (starts_with_ci(t, "<svg")) return "image/svg+xml";
  // An XML declaration is SVG when "<svg" appears within its first 512 bytes (a case-sensitive
  // search); otherwise it is plain XML.
  if (starts_with_ci(t, "<?xml")) {
    std::string_view head = t.substr(0, 512);
    if (head.find("<svg") != std::string_view::npos) return "image/svg+xml";
    return "text/xml";
  }
  return std::nullopt;
}

// Worked path: "/js/app%2Ddialogs.js?x=1" loses its query, decodes to "/js/app-dialogs.js", loses
// its leading slash and is rejoined as the key "/js/app-dialogs.js". The query is cut before
// decoding, so an encoded %3F becomes a '?' inside the key.
std::optional<PageResponse> resolve_page_request(const AssetTable& table, std::string_view path) {
  // 1. The query and the fragment play no part in finding the asset.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // 2. One trailing "/" goes.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // 3. Decode.
  std::string decoded = percent_decode(path);
  // 4. The bare origin is the operator page.
  std::string_view rel = decoded;
  // Nothing left after stripping, as for "" or "/", means the bare origin.
  if (rel.empty()) {
    rel = "index.html";
  } else if (rel.front() == '/') {
    rel.remove_prefix(1);
  }
  // 5. Rejoin the components; empty and "." components fold away as a path's
  // components do.
  std::string key;
  std::size_t start = 0;
  // Using <= lets the last component be handled; start = end + 1 steps past each slash, and the
  // loop ends once start passes the end. "a//./b" becomes "/a/b".
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  // Every component folded away, as for "/./", leaves the key "/".
  if (key.empty()) key = "/";

  // 6. The fallback chain ends at the operator page.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  // For the key "/about" the chain is "/about", "/about.html", "/about/index.html", then
  // "/index.html". A stream that fails to decode counts as absent, and the chain moves on.
  for (const auto& candidate : candidates) {
    auto body = table.get(candidate);
    if (!body) continue;
    PageResponse r;
    r.key = candidate;
    // 7. A recognised signature decides; else the extension of the request.
    if (auto sniffed = sniff_mime(*body)) {
      r.mime = *sniffed;
    } else {
      // The extension comes from the resolved key, not from the candidate that answered. So
      // "/about" served from "/about.html" has no extension and falls to text/html, and so does a
      // body whose extension is not listed.
      const std::string ext = extension_of(key);
      if (ext == "js") r.mime = "text/javascript";
      else if (ext == "css") r.mime = "text/css";
      else if (ext == "png") r.mime = "image/png";
      else r.mime = "text/html";
    }
    r.body = std::move(*body);
    return r;
  }
  // Reached only when even "/index.html" is missing or fails to decode.
  return std::nullopt;
}

}  // namespace shell
