// Operation slots shared by the method table and the generator descriptors.
#pragma once

#include <cstdint>

struct EngineContext;

// Does nothing and returns 0: entry 7 of the engine method table and the
// unsupported operations of generator descriptors.
int32_t slot_return_zero(EngineContext* ctx);
