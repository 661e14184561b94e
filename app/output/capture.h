// The window capture for NDI: the picture of a window's page as an NdiFrame,
// taken by the shell (a snapshot of the web view, scaled to the size asked).
#pragma once

#include "ndi_runtime.h"
#include "result.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace lumarion {

class App;

// How long a capture may take before it counts as failed: a shell that is
// shutting down may never answer.
inline constexpr std::chrono::seconds kCaptureTimeLimit{5};

// Waits for the shell's answer; never call it on the shell's event-loop
// thread. Errors are the shell's texts, or "the capture timed out".
rt::Result<ndi::NdiFrame> capture_window(App& app, const std::string& label, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace lumarion
