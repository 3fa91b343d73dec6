// Operation slots shared by the method table and the generator descriptors.
#pragma once

#include <cstdint>

struct RngStream;

// The unsupported setters of a descriptor, one for each type of setter slot:
// each ignores its value and returns 0.
int32_t slot_ignore_u32(void* state, uint32_t value);
int32_t slot_ignore_u64(void* state, uint64_t value);
int32_t slot_ignore_double(void* state, double value);

// Seeding from bytes of a method that ignores every seed: returns 0.
int32_t slot_ignore_bytes(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);

// Seeding from bytes of a method that takes none: -1 for a positive length,
// else 0.
int32_t slot_refuse_bytes(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);

// An empty routine: the dump slots of a method whose state is not shown, and
// the hook every sampler calls before it draws.
void variate_hook(const void* stream, int32_t count);
