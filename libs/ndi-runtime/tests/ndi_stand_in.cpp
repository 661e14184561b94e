// A stand-in for the NDI runtime library, built in several variants for the
// binding's tests. Every call is appended as one line to the file named by
// NDI_STANDIN_LOG, so a test can see what happened even after the library
// was unloaded. NDI_STANDIN_CONNECTIONS sets the receiver count and
// NDI_STANDIN_REFUSE lists source names (separated by "|") that cannot be
// created. Like the real runtime, a video-clocked sender holds each frame
// until the next tick of 30000/1001 frames a second.
//
// A test that shares the process can steer it through the standin_*
// functions (dlopen the same file, dlsym them): receivers and refusals
// without touching the environment while other threads run, and counters of
// what happened.
#include "ndi_abi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void log_line(const std::string& line) {
  const char* path = std::getenv("NDI_STANDIN_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

struct Instance {
  std::string name;
  bool clock_video = false;
  std::chrono::steady_clock::time_point next_frame{};
};

std::atomic<int> g_connections{-1};  // -1: NDI_STANDIN_CONNECTIONS
std::mutex g_refuse_mutex;
std::string g_refuse;  // "|a|b|"; empty: NDI_STANDIN_REFUSE
std::atomic<long> g_frames{0};
std::atomic<long> g_senders{0};

bool refused(const std::string& name) {
  std::string list;
  {
    std::lock_guard lock(g_refuse_mutex);
    list = g_refuse;
  }
  if (list.empty()) {
    const char* refuse = std::getenv("NDI_STANDIN_REFUSE");
    if (!refuse) return false;
    list = std::string("|") + refuse + "|";
  }
  return list.find("|" + name + "|") != std::string::npos;
}

}  // namespace

// Receivers reported from now on; -1 reads NDI_STANDIN_CONNECTIONS again.
EXPORT void standin_set_connections(int n) { g_connections.store(n); }
// Names that cannot be created, separated by "|"; null or "" reads
// NDI_STANDIN_REFUSE again.
EXPORT void standin_set_refused(const char* names) {
  std::lock_guard lock(g_refuse_mutex);
  g_refuse = names && *names ? std::string("|") + names + "|" : std::string();
}
EXPORT long standin_frames_sent(void) { return g_frames.load(); }
EXPORT long standin_senders_alive(void) { return g_senders.load(); }

#ifndef STANDIN_NO_IS_SUPPORTED_CPU
EXPORT bool NDIlib_is_supported_CPU(void) {
  log_line("is_supported_CPU");
#ifdef STANDIN_UNSUPPORTED_CPU
  return false;
#else
  return true;
#endif
}
#endif

#ifndef STANDIN_NO_INITIALIZE
EXPORT bool NDIlib_initialize(void) {
  log_line("initialize");
#ifdef STANDIN_INIT_FAILS
  return false;
#else
  return true;
#endif
}

#endif

#ifndef STANDIN_NO_DESTROY
EXPORT void NDIlib_destroy(void) { log_line("destroy"); }
#endif
EXPORT const char* NDIlib_version(void) { return "stand-in"; }

EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* d) {
  std::string name = d->p_ndi_name ? d->p_ndi_name : "(null)";
  log_line("send_create " + name + " groups=" + (d->p_groups ? "set" : "null") +
           " clock_video=" + (d->clock_video ? "1" : "0") + " clock_audio=" + (d->clock_audio ? "1" : "0"));
  if (refused(name)) return nullptr;
  g_senders.fetch_add(1);
  return new Instance{name, d->clock_video};
}

EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t p) {
  log_line("send_destroy");
  delete static_cast<Instance*>(p);
  g_senders.fetch_sub(1);
}

#ifndef STANDIN_NO_SEND_VIDEO
EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t p, const NDIlib_video_frame_v2_t* f) {
  auto* instance = static_cast<Instance*>(p);
  if (instance->clock_video) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (instance->next_frame > now) std::this_thread::sleep_until(instance->next_frame);
    instance->next_frame = std::max(now, instance->next_frame) + duration_cast<steady_clock::duration>(
                                                                     duration<double>(1001.0 / 30000.0));
  }
  g_frames.fetch_add(1);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "video %dx%d fourcc=%c%c%c%c rate=%d/%d aspect=%.7f format=%d timecode=%lld stride=%d "
                "metadata=%s timestamp=%lld first=%u",
                f->xres, f->yres, static_cast<char>(f->FourCC & 0xff), static_cast<char>((f->FourCC >> 8) & 0xff),
                static_cast<char>((f->FourCC >> 16) & 0xff), static_cast<char>((f->FourCC >> 24) & 0xff),
                f->frame_rate_N, f->frame_rate_D, static_cast<double>(f->picture_aspect_ratio),
                static_cast<int>(f->frame_format_type), static_cast<long long>(f->timecode),
                f->line_stride_in_bytes, f->p_metadata ? "set" : "null", static_cast<long long>(f->timestamp),
                f->p_data ? static_cast<unsigned>(f->p_data[0]) : 999u);
  log_line(buf);
}
#endif

EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t, std::uint32_t timeout) {
  log_line("get_no_connections " + std::to_string(timeout));
  if (int n = g_connections.load(); n >= 0) return n;
  const char* n = std::getenv("NDI_STANDIN_CONNECTIONS");
  return n ? std::atoi(n) : 0;
}

EXPORT void* NDIlib_find_create_v2(const void*) { return nullptr; }
EXPORT bool NDIlib_find_wait_for_sources(void*, std::uint32_t) { return false; }
EXPORT const void* NDIlib_find_get_current_sources(void*, std::uint32_t*) { return nullptr; }
EXPORT void NDIlib_find_destroy(void*) {}
EXPORT void* NDIlib_recv_create_v3(const void*) { return nullptr; }
EXPORT int NDIlib_recv_capture_v3(void*, void*, void*, void*, std::uint32_t) { return 0; }
EXPORT void NDIlib_recv_free_video_v2(void*, const void*) {}
#ifndef STANDIN_NO_RECV_DESTROY
EXPORT void NDIlib_recv_destroy(void*) {}
#endif
