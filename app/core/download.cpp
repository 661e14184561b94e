/*
 * Downloads one URL into a temporary file and moves it into place only after every check passes.
 * fetch first claims the temporary path in a process-wide set guarded by a mutex. It then streams
 * the body through HTTP callbacks that refuse a bad status or a body over the size cap, and after
 * the transfer checks stop requests, the transport failure, the file's close, the length, the
 * digest and the caller's test before renaming. TempFile removes the file on every early return.
 * sweep_leftovers reads the same claim set, so it skips the files of jobs still running.
 * sha256_file hashes a file in 1 MiB blocks.
 */
#include "download.h"

#include "http.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

namespace lumarion::download {

namespace fs = std::filesystem;

namespace {

// Turns an errno value into the system's message text through the generic category.
std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Temporary files of running jobs. Two destinations can share one temporary
// name, and two requests can fetch one file at once (two speech models share
// the voice detector): the second would interleave its bytes with the
// first's, so it is refused instead.
std::mutex g_claims_mutex;
// Keyed by each job's temporary path as given; every access holds g_claims_mutex.
std::set<fs::path> g_claims;

// Scoped hold on one temporary path. It releases only a path it inserted itself, so a refused
// second job never erases the first job's entry.
class Claim {
 public:
  explicit Claim(fs::path path) : path_(std::move(path)) {
    std::lock_guard lock(g_claims_mutex);
    claimed_ = g_claims.insert(path_).second;
  }
  ~Claim() {
    if (!claimed_) return;
    std::lock_guard lock(g_claims_mutex);
    g_claims.erase(path_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  fs::path path_;
  bool claimed_ = false;
};

bool claimed(const fs::path& path) {
  std::lock_guard lock(g_claims_mutex);
  return g_claims.contains(path);
}

// The temporary file: emptied when created, removed unless kept.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  // Close errors are ignored here. Only a file this object created is removed, and keep() after a
  // successful rename stops the removal.
  ~TempFile() {
    static_cast<void>(close());
    if (created_ && !keep_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  rt::Status create() {
    // O_TRUNC empties a leftover of an earlier run at the same path; 0644 is further reduced by
    // the process umask.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return rt::err(errno_text(errno));
    created_ = true;
    return rt::ok_status();
  }
  // write may accept only part of the data. For example, a 10-byte chunk that writes 4 leaves 6
  // for the next pass, and EINTR simply retries.
  rt::Status write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return rt::err(errno_text(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return rt::ok_status();
  }
  // fd_ is reset before rc is checked, so the destructor's later close does nothing even after a
  // failed close.
  rt::Status close() {
    if (fd_ < 0) return rt::ok_status();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return rt::err(errno_text(errno));
    return rt::ok_status();
  }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool created_ = false;
  bool keep_ = false;
};

// Starts from so_far, so a failure still reports the bytes received and the announced length.
Outcome failed(Error error, std::string message, const Outcome& so_far = {}) {
  Outcome out = so_far;
  out.error = error;
  out.message = std::move(message);
  return out;
}

std::string too_large_text(std::uint64_t size, std::uint64_t limit) {
  return std::to_string(size) + " bytes or more; the limit is " + std::to_string(limit) + " bytes";
}

std::string wrong_size_text(std::uint64_t got, std::uint64_t expected) {
  return "The file has " + std::to_string(got) + " bytes, not " + std::to_string(expected);
}

}  // namespace

Outcome fetch(const Job& job) {
  std::error_code ec;
  fs::create_directories(job.destination.parent_path(), ec);
  if (ec) return failed(Error::File, ec.message());
  Claim claim(job.temporary);
  if (!claim.claimed()) return failed(Error::Busy, "This file is already being downloaded.");

  const Limits& limits = job.limits;
  // The size a body may reach: the job's exact size, else the limit.
  std::optional<std::uint64_t> cap = job.size;
  if (limits.max_bytes != 0 && (!cap || *cap > limits.max_bytes)) cap = limits.max_bytes;
  const bool cap_is_size = job.size && cap == job.size;

  TempFile file(job.temporary);
  Outcome out;
  // A callback that stops the transfer stores its own outcome here. It outranks the transport
  // failure the stop causes, though not a stop or a cancel.
  std::optional<Outcome> refused;  // set by a callback that stops the transfer
  http::StreamCallbacks callbacks;
  // The temporary file is created only after the status and the length pass, so a refused response
  // leaves no file.
  callbacks.on_head = [&](const http::Head& head) {
    if (head.status < 200 || head.status > 299) {
      refused = failed(Error::Status, "Download failed (" + std::to_string(head.status) + ")");
      refused->status = head.status;
      return false;
    }
    // A missing Content-Length counts as 0, which the Outcome reads as none announced.
    out.announced = head.content_length.value_or(0);
    if (cap && out.announced > *cap) {
      refused = cap_is_size ? failed(Error::WrongSize, wrong_size_text(out.announced, *cap), out)
                            : failed(Error::TooLarge, too_large_text(out.announced, *cap), out);
      return false;
    }
    if (auto created = file.create(); !created) {
      refused = failed(Error::File, created.error());
      return false;
    }
    return true;
  };
  callbacks.on_chunk = [&](std::string_view chunk) -> rt::Status {
    // Written as a subtraction because received never exceeds cap, so it cannot wrap around. For
    // example, cap 100, received 90 and a 20-byte chunk: 20 > 10 refuses the chunk and reports 110
    // bytes.
    if (cap && chunk.size() > *cap - out.received) {
      const std::uint64_t reached = out.received + chunk.size();
      refused = cap_is_size ? failed(Error::WrongSize, wrong_size_text(reached, *cap), out)
                            : failed(Error::TooLarge, too_large_text(reached, *cap), out);
      // A non-ok status from on_chunk makes get_stream stop the transfer.
      return rt::err(refused->message);
    }
    if (auto wrote = file.write(chunk); !wrote) {
      refused = failed(Error::File, wrote.error(), out);
      return wrote;
    }
    out.received += chunk.size();
    if (job.progress) job.progress(out.received, out.announced);
    return rt::ok_status();
  };

  http::Options options;
  options.connect_timeout = limits.connect;
  options.stall_timeout = limits.stall;
  options.floor_bytes = limits.floor_bytes;
  options.floor_window = limits.floor_window;
  options.cancel = job.cancel ? job.cancel->flag() : nullptr;
  options.abort = job.abort;
  const http::StreamResult r = http::get_stream(job.url, options, callbacks);
  // Closed before any check, so the digest and the caller's test read the whole file. A close
  // error is reported only if the transfer itself succeeded.
  const rt::Status closed = file.close();

  // The token and the program's end first: a stop can surface as any failure.
  if (r.failure != http::Failure::None) {
    // Abort is checked before cancel, so when both are set the outcome is Stopped.
    if (job.abort && job.abort->load()) return failed(Error::Stopped, "Download stopped", out);
    if (job.cancel && job.cancel->cancelled()) return failed(Error::Cancelled, "Download cancelled", out);
  }
  if (refused) return *refused;
  switch (r.failure) {
    case http::Failure::None:
      break;
    case http::Failure::Request:
      return failed(Error::Request, r.error, out);
    case http::Failure::Truncated:
      // Truncated counts as Incomplete only when a length was announced and not reached; otherwise
      // it is a Body failure.
      return failed(out.announced > 0 && out.received < out.announced ? Error::Incomplete : Error::Body, r.error, out);
    case http::Failure::Cancelled:  // the flags were read above; one set meanwhile
      return failed(job.abort && job.abort->load() ? Error::Stopped : Error::Cancelled, "Download cancelled", out);
    default:
      return failed(Error::Body, r.error, out);
  }
  if (!closed) return failed(Error::File, closed.error(), out);
  // Catches a body that ended short without a transport error; for example, 800 of an announced
  // 1000 bytes.
  if (out.announced > 0 && out.received < out.announced)
    return failed(Error::Incomplete, "The body ended before its announced length", out);
  if (job.size && out.received != *job.size)
    return failed(Error::WrongSize, wrong_size_text(out.received, *job.size), out);
  if (!job.sha256.empty()) {
    auto digest = sha256_file(job.temporary);
    if (!digest) return failed(Error::File, digest.error(), out);
    // A plain string comparison, so job.sha256 must be in the lower-case form sha256_file
    // produces.
    if (*digest != job.sha256) return failed(Error::Digest, "The file's digest differs", out);
  }
  if (job.check) {
    if (auto checked = job.check(job.temporary); !checked) return failed(Error::Check, checked.error(), out);
  }
  // The temporary file sits in the destination's folder, so one rename puts the finished file in
  // place.
  fs::rename(job.temporary, job.destination, ec);
  if (ec) return failed(Error::File, ec.message(), out);
  file.keep();
  return out;
}

rt::Result<std::string> sha256_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return rt::err(errno_text(errno));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // ok tracks OpenSSL failures and read_error tracks read failures; when both occur, the read
  // error is reported.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::string read_error;
  // 1 << 20 = 1048576 bytes per read.
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = errno_text(errno);
      break;
    }
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) == 1;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (ok && read_error.empty()) ok = EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1;
  // The context and the descriptor are released on every path before either error is returned.
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  if (!read_error.empty()) return rt::err(read_error);
  if (!ok) return rt::err("Could not compute the file's digest.");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two digits, high nibble first: 0xA3 gives "a3". SHA-256's 32 bytes give 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

void sweep_leftovers(const std::vector<fs::path>& folders) {
  for (const auto& dir : folders) {
    std::error_code ec;
    // An error, such as a missing folder, ends the loop for that folder only.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      // The claim is read under the mutex, so a file a running job is writing stays.
      if (path.extension() != ".download" || claimed(path)) continue;
      std::error_code type_ec;
      // If a type query fails it returns false, so that entry is skipped rather than removed.
      if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;  // links and folders are not ours
      std::error_code rm;
      fs::remove(path, rm);
    }
  }
}

}  // namespace lumarion::download
