#include "random/slots.h"

int32_t slot_ignore_u32(void* /*state*/, uint32_t /*value*/) { return 0; }

int32_t slot_ignore_u64(void* /*state*/, uint64_t /*value*/) { return 0; }

int32_t slot_ignore_bytes(void* /*state*/, const uint8_t* /*bytes*/, int32_t /*length*/,
                          uint64_t /*mode*/) {
  return 0;
}

int32_t slot_ignore_double(void* /*state*/, double /*value*/) { return 0; }

int32_t slot_refuse_bytes(void* /*state*/, const uint8_t* /*bytes*/, int32_t length,
                          uint64_t /*mode*/) {
  return length > 0 ? -1 : 0;
}

void variate_hook(const void* /*stream*/, int32_t /*count*/) {}
