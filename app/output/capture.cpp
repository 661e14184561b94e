#include "capture.h"

#include "lib.h"

#include <future>
#include <memory>

namespace lumarion {

rt::Result<ndi::NdiFrame> capture_window(App& app, const std::string& label, std::uint32_t width,
                                         std::uint32_t height) {
  // The promise lives in the callback: a shell that drops the callback
  // unanswered breaks it, and the wait ends at once.
  auto answer = std::make_shared<std::promise<rt::Result<shell::Image>>>();
  auto future = answer->get_future();
  app.shell().capture_page(label, width, height, [answer](rt::Result<shell::Image> image) {
    answer->set_value(std::move(image));
  });
  answer.reset();
  if (future.wait_for(kCaptureTimeLimit) != std::future_status::ready) return rt::err("the capture timed out");
  rt::Result<shell::Image> image = rt::err("the capture was dropped");
  try {
    image = future.get();
  } catch (const std::future_error&) {
    return rt::err("the capture was dropped");
  }
  if (!image.ok()) return rt::err(image.error());
  ndi::NdiFrame frame;
  frame.width = image->width;
  frame.height = image->height;
  frame.stride = image->stride;
  frame.pixels = std::move(image->pixels);
  return frame;
}

}  // namespace lumarion
