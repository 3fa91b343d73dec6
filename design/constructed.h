// Constructed effects (multimember, collection, spline, polynomial, lag):
// their basis columns for the current observation, the design columns of
// effects that have them, effect means, values at given inputs, column
// labels and member-level maps, effects from the effects statements write and
// level texts, the LAG subject tables and the information tables.
#pragma once

#include <cstdint>
#include <string>

#include "design/design.h"
#include "host/parsed_names.h"

struct EngineContext;
struct OutputObject;

// --- basis columns and effect columns --------------------------------------------
// ce_fill_columns (declared in design/design.h) writes the constructed
// effect's values, or those of its group head, for the current observation.
//
// Fills the columns of effect e into x[first .. first + count - 1]: the
// Kronecker product of its constructed members' values with its
// classification and continuous part, the first member varying slowest.
int32_t design_fill_effect(DesignState* state, int32_t effect, double* x);
// Fills the columns of a run of effects starting at e: r effects, or, for
// r = 0, e and the following effects that continue its run. Returns the
// number of columns written from e's first column on.
int32_t design_fill_effect_run(DesignState* state, int32_t effect, int32_t run, double* x);
// Writes an effect's columns from its first column xf on, from the members'
// current values: the classification and continuous part (or the last
// member's values), then the Kronecker product with the other members.
void design_kronecker_columns(DesignState* state, int32_t effect, double* xf);
// The lag level of the current observation for a LAG definition: a level
// index of the lagged variable, -1 when none is available, -2 when the
// period is earlier than the lag. Reads the subject tables; stores nothing.
int32_t ce_lag_lookup(const DesignState* state, const LagDefinition* lag);

// The two builds of the routines above; the entry points choose one from the
// processor-feature word.
void ce_fill_columns_generic(DesignState* state, ConstructedEffectVar* effect);
void ce_fill_columns_avx(DesignState* state, ConstructedEffectVar* effect);
int32_t design_fill_effect_generic(DesignState* state, int32_t effect, double* x);
int32_t design_fill_effect_avx(DesignState* state, int32_t effect, double* x);
int32_t design_fill_effect_run_generic(DesignState* state, int32_t effect, int32_t run, double* x);
int32_t design_fill_effect_run_avx(DesignState* state, int32_t effect, int32_t run, double* x);

// --- effect means and observed levels ----------------------------------------------
// Turns the weighted column sums of the data pass into one mean per effect
// (scale times the sum of its columns, divided by its divisor when one is
// given, finite and not 0) and fills the column-value buffers of effects with
// SPLINE, POLYNOMIAL or COLLECTION members at the data means.
void design_effect_means(DesignState* state, const double* column_sums, double* means,
                         const double* divisors, double scale);
// The number of columns of the effect over which the effect means share
// one value of a SPLINE or POLYNOMIAL basis column, so that the value of
// that basis column is column's entry of the column-value buffer times it:
// the columns that stand for the same spline columns when a spline is
// crossed with classification variables, the classification-member count of
// an unsplit polynomial crossed with more than one, else 1.
double design_column_value_share(const ModelDescription* model, const ModelEffect& effect,
                                 int64_t column);
// The levels of an MM, COLLECTION or LAG constructed effect that the current
// observation takes, into out; work holds one byte per column. Returns their
// number, or -1 (other kinds; a LAG effect without a current level).
int32_t ce_observed_levels(DesignState* state, ConstructedEffectVar* effect, int32_t* out,
                           uint8_t* work);

// --- inputs at given values, release -----------------------------------------------
// Puts the values (one per continuous variable) into the design state,
// recomputes the constructed members and leaves in every effect's
// column-value buffer the factor of each of its columns. Returns the number
// of effects.
int32_t ce_set_inputs(DesignState* state, const double* values);
// Releases the MM and COLLECTION member-level maps through the pool (or the
// pool of the first effect's association record when none is given).
void ce_free_column_buffers(HostPool* pool, ModelDescription* model);
// Releases the maps and the association record the effects share. Returns
// the number of effects.
int32_t design_free_buffers(ModelDescription* model);

// --- labels and member-level maps ----------------------------------------------------
// Makes the column labels of the constructed effects list[0 .. count - 1], or
// of all of them for count 0; labels already made stay.
void ce_column_labels(DesignState* state, int32_t count, const int32_t* list);
// Makes the column-to-level maps of MM and COLLECTION effects. 0 when every
// map was made; 1 on an allocation failure or an empty map (later effects get
// none).
int32_t ce_member_level_maps(HostPool* pool, ModelDescription* model);
// Writes the member levels that column a of the effect stands for; returns
// the effect's number of classification members.
int32_t ce_column_member_levels(const ModelEffect* effect, int32_t column, int32_t* out);

// --- written effects and level texts -------------------------------------------
void design_effect_from_spec(ModelDescription* model, ModelEffect* effect, EffectSpec* spec,
                             HostPool* pool);
int32_t design_level_value_count(const ModelEffect* effect);
int32_t design_member_value_count(const ModelEffect* effect, int32_t position);
int32_t design_match_level_texts(const ModelEffect* effect, int32_t position,
                                 const char* const* texts, int32_t count);
// The level index of the effect that n texts of a statement option's text
// list (from item first on) name; 0 for n = 0; -1 after a message.
int32_t design_level_index_from_texts(int32_t n, const ParsedNameList* list, int32_t first,
                                      ModelDescription* model, ModelEffect* effect);

// --- LAG subject tables and variable lookup ------------------------------------------
// A subject record of a LAG definition's table: a tree node header, the
// subject number at byte 24, the number of observations seen at byte 28 and
// the keyCount key levels from byte 32.
inline constexpr int32_t kLagSubjectOffset = 24;
inline constexpr int32_t kLagSubjectCountOffset = 28;
inline constexpr int32_t kLagSubjectKeyOffset = 32;
// A zeroed subject record from the pool, seen once.
ZtreeNode* ce_lag_new_subject(HostPool* pool, const LagDefinition* lag);
// Copies the observation's key levels into the record; false when one is
// missing.
bool ce_lag_fill_key(const DesignState* state, const LagDefinition* lag, ZtreeNode* record);
// Empties the definition's tables: its override table when it has one, else
// its table and its alternate.
void ce_lag_clear_tables(LagDefinition* lag);
// Numbers the subjects of a tree by their rank in key order.
void ce_lag_number_subjects(ZtreeNode* root);
void ce_lag_collect_subjects(DesignState* state, int32_t n, LagDefinition** definitions);
// 0 when the table is filled, 5 after a message.
int32_t ce_lag_build_table(DesignState* state, LagDefinition* lag, ConstructedEffectVar* effect,
                           HostDataSet* data_a, HostDataSet* data_b);
// Whether the descriptor has the name (case and trailing blanks ignored).
bool design_variable_named(const VariableDescriptor* descriptor, int64_t name_length,
                           const char* name);
// Whether a continuous or classification variable of the model has the name
// (case and trailing blanks ignored).
bool design_has_variable(const ModelDescription* model, int64_t name_length, const char* name);
// Finds a continuous model variable by name (case and trailing blanks
// ignored): |var_number| when found (its index into *index), -1 when not
// found among the candidates, 0 for an empty name or no candidate.
int32_t design_find_variable(const ModelDescription* model, int64_t name_length, const char* name,
                             int32_t* index);

// The coding name of level k (0-based) of a variable of the coding type
// ("OEFF%d", "OREF%d", "POLY%d", "OPOLY%d", "OORD%d", "OBATH%d" with k + 1 for
// types 1, 3, 4, 5, 8, 10); empty for the codings that write level texts.
std::string coding_name(int32_t coding, int32_t k);

// --- information tables --------------------------------------------------------------
// Writes the "ConstructedEffectInfo" group of the flagged constructed effects.
// With a stored model's BY group (by), each table's rows begin with the
// group's BY values, as the host adds them in the fitting step.
int32_t ce_emit_info_tables(OutputObject* output, ModelDescription* model,
                            EngineContext* by = nullptr);
void write_lag_design_levels(OutputObject* output, ConstructedEffectVar* effect,
                             ModelDescription* model, EngineContext* by = nullptr);
void write_lag_design(OutputObject* output, ConstructedEffectVar* effect, ModelDescription* model,
                      EngineContext* by = nullptr);
