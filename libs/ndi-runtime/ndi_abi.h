// The records and constants of the NDI runtime's C interface that this
// program passes, declared here because the SDK's own header is not shipped
// with the runtime. Layouts follow the published NDI SDK (NDI 6).
#pragma once

#include <cstdint>

extern "C" {

typedef void* NDIlib_send_instance_t;

struct NDIlib_send_create_t {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video;
  bool clock_audio;
};

typedef enum NDIlib_FourCC_video_type_e : std::int32_t {
  NDIlib_FourCC_video_type_BGRA = 'B' | ('G' << 8) | ('R' << 16) | ('A' << 24),
} NDIlib_FourCC_video_type_e;

typedef enum NDIlib_frame_format_type_e : std::int32_t {
  NDIlib_frame_format_type_progressive = 1,
} NDIlib_frame_format_type_e;

struct NDIlib_video_frame_v2_t {
  int xres;
  int yres;
  NDIlib_FourCC_video_type_e FourCC;
  int frame_rate_N;
  int frame_rate_D;
  float picture_aspect_ratio;
  NDIlib_frame_format_type_e frame_format_type;
  std::int64_t timecode;
  std::uint8_t* p_data;
  union {
    int line_stride_in_bytes;
    int data_size_in_bytes;
  };
  const char* p_metadata;
  std::int64_t timestamp;
};

// Asks the runtime to synthesise the time code.
inline constexpr std::int64_t NDIlib_send_timecode_synthesize = INT64_MAX;

typedef bool (*NDIlib_is_supported_CPU_fn)(void);
typedef bool (*NDIlib_initialize_fn)(void);
typedef void (*NDIlib_destroy_fn)(void);
typedef const char* (*NDIlib_version_fn)(void);
typedef NDIlib_send_instance_t (*NDIlib_send_create_fn)(const NDIlib_send_create_t*);
typedef void (*NDIlib_send_destroy_fn)(NDIlib_send_instance_t);
typedef void (*NDIlib_send_send_video_v2_fn)(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t*);
typedef int (*NDIlib_send_get_no_connections_fn)(NDIlib_send_instance_t, std::uint32_t timeout_in_ms);
}
