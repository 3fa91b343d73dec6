// The model design: reading the current observation into the model, level
// lookup, effect usability, column level tables and design rows.
#pragma once

#include <cstdint>
#include <vector>

#include "design/design_records.h"

// --- observation reader ---------------------------------------------------------
// Binds the plain record (and, with with_class set, the class record) of the
// design state's observation source to the data set through host readers.
void bind_observation_record(DesignState* state, int32_t with_class);
// The fetch callback: fills the record from the current observation and
// copies the fields the letters of code name ("zcywfub") into the destinations
// that follow, one per letter. Returns 1.
int32_t fetch_observation_fields(DesignState* state, const char* code, ...);
// Where unpack_observation_record puts the fields of a record: each
// destination may be null. z continuous values, c formatted class values
// (a buffer per classification variable), y responses, w the weight (the
// mean of the weight variables, written when want_w), f the frequency, u raw
// numeric and b raw character class values (16-byte entries whose first
// member is the destination; both read only when want_raw).
struct ObservationFields {
  double* z = nullptr;
  char** c = nullptr;
  double* y = nullptr;
  double* w = nullptr;
  double* f = nullptr;
  double* u = nullptr;
  char** b = nullptr;
  bool want_w = false;
  bool want_raw = false;
};
// The reader of the state's record (the class record when with_class is
// set), bound when missing, as the fetch finds it (the weight count
// normalised first).
DataSetReader* observation_reader_ready(DesignState* state, bool with_class);
// The fetch without its letters: fills the state's record (the class record
// when with_class is set, binding what is missing) from the current
// observation and unpacks it into the destinations.
void fetch_observation_record(DesignState* state, bool with_class, const ObservationFields& to);
// Fills record from the current observation of the reader's data set.
void fill_observation_record(DataSetReader* reader, char* record);
// Copies the fields of a record the state's reader filled (the class record
// when with_class is set, else the plain record) into the destinations. It
// writes nothing else but the values of an offset, trials or censor variable,
// so that records can be unpacked on several threads when the state has none.
void unpack_observation_record(DesignState* state, int32_t with_class, const char* record,
                               const ObservationFields& to);
// Whether the value of the classification variable that the class record
// holds is longer than the variable's level width: only while the state's
// longer values name no level, and only for a value the record holds whole.
bool observation_value_longer(const DesignState* state, int32_t variable);
// The offset of each classification variable's raw value in the plain record
// (-1 for a variable without a descriptor), one per classification variable.
void observation_raw_offsets(const DesignState* state, int32_t* offsets);
// The fetch code the design uses.
inline constexpr char kDesignFetchCode[] = "zcywf";

// --- observation fetch and level lookup -------------------------------------------
// Reads the current observation into the design state and returns its status
// flags (kObs*). Each destination may be null.
uint32_t design_fetch_observation(DesignState* state, double* responses, double* weight,
                                  double* frequency);
// The level index of the formatted value in text (format_width bytes; may be
// left-justified in place), or -1.
int32_t level_find_sorted(ObservationSource* source, ModelVariable* variable, char* text);
// The level of the current observation's value of classification variable i,
// whose formatted text is in text (looked up as level_find_sorted does): -1
// also when the value is longer than the level width and longer values name
// no level.
int32_t observation_level(DesignState* state, int32_t i, char* text);
// Builds the (inactive) usage mask of everything the model uses, once.
ModelUsageMask* design_usage_mask(DesignState* state);

// --- effect usability ------------------------------------------------------------
int32_t design_effect_usable(uint32_t* flags, DesignState* state, ModelDescription* model,
                             int32_t effect);

// --- column level tables -------------------------------------------------------------
int32_t design_effect_column_levels(DesignState* state, ModelEffect* effect, int32_t* work,
                                    HostPool* pool);
int32_t design_column_levels(DesignState* state, int32_t count, const int32_t* effects);
int32_t design_full_rank_levels(ModelDescription* model, HostPool* pool, ModelEffect* effect,
                                int32_t* work);
// Whether a coding gives its reference level no column under the full-rank
// coding, so that the full-rank table's entry of a crossed member is the
// level index its column stands for (effect, reference and thermometer).
bool design_skips_reference(int32_t param_type);
int32_t design_level_index(const ModelEffect* effect, const int32_t* levels);
int32_t compare_int_arrays(const void* a, const void* b, int32_t length, int32_t offset);

// --- design rows --------------------------------------------------------------------
void design_fill_row(DesignState* state, const double* inputs, const int32_t* levels, double* x);
// Whether design_fill_row sets, of each effect in use, only the column at
// the effect's level index (its first column + the level index of its
// observation state, when below its column count), to the effect's product:
// indicator coding without constructed effects, level weights or row hook.
bool design_row_by_level_index(const DesignState* state);
int32_t design_effect_class_columns(DesignState* state, int32_t effect, double* d);
void design_code_level(const ModelVariable* variable, double* y, int32_t level, int32_t n,
                       double a);

// The buffers a design fill reads its setting from -- current levels and
// inputs, the coding scratch, the effects' states -- lent to a design record
// that lacks them (a model read from an item store has no reading buffers)
// for as long as the loan lives; what it lent it takes back when it goes, also
// when the step ends on the way, so the model never keeps them. Buffers the
// record has are left as they are.
class DesignBufferLoan {
 public:
  explicit DesignBufferLoan(DesignState* state);
  ~DesignBufferLoan();
  DesignBufferLoan(const DesignBufferLoan&) = delete;
  DesignBufferLoan& operator=(const DesignBufferLoan&) = delete;

 private:
  DesignState* state_;
  std::vector<int32_t> levels_;
  std::vector<double> inputs_;
  std::vector<double> coding_;
  std::vector<EffectObsState> effects_;
  int32_t coding_size_ = 0;  // the record's own coding-scratch size
};

// --- constructed effects (design/constructed.h has the rest) ---------------------------
// Computes the current basis values of a constructed effect (or of its group
// head, once per observation for a split group).
void ce_fill_columns(DesignState* state, ConstructedEffectVar* effect);

// --- shared helpers -------------------------------------------------------------------
// Whether part i of a mask text is in use: no mask, an inactive mask, or '1'.
inline bool design_in_use(const ModelUsageMask* mask, const char* part, int32_t i) {
  return mask == nullptr || mask->active != '1' || part == nullptr || part[i] == '1';
}
// Allocates from a host pool; a failure ends the step (505/18, host error 1016).
void* design_alloc(HostPool* pool, int64_t size, bool zeroed);

// --- effect means (they come with the constructed-effect code) ----------------------
// One mean per effect of the design's model from the accumulated design-column
// sums multiplied by scale (divisors: one per effect, or none). Until it is
// built, every mean is the ordinary missing value and the log says why.
void design_effect_means(DesignState* state, const double* column_sums, double* means,
                         const double* divisors, double scale);
