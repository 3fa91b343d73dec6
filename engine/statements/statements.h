// What every statement subsystem shares: reading a parsed statement's option
// slots and bits, classifying a statement into its kind and checking it
// against the procedure's output settings, beginning and ending statement
// processing, inserting an effect into the model, and the one report of a
// statement kind whose handler is not built yet.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "host/statement_options.h"
#include "host/statements.h"
#include "store/analysis_state.h"

// --- parsed statements ----------------------------------------------------------------
// The first statement of the current host task's statement list, or null.
StatementNode* stmt_list_first();
// Slot k of the statement, or null when the statement has no such slot.
const StatementOptionSlot* stmt_slot(const StatementNode* node, int32_t k);
// The value of slot k read with its default: the value when the slot is
// present, else the missing value ".".
double stmt_slot_value(const StatementNode* node, int32_t k);
// The element count of list slot k (0 when absent), and its first int32
// element (has_first false when the list is empty or absent).
int32_t stmt_slot_count(const StatementNode* node, int32_t k);
bool stmt_slot_first_int(const StatementNode* node, int32_t k, int32_t* first);
// The EffectSpecs of effect-list slot k, as the procedure bound
// them (count 0 and null when the slot is absent or holds none).
EffectSpec* const* stmt_slot_effect_specs(const StatementNode* node, int32_t k, int32_t* count);
// The data set of data-set slot k, opened (or created) by the procedure
// before the statements run; null when the slot is absent.
HostDataSet* stmt_slot_data_set(const StatementNode* node, int32_t k);
// Bit `bit` (value 1 << bit) of option byte `byte`.
bool stmt_bit(const StatementNode* node, int32_t byte, int32_t bit);
// Whether the named option bit (host/statement_options.h) is set.
inline bool stmt_bit(const StatementNode* node, OptionBit b) {
  return stmt_bit(node, b.byte, b.bit);
}
// The parser's stamp: slot 1's value is a number whose integer part is 13165.
bool stmt_has_stamp(const StatementNode* node);
// Whether the statement asks for graphics (ESTIMATE and LSMESTIMATE, LSMEANS
// and SLICE by their plot bits; EFFECTPLOT always).
bool stmt_asks_graphics(const StatementNode* node, int32_t kind);

// --- classification and checks -----------------------------------------------------
// The kind (0..9) of the statement; sets stmt_name and stmt_name_len of the
// analysis state; hands out the address of the kind's kind_off switch when
// kind_flag is given; counts the statement when count_it is 1. Kind 0 for an
// unknown keyword, an unstamped statement, a switched-off kind, and the kinds
// that need the default coding on a model without it (one note per BY group).
int32_t stmt_classify(EngineContext* ctx, const StatementNode* node, uint8_t count_it,
                      uint8_t** kind_flag);
// 0 when the statement may run under the procedure's output settings, 1 when
// it is skipped. The once-flags belong to the caller's walk.
int32_t stmt_check(EngineContext* ctx, const StatementNode* node, int32_t kind, uint8_t* once1,
                   uint8_t* once2, uint8_t* once3);

// --- statement processing -----------------------------------------------------------
// Creates or refreshes the analysis state of the current model: 0 ready; 3 no
// model or the stored response layout was not read; 1 the statement pool was
// not created; else the status of writing the response layout. restart 1
// leaves the stored response layout unwritten.
int32_t stmt_processing_begin(EngineContext* ctx, int32_t restart);
// Ends statement processing: releases the statement pool and everything in
// it. The analysis state itself, its counters and switches stay. Returns 0.
int32_t stmt_processing_end(EngineContext* ctx);
// Store-section request 4: 3 without an analysis state; 0 when insert effect
// saved no model description; else ends statement processing, puts the saved
// description back and begins again (restart 1).
int32_t stmt_processing_restart(EngineContext* ctx);

// Lends a design state without an observation source or without an
// allocator (a model read from an item store has neither) an empty source
// with the input store's allocator, for the design routines that allocate
// from the source's pool; takes both back when it goes. A design state that
// has them, or a model without an input store, is left as it is.
class DesignStoreLoan {
 public:
  DesignStoreLoan(EngineContext* ctx, DesignState* ds);
  ~DesignStoreLoan();
  DesignStoreLoan(const DesignStoreLoan&) = delete;
  DesignStoreLoan& operator=(const DesignStoreLoan&) = delete;

 private:
  DesignState* ds_;
  HostPool* allocator_ = nullptr;
  HostPool* kept_pool_ = nullptr;  // the source's own pool while the read pool is lent
  ObservationSource* lent_ = nullptr;
  bool pool_lent_ = false;
};

// Method 10: installs a copy of the model description with one more effect
// (the given one, or the intercept) and begins statement processing again.
int32_t engine_insert_effect(EngineContext* ctx, ModelEffect* effect, int32_t position,
                             int32_t with_names);

// The status a statement handler returns to switch its statement kind off
// for the rest of the BY group: the statement loop runs no later statement of
// that kind there.
inline constexpr int32_t kStatusKindOff = 5;

// --- statement kinds not built yet -------------------------------------------------------
// Notes that the statement (its keyword as the analysis state holds it, else
// the given keyword) is not available yet and returns kStatusKindOff.
int32_t stmt_not_available(EngineContext* ctx, const char* keyword);
