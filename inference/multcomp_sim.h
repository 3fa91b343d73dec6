// The simulation side of the multiple-comparison engine: the reports of a
// simulated adjustment, the grid settings of a threaded simulation and the
// forwarding of the extension's child-session output. multcomp_run calls them
// through these declarations.
#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/multcomp_extension.h"
#include "host/output.h"

// Where and how wide a threaded simulation may spread its work (192 bytes;
// handed to the extension in the parameter block at +0x110).
struct GridOptionsRecord {
  int64_t size;  // +0x00: 192
  int32_t port;  // +0x08
  int32_t pad0c;
  const char16_t* host_name;  // +0x10
  int64_t host_name_length;   // +0x18
  const char16_t* command;    // +0x20
  int64_t command_length;     // +0x28
  const char16_t* install;    // +0x30
  int64_t install_length;     // +0x38
  uint8_t reserved40[0xb4 - 0x40];
  int32_t host_count;    // +0xb4
  int32_t middle_count;  // +0xb8
  int32_t thread_count;  // +0xbc
};
static_assert(sizeof(GridOptionsRecord) == 192);
static_assert(offsetof(GridOptionsRecord, host_count) == 0xb4);
static_assert(offsetof(GridOptionsRecord, thread_count) == 0xbc);

// The SimDetails and SimResults reports of a finished simulation (parent may
// be null: then a text log).
void multcomp_write_sim_details(McSimObject* object, OutputObject* parent);
// The SubsetSim callback: 1 without a table when the copy's stepdown_report is
// 0, else 0.
int32_t multcomp_write_subset_sim(McSimObject* object);
// The progress callback; returns 0.
int32_t multcomp_sim_progress(McSimObject* object, double elapsed_seconds, double samples_done);
// Fills the grid settings of a threaded simulation; returns 0.
int32_t readGridOptions(HostTaskPool* unused, NamedPool* pool, GridOptionsRecord* record);
// Forwards the child session's pending output to the log; 0, or 0x80000805.
int32_t runSessionCode(HostTaskPool* pool, void* session, int32_t flags);
