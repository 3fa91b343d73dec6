// Module entry: the exports the host calls and the module globals mcn_main
// sets once for the life of the module.
#pragma once

#include <cstdint>

#include "engine/image_records.h"
#include "host/binding.h"
#include "host/interface.h"

extern "C" {
// Keeps the host interface and the module handle, copies the processor-feature
// word, keeps the kernel interface, and returns the image record.
__attribute__((visibility("default"))) const ImageRecord* mcn_main(HostInterface* host,
                                                                   void* module_handle);
// Copies the 208-byte version record into buffer; returns 0.
__attribute__((visibility("default"))) int32_t wqbldtg1(void* buffer);
}

// The load-time entry: returns 1 for every reason code and does nothing else.
int32_t module_load_entry(void* module_handle, uint32_t reason, void* reserved);

// The module handler the module record points to.
int32_t engine_module_handler(EngineContext* ctx);

// The image block (image record and module record). The module's other
// globals (host interface, kernel interface, processor-feature word) are kept
// by the host binding, host/binding.h.
const ImageBlock& module_image_block();
