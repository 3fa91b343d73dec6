// Host status words: 0 success, negative failure, positive warning. One class
// of failure is tolerated: reported and passed over.
#pragma once

#include <cstdint>

inline constexpr bool host_status_tolerated(int32_t status) {
  const uint32_t s = static_cast<uint32_t>(status);
  return (s & 0x3FF800u) == 0x1F800u && (s & 0x7FFu) == 0x35u;
}

// Statuses the host produces that the engine tests for.
inline constexpr int32_t kStatusNoSuchMember = static_cast<int32_t>(0x8001F8A1u);
inline constexpr int32_t kStatusNoSuchInstance = static_cast<int32_t>(0x8001F8EDu);
inline constexpr int32_t kStatusNoFurtherEntry = 129199;
inline constexpr int32_t kStatusMethodNotFound = static_cast<int32_t>(0x80008001u);
inline constexpr int32_t kStatusNoTaskObject = static_cast<int32_t>(0x803FC009u);
