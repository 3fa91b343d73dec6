// The records a calling procedure shares with the engine: the EngineContext it
// owns and hands to the module handler, the 17-entry method table the handler
// fills, the fitted model, the fit information and the caller's identity.
// Records of later stages (stores, design, analysis) are declared by name here
// and defined where they are built.
#pragma once

#include <cstdint>

#include "host/interface.h"

struct AnalysisState;
struct AvlTree;
struct AvlTreeExtension;
struct DesignState;
struct EngineContext;
struct InferenceRecord;
struct ItemRecord;
struct ItemRequest;
struct ItemSet;
struct ItemStoreHandle;
struct McmcSummaryContext;
struct ModelDescription;
struct ModelEffect;
struct ModelVariable;
struct OutputObject;
struct VarInfoRecord;
struct VariableDescriptor;
struct ZeroInflationModel;
struct KRSatInfo;

// The procedure's output object as terminate releases it: an inner object with
// an optional lock and a handle word, destroyed through its own entry, and an
// interface released through its own entry.
struct ProcedureOutputLock {
  int32_t (*acquire)(ProcedureOutputLock* lock, int32_t mode, int32_t wait);
  int32_t (*release)(ProcedureOutputLock* lock);
};
struct ProcedureOutputInner {
  ProcedureOutputLock* lock;
  void* handle;
  void (*destroy)(ProcedureOutputInner* inner);
};
struct ProcedureOutputInterface {
  void (*release)(ProcedureOutputInterface* iface);
};
struct ProcedureOutput {
  ProcedureOutputInner* inner;
  ProcedureOutputInterface* iface;
};

// A tree of the host's tree extension, destroyed through its own entry, and the
// extension itself, unloaded through its own entry.
// The attribute record a tree is created with: the key is `count` elements
// of the element type, `key_offset` bytes into each node; the last word is 1.
// The tree owns the first 16 bytes of every node; the rest is the caller's.
struct AvlTreeAttributes {
  int32_t count;
  int32_t key_offset;
  int32_t element_type;
  int32_t one;
};
static_assert(sizeof(AvlTreeAttributes) == 16);
// Element types: unsigned bytes, one double, signed 32-bit integers, and one
// text given by its pointer and 32-bit length (compared blank-padded).
inline constexpr int32_t kAvlElementBytes = 1;
inline constexpr int32_t kAvlElementDouble = 8;
inline constexpr int32_t kAvlElementInt32 = 9;
inline constexpr int32_t kAvlElementText = 13;

struct AvlTreeOps {
  void (*destroy)(AvlTree* tree);
  // Links the caller's node unless a node with an equal key is present;
  // returns the node that holds the key (the caller's own when it was new),
  // null when the tree cannot grow.
  void* (*insert)(AvlTree* tree, void* node) = nullptr;
  // The node whose key equals the key in key_node (same layout), or null.
  void* (*find)(AvlTree* tree, const void* key_node) = nullptr;
  // The nodes in ascending key order; null after the last.
  void* (*first)(AvlTree* tree) = nullptr;
  void* (*next)(AvlTree* tree, const void* node) = nullptr;
  // The tree's lock, held while a tree is taken away from its owner.
  void (*lock_acquire)(AvlTree* tree) = nullptr;
  void (*lock_release)(AvlTree* tree) = nullptr;
};
struct AvlTree {
  const AvlTreeOps* ops;
};
struct AvlTreeExtensionOps {
  void (*unload)(AvlTreeExtension* extension);
  // A new empty tree, or null; the name may be null.
  AvlTree* (*create)(AvlTreeExtension* extension, const AvlTreeAttributes* attributes,
                     const char* name) = nullptr;
};
struct AvlTreeExtension {
  const AvlTreeExtensionOps* ops;
};

// The caller's thread settings: a thread count and an enabled byte.
struct ThreadSettings {
  int32_t thread_count;
  uint8_t enabled;
};

// Fit statistics: 24 statistics and, last, a survey statistic.
inline constexpr int kFitInfoCount = 25;
struct FitInfoRecord {
  double values[kFitInfoCount];
};
// Element 1: sigma^2, the error variance (the scale) of one observation of
// weight 1; missing when the fit has none.
inline constexpr int kFitInfoScale = 1;
// Element 4: the error degrees of freedom.
inline constexpr int kFitInfoErrorDf = 4;

// Number of tolerances a fitted model carries, and what some of them are for.
inline constexpr int kToleranceCount = 11;
inline constexpr int kTolSingular = 6;      // singularity tolerance of links, sweeps, estimates
inline constexpr int kTolInference = 8;     // copied into each InferenceRecord
inline constexpr int kTolLCoefficient = 9;  // L coefficients below it become 0
inline constexpr int kTolEstimate = 10;     // default tolerance of ESTIMATE and LSMESTIMATE

// Member codes of the members a fitted model holds in its item slots, in slot
// order.
inline constexpr int kItemSlotCount = 14;

// One member of the current model held by the engine: ItemRecord, in
// host/item_records.h.
// The item slot of member code 11 (SweepDf).
inline constexpr int kItemSlotSweepDf = 13;

// Posterior-sample callback (the model's sample_context, index, buffer) ->
// nonzero while a sample was delivered; BY-group callback (context) -> BY
// group being written.
using SampleFetchFn = int32_t (*)(void* sample_context, int64_t index, double* buffer);
using ByGroupFn = int32_t (*)(EngineContext* ctx);

struct FittedModel {
  int32_t percentile_count;
  double* percentiles;
  ItemStoreHandle* in_store;
  ItemStoreHandle* out_store;
  ItemRecord* items[kItemSlotCount];  // 7, 8, 3, 6, 9, 16, 22, 24, 13, 14, 15, 25, 18, 11
  FitInfoRecord* fit_info;
  double tolerances[kToleranceCount];
  KRSatInfo* kr_sat_info;
  DesignState* design;
  SampleFetchFn sample_fetch;
  ByGroupFn by_group_callback;
  void* sample_context;
  McmcSummaryContext* sample_summary;
  void* row_filter;
  ModelDescription* full_model;
  ZeroInflationModel* zi_model;
};

// The calling procedure's identity, filled by the procedure after the handler.
struct CallerInfo {
  OutputObject* output;
  char path_prefix[32];
  int32_t path_prefix_length;
  char procedure_name[32];
  int32_t procedure_name_length;
  HostString* title2;
  HostString* title;
};

// The 17 methods, each taking the EngineContext first.
struct EngineMethodTable {
  int32_t (*terminate)(EngineContext* ctx, int32_t quiet);
  int32_t (*open_stores)(EngineContext* ctx, int32_t selector, int32_t strict);
  int32_t (*item_request)(EngineContext* ctx, ItemRequest* request);
  int32_t (*store_section)(EngineContext* ctx, int32_t code);
  int32_t (*run_statements)(EngineContext* ctx, const char* kind_name);
  int32_t (*put_item)(EngineContext* ctx, int32_t code, void* data, int32_t tag);
  int32_t (*release_item)(EngineContext* ctx, int32_t code);
  int32_t (*return_zero)(EngineContext* ctx);
  int32_t (*next_by_group)(EngineContext* ctx);
  int32_t (*commit_items)(EngineContext* ctx);
  int32_t (*insert_effect)(EngineContext* ctx, ModelEffect* effect, int32_t position,
                           int32_t with_names);
  int32_t (*var_attributes)(EngineContext* ctx, ItemStoreHandle* store, VarInfoRecord* info,
                            ModelVariable* variable, int32_t mode, int32_t flag);
  int32_t (*reset_fit_info)(EngineContext* ctx, FitInfoRecord* record);
  int32_t (*reset_items)(EngineContext* ctx);
  int32_t (*begin_item_set)(EngineContext* ctx, int32_t n);
  int32_t (*prepare_model)(EngineContext* ctx);
  int32_t (*save_full_model)(EngineContext* ctx, ModelDescription* model);
};
inline constexpr int kMethodCount = 17;
static_assert(sizeof(EngineMethodTable) == kMethodCount * sizeof(void*));

// Bits of EngineContext::fit_plots: the diagnostics panel (its plots one
// graph each with the unpack bit), the residuals by each continuous regressor,
// the fit plot of the model's shape and the odds-ratio plot of a binomial fit
// with the logit link.
inline constexpr uint8_t kFitPlotsDiagnostics = 0x01;
inline constexpr uint8_t kFitPlotsUnpack = 0x02;
inline constexpr uint8_t kFitPlotsResiduals = 0x04;
inline constexpr uint8_t kFitPlotsFit = 0x08;
inline constexpr uint8_t kFitPlotsOddsRatio = 0x40;
// The adjustment of the joint F tests of rank r on df denominator df.
enum FAdjustMode : int32_t {
  kFAdjustNone = 0,
  // The Hotelling-type conversion: F (df + 1 - r) / df times the fit
  // information's F factor (element 24), on df + 1 - r denominator df.
  kFAdjustHotelling = 1,
  // F times the fit information's F factor.
  kFAdjustFactor = 2,
};

// Distribution codes of EngineContext::distribution (the fitting procedure
// sets it; the records that copy it hold the same codes). Link codes are
// numeric/links.h's kLink*.
namespace distribution {
inline constexpr int32_t kNormal = 1;
inline constexpr int32_t kPoisson = 2;
inline constexpr int32_t kBinomial = 3;  // events/trials or a proportion
// A classification response of two levels: the event is every level but the
// reference level.
inline constexpr int32_t kBinary = 4;
inline constexpr int32_t kGamma = 6;
inline constexpr int32_t kInverseGaussian = 7;
// A classification response of more levels: one set of response functions
// per level but the last (see AnalysisState::response_kind).
inline constexpr int32_t kMultinomial = 11;
// Every distribution code lies from 0 (none) below this limit: the
// statements test a code against a 64-bit mask of codes.
inline constexpr int32_t kCodeLimit = 64;
}  // namespace distribution

// The engine context. The calling procedure owns it, zeroes it before the
// first handler call, and fills the caller fields after the handler returns;
// terminate zeroes it again.
struct EngineContext {
  void* last_allocation;
  uint8_t by_group_noted;
  uint8_t formats_written;
  int32_t mem_failed_kb;
  int32_t mem_total_kb;
  int32_t seed_in_effect;
  int32_t seed;
  int32_t worst_status;
  int32_t ddf_method;
  int32_t distribution;
  int32_t link;
  int32_t score_capacity;
  double link_power;
  double alpha;
  void* host_handle;
  HostPool* engine_pool;
  HostPool* item_pool;
  HostPool* names_pool;
  HostPool* score_pool;
  HostPool* model_pool;
  NamedPool* named_pool;
  AvlTreeExtension* avl_extension;
  AnalysisState* analysis;
  InferenceRecord* inference;
  void* sample_diff_file;
  SourceLines* created_by_source;
  int32_t saved_title_count;
  int32_t byline_title_number;
  int32_t by_var_count;
  int32_t by_groups_done;
  int32_t* by_value_widths;
  int32_t* by_value_lengths;
  int32_t by_buffer_size;
  int32_t* by_value_offsets;
  int32_t* by_var_map;
  int32_t* saved_title_lengths;
  char* by_buffer;
  void* by_reader;
  HostLineList* title_list;
  char** saved_title_texts;
  VariableDescriptor** by_vars;  // by_var_count descriptors
  void* by_filter;
  ProcedureOutput* procedure_output;
  void* score_statements;

  // The procedure's settings: set by the calling procedure or read back from
  // a stored model. The handler writes none of them.
  uint8_t graphics;
  uint8_t linear_model;
  uint8_t lsmeans_test_default;
  uint8_t sample_based;
  uint8_t fixed_statement_order;
  uint8_t store_parm_names;
  uint8_t score_options[3];
  uint8_t flag_132;
  uint8_t flag_133;
  uint8_t flag_134;
  uint8_t asymptotic;
  uint8_t separate_intercepts;
  uint8_t predict_linear;
  uint8_t no_data_pass;
  uint8_t parm_labels_option;
  uint8_t mc_extension;
  uint8_t no_missing_quantities;
  uint8_t full_model_saved;
  uint8_t read_with_store_pool;
  uint8_t sample_plot_defaults[2];
  uint8_t output_off;
  uint8_t noprint;
  uint8_t grouped_effects;
  uint8_t graphics_option;
  uint8_t intercept_differences;
  uint8_t flag_145;
  uint8_t zero_inflated;
  // SCORE's BY matching compares the formatted BY values (set) rather than
  // the raw ones.
  uint8_t formatted_by_keys;
  int32_t disallowed_kinds;
  uint8_t flag_14c;
  // The effect plots' defaults of the procedure: predictions on the mean
  // scale, observations shown, one graph per cell instead of panels.
  uint8_t effectplot_mean_scale;
  uint8_t effectplot_show_obs;
  uint8_t effectplot_unpack;
  // The fit diagnostics and fit plots the procedure asks for (its PLOTS=
  // option): kFitPlots* bits, drawn before the post-fit statements run.
  uint8_t fit_plots;
  // The Type I and Type II rows of TEST on a multinomial fit come from the
  // fit's Hessian alone: no crossproducts matrix is asked for (nor made from
  // the data), its X'X describing no multinomial likelihood.
  uint8_t hessian_only;
  // The adjustment of the joint F tests (TEST, the joint contrasts, the
  // tests of equality of LS-means), an FAdjustMode.
  int32_t f_adjust_mode;

  EngineMethodTable* methods;
  FittedModel* model;
  CallerInfo* caller;
  void* perf_threads;
  ItemStoreHandle* read_store;
  ItemSet* item_set;
  ThreadSettings* thread_settings;
  void* reader_links;
  HostPool* store_pool;

  // From here to the end the handler zeroes the record on every call.
  int32_t code_label_counter;
  int32_t code_label_counter2;
  int64_t code_statement_count;
  AvlTree* code_destinations[4];
  char* code_labels[2];
  int32_t code_label_lengths[2];
};

// The module handler the host finds through the module record.
using ModuleHandlerFn = int32_t (*)(EngineContext* ctx);
