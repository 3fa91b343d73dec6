// The records of the SCORE statement: the work of one run, the statistics it
// writes and the input and output a statement keeps across BY groups.
#pragma once

#include <cstdint>

#include "host/datasets.h"
#include "host/engine_records.h"
#include "host/interface.h"
#include "host/statements.h"
#include "inference/inference_kernel.h"
#include "inference/inference_record.h"
#include "inference/sample_prediction.h"

struct ModelVariable;

// Statistic numbers, in the order of the output's columns.
inline constexpr int32_t kScorePredicted = 0;
inline constexpr int32_t kScoreStdErr = 1;
inline constexpr int32_t kScoreResidual = 2;
inline constexpr int32_t kScoreLcl = 3;
inline constexpr int32_t kScoreUcl = 4;
inline constexpr int32_t kScoreLclm = 5;
inline constexpr int32_t kScoreUclm = 6;
inline constexpr int32_t kScorePZero = 7;
inline constexpr int32_t kScoreLevel = 8;
inline constexpr int32_t kScoreStatisticCount = 9;

// One statistic the run writes: its variable's name and label.
struct ScoreStatistic {
  int32_t name_length;
  int32_t label_length;
  char label[256];
  char name[36];
};

// The input and output of one SCORE statement, kept for the step.
struct ScoreStatementIo {
  uint8_t failed;       // the statement is skipped for the rest of the step
  uint8_t done;         // it scored every BY group of the store in one pass
  uint8_t filter_set;   // a BY-matching pass recorded row_filter
  uint8_t by_noted;     // the BY-matching note was given
  uint8_t by_written;   // the scored data lack the BY variables: OUT= takes
                        // them from the engine's BY values, or from by_values
  HostDataSet* scored;  // the scored data set
  HostDataSet* output;  // the output data set
  DataSetWriter* writer;
  void* row_filter;  // the row filter in force at the last BY-matching pass
  // BY matching: the record the BY reader fills from each observation, two
  // slots per BY variable (raw value, formatted value), each at a multiple
  // of 8 bytes, and the scored data set's descriptor of each BY variable.
  uint32_t record_size;
  int32_t* slot_lengths;
  uint32_t* slot_offsets;
  char* record;
  DataSetReader* by_reader;
  VariableDescriptor** by_descriptors;
  // The _GROUP_ value and its length (0: no _GROUP_ variable).
  char* group_text;
  int32_t group_length;
  // The stored BY groups by their BY values, rebuilt at every run that
  // matches BY groups; released at terminate.
  struct ScoreByTree* by_tree;
  // A model fitted group by group, matched to the current group only: per
  // observation of the scored data set (by its place in a pass) whether a
  // group's pass scored it, the size of that array, and the most
  // observations a pass read.
  uint8_t* group_scored;
  int64_t group_scored_size;
  int64_t group_pass_read;
  // The BY values OUT= takes when the scored data lack the BY variables and
  // the engine keeps no BY values of its own (a fit with no item store): the
  // group's values, read from the model's data at each of its runs, laid
  // out as the engine's (raw and formatted slot per BY variable).
  char* by_values;
  int32_t* by_value_offsets;
  int32_t* by_value_widths;
  // Observations of a model stored per BY group whose BY values are those
  // of no stored group: written with missing statistics.
  int64_t unmatched;
  // The values the writer takes at each transfer: statistics 0..7 and the
  // response level text.
  double values[8];
  char level_text[16];
};

// Where the zero-inflation model takes the value of one of its variables for
// the current observation: from the design's values of the main model's
// variable main_index (which the design reads), or from the zero part's own
// reader at offset of its record (width bytes: the raw value of a
// continuous variable, the formatted value of a classification variable).
// Neither (main_index and offset -1): the variable has no value.
struct ZeroPartSource {
  int32_t main_index;
  int32_t offset;
  int32_t width;
};

// Room for the names of the variables a scored data set lacks.
inline constexpr int32_t kAbsentNamesSize = 512;

// The work of one run of the statement.
struct ScoreWork {
  uint8_t mean_scale;
  uint8_t no_copy;
  uint8_t observed_level_only;
  uint8_t residual_df;
  uint8_t use_samples;
  uint8_t bound;
  uint8_t replaced;
  uint8_t variables_missing;
  uint8_t zi_only;
  uint8_t offset_dropped;
  HostPool* pool;
  HostDataSet* model_data;  // the model's own input data set (when it differs)
  HostDataSet* scored;
  HostDataSet* output;
  char scored_name[48];
  // The names of the model's variables the scored data set lacks, joined by
  // ", " (kAbsentNamesSize bytes from the pool, made at the first).
  char* absent_names;
  int32_t absent_names_length;
  // Observations whose value of a classification variable names no level of
  // the model (a missing value aside): how many, and per classification
  // variable of the model how many of them (from the pool, made at the
  // first).
  int64_t unknown_level_rows;
  int64_t* unknown_levels;
  uint8_t model_data_available;
  int32_t statistics_defined;
  double df_option;
  double alpha;
  double* design_row;        // one value per model column
  double* coef_row;          // one value per parameter
  int32_t* nonzero_columns;  // one index per parameter: the coefficient row's nonzero positions
  double* zi_row;            // one value per zero-inflation column
  double* glogit_probs;
  double* glogit_cov;
  double* glogit_rows;
  double* glogit_grad;
  StatementNode* node;
  ScoreStatistic* stats[kScoreStatisticCount];
  InferenceRecord* infer;
  ScoreStatementIo* io;
  SamplePredictionSummary* samples;
  // The design's role variables as the run found them.
  ModelVariable* saved_weight;
  int32_t saved_weight_count;
  ModelVariable* saved_freq;
  ModelVariable* saved_trials;
  ModelVariable* saved_offset;
  ModelVariable* saved_responses;
  int32_t saved_response_count;
  HostDataSet* saved_source;
  // Saved and new descriptors of the classification and continuous variables.
  VariableDescriptor** saved_class;
  VariableDescriptor** saved_cont;
  VariableDescriptor** new_class;
  VariableDescriptor** new_cont;
  VariableDescriptor* saved_response_descriptor;
  VariableDescriptor* saved_role_descriptors[4];  // weight, frequency, trials, offset
  // The zero-inflation model's variables as the binding found them: where
  // each classification and continuous variable takes its value, and the
  // reader of those the design does not read (null when it reads them all).
  ZeroPartSource* zi_class_sources;
  ZeroPartSource* zi_cont_sources;
  DataSetReader* zi_reader;
  char* zi_record;
  int32_t zi_record_size;
  // Per classification variable: the run ordered its level texts (the store
  // gave no order); a BY group's model read later is ordered again.
  uint8_t* levels_ordered;
  // What each row's inference may leave out: the p-value (no statistic is
  // one) and the limit quantile, kept for the rows of one alpha and df.
  InferenceRowSaving row_saving;
};

// The stored BY groups of the input store by their BY values: one node per
// group, key = the BY values laid end to end. Held by the EngineContext,
// rebuilt at every run that matches BY groups, destroyed at terminate.
struct ScoreByTree {
  AvlTree* tree;
  int32_t key_length;       // the sum of the BY values' lengths
  int32_t node_size;        // 32 header bytes and the key, a multiple of 8
  int32_t nodes_per_block;  // 50
  HostPool* nodes;          // the node allocator
  char* block;              // the current block of nodes
  int32_t block_used;
  char* key;  // a probe node: the key at kScoreByKeyOffset
};
// A node: 16 bytes the tree owns, the BY group number, the key's address,
// then the key.
inline constexpr int32_t kScoreByGroupOffset = 16;
inline constexpr int32_t kScoreByKeyPointerOffset = 24;
inline constexpr int32_t kScoreByKeyOffset = 32;

inline bool score_defined(const ScoreWork* w, int32_t s) { return w->stats[s] != nullptr; }
