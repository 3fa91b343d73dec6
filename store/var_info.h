// The stored form of a variable's attributes (the 112-byte VarInfo record),
// its codec, and the Variables section that identifies a stored model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine_records.h"
#include "store/item_store_handle.h"

struct ModelVariable;
struct VariableDescriptor;

struct VarInfoRecord {
  int16_t format_extra;
  int16_t format_flag_a;
  int16_t format_width;
  int16_t zero0;
  int32_t format_flag_b;  // a 16-bit value, sign-extended
  uint8_t type;           // 1 numeric, 2 character
  uint8_t zero1[3];
  int32_t number;
  int32_t storage_length;
  int32_t length;
  int32_t format_name_length;  // at most 32
  char format_name[32];        // without trailing blanks, zero-filled
  int32_t level_count;
  int32_t level_width;
  int32_t var_setting_b;
  int32_t coding;
  int32_t var_setting_d;
  int32_t var_setting_c;
  int32_t var_setting_a;
  int32_t position;
  uint8_t extra[16];  // zero from the codec; continuous variables keep words here
};
static_assert(sizeof(VarInfoRecord) == 112);
static_assert(offsetof(VarInfoRecord, format_flag_b) == 8);
static_assert(offsetof(VarInfoRecord, type) == 12);
static_assert(offsetof(VarInfoRecord, number) == 16);
static_assert(offsetof(VarInfoRecord, format_name_length) == 28);
static_assert(offsetof(VarInfoRecord, format_name) == 32);
static_assert(offsetof(VarInfoRecord, level_count) == 64);
static_assert(offsetof(VarInfoRecord, level_width) == 68);
static_assert(offsetof(VarInfoRecord, coding) == 76);
static_assert(offsetof(VarInfoRecord, var_setting_a) == 88);
static_assert(offsetof(VarInfoRecord, position) == 92);
static_assert(offsetof(VarInfoRecord, extra) == 96);
inline constexpr int32_t kVarInfoSize = 112;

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
