// The members and sections of a stored model: the item exchange between the
// calling procedure, the engine and the stores, the member writer, reader and
// query by member code, and the section readers and writers (model core,
// effects, constructed effects, variables, environment, fit information,
// degrees-of-freedom data, formats, zero-inflation model, full model).
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/item_records.h"
#include "store/item_store_handle.h"

// The member lists of a written effect (design/design_records.h) by
// position, as the Effects directory keeps them: 0 the continuous members, 1
// the crossed and 2 the nesting classification members, 3 the carried list.
inline int32_t*& effect_spec_list(EffectSpec& spec, int k) {
  return k == 0 ? spec.cont : k == 1 ? spec.crossed : k == 2 ? spec.nested : spec.carried;
}
inline int32_t* effect_spec_list_of(const EffectSpec& spec, int k) {
  return k == 0 ? spec.cont : k == 1 ? spec.crossed : k == 2 ? spec.nested : spec.carried;
}
inline int32_t& effect_spec_count(EffectSpec& spec, int k) {
  return k == 0   ? spec.cont_count
         : k == 1 ? spec.crossed_count
         : k == 2 ? spec.nested_count
                  : spec.carried_count;
}
inline int32_t effect_spec_count_of(const EffectSpec& spec, int k) {
  return k == 0   ? spec.cont_count
         : k == 1 ? spec.crossed_count
         : k == 2 ? spec.nested_count
                  : spec.carried_count;
}

// The zero-inflation part of a zero-inflated model.
struct ZeroInflationModel {
  ModelDescription* zi_description;  // K = its column_count
  double* zi_gamma;                  // K estimates
  double* zi_cov;  // K*p + K(K+1)/2: the last K rows of a packed matrix of order p+K
  int32_t zi_link;
};

// The widest formatted value or constructed-effect label a stored model
// has (the host's longest text), and the most classification variables and
// constructed effects it has together: the statements keep one text of
// each in a buffer whose size is an int32.
inline constexpr int32_t kStoreValueWidthMax = 32767;
inline constexpr int32_t kStoreLabelledMax = INT32_MAX / kStoreValueWidthMax - 1;

// A pool interface for the readers: the arrays they read come from it.
using StoreAllocator = HostPool;

// The store mode in which the section routines write (update).
inline constexpr int32_t kStoreModeWrite = kStoreModeUpdate;

// --- item records and exchange ----------------------------------------------
// Resets a fit-information record: 24 statistics "._", the last 1.0.
void fit_info_reset(FitInfoRecord* record);
// The slot of a member code in the fitted model, or null for codes without one.
ItemRecord** item_slot_ref(EngineContext* ctx, int32_t code);
ItemRecord* item_slot_for_kind(EngineContext* ctx, int32_t code);
// Sets the request's code, element size and element count by the member table.
void item_element_count(int32_t code, const ModelDescription* model, int32_t n,
                        ItemRequest* request);
// The parameter count n of the member table for the current model.
int32_t item_parameter_count(EngineContext* ctx);
int32_t item_take(EngineContext* ctx, int32_t code, void* data, int32_t mode, const uint8_t* own,
                  uint8_t write_now);
void item_record_set(EngineContext* ctx, ItemRecord* record, ItemRequest* request, uint8_t own,
                     uint8_t write_now);
void item_clear(EngineContext* ctx, int32_t code);
// Clears every member kind the engine holds, in the order reset items uses,
// after the item pool they lived in was made again (the engine's copy of the
// degrees-of-freedom data went with it: only its pointer is cleared).
void item_clear_all(EngineContext* ctx);
// Raises host error 1012 when the output store's worst status has reached it;
// else returns status.
int32_t item_method_finish(EngineContext* ctx, int32_t status);

// The model bound to the fitted model's design, or null.
ModelDescription* store_current_model(EngineContext* ctx);
// The store used for reading: read_store, else the input store, else the
// output store.
ItemStoreHandle* store_for_reading(EngineContext* ctx);

// --- member writer, reader and query -----------------------------------------
int32_t store_write_member(EngineContext* ctx, ItemRequest* request);
int32_t store_read_member(EngineContext* ctx, ItemRequest* request);
int32_t store_query_member(EngineContext* ctx, ItemRequest* request);
int32_t store_matrix_io(EngineContext* ctx, ItemStoreHandle* handle, ItemRequest* request,
                        int32_t mode, HostPool* pool);
int32_t store_read_matrix_record(ItemStoreHandle* handle, StoreItem* item, ItemRequest* request,
                                 HostPool* pool);

// --- model core ---------------------------------------------------------------
int32_t store_write_model_core(EngineContext* ctx, ItemStoreHandle* handle,
                               const ModelDescription* model);
int32_t store_read_model_core(EngineContext* ctx, HostPool* pool);
int32_t store_load_model_core(EngineContext* ctx, ItemStoreHandle* handle, ModelDescription* model);
int32_t store_check_model(DesignState* design, ItemStoreHandle* handle);

// --- effects -----------------------------------------------------------------
int32_t store_write_effects(const ModelDescription* model, ItemStoreHandle* handle,
                            StoreItem* parent);
int32_t store_read_effects(ModelDescription* model, ItemStoreHandle* handle,
                           StoreAllocator* allocator, StoreItem* parent);
int32_t store_read_effect_levels(ModelDescription* model, ItemStoreHandle* handle,
                                 StoreItem* parent);
int32_t store_read_model_effects(EngineContext* ctx);
// Checks the model read from the store h (counts against the arrays read,
// indexes against the model, the columns against the levels); a fault is
// reported naming the store and member and ends the step.
void store_check_read_model(ItemStoreHandle* h, const ModelDescription* m);

// --- constructed effects ----------------------------------------------------
int32_t store_write_constructed_effects(const ModelDescription* model, ItemStoreHandle* handle);
// The EFFECT statement texts and the definitions of the constructed effects.
int32_t store_read_constructed_effects(ModelDescription* model, ItemStoreHandle* handle,
                                       StoreAllocator* allocator);
// The definitions alone: a new array of model->constructed_count records in
// model->constructed, one per entry of the group's Model/EftVars (their
// sizes, members, labels and the definition of their kind), and has_lag.
int32_t store_read_constructed_definitions(ModelDescription* model, ItemStoreHandle* handle,
                                           StoreAllocator* allocator);

// --- classification and continuous variables ----------------------------------
int32_t store_io_class_vars(ItemStoreHandle* handle, StoreItem* parent, ModelDescription* model,
                            int32_t mode, StoreItem** directory_slot, StoreAllocator* allocator);
// The centre and half-range of each continuous variable in the data of the
// BY group being written or read (Model/ContRanges, two doubles per variable
// in the model's order): the Contvars at the root hold the last group's, and
// effect plots span each group's own. Only a store with BY groups keeps
// them; a store written before they were kept leaves the root's. A record of
// another length, or a group without them while another group holds them,
// is named as damage (the step ends).
int32_t store_write_group_ranges(ItemStoreHandle* handle, const ModelDescription* model);
int32_t store_read_group_ranges(const EngineContext* ctx, ItemStoreHandle* handle,
                                ModelDescription* model);
int32_t store_io_cont_vars(ItemStoreHandle* handle, StoreItem* parent, ModelDescription* model,
                           int32_t mode, StoreItem** directory_slot, StoreAllocator* allocator);
int32_t store_read_var_entry(ItemStoreHandle* handle, const char* entry_name,
                             int32_t entry_name_length, ModelVariable* variable,
                             StoreItem* entry_directory, StoreItem** item_slot,
                             StoreAllocator* allocator);
int32_t store_entry_index(const char* name, int32_t length);
// How store_read_class_levels takes the level order (Index): when stored,
// also as the identity when not stored, or not at all.
inline constexpr int32_t kLevelOrderIfStored = 0;
inline constexpr int32_t kLevelOrderOrIdentity = 1;
inline constexpr int32_t kLevelOrderNone = 2;
// The levels of a classification variable from its open entry: the level
// texts (Levels), the reference level (Reference; the last level in a store
// that keeps none, *reference_stored false when given), the order (Index),
// the raw values (True) and the coding matrix of an orthogonal coding
// (OrthoColMat). 0 or the failing status.
int32_t store_read_class_levels(ItemStoreHandle* h, StoreItem* entry, ModelVariable& v,
                                StoreAllocator* allocator, int32_t order,
                                bool* reference_stored = nullptr);

// --- environment, fit information, degrees of freedom, formats ---------------
int32_t store_write_environment(EngineContext* ctx);
int32_t store_read_environment(EngineContext* ctx);
int32_t store_io_percentiles(EngineContext* ctx, const double* values, int32_t count, int32_t mode);
int32_t store_io_fit_info(EngineContext* ctx, FitInfoRecord* record, int32_t mode);
int32_t store_io_krsat_info(EngineContext* ctx, int32_t mode);
int32_t store_io_formats(EngineContext* ctx, const ModelDescription* model, int32_t mode);

// --- zero-inflation model and full model ---------------------------------------
int32_t store_io_zero_inflation(EngineContext* ctx, int32_t mode);
int32_t store_write_full_model(EngineContext* ctx);
int32_t store_read_full_model(EngineContext* ctx);
int32_t store_io_parm_names(EngineContext* ctx, int32_t mode);

// --- response layout, parameter names and samples ------------------------------
// Writes QPOInfo (response_var, response_levels, response_kind of the
// AnalysisState) and then the parameter names to the output store: 0 or 5; 0
// without an AnalysisState or output store.
int32_t store_write_qpo_info(EngineContext* ctx);
// Reads QPOInfo and the parameter names from the input store (else the
// output store), which becomes the read store: 0 or 2.
int32_t store_read_qpo_info(EngineContext* ctx);
// Counts the posterior samples into the AnalysisState (unless samples_total
// is already set) and writes ParmSample to the output store: 0 or 5.
int32_t store_write_parm_sample(EngineContext* ctx, double* buffer);
