#include "profiles.h"

#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

namespace lumarion {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexFile = "profiles.json";
constexpr std::string_view kTempPrefix = ".tmp-";
// A profile is a few KiB; a file past this is refused before it is read, so
// no import and no stored file can fill the memory or hold the folder lock.
constexpr std::size_t kMaxProfileBytes = std::size_t{1} << 20;
constexpr std::string_view kTooLarge = "The file is larger than 1 MiB: not a profile.";

// ---- text ----

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of its maximal ill-formed start (at least 1), which counts as one
// character.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return bad = k, 0;
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) return bad = k, 0;
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// The bytes as text: every ill-formed part becomes U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    char32_t cp = 0;
    std::size_t n = utf8_sequence(s, i, bad, cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Without leading and trailing Unicode white space.
std::string_view trim(std::string_view s) {
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    char32_t cp = 0;
    std::size_t n = utf8_sequence(s, i, bad, cp);
    if (!n || !is_white_space(cp)) {
      if (first == s.size()) first = i;
      last = i + (n ? n : bad);
    }
    i += n ? n : bad;
  }
  return first == s.size() ? std::string_view() : s.substr(first, last - first);
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
// without the library's tag.
std::string reader_message(const std::string& what) {
  if (what.rfind("[json.exception.", 0) != 0) return what;
  const std::size_t bracket = what.find("] ");
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// ---- files ----

// The whole of a regular file of at most `limit` bytes. Opened non-blocking so
// a FIFO or a device put where a file was expected is refused instead of
// waited on; the size is taken from the opened file, and a file that grows
// while it is read is refused at the limit.
rt::Result<std::string> read_regular_file(const fs::path& path,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return rt::err(rt::errno_text(errno));
  struct stat info = {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool dir = S_ISDIR(info.st_mode);
    ::close(fd);
    return rt::err(dir ? rt::errno_text(EISDIR) : "Not a regular file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    ::close(fd);
    return rt::err(std::string(kTooLarge));
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0 && static_cast<std::size_t>(n) > limit - text.size()) {
      ::close(fd);
      return rt::err(std::string(kTooLarge));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return rt::err(rt::errno_text(e));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool path_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A fresh temporary name in `dir`. Sanitised profile names never start with
// '.', so it cannot meet a profile's file.
fs::path temp_path(const fs::path& dir) {
  static std::atomic<std::uint64_t> counter{0};
  return dir / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// A temporary file in `dir` holding `text`, flushed to the device.
rt::Result<fs::path> write_temp(const fs::path& dir, std::string_view text) {
  for (int attempt = 0;; ++attempt) {
    fs::path tmp = temp_path(dir);
    auto written = rt::write_synced(tmp, text, rt::WriteMode::CreateNew);
    if (written.ok()) return tmp;
    // A name left by an earlier process of the same pid: take the next one.
    if (written.error() == rt::errno_text(EEXIST) && attempt < 100) continue;
    if (written.error() != rt::errno_text(EEXIST)) ::unlink(tmp.c_str());
    return rt::err(written.error());
  }
}

// Renames a temporary file over `target`; the temporary file goes on failure.
rt::Status commit(const fs::path& tmp, const fs::path& target) {
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return rt::err(rt::errno_text(e));
  }
  rt::sync_folder(target.parent_path());
  return rt::ok_status();
}

rt::Status replace_file(const fs::path& target, std::string_view text) {
  auto tmp = write_temp(target.parent_path(), text);
  if (!tmp.ok()) return rt::err(tmp.error());
  return commit(*tmp, target);
}

// ---- the lock ----

std::mutex& process_lock() {
  static std::mutex m;
  return m;
}

// Held for the whole of each public operation: the process's mutex, then
// flock on the folder itself (no lock file to leave behind). A folder that
// cannot be opened is served under the mutex alone; its operations fail on
// their own.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : guard_(process_lock()) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// ---- operations under the lock ----

// The file of a name, or nothing when it would be the index itself
// ("profiles", in any case for a disk that ignores case).
std::optional<fs::path> profile_file_of(const fs::path& folder, std::string_view name) {
  std::string file = sanitize_profile_file_name(name);
  std::string lower = file;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower + ".json" == kIndexFile) return std::nullopt;
  return folder / (file + ".json");
}

std::vector<std::string> list_locked(const fs::path& folder) {
  std::vector<std::string> names = read_profile_index(folder);
  std::vector<std::string> kept;
  for (auto& name : names) {
    auto file = profile_file_of(folder, name);
    if (file && path_exists(*file)) kept.push_back(std::move(name));
  }
  if (kept.size() < names.size()) (void)write_profile_index(folder, kept);
  return kept;
}

rt::Result<Json> load_locked(const fs::path& folder, std::string_view name) {
  const std::string trimmed(trim(name));
  if (trimmed.empty()) return rt::err("Profile name is required");
  auto file = profile_file_of(folder, trimmed);
  auto text = file ? read_regular_file(*file, kMaxProfileBytes) : rt::Result<std::string>(rt::err("reserved"));
  if (!text.ok() && text.error() == kTooLarge) return rt::err(text.error());
  if (!text.ok()) {
    (void)list_locked(folder);
    return rt::err("Profile not found: " + trimmed);
  }
  auto parsed = rt::parse_limited(*text);
  if (!parsed.value) return rt::err(reader_message(parsed.error));
  return std::move(*parsed.value);
}

// Why `name` may not take `file`: the index's own name, or a file that
// already holds another indexed profile.
std::optional<std::string> file_conflict(const fs::path& folder, const std::string& name,
                                         const std::optional<fs::path>& file, const std::vector<std::string>& index) {
  if (!file) return "The profile name \"" + name + "\" cannot be used: its file would replace the list of profiles.";
  if (!path_exists(*file)) return std::nullopt;
  for (const auto& other : index) {
    if (other == name) continue;
    auto theirs = profile_file_of(folder, other);
    if (theirs && same_file(*theirs, *file))
      return "Another profile, \"" + other + "\", is stored in the file " + file->filename().string() +
             ". Choose a different name.";
  }
  return std::nullopt;
}

rt::Result<Json> save_locked(const fs::path& folder, const Json& profile) {
  const Json* name_member = nullptr;
  if (profile.is_object()) {
    auto it = profile.find("name");
    if (it != profile.end() && it->is_string()) name_member = &*it;
  }
  const std::string trimmed = name_member ? std::string(trim(name_member->get_ref<const std::string&>())) : "";
  if (trimmed.empty()) return rt::err("Profile name is required");

  const std::string now = profile_timestamp(std::chrono::system_clock::now());
  Json created = now;
  if (auto given = profile.find("createdAt"); given != profile.end() && !given->is_null()) {
    created = *given;
  } else if (auto stored = load_locked(folder, trimmed); stored.ok() && stored->is_object()) {
    if (auto it = stored->find("createdAt"); it != stored->end()) created = *it;
  }

  Json copy = profile;
  if (!copy.is_object()) return rt::err("Profile must be an object");
  copy["createdAt"] = std::move(created);
  copy["updatedAt"] = now;
  copy["savedAt"] = now;

  std::vector<std::string> index = read_profile_index(folder);
  const auto file = profile_file_of(folder, trimmed);
  if (auto conflict = file_conflict(folder, trimmed, file, index)) return rt::err(*conflict);

  // What is stored must load again.
  const std::string text = rt::to_pretty(copy, 2);
  if (text.size() > kMaxProfileBytes) return rt::err("The profile is larger than 1 MiB.");
  auto tmp = write_temp(folder, text);
  if (!tmp.ok()) return rt::err(tmp.error());
  const bool listed = std::find(index.begin(), index.end(), trimmed) != index.end();
  if (listed) {
    auto placed = commit(*tmp, *file);
    if (!placed.ok()) return rt::err(placed.error());
  } else if (!path_exists(*file)) {
    // The file first: a crash between the two steps leaves an unlisted file,
    // never a listed name without one.
    auto placed = commit(*tmp, *file);
    if (!placed.ok()) return rt::err(placed.error());
    index.push_back(trimmed);
    if (auto written = write_profile_index(folder, index); !written.ok()) {
      ::unlink(file->c_str());
      rt::sync_folder(folder);
      return rt::err(written.error());
    }
  } else {
    // An unlisted file is there already: list the name, then replace it.
    index.push_back(trimmed);
    if (auto written = write_profile_index(folder, index); !written.ok()) {
      ::unlink(tmp->c_str());
      return rt::err(written.error());
    }
    auto placed = commit(*tmp, *file);
    if (!placed.ok()) return rt::err(placed.error());
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["profile"] = std::move(copy);
  return reply;
}

// Copies an open regular file to a temporary file in `dir`.
rt::Result<fs::path> copy_to_temp(int from, const fs::path& dir) {
  fs::path tmp = temp_path(dir);
  int to = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (to < 0) return rt::err(rt::errno_text(errno));
  auto fail = [&](int e) -> rt::Result<fs::path> {
    ::close(to);
    ::unlink(tmp.c_str());
    return rt::err(rt::errno_text(e));
  };
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buffer + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      off += w;
    }
  }
  if (::fsync(to) != 0) return fail(errno);
  if (::close(to) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return rt::err(rt::errno_text(e));
  }
  return tmp;
}

// The last component of a path as a file name, or nothing when the path ends
// in a root, "." alone or "..".
std::optional<std::string> path_file_name(const std::string& path) {
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// ---- summaries ----

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json string_or_dash(const Json& profile, std::string_view key) {
  const Json* v = member(profile, key);
  return v && v->is_string() ? *v : Json("\u2014");
}

Json bool_or_false(const Json* object, std::string_view key) {
  const Json* v = object ? member(*object, key) : nullptr;
  return v && v->is_boolean() ? *v : Json(false);
}

Json as_stored(const Json* object, std::string_view key) {
  const Json* v = object ? member(*object, key) : nullptr;
  return v ? *v : Json(nullptr);
}

std::string transition_text(const Json& profile) {
  const Json* styles = member(profile, "styles");
  const Json* transitions = styles ? member(*styles, "transitions") : nullptr;
  if (!transitions) return "fade";
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const Json* v = member(*transitions, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  const std::string legacy = text("type").value_or("fade");
  const std::string intro = text("intro").value_or(legacy);
  const std::string outro = text("outro").value_or(legacy);
  return intro == outro ? intro : outro + " \u2192 " + intro;
}

// The stem of the file a path names: the file name without its last
// extension (".json" alone is kept whole); null without a file name.
Json file_stem(const fs::path& source) {
  const fs::path file = source.filename();
  if (file.empty() || file == "." || file == "..") return nullptr;
  return lossy_utf8(file.stem().string());
}

}  // namespace

// ---- public operations ----

fs::path prepare_profiles_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder / "assets", ec);
  if (ec) return folder;
  FolderLock lock(folder);
  for (const fs::path& dir : {folder, folder / "assets"}) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(kTempPrefix, 0) == 0) ::unlink(it->path().c_str());
    }
  }
  return folder;
}

std::string sanitize_profile_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '-' || c == '_';
    out += keep ? c : '_';
    std::size_t bad = 0;
    char32_t cp = 0;
    std::size_t n = utf8_sequence(name, i, bad, cp);
    i += n ? n : bad;
  }
  return out;
}

fs::path profile_file_path(const fs::path& folder, std::string_view name) {
  return folder / (sanitize_profile_file_name(name) + ".json");
}

std::string profile_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(now);
  if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss<std::chrono::seconds> time{seconds - days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string profile_index_text(const std::vector<std::string>& names) {
  Json array = Json::array();
  for (const auto& name : names) array.push_back(name);
  return rt::to_pretty(array, 2);
}

std::vector<std::string> read_profile_index(const fs::path& folder) {
  std::vector<std::string> names;
  auto text = read_regular_file(folder / kIndexFile);
  if (!text.ok()) return names;
  auto parsed = rt::parse_limited(*text);
  if (!parsed.value || !parsed.value->is_array()) return names;
  for (const auto& element : *parsed.value) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    if (!trim(name).empty()) names.push_back(name);
  }
  return names;
}

rt::Status write_profile_index(const fs::path& folder, const std::vector<std::string>& names) {
  return replace_file(folder / kIndexFile, profile_index_text(names));
}

std::vector<std::string> list_profiles(const fs::path& folder) {
  FolderLock lock(folder);
  return list_locked(folder);
}

rt::Result<Json> load_profile(const fs::path& folder, std::string_view name) {
  FolderLock lock(folder);
  return load_locked(folder, name);
}

rt::Result<Json> save_profile(const fs::path& folder, const Json& profile) {
  FolderLock lock(folder);
  return save_locked(folder, profile);
}

rt::Status delete_profile(const fs::path& folder, std::string_view name) {
  if (trim(name).empty()) return rt::err("Profile name is required");
  FolderLock lock(folder);
  const std::string wanted(name);
  const auto file = profile_file_of(folder, wanted);
  std::vector<std::string> before = read_profile_index(folder);
  struct stat info;
  // Names that differ only in the characters a file name cannot hold share a
  // file: one that holds another listed profile is not this one's to remove.
  const bool present = file && ::lstat(file->c_str(), &info) == 0 && !file_conflict(folder, wanted, file, before);

  std::vector<std::string> after;
  for (const auto& entry : before)
    if (entry != name) after.push_back(entry);
  if (!present && after.size() == before.size()) return rt::err("Profile not found: " + wanted);
  // The index first: a crash between the two steps leaves an unlisted file.
  if (auto written = write_profile_index(folder, after); !written.ok()) return written;
  if (present && ::unlink(file->c_str()) != 0) {
    const int e = errno;
    (void)write_profile_index(folder, before);  // the profile stays, so does its entry
    return rt::err(rt::errno_text(e));
  }
  rt::sync_folder(folder);
  return rt::ok_status();
}

rt::Result<fs::path> copy_profile_image(const fs::path& folder, const std::string& source) {
  const std::int64_t millis = millis_since_epoch(std::chrono::system_clock::now());
  auto name = path_file_name(source);
  if (!name) return rt::err("Image has no file name.");
  const fs::path assets = folder / "assets";
  const fs::path destination = assets / (std::to_string(millis) + "_" + lossy_utf8(*name));

  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (from < 0) return rt::err(rt::errno_text(errno));
  struct stat info = {};
  if (::fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool dir = S_ISDIR(info.st_mode);
    ::close(from);
    return rt::err(dir ? rt::errno_text(EISDIR) : "Not a regular file");
  }
  FolderLock lock(folder);
  auto tmp = copy_to_temp(from, assets);
  ::close(from);
  if (!tmp.ok()) return rt::err(tmp.error());
  auto placed = commit(*tmp, destination);
  if (!placed.ok()) return rt::err(placed.error());
  return destination;
}

Json profile_summary(std::string_view index_name, const Json& profile) {
  const Json* styles = member(profile, "styles");
  const Json* output = styles ? member(*styles, "output") : nullptr;
  if (!output) output = member(profile, "output");
  const Json* bookmarks = member(profile, "bookmarks");
  const Json* created = member(profile, "createdAt");
  const Json* updated = member(profile, "updatedAt");
  const Json* saved = member(profile, "savedAt");
  const Json* name = member(profile, "name");

  Json s = Json::object();
  s["name"] = name && name->is_string() ? *name : Json(std::string(index_name));
  s["translationId"] = string_or_dash(profile, "translationId");
  s["lastBookId"] = string_or_dash(profile, "lastBookId");
  s["lastChapter"] = as_stored(&profile, "lastChapter");
  s["lastVerse"] = as_stored(&profile, "lastVerse");
  s["goStraightToLive"] = bool_or_false(&profile, "goStraightToLive");
  s["outputWidth"] = as_stored(output, "width");
  s["outputHeight"] = as_stored(output, "height");
  s["displayId"] = as_stored(output, "displayId");
  s["ndiEnabled"] = bool_or_false(output, "ndi");
  s["chromaEnabled"] = bool_or_false(output, "chroma");
  s["transition"] = transition_text(profile);
  s["bookmarkCount"] = bookmarks && bookmarks->is_array() ? bookmarks->size() : 0;
  s["showSectionHelpIcons"] = bool_or_false(&profile, "showSectionHelpIcons");
  s["createdAt"] = created ? *created : Json(nullptr);
  s["updatedAt"] = updated ? *updated : saved ? *saved : Json(nullptr);
  s["savedAt"] = saved ? *saved : updated ? *updated : created ? *created : Json(nullptr);
  // The name to load, delete or export it by: "name" can differ from it (a
  // profile imported as "Sunday " is stored as "Sunday").
  s["indexName"] = std::string(index_name);
  return s;
}

std::vector<Json> list_profile_summaries(const fs::path& folder) {
  FolderLock lock(folder);
  std::vector<Json> summaries;
  for (const auto& name : list_locked(folder)) {
    auto loaded = load_locked(folder, name);
    if (loaded.ok()) summaries.push_back(profile_summary(name, *loaded));
  }
  return summaries;
}

std::string export_file_name(std::string_view name) { return sanitize_profile_file_name(name) + ".json"; }

// Whether `destination` would land in `folder` or below it, through any
// symbolic link or "..": a file written there could replace a profile, the
// index or an image the profiles use.
bool inside_folder(const fs::path& folder, const fs::path& destination) {
  std::error_code ec;
  fs::path at = fs::weakly_canonical(fs::absolute(destination, ec).parent_path(), ec);
  if (ec) return false;  // the write reports what is wrong with the place
  for (;; at = at.parent_path()) {
    if (same_file(at, folder)) return true;
    if (at == at.root_path() || at.empty()) return false;
  }
}

rt::Status export_profile(const fs::path& folder, std::string_view name, const fs::path& destination) {
  if (inside_folder(folder, destination)) return rt::err("Choose a place outside the profiles folder.");
  FolderLock lock(folder);
  auto loaded = load_locked(folder, name);
  if (!loaded.ok()) return rt::err(loaded.error());
  return rt::write_synced(destination, rt::to_pretty(*loaded, 2));
}

rt::Result<Json> import_profile(const fs::path& folder, const fs::path& source) {
  auto text = read_regular_file(source, kMaxProfileBytes);
  if (!text.ok()) return rt::err(text.error());
  auto parsed = rt::parse_limited(*text);
  if (!parsed.value) return rt::err(reader_message(parsed.error));
  Json value = std::move(*parsed.value);

  const Json* name = member(value, "name");
  if (!(name && name->is_string() && !name->get_ref<const std::string&>().empty())) {
    if (!value.is_object()) return rt::err("Profile must be an object");
    value["name"] = file_stem(source);
  }
  auto saved = save_profile(folder, value);
  if (!saved.ok()) return rt::err(saved.error());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["profile"] = std::move(value);
  return reply;
}

}  // namespace lumarion
