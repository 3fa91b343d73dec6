// The records of the model design: the model description with its variables
// and effects, the constructed effects with their definitions, and the
// design state that binds a model to its input data.
//
// One record per concept. The design code, the item store, statement
// processing and the model builder all read these records; where they call a
// field by another name, the other name is given in the field's comment as
// "(also: name)". Fields the design code does not read are carried for the
// other subsystems.
#pragma once

#include <cstdint>

#include "host/datasets.h"
#include "host/interface.h"

struct ZtreeNode;
struct EffectSpec;
struct EffectAssociation;
struct LevelizeThreads;
struct ModelDescription;
struct ConstructedEffectVar;

// Observation status flags of design_fetch_observation.
inline constexpr uint32_t kObsWeightUnusable = 0x1;
inline constexpr uint32_t kObsNoDesignRow = 0x2;
inline constexpr uint32_t kObsResponseUnusable = 0x4;
inline constexpr uint32_t kObsUnmatchedClass = 0x8;
inline constexpr uint32_t kObsMissingContinuous = 0x10;
inline constexpr uint32_t kObsEffectUnusable = 0x20;
inline constexpr uint32_t kObsMembersAllMissing = 0x40;

// coding_flags (flag byte A of the model flags).
inline constexpr uint8_t kCodingNoDesignSetup = 0x01;
inline constexpr uint8_t kCodingReadThroughCursor = 0x02;
inline constexpr uint8_t kCodingOrderChangesNotFlagged = 0x04;
inline constexpr uint8_t kCodingCombineWithoutWeights = 0x08;
inline constexpr uint8_t kCodingFullRank = 0x10;
inline constexpr uint8_t kCodingNoStandardize = 0x20;
inline constexpr uint8_t kCodingNoIntercept = 0x40;
// weight_flags (flag byte B of the model flags).
inline constexpr uint8_t kWeightConstructedWhole = 0x04;
inline constexpr uint8_t kWeightLevelsNormalised = 0x08;
inline constexpr uint8_t kWeightZeroUsable = 0x10;
inline constexpr uint8_t kWeightSplineColumnsSplit = 0x20;
inline constexpr uint8_t kWeightTolerant = 0x40;
inline constexpr uint8_t kWeightNamesMadeUnique = 0x80;

// Parameterization types of classification variables.
enum ParamType : int32_t {
  kParamEffect = 0,
  kParamOrthEffect = 1,
  kParamReference = 2,
  kParamOrthReference = 3,
  kParamPolynomial = 4,
  kParamOrthPolynomial = 5,
  kParamGivenMatrix = 6,
  kParamThermometer = 7,
  kParamOrthThermometer = 8,
  kParamPlusMinus = 9,
  kParamOrthPlusMinus = 10,
};

// Kinds of constructed effects.
enum ConstructedKind : int32_t {
  kConstructedMM = 1,
  kConstructedCollection = 2,
  kConstructedSpline = 3,
  kConstructedPolynomial = 4,
  kConstructedLag = 5,
};

// The raw value of one level: a double for a numeric variable, a text and its
// length for a character one.
struct LevelText {
  union {
    double number;
    const char* text;
  };
  int32_t length;
  int32_t reserved;
};
static_assert(sizeof(LevelText) == 16);

// One classification, continuous or role variable.
struct ModelVariable {
  VariableDescriptor* descriptor;  // null when not read from the data
  int32_t level_count;
  int32_t reserved0;
  // Classification variables: the formatted level texts in level order,
  // format_width bytes each, blank-padded. Continuous variables: the centre
  // (midrange). Role variables: the current observation's value.
  union {
    char** level_texts;
    double centre;
    double value;
  };
  double scale;                 // continuous variables: the scale (half-range)
  char** sorted_texts;          // level texts in ascending byte order (also: sorted_levels)
  int32_t* sorted_levels;       // level index of each sorted text (also: level_order)
  int32_t format_width;         // width of a formatted value (also: level_width)
  int32_t raw_width;            // display width of a character variable's raw value
  int32_t texts_as_stored;      // nonzero: compared as they stand (also: not left-justified)
  int32_t width_warned;         // the width warning was issued (also: truncation warned)
  int32_t width_message_group;  // 0 in either means message 172/14
  int32_t width_message_number;
  int32_t param_type;       // 0 to 10 (also: coding)
  int32_t reference_level;  // (also: ref_level)
  double* coding_matrix;    // L x (L - 1), row-major (also: ortho_matrix, "OrthoColMat")
  LevelText* level_values;  // raw value of each level (also: raw_levels)
  // --- carried for the item store and the model builder ---
  int32_t var_setting_a, var_setting_b, var_setting_c, var_setting_d;
  int32_t order_code;  // 'D', 'F', 'I', 'M', 'X', 'Y', 'Z'; 'U' the model's default
  int32_t order_changed;
  int32_t missing_is_level;    // first missing-level setting
  int32_t missing_is_ignored;  // second missing-level setting (1 for MM members)
  const char* reference_text;
  int32_t reference_text_length;
  int32_t reference_code;  // -1 first, -2 last, -3 by text, else an index
  int32_t reference_code_saved;
  int32_t keep_reference_in_place;
  int32_t descending;
  int32_t formatted_offset;
  int32_t label_width;
  int32_t longest_level_length;
  int32_t name_prefix_length;
  int32_t label_prefix_length;
  int32_t hidden_in_labels;
  int32_t definition_setting_a;  // set to -1 by the EFFECT definitions
  int32_t definition_setting_b;
  int32_t centring_status;  // continuous variables
  int32_t reserved1;
  // Continuous variables: the smallest and largest value used, as read. The
  // centre and scale round them ((hi + lo) / 2 - (hi - lo) / 2 need not give
  // lo back), so a test whether a value lies within the data takes these.
  double smallest;
  double largest;
};

// The current observation's state of one effect (also: SparseEffectEntry).
struct EffectObsState {
  double product;       // product of the continuous members; 1.0 without any; "." when missing
  int32_t level_index;  // row of the level tuple in the effect's level table
  int32_t reserved;
};

// One effect of the model.
struct ModelEffect {
  char* name;       // blank-padded, or NUL-terminated when built from the text of an effect
  char* base_name;  // name used by statements without an EffectSpec
  int32_t first_column;
  int32_t column_count;  // (also: column_span)
  int32_t class_rows;    // level tuples that carry columns (also: tuple_count)
  int32_t cont_member_count;
  int32_t* cont_members;
  int32_t crossed_count;
  int32_t* crossed_members;  // view into class_members
  int32_t nested_count;
  int32_t* nested_members;       // view into class_members
  int32_t constructed_count;     // (also: ce_member_count)
  int32_t* constructed_members;  // (also: ce_members)
  int32_t class_count;           // crossed + nested (also: class_member_count)
  int32_t* class_members;
  int32_t level_count;   // rows of level_table (also: level_row_count)
  int32_t tuple_width;   // entries per row of column_levels (also: tuple_stride)
  int32_t* level_table;  // (also: class_level_tuples, levels)
  int32_t* full_rank_table;
  int32_t* column_levels;   // (also: level_tuples)
  int32_t* strides;         // null: no direct position
  void* constructed_table;  // the model's constructed count and array (also: eft_table_link)
  ModelDescription* model;  // (also: model_backlink)
  EffectAssociation* association;
  void* association_allocator;
  double* column_values;  // (also: column_means, effect_means)
  uint8_t members_all_missing;
  uint8_t run_continues;  // (also: continues_run)
  uint8_t expanded_copy;
  uint8_t carried_flag;
  int32_t carried_count;
  EffectSpec* spec;
  // --- carried for the item store ---
  int32_t full_member_count;
  int32_t* full_members;
  int32_t levels_all_width;
  int32_t sizes_class_count;  // counts of the stored Sizes records (store: class_count,
  int32_t sizes_cont_count;   // cont_count, eft_count)
  int32_t sizes_eft_count;
  int32_t distinct_count;  // distinct level combinations found by the model builder
  int32_t reserved;
};

// An effect as a statement wrote it (built by the host's parser, or read
// from a stored model): its name, four (count, list) pairs of variable
// references by role (continuous members; crossed and nesting
// classification members; a fourth list that is carried) and three carried
// values. A reference at or below kEffectRefConstructedBase names a constructed
// effect by its reference number; one from -9999999 to -2 is relative to the
// variables added to the model.
struct EffectSpec {
  const char* name;
  int32_t name_length;  // -1: no name
  int32_t cont_count;
  int32_t* cont;
  int32_t crossed_count;
  int32_t* crossed;
  int32_t nested_count;
  int32_t* nested;
  int32_t carried_count;
  int32_t* carried;
  int32_t carried_values[3];
};
inline constexpr int32_t kEffectRefConstructedBase = -10000000;
inline constexpr int32_t kEffectRefRelativeLow = -9999999;
inline constexpr int32_t kEffectRefRelativeHigh = -2;

// The association record that the estimate statements attach to every effect
// with constructed members (all point to one record): a copy of the packed
// crossproduct matrix, one relation array per effect of the model, and the
// pool all of them came from.
struct EffectAssociation {
  double* data;
  int32_t** rows;
  HostPool* pool;
};

// Which part of the model is in use: '1' restricts to the marked parts.
struct ModelUsageMask {
  char active;
  char* effects;
  char* constructed;
  char* continuous;
  char* classification;
};

// Standardization totals of the continuous variables.
struct StandardizationInfo {
  double* centered_sums;
  double* centered_squares;
  double sum_freqs;
  double obs_count;
  double sum_weights;
  int32_t std_count;
  int32_t* std_ints;
};

// Subject table of a LAG effect.
struct LagSubjectTable {
  int32_t subjectCount;
  int32_t* levels;  // subjectCount x periodCount: level + 1, 0 for none
  ZtreeNode* root;  // null with a single subject variable
};

struct SplineDefinition {
  uint8_t natural;
  uint8_t sharedKnots;  // (also: separate)
  uint8_t knotOption;   // knot method
  uint8_t basis;        // 1 B-spline
  uint8_t polynomialTerms;
  uint8_t storedOption;  // (also: repeated boundary)
  uint8_t multiScale;
  uint8_t splitColumns;
  int32_t firstLevel, lastLevel;
  int32_t knotValueCount;
  int32_t storedCount;  // (also: interior knot count)
  int32_t* knotCounts;
  int32_t* multiLevel;  // (also: record scale)
  int32_t degree;
  int32_t columnsPerMember;
  double* basisOut;
  double storedReal1, storedReal2;  // lower and upper knot bound
  double* knotValList;
  int32_t knotListCount;  // the values of knotValList (the B-spline knot routine
                          // replaces knotValueCount with its total of knots)
  double* work;
  double** knots;
  int32_t percentileForm;
  int32_t percentCount;
  double* percents;
};

struct PolynomialDefinition {
  uint8_t ownership;          // (also: kept whole)
  uint8_t standardize;        // 0 none, 1 centre, 2 scale, 3 both
  uint8_t storedOptions[3];   // products, name prefix, ...
  uint8_t standardizeMethod;  // 1 unweighted, 2 weighted, 3 none
  uint8_t reserved[2];
  int32_t variableCount;
  int32_t degree;
  int32_t shownCount;  // (also: power limit)
  int32_t termCount;
  int32_t* storedVector;  // (also: terms per degree)
  int32_t* degreeEnds;
  int32_t* termVariables;
  int32_t* startTerms;
  double* centres;
  double* scales;
  double* standardized;
};

struct LagDefinition {
  int32_t lag;
  int32_t keyCount;
  int32_t* keyVariables;
  int32_t laggedVariable;
  int32_t periodVariable;
  int32_t periodCount;    // (also: stride)
  int32_t tableSelector;  // continuous index choosing the alternate table (-1 none)
  int32_t currentLevel;   // -1 none, -2 period earlier than the lag
  uint8_t showLevels;
  uint8_t disabled;  // (also: unusable)
  uint8_t reserved[2];
  ZtreeNode* probe;  // key buffer: header, then keyCount levels from byte 32
  LagSubjectTable table;
  LagSubjectTable* alternate;
  LagSubjectTable* override_table;  // "override"
  int32_t firstPeriodLevel;
  int32_t reserved2;
};

// One constructed effect.
struct ConstructedEffectVar {
  const char* name;
  int32_t nameLength;         // (also: ce_name_length)
  int32_t primaryNameLength;  // (also: primary_length)
  const char* primaryName;
  int32_t kind;
  int32_t numericCount;     // (also: cont_member_count)
  int32_t* numericMembers;  // (also: cont_members)
  int32_t classCount;       // (also: class_member_count)
  int32_t* classMembers;    // (also: class_members)
  int32_t columnCount;
  int32_t valueCount;  // (also: basis_length, size of the current-values vector)
  int32_t inputCount;  // (also: variable_count)
  int32_t levelCount;  // (also: level_count)
  int32_t** mmMap;     // (also: mm_map)
  int32_t* mmColumnLevels;
  int32_t* collectionColumnLevels;  // (also: the collection map)
  int32_t labelWidth;               // (also: label_width)
  int32_t* labelLengths;            // (also: level_text_lengths)
  int32_t groupSize;                // (also: part_count, family size)
  int32_t groupHead;                // (also: lead_index, group start)
  int32_t storedCount;              // (also: extra_count, record count)
  uint8_t split;
  uint8_t sharesHead;   // (also: continuation)
  uint8_t isGroupHead;  // (also: is_primary, statement head)
  uint8_t computed;     // (also: filled for this observation)
  uint8_t details;
  uint8_t zeroIfAllMissing;  // (also: keep_empty_rows)
  uint8_t sumToOne;          // (also: weights_sum_to_one, MM weights to one)
  uint8_t extraFlag;         // (also: extra_flag, carried)
  uint8_t separatorGiven;
  uint8_t crossingBarred;  // MM crossing barred
  uint8_t levelSeparator;
  uint8_t reserved[5];
  char** labels;   // (also: level_texts)
  double* values;  // (also: basis_values)
  double weightSum;
  char** levelNames;  // level names with their lengths and the longest
  int32_t* levelNameLengths;
  int32_t levelNameWidth;
  int32_t reserved2;
  SplineDefinition* spline;          // (also: spline_def)
  PolynomialDefinition* polynomial;  // (also: poly_def)
  LagDefinition* lag;                // (also: lag_def)
};

// The model.
struct ModelDescription {
  int32_t column_count;
  // The nine flag bytes: byte 0 is coding_flags (flag byte A), byte 1
  // weight_flags (flag byte B), bytes 2 to 7 are only stored, byte 8 belongs to
  // the levelization and TEST code.
  union {
    uint8_t model_flags[9];
    struct {
      uint8_t coding_flags;
      uint8_t weight_flags;
      uint8_t stored_flags[6];
      uint8_t flags_byte_8;
    };
  };
  int32_t class_var_count;
  ModelVariable* class_vars;
  int32_t cont_var_count;
  ModelVariable* cont_vars;
  ZtreeNode** class_level_trees;
  int32_t constructed_count;
  ConstructedEffectVar* constructed;  // (also: constructed_vars)
  int32_t zlevmod_int_1;
  int32_t effect_count;
  ModelEffect* effects;
  void* effect_work;
  int32_t default_level_order;
  int32_t zlevmod_int_4;
  int32_t zlevmod_int_10;
  int32_t zlevmod_int_5;
  int32_t zlevmod_int_11;
  int32_t zlevmod_int_12;
  int32_t zlevmod_int_6;
  char** parm_names;
  char** parm_labels;
  int32_t parm_name_width;
  int32_t parm_label_width;
  int32_t zlevmod_int_7;
  int32_t level_text_width;
  int32_t label_text_width;
  int32_t zlevmod_int_13;
  uint8_t make_parm_names;
  uint8_t names_checked;
  uint8_t has_lag;  // a LAG effect needs its current lag level
  uint8_t constructed_built;
  uint8_t lag_tables_ready;
  uint8_t names_from_effect_names;
  uint8_t no_unique_name_pass;
  uint8_t label_style;
  StandardizationInfo* standardization;
  StandardizationInfo* standardization_weighted;
  // --- the design's own fields ---
  int64_t* reference_table;      // 8-byte entries: constructed reference -> position
  EffectObsState* effect_state;  // one per effect (also: the SparseEffectEntry array)
  ModelUsageMask* usage_mask;    // (also: UsageMask)
  int32_t* added_var_count;
  uint64_t relevance_context;  // handed to class_relevance (also: level-hook argument)
  // --- the model builder's fields ---
  ModelVariable* freq_var;
  double current_freq;
  int32_t effect_list_count;  // effect lists of the statements and their expansion factors
  int32_t* expansion_factors;
  int32_t* statement_first_constructed;
  int32_t* statement_constructed_made;
  int32_t default_coding;
  int32_t default_missing_level;
  int32_t default_reference_code;  // -2
  int32_t default_descending;
  char default_char;
  uint8_t generated_names;
  char class_label_separator;
  uint8_t reserved_b;
  int32_t formatted_width_setting;  // -1 from the variable, 0 meaning 16, else the width
  int32_t largest_formatted_width;
  int32_t total_formatted_width;
  int32_t name_length_limit;
  int32_t extra_cont_count;
  int32_t extra_class_count;
  void* extra_cont_context;
  void* extra_class_context;
  void* extra_describe;
  int32_t lag_table_count;
  int32_t reserved_c;
  LagDefinition** lag_tables;
  char** column_names;
  char** column_labels;
  int32_t column_name_width;
  int32_t column_label_width;
  char* name_prefix;
  int32_t name_prefix_length_plus_one;
  int32_t effect_separator_length_plus_one;
  char* effect_separator;
  int32_t worst_status;
  int32_t reserved_d;
};

// The input side of a design state.
struct ObservationSource {
  HostDataSet* data_set;
  DataSetReader* class_reader;
  DataSetReader* plain_reader;
  char* class_record;
  char* plain_record;
  HostPool* pool;
  int32_t class_record_width;
  int32_t plain_record_width;
};

struct DesignState;
struct ClassValueMemo;
using DesignRewindFn = void (*)(DesignState* state);
using DesignNextFn = int32_t (*)(DesignState* state);
using ClassRelevanceFn = void (*)(int32_t* relevance, uint64_t context);
using RowHookFn = void (*)(DesignState* state);
// The fetch callback as a host-callable entry: (design state, code text, one
// destination per letter) -> 1.
using FetchEntryFn = int32_t (*)(DesignState* state, const char* code, ...);

// Callbacks of the crossproduct data pass (bound by the fit quantities).
struct CrossprodRecord {
  int32_t role_count;
  int32_t column_count;  // design columns of the crossproducts (set by their builder)
  double* role_values;
  void* callbacks[6];
};

// The model bound to its input data.
struct DesignState {
  ObservationSource* source;
  int32_t response_count;
  int32_t weight_count;
  ModelVariable* responses;
  ModelVariable* weight_vars;
  ModelVariable* freq_var;
  ModelVariable* trials_var;
  ModelVariable* offset_var;
  ModelVariable* censor_var;
  ModelDescription* model;
  int32_t coding_scratch_size;  // at least the largest level count (also: largest level count)
  int32_t observations_used;
  int32_t* levels;         // current level index per classification variable
  double** level_weights;  // null, or per classification variable a vector or null
  int32_t** response_level_slots;
  double* inputs;          // current continuous values, standardized
  double* coding_scratch;  // (also: work vector)
  char** class_texts;      // current formatted values
  uint8_t always_class_record;
  uint8_t class_values_wanted;  // formatted class values wanted (model builder)
  uint8_t sweep_in_place;       // option bits of the fit-matrix cache
  uint8_t tolerance_floor_applies;
  int32_t threads;  // threads switch
  DesignRewindFn data_rewind;
  DesignNextFn data_next;
  FetchEntryFn fetch_entry;
  ClassRelevanceFn class_relevance;  // (also: level hook)
  RowHookFn row_hook;                // (also: hook after the constructed columns)
  // Host-callable entries of the model builder and the fit quantities.
  void* start_entry;
  void* next_record_entry;
  void* level_hook_entry;
  void* row_fetch_entries[2];
  void* other_entries[7];
  void* binding_callback;
  LevelizeThreads* levelize_threads;
  int32_t level_counters[2];
  CrossprodRecord crossprod;
  // Reading buffers of the model builder.
  double* role_values;
  int32_t** role_level_links;
  int32_t* class_value_slots;
  void* reader_record;
  // Fit-matrix cache and crossproduct callbacks.
  void* fit_matrix_cache;
  double weight_floor;
  double tolerance_floor;
  int32_t* column_map;
  // The levels of the classification values the fetch has met (null: every
  // value is formatted and looked up; design/class_value_memo.h).
  ClassValueMemo* class_value_memo;
  // Set while new data are scored: a classification value whose formatted
  // text is longer than its variable's level width names no level, since the
  // text cut to that width may be another value's level. The class record
  // then also holds the whole text of each value that may be longer.
  uint8_t longer_values_unmatched;
};
