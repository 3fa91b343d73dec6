// How a fuzz target is written: tests/fuzz/NAME_fuzz.cpp defines its one-input
// function with KELVORIN_FUZZ_TARGET(NAME). `make fuzz` builds each such file
// on its own with libFuzzer (KELVORIN_LIBFUZZER defined: the function is
// LLVMFuzzerTestOneInput); the test program of this folder links them all,
// each under its own name, and runs every file of tests/fuzz/corpus/NAME/
// through its target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvorin_fuzz {

using TargetFn = int (*)(const uint8_t* data, size_t size);

// Records a target for the corpus test; returns true.
bool register_target(const char* name, TargetFn target);

}  // namespace kelvorin_fuzz

#ifdef KELVORIN_LIBFUZZER
#define KELVORIN_FUZZ_TARGET(name) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define KELVORIN_FUZZ_TARGET(name)                               \
  static int name##_fuzz_one(const uint8_t* data, size_t size);  \
  [[maybe_unused]] static const bool name##_fuzz_registered =    \
      ::kelvorin_fuzz::register_target(#name, &name##_fuzz_one); \
  static int name##_fuzz_one(const uint8_t* data, size_t size)
#endif
