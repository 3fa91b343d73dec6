// The stored form of a variable's attributes (the 112-byte VarInfo record),
// its codec, and the Variables section that identifies a stored model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine_records.h"
#include "store/item_store_handle.h"

struct ModelVariable;
struct VariableDescriptor;

// Codec modes: pack the variable into the record, or (mode 1) apply the
// record to the variable (position below 1) or compare them (position 1 or
// more).
inline constexpr int32_t kCodecPack = 8;
inline constexpr int32_t kCodecApply = 1;

// Packs, applies or compares one record; 0, or 2 when a compared or restored
// attribute does not fit (after message 505/43, 505/44 or 505/45).
int32_t store_codec_var_info(ItemStoreHandle* handle, VarInfoRecord* record,
                             ModelVariable* variable, int32_t mode, int32_t position);

// Reads "i" (n) and "*c" of n bytes from an item into a new buffer of n + 1
// bytes from the pool, terminated with 0. 0, the failing status, or 1 when
// text or pool is missing.
int32_t store_read_text(StoreItem* item, int32_t* length, char** text, HostPool* pool);

// Writes (mode 8, the output store) or reads (mode 1, the input store) the
// Variables section of the model's group directory. 0; 5 (write) or 2 (read)
// after a failure.
int32_t store_io_variables(EngineContext* ctx, ItemStoreHandle* handle, int32_t mode);

// Writes the role-variable directories (Depvars, Offsetvar, Trialvar,
// Weightvar, Freqvar, Censorvar) of the design; 0, or 1 after a failure.
struct DesignState;
int32_t store_role_vars_write(ItemStoreHandle* handle, DesignState* design);
