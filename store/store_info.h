// The information tables of an item store: InStoreInfo / OutStoreInfo (a
// description and a value per row: the store's name, where it came from, its
// BY variables, classification variables and levels, effects, model columns,
// fit statistics and member sizes) and ByVarInfo (one row per stored BY
// group with its BY values).
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/store_records.h"

// One row of a store information table, from the handle's info_pool.
struct StoreInfoRow {
  char* descr;
  char* value;
  int32_t descr_length;
  int32_t value_length;
  StoreInfoRow* next;
};

// Collects the rows of the store's information table into the handle's
// info_pool (info_rows holds the first): 0, or 3 when the pool cannot be
// made. Nothing without a handle.
int32_t store_collect_info(EngineContext* ctx, ItemStoreHandle* handle);

// Writes InStoreInfo (the fitted model's in_store) or OutStoreInfo (its
// out_store): 0; 4 when the caller has no output object or the handle is
// neither store of the fitted model.
int32_t store_emit_info_table(EngineContext* ctx, ItemStoreHandle* handle);

// Writes ByVarInfo: one row per stored BY group of the input store (By.1,
// By.2, ... up to the first missing one) with an index and the BY values.
// Returns the status of the last BY-value read (0 or 6), or 0; 0 at once
// without an input store or an output object. Leaves the input store at no
// BY group.
int32_t store_emit_by_var_table(EngineContext* ctx);
