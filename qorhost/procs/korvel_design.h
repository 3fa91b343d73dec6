// KORVEL's model bound to its data with the module's model-building routines:
// the model description from the CLASS list, the MODEL effects and the EFFECT
// statements (ce_define_effects), the levelization and column layout (zlev),
// and the design rows of the usable observations through the bound fetch.
//
// One design per BY group: the data set is positioned on the group, and the
// design's reading starts at the group's first observation and ends at its
// last, so levels, columns and rows are those of the group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/model_binding.h"
#include "qorhost/procs/korvel_model.h"
#include "qorhost/procs/korvel_tables.h"

namespace qor {

class Session;
struct DataSetObject;

struct KorvelDesign {
  DesignState* state = nullptr;  // task pool: lives as long as the step
  ModelDescription* model = nullptr;
  std::vector<std::string> column_names;   // one per design column
  std::vector<KorvelClassLevels> classes;  // the classification variables' levels
};

// Binds the step's CLASS, MODEL and EFFECT statements to the variables of the
// data set (once per step: EFFECT statements are bound in place). Throws
// KorvelError with the reason when a name cannot be bound.
ModelBinding korvel_bind_model(Session& s, DataSetObject* ds);

// Builds the design of the current BY group of ds (positioned on it) from
// the bound statements; threaded, the levelization reads the data on the
// model builder's worker threads (their count from the CPUCOUNT option).
// Throws KorvelError with the reason when a model-building routine refuses
// the model (or is not available yet).
KorvelDesign korvel_build_design(Session& s, DataSetObject* ds, const KorvelModelSpec& spec,
                                 const ModelBinding& binding, bool threaded);

// Releases the host-callable entries the model builder made in the design's
// reading and fetch slots (the step is done with the design).
void korvel_release_design(KorvelDesign* design);

// The sums of the group's observations that the stored model's means come
// from: the design columns' sums (the effects' means), and the continuous
// inputs' sums with the weights and without. They are added row by row in
// reading order, each as the engine's data pass adds it, so that the means
// made from them are the pass's bit for bit and the engine, handed them,
// need not read the data again. They stand for the pass only where each
// observation of the group is a design row with a usable weight and counts
// once (no frequency variable): else the engine reads the data itself.
struct KorvelDataSums {
  bool kept = false;               // the sums are taken (see start)
  bool complete = false;           // every observation of the group was added, each usable
  std::vector<double> columns;     // per design column
  std::vector<double> weighted;    // per continuous variable
  std::vector<double> unweighted;  // per continuous variable
  double weight_total = 0;
  double rows = 0;
  bool weighted_rows = false;  // the design has a weight

  // Takes the sums when the design has continuous variables and no
  // frequency variable.
  void start(const DesignState* state);
  // Adds a design row (in korvel_keep_design_row's form: count entries of
  // index from `index`, the values of those below 0 from `values`), the
  // continuous inputs z of its observation and its weight (1 without).
  void add(const double* z, double weight, const int32_t* index, int64_t count,
           const double* values);
  // Whether the sums stand for the engine's pass over the group's
  // rows_read observations.
  bool stand_for_pass(int64_t rows_read) const {
    return kept && complete && rows > 0 && static_cast<int64_t>(rows) == rows_read;
  }
  // The means as the engine's pass leaves them: the continuous variables'
  // with the weights and without, and the effects' (which also sets the
  // effects' column means the engine keeps with them).
  void means(DesignState* state, std::vector<double>* continuous,
             std::vector<double>* continuous_unweighted, std::vector<double>* effects) const;
};

// The usable observations of the group as sparse design rows. Most values
// of a design are 1 (classification columns, the intercept): those are kept
// as their column alone, and only the other values are kept beside theirs.
struct KorvelRows {
  int32_t columns = 0;
  // Large buffers (huge pages): filling them takes few page faults.
  LargeVector<int64_t> start;        // rows + 1 offsets into index
  LargeVector<int64_t> value_start;  // rows + 1 offsets into value
  LargeVector<int32_t> index;        // a column of value 1, or -(column + 1): its value in value
  LargeVector<double> value;
  LargeVector<double> y, w, f;         // response, weight and frequency (empty without)
  LargeVector<double> offset, trials;  // the offset and trials values (empty without)

  // Row i's non-zero columns in increasing order and their values; returns
  // their number.
  int32_t row(int64_t i, int32_t* columns_out, double* values_out) const;
  int64_t rows_read = 0;  // observations of the group
  double freq_read = 0;   // sum of the frequencies of the group's observations
  KorvelDataSums sums;

  int64_t rows() const { return static_cast<int64_t>(y.size()); }
};

// How the design rows of a group are read: on how many threads, from how
// many rows of a group on threads are worth starting, and how many rows a
// thread reads at a time before it hands them over.
struct KorvelRowThreads {
  int32_t threads = 1;
  int64_t threaded_from = 50000;
  int64_t block_rows = 8192;
};

// Whether the design's rows can be read on threads: the fetch is the model
// builder's own, its readers copy rows directly, and nothing it keeps carries
// from one row to the next (no LAG effect, class-relevance or row hook) or
// lives outside the design state (no offset, trials or censor variable).
bool korvel_rows_threadable(const KorvelDesign& design);

// Reads the group through the design's reading callbacks and its bound
// design-row fetch: an observation enters when the data checks marked it used
// (used[] by observation number) and the fetch finds it usable. On threads
// when asked for, the group is large enough and the design allows it, with
// the same rows, in the same order, and the same counts as on one.
KorvelRows korvel_design_rows(const KorvelDesign& design, DataSetObject* ds,
                              const KorvelModelSpec& spec, const std::vector<char>& used,
                              const KorvelRowThreads& threads = {});

}  // namespace qor
