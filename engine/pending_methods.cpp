// Method entries whose work arrives with later parts of the engine. Each
// returns the status its method gives when it has nothing to do (no store, no
// member, no statement), so that a calling procedure can drive the whole
// method table today and never reads an answer as "found" or "done".
//
// PENDING: every function in this file is replaced by its real routine (and
// removed from here) when the stores, BY groups and statement loop land.
#include "engine/methods.h"

// PENDING(items): moves a member between the caller, the engine and the stores.
// Without any store or member nothing is found: status 1.
int32_t engine_item_request(EngineContext*, ItemRequest*) { return 1; }

// PENDING(store): answers a store-section request. Without a store, status 2.
int32_t engine_store_section(EngineContext*, int32_t) { return 2; }

// PENDING(items): takes a member from the calling procedure.
int32_t engine_put_item(EngineContext*, int32_t, void*, int32_t) { return 0; }

// PENDING(items): releases the engine's copy of a member.
int32_t engine_release_item(EngineContext*, int32_t) { return 0; }

// PENDING(store): commits the current model's members to the output store.
// Without an output store nothing is committed: status 3.
int32_t engine_commit_items(EngineContext*) { return 3; }


// PENDING(items): releases every member of the current model.
int32_t engine_reset_items(EngineContext*) { return 0; }

// PENDING(store): saves the full candidate model of a model-selection fit.
// Without an output store nothing is saved: status 3.
int32_t engine_save_full_model(EngineContext*, ModelDescription*) { return 3; }
