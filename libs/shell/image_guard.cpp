#include "image_guard.h"

#include "asset_table.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace shell {

namespace fs = std::filesystem;

ImageFile::ImageFile(ImageFile&& o) noexcept : fd_(o.fd_), size_(o.size_), mime_(std::move(o.mime_)) { o.fd_ = -1; }

ImageFile& ImageFile::operator=(ImageFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    mime_ = std::move(o.mime_);
    o.fd_ = -1;
  }
  return *this;
}

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

int ImageFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::optional<std::string> real_path(const std::string& p, int* error) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return std::string(buf);
}

// `inner` lies strictly below `outer` (both absolute, normalised, no trailing "/").
bool strictly_inside(std::string_view inner, std::string_view outer) {
  if (outer == "/") return inner.size() > 1 && inner.front() == '/';
  return inner.size() > outer.size() + 1 && inner.substr(0, outer.size()) == outer && inner[outer.size()] == '/';
}

// Lexical form without empty or "." components and without a trailing "/".
std::string lexical(std::string_view p) {
  std::string out;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (!part.empty() && part != ".") {
      out.push_back('/');
      out.append(part);
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

bool has_dotdot(std::string_view p) {
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool is_image_mime(const std::string& mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" || mime == "image/webp" ||
         mime == "image/bmp" || mime == "image/x-icon";
}

// Result of the checks that read nothing of the file.
struct Checked {
  bool ok = false;
  ImageRefusal refusal = ImageRefusal::Forbidden;
  std::string real_root;
  std::string real;  // the file's real path, strictly inside real_root
};

Checked check(const fs::path& root, std::string_view path) {
  Checked c;
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos || has_dotdot(path)) {
    return c;
  }
  const std::string want = lexical(path);
  const std::string lex_root = lexical(root.string());
  int err = 0;
  auto real_root = real_path(root.string(), &err);
  // The request must name the folder by its own path or by its real path.
  const bool named_inside =
      strictly_inside(want, lex_root) || (real_root && strictly_inside(want, *real_root));
  if (!named_inside) return c;
  if (!real_root) {
    c.refusal = (err == ENOENT || err == ENOTDIR) ? ImageRefusal::NotFound : ImageRefusal::Forbidden;
    return c;
  }
  auto real = real_path(want, &err);
  if (!real) {
    c.refusal = (err == ENOENT || err == ENOTDIR) ? ImageRefusal::NotFound : ImageRefusal::Forbidden;
    return c;
  }
  // A link that leads out of the folder (or onto the folder itself) is refused.
  if (!strictly_inside(*real, *real_root)) return c;
  c.ok = true;
  c.real_root = std::move(*real_root);
  c.real = std::move(*real);
  return c;
}

// Opens `rel` below the directory `dirfd` without leaving it and without
// following any link (the path is already a real path, so a link found now
// was put there after the check). Falls back to a plain no-follow open where
// the kernel lacks openat2.
int open_beneath(const std::string& real_root, const std::string& real) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Fd dir(::open(real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return -1;
  const std::string rel = real.substr(real_root == "/" ? 1 : real_root.size() + 1);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, dir.fd, rel.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
  return ::openat(dir.fd, rel.c_str(), flags | O_NOFOLLOW);
}

}  // namespace

std::string image_request_path(std::string_view address_path) {
  if (auto cut = address_path.find_first_of("?#"); cut != std::string_view::npos) {
    address_path = address_path.substr(0, cut);
  }
  // The raw bytes, not made valid UTF-8: a file name is any byte string.
  std::string raw;
  raw.reserve(address_path.size());
  auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < address_path.size(); ++i) {
    if (address_path[i] == '%' && i + 2 < address_path.size() && hex(address_path[i + 1]) >= 0 &&
        hex(address_path[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex(address_path[i + 1]) * 16 + hex(address_path[i + 2])));
      i += 2;
    } else {
      raw.push_back(address_path[i]);
    }
  }
  // "/%2Fhome%2F..." (the whole path as one segment) and "/home/..." both
  // name "/home/...".
  if (raw.size() >= 2 && raw[0] == '/' && raw[1] == '/') raw.erase(0, 1);
  if (raw.empty() || raw.front() != '/') raw.insert(raw.begin(), '/');
  return raw;
}

std::string image_address(std::string_view scheme, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(scheme);
  out += "://localhost/";
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 15]);
    }
  }
  return out;
}

bool image_path_allowed(const fs::path& root, std::string_view path) {
  Checked c = check(root, path);
  return c.ok || c.refusal == ImageRefusal::NotFound;
}

ImageOpen open_image_in(const fs::path& root, std::string_view path) {
  ImageOpen result;
  Checked c = check(root, path);
  if (!c.ok) {
    result.refusal = c.refusal;
    return result;
  }
  Fd fd(open_beneath(c.real_root, c.real));
  if (fd.fd < 0) {
    result.refusal = errno == ENOENT ? ImageRefusal::NotFound : ImageRefusal::Forbidden;
    return result;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return result;
  // Reads block again: the descriptor is handed to a stream reader.
  int fl = ::fcntl(fd.fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd.fd, F_SETFL, fl & ~O_NONBLOCK);
  std::array<char, 32> head{};
  ssize_t n = ::pread(fd.fd, head.data(), head.size(), 0);
  auto mime = sniff_mime(std::string_view(head.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
  if (!mime || !is_image_mime(*mime)) {
    result.refusal = ImageRefusal::NotImage;
    return result;
  }
  result.ok = true;
  result.file = ImageFile(fd.release(), static_cast<std::uint64_t>(st.st_size), *mime);
  return result;
}

}  // namespace shell
