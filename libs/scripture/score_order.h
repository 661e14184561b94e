// Search scores are ordered by the IEEE 754 total order (-NaN < -inf < ... <
// -0 < +0 < ... < +inf < +NaN), so every list sorts the same way whatever
// the scores hold.
#pragma once

#include <bit>
#include <cstdint>

namespace scripture {

// A key whose signed integer order is the total order of the floats.
inline std::int32_t score_order_key(float score) {
  const auto bits = std::bit_cast<std::int32_t>(score);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace scripture
