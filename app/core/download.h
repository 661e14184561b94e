// The one downloader of the program: Bibles, speech models and the language
// model all fetch their files through `fetch`.
//
// A job streams the body of one URL into a temporary file beside its
// destination, checks it (the exact size, the SHA-256 digest, the caller's own
// test) and moves it into place with one rename. Nothing but the finished
// file stays behind: the temporary file is removed on every failure,
// the program's end included; a crash leaves it, and `sweep_leftovers` at the
// next start removes it.
//
// Every transfer has a connect and a stall time-out and a rate floor, so a
// host that answers the head and then sends nothing, or trickles a byte now
// and then, cannot hold a download open. Each job has its own cancel token.
// Two jobs never write one temporary file: the second is refused (Busy).
//
// The outcome says what went wrong as a kind and a text; callers keep their
// own messages and events.
#pragma once

#include "result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumarion::download {

// One download's stop request; no other download shares it.
class CancelToken {
 public:
  void cancel() { flag_.store(true); }
  bool cancelled() const { return flag_.load(); }
  const std::atomic<bool>* flag() const { return &flag_; }

 private:
  std::atomic<bool> flag_{false};
};

struct Limits {
  std::chrono::milliseconds connect{30000};
  // No byte for this long ends the transfer ("No data from the server for <time>").
  std::chrono::milliseconds stall{30000};
  // Fewer than floor_bytes in any floor_window ends the transfer: a trickle
  // resets the stall time-out with every byte, the floor does not.
  std::uint64_t floor_bytes = 16 * 1024;
  std::chrono::milliseconds floor_window{60000};
  // A body past this many bytes stops at the chunk that crosses it, a longer
  // announced length at the head; 0: no limit beyond the job's size.
  std::uint64_t max_bytes = 0;
};

enum class Error {
  None,
  Busy,        // another job writes this temporary file
  Request,     // no response: address, connection, TLS, time-out before the head
  Status,      // a status outside 200 to 299 (`status`)
  TooLarge,    // the announced length or the body passed max_bytes ("N bytes or more; the limit is M bytes")
  Incomplete,  // the body ended before its announced length
  WrongSize,   // the body's length is not the job's size
  Digest,      // the digest differs
  Body,        // the body stream failed (a stall, the rate floor)
  File,        // the file system: folder, temporary file, write, rename
  Check,       // the caller's check refused the file
  Cancelled,   // the job's token
  Stopped,     // the program's end
};

struct Outcome {
  Error error = Error::None;
  std::string message;  // the failure's own text: the HTTP client's, the file system's, the check's
  long status = 0;      // for Status
  std::uint64_t received = 0;
  std::uint64_t announced = 0;  // the length the server announced; 0: none
  bool ok() const { return error == Error::None; }
};

struct Job {
  std::string url;
  std::filesystem::path destination;
  std::filesystem::path temporary;  // in the destination's folder
  std::optional<std::uint64_t> size;  // the exact length the file must have
  std::string sha256;                 // 64 lower-case hex characters; empty: not checked
  Limits limits;
  const CancelToken* cancel = nullptr;
  const std::atomic<bool>* abort = nullptr;  // the program's end
  // After each chunk is written: bytes so far and the announced length (0: none).
  std::function<void(std::uint64_t received, std::uint64_t announced)> progress;
  // The caller's test of the whole temporary file, before the rename.
  std::function<rt::Status(const std::filesystem::path& temporary)> check;
};

// Creates the destination's folder, then runs the job.
Outcome fetch(const Job& job);

// The SHA-256 of the whole file as 64 lower-case hexadecimal characters.
rt::Result<std::string> sha256_file(const std::filesystem::path& path);

// Removes the "*.download" files in each folder, which only a run that ended
// mid-transfer leaves; the temporary files of this process's running jobs
// stay. Missing folders are skipped.
void sweep_leftovers(const std::vector<std::filesystem::path>& folders);

}  // namespace lumarion::download
