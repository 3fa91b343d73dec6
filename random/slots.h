// Operation slots shared by the method table and the generator descriptors.
#pragma once

#include <cstdint>

struct EngineContext;
struct RngStream;

// Does nothing and returns 0: entry 7 of the engine method table and the
// unsupported integer setters of generator descriptors (which call it with
// their own arguments; it reads none of them).
int32_t slot_return_zero(EngineContext* ctx);

// The unsupported double setters of a descriptor: return 0.
int32_t slot_ignore_double(void* state, double value);

// Seeding from bytes of a method that takes none: -1 for a positive length,
// else 0.
int32_t slot_refuse_bytes(void* state, const uint8_t* bytes, int32_t length, uint64_t mode);

// An empty routine: the dump slots of a method whose state is not shown, and
// the hook every sampler calls before it draws.
void variate_hook(const void* stream, int32_t count);
