#include "random/slots.h"

int32_t slot_return_zero(EngineContext* /*ctx*/) { return 0; }
