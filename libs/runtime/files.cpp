/*
 * Writes a whole text to a file, retrying interrupted and partial writes, then flushes it to the
 * device and returns an error status with the system's errno text on any failure. A separate
 * helper flushes a folder so a rename inside it persists, and it ignores all failures.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rt {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Status write_synced(const std::filesystem::path& path, std::string_view text, WriteMode mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  flags |= mode == WriteMode::CreateNew ? O_EXCL : O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return err(errno_text(errno));
  const char* p = text.data();
  std::size_t left = text.size();
  // A write may store fewer bytes than asked, so the loop moves past what was stored until nothing
  // is left. EINTR retries the same chunk.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, because close may overwrite it.
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return err(errno_text(e));
  }
  if (::close(fd) != 0) return err(errno_text(errno));
  return ok_status();
}

void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace rt
