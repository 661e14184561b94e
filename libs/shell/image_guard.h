// The local-image protocol: pages may show image files that lie inside one
// folder (the style profiles folder) and nothing else. A request names an
// absolute path; it is served only when the file's real path, every link
// resolved, lies inside the folder's real path, and only when the file is an
// image. The file is opened without following any link out of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

enum class ImageRefusal {
  Forbidden,  // outside the folder, a ".." component, a link out, not a regular file
  NotFound,   // inside the folder, but no such file
  NotImage,   // inside the folder, but not an image file
};

// An open image file. Owns its descriptor (close-on-exec, read-only).
class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(int fd, std::uint64_t size, std::string mime) : fd_(fd), size_(size), mime_(std::move(mime)) {}
  ImageFile(ImageFile&& o) noexcept;
  ImageFile& operator=(ImageFile&& o) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile();

  int fd() const { return fd_; }
  // Gives the descriptor to the caller, who closes it.
  int release();
  std::uint64_t size() const { return size_; }
  const std::string& mime() const { return mime_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string mime_;
};

struct ImageOpen {
  bool ok = false;
  ImageFile file;
  ImageRefusal refusal = ImageRefusal::Forbidden;
};

// `path` is the decoded absolute path of the request. `root` is the allowed
// folder (it may itself be reached through a link).
ImageOpen open_image_in(const std::filesystem::path& root, std::string_view path);

// The part of a request address after "<scheme>://localhost/" turned into the
// absolute path it names: percent-decoded, with a leading "/" added when the
// page encoded the whole path as one segment.
std::string image_request_path(std::string_view address_path);

// The address under which a page loads `path` through the image scheme.
std::string image_address(std::string_view scheme, std::string_view path);

// Whether `path` may be served at all: the checks of open_image_in up to, not
// including, opening the file (nothing of it is read).
bool image_path_allowed(const std::filesystem::path& root, std::string_view path);

}  // namespace shell
