// An open item store: its root, the directories of the current BY group and
// model, a scratch buffer, the member selection and the bookkeeping every
// reader and writer of the store shares.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

struct StoreInfoRow;
struct EffectSpec;

using StoreItem = void;  // a host item-store handle: root, directory or item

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
};

static_assert(sizeof(ItemStoreHandle::member) == 32 && sizeof(ItemStoreHandle::library) == 8);

// Size of a handle's scratch buffer.
inline constexpr int32_t kStoreScratchSize = 1024;
// Open modes of store_open: read, create, update (write).
inline constexpr int32_t kStoreModeRead = 1;
inline constexpr int32_t kStoreModeCreate = 2;
inline constexpr int32_t kStoreModeUpdate = 8;
// The data-set index that names the store by the caller's default member name.
inline constexpr int32_t kStoreDefaultNameIndex = 2147483647;

// Store close dispositions as the engine names them.
inline constexpr int32_t kStoreKeep = 1;
inline constexpr int32_t kStoreDiscard = 4;

// Closes the store's root with the disposition asked (keep or discard);
// nothing without a handle or an open root. Returns the service status.
int32_t store_close(ItemStoreHandle* handle, int32_t disposition);

// Writes the Environment section of the output store; 0 when there is none.
int32_t store_write_environment(EngineContext* ctx);

// The store status rule: a nonzero service status is reported (unless the
// handle is quiet) and raises the handle's worst status to 1012 when it is
// negative, else to 4. Returns the status.
int32_t store_status_rule(ItemStoreHandle* handle, int32_t status);

// Makes the output store from the procedure statement's STORE= or ITEMSTORE=
// option, or from the default member name with the data-set index
// kStoreDefaultNameIndex, and writes its root members CreatedBy, SourceLabel,
// Program, CreatedDS and ByVars. 0, or 6 when a store was refused or a store
// service failed.
int32_t store_open_output(EngineContext* ctx, int32_t data_set_index, const char* default_name);
// A handle for an output store from a store option or a member name, opened
// for create; none when the member name is refused.
struct StatementOption;
ItemStoreHandle* store_handle_create(EngineContext* ctx, StatementOption* option,
                                     const char* member_name);
// Opens (1 read, 2 create, 8 update) the store's root, closing it first when
// it is open. Returns the status.
int32_t store_open(ItemStoreHandle* handle, int32_t mode);
// The Pass<p> and Group<g> levels below parent, or parent itself without one.
int32_t store_open_pass_dir(ItemStoreHandle* handle, StoreItem* parent, StoreItem** out,
                            int32_t access);
int32_t store_open_group_dir(ItemStoreHandle* handle, StoreItem* parent, StoreItem** out,
                             int32_t access);
