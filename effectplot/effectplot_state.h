// The working records of one EFFECTPLOT statement: the plot settings
// that the options reader fills (EffectPlotSpec), the fixed values of the AT
// settings (AtValues), and the statement's state (EffectPlotState),
// which the driver owns for the statement's duration. Every block hangs off
// the plot builder's pool, so destroying the builder releases them all.
//
// The routines that turn the options into the settings live here too;
// the routines that assign plot roles, step through level combinations, pass
// over the observations, write the plot data and choose the graph template
// are called through the interfaces declared at the end.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "effectplot/plot_builder.h"
#include "host/engine_records.h"
#include "host/statement_options.h"
#include "host/statements.h"
#include "inference/sample_prediction.h"
#include "numeric/links.h"

struct AnalysisState;
struct RngStream;

// The fixed values of one model variable (continuous variables first, then
// the classification variables in model order).
struct AtValues {
  int32_t count;       // values (continuous), coded rows, or levels chosen
  int32_t ref_marker;  // set to 0 with REF
  double* values;      // continuous values; level indices; or count x columns coded values
  uint8_t coded;       // values holds coded rows
  int32_t columns;     // values per coded row
  int32_t ref_column;  // column of the reference level in a coded row
  const char** texts;  // classification: the level text of each value
  int32_t* text_lengths;
  int32_t current;  // the row of the current combination (level stepper)
};

// The MEAN keyword's marker among continuous AT values; replaced by the
// variable's mean when the cells are built.
inline constexpr double kAtMeanMarker = -1.7976931348623157e308;

// The plot settings of one statement.
struct EffectPlotSpec {
  uint8_t category_probs;
  uint8_t smooth;
  uint8_t show_freq;
  uint8_t freq_expand;
  double alpha;
  double x_extend;  // -3 automatic, -1 per-cell data ranges (-2 after the first cell), 0 none
  double yview_min;
  double yview_max;
  int32_t at_label_length;
  int32_t trace_level;
  int32_t obs_mode;
  int32_t obs_mode_default;
  int32_t obs_mode_asked;
  int32_t grid_points;
  int32_t at_label_max;
  int32_t at_label_min;
  int32_t residual_cutoff;
  int32_t mosaic_mode;
  int32_t rows;
  int32_t columns;
  int32_t observed_only;  // 0 off, 1 on, 2 after the first cell
  int32_t plotby_label_max;
  uint8_t at_given;
  uint8_t check_estimable;
  uint8_t show_legend;
  uint8_t obs_ranges;
  uint8_t cli;
  uint8_t clm;
  uint8_t cluster_grid;
  uint8_t no_fit;
  uint8_t rate;
  uint8_t residual_cutoff_on;
  uint8_t no_obs;
  uint8_t no_border;
  uint8_t no_cli;
  uint8_t no_clm;
  uint8_t obs_labels;
  uint8_t no_sliceby;
  uint8_t use_obs_values;
  uint8_t show_distance;
  uint8_t fringe;
  uint8_t at_label_style;
  uint8_t unpack;
  uint8_t data_labels;
  const StatementOptionSlot* title_texts;  // the text-list slots, null when absent
  const StatementOptionSlot* x_labels;
  const StatementOptionSlot* y_labels;
  const StatementOptionSlot* z_labels;
  int32_t cluster;  // -1 automatic, 0 off, 1 on
  int32_t connect_mode;
  int32_t obs_display;
  int32_t ilink;
  int32_t box_mode;
  int32_t obs_depth;
  int32_t range_mode;
  int32_t plot_type;  // 0 automatic, 1 fit, 2 contour, 3 slice fit, 4 box, 6 interaction, 7 mosaic
  int32_t category_probs_mean;
  double box_width;
  double cluster_width;
  double mosaic_add;
  double level_offset;
  double jitter_factor;
  double jitter_x;
  double jitter_y;
  ModelEffect* x_effect;
  ModelEffect* sliceby_effect;
  ModelEffect* plotby_effect;
  ModelEffect* y_effect;
  ModelEffect* z_effect;
  // 0 no list installed in a model effect; 1 the statement's list; 2 default values.
  int32_t sliceby_values_state;
  int32_t plotby_values_state;
  AtValues* at_values;
  const char* x_var_label;
  const char* y_var_label;
  const char* z_var_label;
  int32_t x_var_label_length;
  int32_t y_var_label_length;
  int32_t z_var_label_length;
};

// What the options reader changed in a model effect to give it slice values,
// so that the driver can put the effect back as it was.
struct EffectSliceSave {
  ModelEffect* effect;
  int32_t level_count;
  double* column_values;
};

// The state of one statement.
struct EffectPlotState {
  HostPool* pool;
  PlotBuilder* builder;
  DesignState* design_state;
  ModelDescription* model;
  EffectPlotSpec* spec;
  uint8_t full_level_coding;
  uint8_t phase;  // 2 observation pass, 0 PhantomObs data, 1 PhantomFit data
  int32_t resp_class_index;
  int32_t resp_cont_index;
  int32_t resp_level_count;
  int32_t resp_ref_level;
  int32_t* levels;
  int32_t graph_count;
  int32_t* roles;
  int32_t link;
  int32_t distribution;
  int32_t response_kind;
  double resp_min;
  double resp_max;
  double* range_acc;
  double* range_acc2;
  ObsStatistics* obs_stats;
  double* row_work;
  double* ord_param_work;
  double* ord_level_work;
  double* resp_work;
  // Filled by the options reader.
  RngStream* jitter_stream;
  uint8_t has_offset;
  uint8_t use_samples;
  int32_t layout;  // 0 a graph per cell, 4 a graph per PLOTBY group, else a graph per response
  double* quad_work;
  SamplePredictionSummary sample_summary;
  // Filled by the plot-variable step.
  uint8_t resp_in_plotby;
  int32_t resp_role_slot;
  const char* sliceby_label_text;
  int32_t sliceby_label_length;
  int32_t sliceby_value_width;
  int32_t plotby_value_width;
  double* sliceby_values;  // the slice values of a continuous SLICEBY effect
  int32_t sliceby_value_count;
  double* plotby_values;
  int32_t plotby_value_count;
  EffectSliceSave sliceby_save;
  EffectSliceSave plotby_save;
  int32_t fixed_title_width;
  // Filled by the role assignment and the observation pass.
  char* observed_cells;
  HostString* plotby_group_label;
  uint8_t warn_608;
  int32_t cell_count;
  int32_t plotby_cells;
  int32_t plotby_count;
  int32_t sliceby_count;
  double** class_at_values;
  int32_t mosaic_cells;
  double* mosaic_counts;
  double* mosaic_counts2;
  double* mosaic_counts3;
  uint8_t distance_zero_seen;
  // Filled by the role assignment (roles, AT values, cells, labels).
  int32_t slice_count;        // SLICEBY groups of either kind, 1 when none
  int32_t sliceby_levels;     // values of a continuous SLICEBY effect, else 0
  int32_t plotby_levels;      // values of a continuous PLOTBY effect, else 0
  int32_t at_value_width;     // W: the width that tells the AT values apart
  int32_t class_at_columns;   // the widest coded AT row shown
  uint8_t coded_at;           // some fixed classification variable has coded rows
  uint8_t resp_level_groups;  // PLOTBY groups of cumulative response levels
  uint8_t drop_last_level;    // the response's last level is not stepped
  uint8_t distance_on;
  double distance_max;
  double* distance_ref;
  int32_t at_title_width;
  int32_t plotby_label_width;
  HostString* x_class_names;
  HostString* sliceby_names;
  // Made by the level stepper for the current combination.
  HostString* at_title;     // variables with several AT values
  HostString* fixed_title;  // variables with one AT value
  HostString* plotby_label;
  // Routines not built yet that have said so in this statement (one bit each).
  uint32_t not_available_said;
  // The observation pass and the observation data.
  double** cell_x_ranges;  // per continuous variable of role 2 or 6: 2 x N observed X bounds
  double view_lo_used;     // Y view ends of a binomial response on the linear scale
  double view_hi_used;
  double distance;  // _DISTANCE of the current row
  double x_jitter_value;
  double y_jitter_value;
  double y_jitter_min;
  double y_jitter_max;
  double obs_number;
  char* resp_text;  // the level text of a character response
  int32_t resp_text_width;
  double* input_save;   // the unscaled continuous values while a standardized row is built
  int32_t* quad_index;  // room for the nonzero positions of a design row
  int32_t quad_index_room;
  // The last quantiles of the point predictions, kept for the next point:
  // the normal one at normal_prob, the t one at t_prob and t_df.
  double normal_prob, normal_quantile;
  double t_prob, t_df, t_quantile;
};

// The plot's link as the link functions code it (kLink*).
inline uint32_t effectplot_link(const EffectPlotState* st) {
  return static_cast<uint32_t>(st->link);
}

// A Poisson model with the log link: the model whose RATE plots show rates.
inline bool effectplot_poisson_log(const EffectPlotState* st) {
  return st->distribution == distribution::kPoisson && effectplot_link(st) == kLinkLog;
}

// The keyword of a plot kind that draws a fit over its points (FIT, SLICEFIT,
// INTERACTION, CONTOUR) when the model has an offset and RATE is not given:
// the fitted values then depend on each observation's offset, so neither the
// fit nor its limits are drawn. Null otherwise.
inline const char* effectplot_fit_needing_rate(const EffectPlotState* st, int32_t kind) {
  if (st->has_offset == 0 || st->spec == nullptr || st->spec->rate != 0) return nullptr;
  return kind == effectplot_opt::kPlotFit           ? "FIT"
         : kind == effectplot_opt::kPlotSliceFit    ? "SLICEFIT"
         : kind == effectplot_opt::kPlotInteraction ? "INTERACTION"
         : kind == effectplot_opt::kPlotContour     ? "CONTOUR"
                                                    : nullptr;
}

// Binomial, binary and multinomial responses: their means are probabilities.
inline bool effectplot_mean_is_probability(int32_t d) {
  return d == distribution::kBinomial || d == distribution::kBinary ||
         d == distribution::kMultinomial;
}

// A normal model with the identity link: prediction limits apply.
inline bool effectplot_normal_identity(const EffectPlotState* st) {
  return effectplot_link(st) == kLinkIdentity && st->distribution == distribution::kNormal;
}

// --- the statement and its options ---------------------------------------------------

// Reads the statement's options into state->spec (state->pool, design_state,
// model, spec, full_level_coding, link, distribution, response_kind and
// resp_class_index set by the caller). 0: the settings are complete;
// 4: this statement cannot be drawn (reported), and nothing the other
// statements use was changed. A refused option ends the step.
int32_t effectplot_read_options(EngineContext* ctx, StatementNode* stmt, PlotBuilder* builder,
                                EffectPlotState* state);

// The X=, SLICEBY=, PLOTBY= and Y= effects (a step of the options reader);
// work is the scratch array for the column levels of statement effects.
void effectplot_plot_variables(EngineContext* ctx, const StatementNode* stmt,
                               EffectPlotState* state, int32_t* work);

// The AT values into spec->at_values (a step of the options reader). With
// class_only, entries of numbers and continuous keywords are passed over.
void effectplot_at_values(EngineContext* ctx, const StatementNode* stmt, EffectPlotState* state,
                          bool class_only);

// Fills the empty effect with one model variable (a classification variable
// when classification is nonzero, else a continuous one).
void effectplot_variable_effect(EffectPlotState* state, ModelEffect* effect, int32_t variable,
                                HostPool* pool, int32_t classification);

// Whether an effect of the model has a constructed member of this kind.
bool effectplot_model_has_constructed(const ModelDescription* model, int32_t kind);

// Puts back the model effects that received slice values.
void effectplot_restore_effects(EffectPlotState* state);

// The number of grid points of a plot of kind `kind` when none was asked for:
// 50 for a contour plot, else 200; with parameter samples, 500000 / samples
// bounded to [20, that number] (20 without samples).
int32_t effectplot_default_grid_points(int32_t kind, bool use_samples, int64_t samples);

// The plot's distribution, link and response kind for a classification
// response of `levels` levels under the model's distribution d and link g;
// parms and columns are the model's parameter and column counts.
void effectplot_remap_distribution(int32_t d, int32_t g, int32_t levels, int32_t parms,
                                   int32_t columns, int32_t response_kind, int32_t* distribution,
                                   int32_t* link, int32_t* kind);

// --- roles, AT values, layout and labels --------------------------------------------

// The role of each model variable in an effect plot, one per variable of the
// roles array (continuous variables first, then classification variables).
namespace plot_role {
inline constexpr int32_t kUnused = 0;   // in no effect of the model
inline constexpr int32_t kFixed = 1;    // in the model, held at its AT or fixed value
inline constexpr int32_t kX = 2;        // along the X axis
inline constexpr int32_t kSliceBy = 3;  // one curve or line per level (SLICEBY=)
inline constexpr int32_t kPlotBy = 4;   // one plot per level (PLOTBY=)
inline constexpr int32_t kY = 6;        // the second axis of a contour or mosaic plot
inline constexpr int32_t kZ = 8;        // the third variable of a mosaic plot
// A nested member kept out of the automatic choice of X for a moment; it is
// set back to kFixed right after.
inline constexpr int32_t kNestedHeld = 9;
}  // namespace plot_role

// What effectplot_assign_class_role gives.
inline constexpr int32_t kClassRolePlaced = 0;    // done
inline constexpr int32_t kClassRoleNoneFree = 1;  // no classification variable is free
inline constexpr int32_t kClassRoleNotHeld = 2;   // a given X, Y or Z role no one holds
inline constexpr int32_t kClassRoleTooMany = 3;   // every free candidate exceeds the limit
// What effectplot_assign_continuous_role gives besides 0 and kRolesNoneFits,
// kRolesOneValue: further variables of the given role were set back to fixed.
inline constexpr int32_t kContinuousRoleOthersFixed = 1;

// Puts classification variables into `role` (plot_role::kX, kSliceBy,
// kPlotBy, kY or kZ) or checks the role the statement gave: kClassRolePlaced,
// kClassRoleNoneFree, kClassRoleNotHeld (a given X, Y or Z role that no
// classification variable holds) or kClassRoleTooMany (every free candidate
// exceeds the level limit; 0: none). want > 0 asks for an effect of exactly
// want classification members; want < 0 places the multinomial response.
int32_t effectplot_assign_class_role(EffectPlotState* state, int32_t* roles, HostPool* pool,
                                     int32_t role, int32_t limit, int32_t want);
// Puts a continuous variable into plot_role::kX or kY or checks the given
// one: 0 done, kContinuousRoleOthersFixed further given variables were set
// back to fixed, kRolesNoneFits none free, kRolesOneValue the variable's half
// range is 0.
int32_t effectplot_assign_continuous_role(EffectPlotState* state, int32_t* roles, HostPool* pool,
                                          int32_t role);

// Whether the AT rows of variable `var` (continuous first) written with
// "%-*g" at width `width`, `columns` values a row, repeat a text: 0 no, 1 yes,
// -1 the tree extension or memory is not available.
int32_t effectplot_dup_at_values(AnalysisState* as, const EffectPlotState* state, int32_t var,
                                 int32_t width, int32_t columns);
// Whether two level texts of the variable agree in their first `length`
// characters: 0 no, 1 yes, -1 as above.
int32_t effectplot_dup_level_texts(AnalysisState* as, const ModelVariable* var, int32_t length);

// The panel layout for P PLOTBY groups and C cells of a plot of `kind`:
// `layout` (-1 automatic), rows and columns (0 not given) as the statement
// set them, changed in place; unpack may be set.
struct EffectPlotLayout {
  int32_t layout;
  int32_t rows;
  int32_t columns;
  uint8_t unpack;
};
void effectplot_resolve_layout(int32_t plotby_cells, int32_t cells, int32_t kind,
                               EffectPlotLayout* layout);

// The index of the current AT x PLOTBY x SLICEBY cell of the range
// accumulators.
int32_t effectplot_range_cell_index(const EffectPlotState* state, const ModelDescription* model,
                                    const int32_t* levels);

// --- the routines the driver calls through these interfaces ------------------------
// What effectplot_assign_roles gives when the roles make no plot (0 and
// above: the roles are set). kRolesNoted: the refusal was said where it was
// found; the driver reports the others.
inline constexpr int32_t kRolesTooManySliceLevels = -1;
inline constexpr int32_t kRolesTooManyXLevels = -2;
inline constexpr int32_t kRolesTooManyYLevels = -3;
inline constexpr int32_t kRolesNoneFits = -4;
inline constexpr int32_t kRolesOneValue = -5;  // the continuous variable has one value
inline constexpr int32_t kRolesBoxWeighted = -6;
inline constexpr int32_t kRolesVariablesMissing = -7;
inline constexpr int32_t kRolesNoted = -8;
inline constexpr int32_t kRolesNoClassificationSliceBy = -9;
inline constexpr int32_t kRolesNoClassificationX = -10;
inline constexpr int32_t kRolesNoClassificationY = -11;

int32_t effectplot_assign_roles(EngineContext* ctx, PlotBuilder* builder, EffectPlotState* state,
                                StatementNode* stmt);
int32_t effectplot_next_levels(EffectPlotState* state, int32_t* roles, int32_t* levels,
                               int32_t* counter, int32_t role);
int32_t effectplot_observed_cell_index(const ModelDescription* model, const int32_t* levels,
                                       const int32_t* roles);
int32_t effectplot_scan_observations(EngineContext* ctx, PlotBuilder* builder,
                                     EffectPlotState* state);
int32_t effectplot_write_obs_data(EngineContext* ctx, StatementNode* stmt, PlotBuilder* builder,
                                  EffectPlotState* state, int32_t cell, double* count);
int32_t effectplot_write_fit_data(EngineContext* ctx, StatementNode* stmt, PlotBuilder* builder,
                                  EffectPlotState* state, int32_t cell);
int32_t effectplot_choose_template(EngineContext* ctx, StatementNode* stmt, PlotBuilder* builder,
                                   EffectPlotState* state);
// Emits a grouped box plot in one call (method 4660, its dynamics inline).
void effectplot_emit_graph(EngineContext* ctx, PlotBuilder* builder, EffectPlotState* state,
                           HostString* template_name);
