// Vectors whose memory lies on cache lines of its own. A thread that writes
// such a buffer for every row takes no line from the caches of the threads
// that read what sits beside it on the heap (the model's member lists, level
// tables and tree nodes are small blocks of the same heap).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

inline constexpr size_t kCacheLine = 64;

template <class T>
struct OwnLines {
  using value_type = T;
  OwnLines() = default;
  template <class U>
  explicit OwnLines(const OwnLines<U>& /*other*/) {}
  T* allocate(size_t n) {
    const size_t bytes =
        std::max<size_t>((n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine, kCacheLine);
    void* p = std::aligned_alloc(kCacheLine, bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t /*n*/) { std::free(p); }
  template <class U>
  bool operator==(const OwnLines<U>& /*other*/) const {
    return true;
  }
};

template <class T>
using LineVector = std::vector<T, OwnLines<T>>;
