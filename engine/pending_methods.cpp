// Method entries whose work arrives with later parts of the engine. Each
// returns the status its method gives when it has nothing to do (no store, no
// member, no statement), so that a calling procedure can drive the whole
// method table today and never reads an answer as "found" or "done".
//
// PENDING: every function in this file is replaced by its real routine (and
// removed from here) when the stores, BY groups and statement loop land.
#include "engine/methods.h"

// PENDING(store): answers a store-section request. Without a store, status 2.
int32_t engine_store_section(EngineContext*, int32_t) { return 2; }

// PENDING(store): commits the current model's members to the output store.
// Without an output store nothing is committed: status 3.
int32_t engine_commit_items(EngineContext*) { return 3; }

// PENDING(store): saves the full candidate model of a model-selection fit.
// Without an output store nothing is saved: status 3.
int32_t engine_save_full_model(EngineContext*, ModelDescription*) { return 3; }
