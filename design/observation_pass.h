// A pass over the observations of a design state: the reader is put before
// the first observation, then moved to each next one, through the caller's
// entries when it gave them, else through the model builder's.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// Puts the reader before the first observation.
inline void design_data_restart(DesignState* s) {
  if (s->data_rewind != nullptr) {
    s->data_rewind(s);
  } else if (s->start_entry != nullptr) {
    reinterpret_cast<void (*)(DesignState*)>(s->start_entry)(s);
  }
}

// Reads the next observation; 0 at the end.
inline int32_t design_data_next(DesignState* s) {
  if (s->data_next != nullptr) return s->data_next(s);
  if (s->next_record_entry != nullptr) {
    return reinterpret_cast<int32_t (*)(DesignState*)>(s->next_record_entry)(s);
  }
  return 0;
}
