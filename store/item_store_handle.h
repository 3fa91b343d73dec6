// Store handles (host/store_records.h): opening and closing a store, the
// store status rule, and the Group and Pass levels of its directories.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/store_records.h"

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
