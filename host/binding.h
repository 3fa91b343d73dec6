// The module's binding to its host: the host interface, module handle, kernel
// interface and processor-feature word that mcn_main keeps for the life of the
// module, and the lookup of service slots. Every layer of the module reads
// them from here; nothing above the boundary keeps a copy.
#pragma once

#include <cstdint>

#include "host/interface.h"

// Binds the module to its host: keeps the interface and the module handle,
// the host's kernel interface, and copies the processor-feature word from the
// host's system record (0 when it has none).
void host_bind(HostInterface* host, void* module_handle);

// The host interface the module was started with; null before mcn_main.
HostInterface* host_interface();
void* host_module_handle();

// The kernel interface of the bound host; null when no host is bound.
KernelInterface* module_kernel();
// The processor-feature word copied at binding (bit kProcessorAvx: AVX).
uint32_t module_processor_features();

// The bound host interface. With no host bound the caller cannot go on: the
// process stops with a message naming what needed the host.
HostInterface* host_required(const char* what);

// Looks up the slot of a service, marks its group as used, and returns it.
// A slot the host does not provide ends the step with host error 120 after an
// internal-error report, since calling it would jump to nowhere. With no host
// bound at all, the process stops with a message naming the service.
void* host_service_slot(int16_t group, int16_t slot, const char* name);

// The current task: none when the interface's no-task word is set; else the
// alternate task cell when set, otherwise the main one.
HostTask* host_current_task();
// The main task of the host session.
HostTask* host_main_task();
