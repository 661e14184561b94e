/*
 * Tests the binding against variants of a test runtime found under NDI_STANDIN_DIR. Each variant
 * appends every call to a log file, so a test can check which runtime functions ran and in what
 * order. The fixture gives each test its own log path and clears the connection and refusal
 * variables, and calls() reads the log back as lines. The tests cover refused loads and their
 * texts, the sender's lifetime and the runtime's shutdown order, and the frame checks together
 * with the fields passed for accepted frames.
 */
#include "ndi_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds the path of one variant, e.g. "full" gives NDI_STANDIN_DIR + "/ndi-standin-full.so".
std::string standin(const std::string& variant) {
  return std::string(NDI_STANDIN_DIR) + "/ndi-standin-" + variant + ".so";
}

// Points the stand-in's call log at a fresh file for one test.
class NdiRuntime : public testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep log paths apart across processes and tests. Removing the file
    // first drops lines from an earlier run. The variables must be set before any load, because
    // the library reads them on each call.
    log_ = fs::temp_directory_path() /
           ("ndi-standin-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    fs::remove(log_);
    ::setenv("NDI_STANDIN_LOG", log_.c_str(), 1);
    ::unsetenv("NDI_STANDIN_CONNECTIONS");
    ::unsetenv("NDI_STANDIN_REFUSE");
  }
  void TearDown() override {
    fs::remove(log_);
    ::unsetenv("NDI_STANDIN_LOG");
  }
  // A missing log yields an empty list, which is what a case expects when no runtime function was
  // called.
  std::vector<std::string> calls() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path log_;
};

TEST_F(NdiRuntime, RefusedRuntimes) {
  // A text file makes dlopen fail for a reason other than a missing file.
  const fs::path not_a_library = fs::temp_directory_path() / ("not-ndi-" + std::to_string(::getpid()) + ".so");
  std::ofstream(not_a_library) << "not a library\n";
  // whole_message compares the text exactly; otherwise only the prefix is fixed, and the loader's
  // detail after it must be non-empty. Missing table entries are found only after is_supported_CPU
  // and initialize have run, which is why those cases log both calls.
  struct Case {
    std::string path;
    std::string message_start;
    bool whole_message;
    std::vector<std::string> calls;
  } cases[] = {
      {"/nonexistent/ndi/libndi.so.6", "Could not load /nonexistent/ndi/libndi.so.6: ", false, {}},
      {not_a_library.string(), "Could not load " + not_a_library.string() + ": ", false, {}},
      {standin("unsupported_cpu"), "This computer's processor is not supported by NDI.", true,
       {"is_supported_CPU"}},
      {standin("init_fails"), "The NDI runtime failed to start. Close other NDI apps and try again.", true,
       {"is_supported_CPU", "initialize"}},
      {standin("no_is_supported_cpu"), "NDIlib_is_supported_CPU: ", false, {}},
      {standin("no_initialize"), "NDIlib_initialize: ", false, {"is_supported_CPU"}},
      {standin("no_destroy"), "NDIlib_destroy: ", false, {"is_supported_CPU", "initialize"}},
      {standin("no_send_video"), "NDIlib_send_send_video_v2: ", false, {"is_supported_CPU", "initialize"}},
      {standin("no_recv_destroy"), "NDIlib_recv_destroy: ", false, {"is_supported_CPU", "initialize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Clearing the log per case limits each expected call list to that case alone.
    fs::remove(log_);
    auto lib = ndi::load_ndi_library(c.path);
    ASSERT_FALSE(lib.ok());
    if (c.whole_message) {
      EXPECT_EQ(lib.error(), c.message_start);
    } else {
      // rfind with position 0 only matches at the start, so this is a prefix test.
      EXPECT_EQ(lib.error().rfind(c.message_start, 0), 0u) << lib.error();
      EXPECT_GT(lib.error().size(), c.message_start.size()) << "the loader's detail is missing";
    }
    EXPECT_EQ(calls(), c.calls);  // NDIlib_destroy is never called for a refused runtime
  }
  fs::remove(not_a_library);
}

TEST_F(NdiRuntime, SenderLifecycle) {
  auto lib = ndi::load_ndi_library(standin("full"));
  ASSERT_TRUE(lib.ok()) << lib.error();
  EXPECT_EQ(calls(), (std::vector<std::string>{"is_supported_CPU", "initialize"}));

  ::setenv("NDI_STANDIN_REFUSE", "Lumarion Bible App", 1);
  // The refused attempt still logs its send_create, while the name containing a NUL never reaches
  // the runtime, as the final call list shows. The refusal list matches whole names, so the second
  // name, which extends the refused one, is created.
  auto refused = ndi::create_sender(*lib, "Lumarion Bible App");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "NDI could not create a source.");
  auto bad_name = ndi::create_sender(*lib, std::string("a\0b", 3));
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error(), "Invalid NDI source name.");

  auto sender = ndi::create_sender(*lib, "Lumarion Bible App (2)");
  ASSERT_TRUE(sender.ok()) << sender.error();
  ::setenv("NDI_STANDIN_CONNECTIONS", "2", 1);
  // connection_count passes a timeout of 0, which is logged as "get_no_connections 0".
  EXPECT_EQ(ndi::connection_count(**sender), 2);

  // The sender keeps the runtime alive after the caller's reference goes.
  lib->reset();
  (*sender).reset();
  // Dropping the caller's reference logs nothing; "destroy" appears only after "send_destroy",
  // once the sender's reference goes too.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "is_supported_CPU", "initialize",
                         "send_create Lumarion Bible App groups=null clock_video=1 clock_audio=0",
                         "send_create Lumarion Bible App (2) groups=null clock_video=1 clock_audio=0",
                         "get_no_connections 0", "send_destroy", "destroy"}));
}

TEST_F(NdiRuntime, FrameChecksAndFields) {
  auto lib = ndi::load_ndi_library(standin("full"));
  ASSERT_TRUE(lib.ok()) << lib.error();
  auto sender = ndi::create_sender(*lib, "Lumarion Bible App");
  ASSERT_TRUE(sender.ok());
  // 7679 is one byte short of 1920*4, and 8294399 is one byte short of 7680*1080. The 2x2 case has
  // 16-byte rows holding 8 bytes of pixels, so padded rows are accepted and 32 = 16*2 bytes
  // suffice.
  struct Case {
    std::uint32_t width, height, stride;
    std::size_t length;
    std::string error;  // empty: sent
  } cases[] = {
      {1920, 1080, 1920 * 4 - 1, 1920u * 4 * 1080, "Invalid frame size 1920x1080, stride 7679."},
      {0, 1080, 0, 0, "Invalid frame size 0x1080, stride 0."},
      {1920, 0, 7680, 7680, "Invalid frame size 1920x0, stride 7680."},
      {1920, 1080, 7680, 7680u * 1080 - 1, "Frame too short: 8294399 bytes for 1920x1080."},
      {1920, 1080, 7680, 7680u * 1080, ""},
      {2, 2, 16, 32, ""},  // padded rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Every byte is 7, so first=7 in the log shows the pixel pointer reached the runtime.
    std::vector<std::uint8_t> pixels(c.length, 7);
    auto status = ndi::send_video(**sender, c.width, c.height, c.stride, pixels.data(), pixels.size());
    if (c.error.empty())
      EXPECT_TRUE(status.ok()) << status.error();
    else
      EXPECT_EQ(status.ok() ? std::string() : status.error(), c.error);
  }
  // Only video lines are kept; rejected frames never reach the runtime, so just the two accepted
  // frames appear. The timecode 9223372036854775807 is INT64_MAX, the synthesise value, and aspect
  // 1.0000000 is 2/2.
  std::vector<std::string> videos;
  for (const auto& line : calls())
    if (line.rfind("video", 0) == 0) videos.push_back(line);
  EXPECT_EQ(videos, (std::vector<std::string>{
                        "video 1920x1080 fourcc=BGRA rate=30000/1001 aspect=1.7777778 format=1 "
                        "timecode=9223372036854775807 stride=7680 metadata=null timestamp=0 first=7",
                        "video 2x2 fourcc=BGRA rate=30000/1001 aspect=1.0000000 format=1 "
                        "timecode=9223372036854775807 stride=16 metadata=null timestamp=0 first=7"}));
}

}  // namespace
