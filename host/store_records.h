// The item-store records that the engine and a procedure reading a stored
// model share: the store handle, which the reading procedure builds in the
// same layout and places in the fitted model's input slot, and the 112-byte
// VarInfo record of a stored variable's attributes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/interface.h"

struct StoreInfoRow;
struct EffectSpec;

using StoreItem = void;  // a host item-store handle: root, directory or item

// An open item store: its root, the directories of the current BY group and
// model, a scratch buffer, the member selection and the bookkeeping every
// reader and writer of the store shares.
struct ItemStoreHandle {
  StoreItem* root;
  StoreItem* by_dir;
  void* data_set;
  StoreItem* fitinfo_dir;
  StoreItem* classvars_dir;
  StoreItem* contvars_dir;
  StoreItem* model_dir;
  HostPool* info_pool;
  HostPool* read_pool;
  void* classvars_request;
  void* last_block;
  char* scratch;
  char* source_label;
  uint8_t level_order_flag;
  uint8_t selected[4];
  uint8_t vars_read;
  uint8_t quiet;
  uint8_t group_committed;
  uint8_t any_committed;
  int32_t scratch_size;
  int32_t name_length;
  int32_t worst_status;
  int32_t by_number;
  int32_t model_instance;
  int32_t group_instance;
  int32_t pass_instance;
  int32_t group_number;
  int32_t pass_number;
  int32_t pass_count;
  int32_t pass_instance_read;
  int32_t open_mode;
  int32_t mem_failed_kb;
  int32_t mem_total_kb;
  int32_t by_var_count;
  int32_t* by_var_numbers;
  int16_t member_length;
  char member[32];
  char library[8];
  char full_name[150];
  uint8_t members_read[4];
  StoreInfoRow* info_rows;
  EffectSpec** model_specs;  // effect_count slots, by the index stored with each spec
  EffectSpec** other_specs;
  StoreItem* full_model_dir;
  // The store keeps the continuous variables' ranges of its last BY group
  // only (it was written before each group kept its own), and whether the
  // step has said so.
  uint8_t ranges_of_last_group;
  uint8_t ranges_noted;
};

static_assert(sizeof(ItemStoreHandle::member) == 32 && sizeof(ItemStoreHandle::library) == 8);

// The stored form of a variable's attributes (stored as "*b" of exactly 112
// bytes, little-endian).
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
