// The engine's only synchronising operations: sequentially consistent locked
// operations on 64-bit words (the main thread pool's idle count and worker
// state words).
#pragma once

#include <atomic>
#include <cstdint>

// Adds n to *word and returns the new value.
inline int64_t atomic_add_fetch(int64_t* word, int64_t n) {
  return std::atomic_ref<int64_t>(*word).fetch_add(n) + n;
}

inline void atomic_and(int64_t* word, int64_t mask) {
  std::atomic_ref<int64_t>(*word).fetch_and(mask);
}

inline void atomic_or(int64_t* word, int64_t bits) {
  std::atomic_ref<int64_t>(*word).fetch_or(bits);
}
