// The host's services for the scoring-code writer: the record sort and the
// sibling module "dravenul" (the naming bridge) behind wqModuleLoad, with the
// switches the tests use.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/naming_bridge.h"

namespace qor {

// Switches and counters. A switch stays on until it is cleared.
struct ScoringHost {
  std::atomic<bool> fail_module_load{false};
  std::atomic<bool> fail_entry_lookup{false};
  std::atomic<bool> fail_entry_call{false};
  std::atomic<bool> fail_name_maker{false};
  std::atomic<bool> sort_out_of_memory{false};
  std::atomic<int64_t> bridges_made{0};
  std::atomic<int64_t> bridges_finalized{0};

  void reset_switches();
};
ScoringHost& scoring_host();

// Deletes the bridge states the step made and did not finalize (a step that
// ended early leaves them); how many there were.
int64_t scoring_bridges_end_step();

// wqRecordsSort, wqModuleLoad ("dravenul" only), wqModuleEntryGet.
int32_t scoring_records_sort(void* records, int32_t record_length, int64_t count,
                             int32_t key_length, const SortKeyDescription* key, int32_t zero);
int32_t scoring_module_load(void** handle, const char* name, int32_t a, int32_t b, int32_t c,
                            int32_t d);
int32_t scoring_module_entry_get(void* handle, void** entry);

}  // namespace qor
