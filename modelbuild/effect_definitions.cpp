// The model description of a procedure that builds its model from data: its
// continuous and classification variables from the lists of the first
// statement, the constructed effects of its EFFECT statements (MM,
// COLLECTION, SPLINE, POLYNOMIAL, LAG), the standardization records that
// polynomial scaling needs, and the model effects of its model statement.
//
// Every error issues its message, raises the description's worst status and
// returns 1 at once; what was made so far stays in the host's default pool.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "design/design.h"
#include "host/binding.h"
#include "host/interface.h"
#include "host/message_numbers.h"
#include "host/parsed_names.h"
#include "host/services.h"
#include "modelbuild/definitions.h"
#include "modelbuild/driver.h"
#include "modelbuild/model_effects.h"
#include "modelbuild/polynomial.h"
#include "modelbuild/spline.h"

namespace {

// EFFECT statement slots.
enum : int32_t {
  kSlotName = 1,
  kSlotKind = 2,
  kSlotVariables = 3,
  kSlotWeights = 4,
  kSlotSeparator = 14,
  kSlotPolyDegree = 15,
  kSlotPolyStandardize = 16,
  kSlotPolyPrefix = 17,
  kSlotPolyPower = 18,
  kSlotPolyProduct = 19,
  kSlotPolySource = 20,
  kSlotPolyPowerLimit = 21,
  kSlotLag = 22,
  kSlotLagKeys = 23,
  kSlotLagPeriod = 24,
  kSlotLagSelector = 25,
};
// EFFECT statement option bits (bit 8k + b is 2^b of option byte k).
enum : int32_t {
  kBitSeparatorGiven = 3,
  kBitLagDetails = 6,
  kBitMmWeightsToOne = 14,
  kBitMmCrossingBarred = 15,
  kBitPolyPowerSymbol = 16,
  kBitPolyNoPrefix = 17,
  kBitPolyStandardize = 18,
  kBitPolyKeepWhole = 19,
  kBitPolyNoProductSymbol = 29,
  kBitPolyEffectNamePrefix = 30,
  kBitPolyRepeatedProducts = 31,
};

constexpr int32_t kStatusWarning = 4;
constexpr int32_t kStatusError = 1012;
constexpr int32_t kStatusNoVariables = 3000;
constexpr int32_t kDefaultNameLimit = 20;
constexpr int32_t kRequestClassValues = 70;

// The caller's describe function of an extra variable.
using ExtraDescribeFn = void (*)(void* context, HostDataSet* data_set, ModelVariable* record,
                                 int32_t* status);

HostPool* default_pool() { return host_interface()->default_pool; }

template <class T>
T* alloc_array(int64_t count) {
  return static_cast<T*>(design_alloc(
      default_pool(), static_cast<int64_t>(sizeof(T)) * std::max<int64_t>(count, 1), true));
}

char* copy_text(const char* text, int32_t length) {
  auto* out = alloc_array<char>(static_cast<int64_t>(length) + 1);
  if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  return out;
}

void raise(ModelDescription* m, int32_t status) {
  m->worst_status = std::max(m->worst_status, status);
}

bool is_effect_statement(const StatementNode* node) {
  return std::memcmp(node->keyword, "EFFECT ", 7) == 0;
}

bool bit(const StatementNode* node, int32_t b) {
  return ((node->option_bits[b / 8] >> (b % 8)) & 1) != 0;
}

StatementOptionSlot* slot_of(const StatementNode* node, int32_t k) {
  if (node == nullptr || node->options == nullptr || k < 0 || k >= node->slot_count) {
    return nullptr;
  }
  StatementOptionSlot* s = &node->options[k];
  return s->present != 0 ? s : nullptr;
}

int32_t number_of(const StatementNode* node, int32_t k, int32_t fallback) {
  const StatementOptionSlot* s = slot_of(node, k);
  return s != nullptr ? static_cast<int32_t>(s->value) : fallback;
}

// A list of variable numbers: its count (0 when absent) and elements.
int32_t int_list(const StatementOptionSlot* s, int32_t** elements) {
  *elements = nullptr;
  if (s == nullptr || s->kind != kSlotIntList || s->list == nullptr || s->count <= 0) return 0;
  *elements = static_cast<int32_t*>(s->list);
  return s->count;
}

// A text slot: the text and its length (the slot holds the length + 1);
// false when absent.
bool text_of(const StatementNode* node, int32_t k, const char** text, int32_t* length) {
  const StatementOptionSlot* s = slot_of(node, k);
  if (s == nullptr || s->kind != kSlotText) return false;
  *text = static_cast<const char*>(s->list);
  *length = std::max(s->count - 1, 0);
  return true;
}

// The effect's name: the first text of slot 1.
std::string effect_name(const StatementNode* node) {
  const StatementOptionSlot* s = slot_of(node, kSlotName);
  if (s == nullptr || s->list == nullptr) return {};
  if (s->kind == kSlotText) {
    return std::string(static_cast<const char*>(s->list),
                       static_cast<size_t>(std::max(s->count - 1, 0)));
  }
  const auto* chunk = static_cast<const ParsedNameList*>(s->list);
  return std::string(reinterpret_cast<const char*>(chunk->names + 1), chunk->names[0]);
}

// The name of a variable of the data set.
std::string variable_name(HostDataSet* ds, int32_t number) {
  VariableDescriptor d{};
  if (wqVarDescribe(ds, number, &d) != 0 || d.name == nullptr) return {};
  return std::string(d.name, static_cast<size_t>(std::max<int16_t>(d.name_length, 0)));
}

VariableDescriptor* describe(HostDataSet* ds, int32_t number) {
  auto* d = alloc_array<VariableDescriptor>(1);
  wqVarDescribe(ds, number, d);
  d->var_number = number;
  return d;
}

// The settings every classification variable of the description starts
// with: the description's defaults, order 'U' (the description's order).
void class_defaults(const ModelDescription* m, ModelVariable* v) {
  v->order_code = 'U';
  v->param_type = m->default_coding;
  v->missing_is_level = m->default_missing_level;
  v->reference_code = m->default_reference_code;
  v->descending = m->default_descending;
  v->definition_setting_a = -1;
  v->definition_setting_b = -1;
}

void place_class_width(ModelDescription* m, ModelVariable* v) {
  v->format_width = v->descriptor != nullptr ? definition_formatted_width(m, *v->descriptor) : 0;
  v->formatted_offset = m->total_formatted_width;
  m->total_formatted_width += v->format_width;
  m->largest_formatted_width = std::max(m->largest_formatted_width, v->format_width);
}

// The continuous variables or the classification variables.
void make_variables(ModelDescription* m, HostDataSet* ds, const StatementNode* first,
                    int32_t list_slot, bool classification) {
  int32_t* listed = nullptr;
  const int32_t n = list_slot >= 0 ? int_list(slot_of(first, list_slot), &listed) : 0;
  const int32_t extra = classification ? m->extra_class_count : m->extra_cont_count;
  if (list_slot < 0 && extra <= 0) return;
  const int32_t count = n + std::max(extra, 0);
  ModelVariable* vars = count > 0 ? alloc_array<ModelVariable>(count) : nullptr;
  if (classification) {
    if (n > 0) wqVarsRequest(ds, kRequestClassValues, listed, n);
    m->largest_formatted_width = 0;
    m->total_formatted_width = 0;
  }
  auto describe_extra = reinterpret_cast<ExtraDescribeFn>(m->extra_describe);
  void* context = classification ? m->extra_class_context : m->extra_cont_context;
  for (int32_t i = 0; i < count; ++i) {
    ModelVariable* v = &vars[i];
    if (classification) class_defaults(m, v);
    if (i < n) {
      v->descriptor = describe(ds, listed[i]);
    } else if (describe_extra != nullptr) {
      int32_t status = 0;
      describe_extra(context, ds, v, &status);
    }
    if (classification) place_class_width(m, v);
  }
  if (classification) {
    m->class_var_count = count;
    m->class_vars = vars;
  } else {
    m->cont_var_count = count;
    m->cont_vars = vars;
  }
}

// Appends a classification variable when absent (coding type given to a
// fresh one) and returns its index.
int32_t class_var_find_or_append(HostDataSet* ds, ModelDescription* m, int32_t number,
                                 int32_t coding) {
  const int32_t found = class_var_index(m, number);
  if (found >= 0) return found;
  class_var_append(ds, m, 1, &number);
  const int32_t index = class_var_index(m, number);
  if (index >= 0) {
    ModelVariable* v = &m->class_vars[index];
    const int32_t width = v->format_width;
    const int32_t offset = v->formatted_offset;
    class_defaults(m, v);
    v->format_width = width;
    v->formatted_offset = offset;
    v->param_type = coding;
  }
  return index;
}

struct Statement {
  StatementNode* node;
  std::string name;
  int32_t kind;
  int32_t* variables;  // distinct, in the statement's order
  int32_t n;
  bool percentiles_reported;
};

// The constructed-effect array, grown so that it holds `needed` records.
void reserve_constructed(ModelDescription* m, int32_t used, int32_t needed, int32_t* capacity) {
  if (needed <= *capacity) return;
  auto* fresh = alloc_array<ConstructedEffectVar>(needed);
  if (m->constructed != nullptr && used > 0) {
    std::memcpy(static_cast<void*>(fresh), m->constructed,
                sizeof(ConstructedEffectVar) * static_cast<size_t>(used));
  }
  m->constructed = fresh;
  *capacity = needed;
}

void name_record(ConstructedEffectVar* ce, const std::string& name) {
  ce->name = copy_text(name.data(), static_cast<int32_t>(name.size()));
  ce->nameLength = static_cast<int32_t>(name.size());
}

void issue_variable_message(HostDataSet* ds, int32_t number, int32_t message,
                            const std::string& effect) {
  const std::string v = variable_name(ds, number);
  wqMessageIssue(kMessageGroupModelBuild, message, static_cast<int32_t>(v.size()), v.c_str(),
                 static_cast<int32_t>(effect.size()), effect.c_str());
}

void issue_effect_message(int32_t message, const std::string& effect) {
  wqMessageIssue(kMessageGroupModelBuild, message, static_cast<int32_t>(effect.size()),
                 effect.c_str());
}

// Appends the variables as continuous variables and writes their indices.
// A variable that is not numeric cannot be one: each draws 174/25 and the
// result is 1 (the appended records then do not match the indices).
int32_t append_numeric(ModelDescription* m, HostDataSet* ds, int32_t count, const int32_t* numbers,
                       int32_t* indices, const std::string& effect) {
  std::vector<int32_t> left(numbers, numbers + count);
  if (cont_vars_append(ds, m, count, left.data(), indices) == 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (left[static_cast<size_t>(i)] > 0) {
      issue_variable_message(ds, numbers[i], kMsgCollectionNotNumeric, effect);
    }
  }
  raise(m, kStatusError);
  return 1;
}

// MM: classification members with their weight variables.
int32_t define_mm(ModelDescription* m, HostDataSet* ds, const Statement& st,
                  ConstructedEffectVar* ce) {
  ce->crossingBarred = bit(st.node, kBitMmCrossingBarred) ? 1 : 0;
  ce->sumToOne = bit(st.node, kBitMmWeightsToOne) ? 1 : 0;
  name_record(ce, st.name);
  int32_t* weights = nullptr;
  const int32_t w = int_list(slot_of(st.node, kSlotWeights), &weights);
  if (w > 0 && w != st.n) {
    issue_effect_message(kMsgMmWeightCount, st.name);
    raise(m, kStatusError);
    return 1;
  }
  ce->classCount = st.n;
  ce->classMembers = alloc_array<int32_t>(st.n);
  bool missing = false;
  for (int32_t i = 0; i < st.n; ++i) {
    ce->classMembers[i] = class_var_index(m, st.variables[i]);
    if (ce->classMembers[i] < 0) {
      issue_variable_message(ds, st.variables[i], kMsgMmNotClassification, st.name);
      missing = true;
    }
  }
  if (missing) {
    raise(m, kStatusError);
    return 1;
  }
  for (int32_t i = 0; i < st.n; ++i) m->class_vars[ce->classMembers[i]].missing_is_ignored = 1;
  if (w > 0) {
    ce->numericMembers = alloc_array<int32_t>(w);
    if (append_numeric(m, ds, w, weights, ce->numericMembers, st.name) != 0) return 1;
    ce->numericCount = w;
  }
  ce->mmMap = alloc_array<int32_t*>(st.n);
  return 0;
}

// COLLECTION: classification variables and numeric continuous variables.
int32_t define_collection(ModelDescription* m, HostDataSet* ds, const Statement& st,
                          ConstructedEffectVar* ce) {
  name_record(ce, st.name);
  std::vector<int32_t> cls;
  std::vector<int32_t> cont;
  for (int32_t i = 0; i < st.n; ++i) {
    const int32_t index = class_var_index(m, st.variables[i]);
    if (index >= 0) {
      cls.push_back(index);
    } else {
      cont.push_back(st.variables[i]);
    }
  }
  ce->classCount = static_cast<int32_t>(cls.size());
  ce->classMembers = alloc_array<int32_t>(ce->classCount);
  if (!cls.empty()) std::memcpy(ce->classMembers, cls.data(), 4 * cls.size());
  if (cont.empty()) return 0;
  ce->numericMembers = alloc_array<int32_t>(static_cast<int64_t>(cont.size()));
  const auto count = static_cast<int32_t>(cont.size());
  if (append_numeric(m, ds, count, cont.data(), ce->numericMembers, st.name) != 0) return 1;
  ce->numericCount = count;
  return 0;
}

// POLYNOMIAL: the definition and its records. *made is the record count.
int32_t define_polynomial(ModelDescription* m, HostDataSet* ds, const Statement& st, int32_t first,
                          int32_t* capacity, int32_t* made) {
  const StatementNode* node = st.node;
  std::vector<int32_t> members(static_cast<size_t>(st.n));
  if (append_numeric(m, ds, st.n, st.variables, members.data(), st.name) != 0) return 1;
  const int32_t d = std::max(number_of(node, kSlotPolyDegree, 1), 1);
  const int32_t limit = std::max(number_of(node, kSlotPolyPowerLimit, d), 1);
  auto* P = alloc_array<PolynomialDefinition>(1);
  if (poly_terms_build(P, st.n, members.data(), d, limit, default_pool()) != 0) {
    issue_effect_message(kMsgPolynomialTooManyTerms, st.name);
    raise(m, kStatusError);
    return 1;
  }
  const bool keep_whole = bit(node, kBitPolyKeepWhole);
  const bool whole_statements = (m->weight_flags & kWeightConstructedWhole) != 0;
  P->ownership = keep_whole ? 1 : 0;
  P->standardize = bit(node, kBitPolyStandardize)
                       ? static_cast<uint8_t>(number_of(node, kSlotPolyStandardize, 3))
                       : 0;
  PolynomialNaming naming{};
  static constexpr char kPrefix[] = "s_";
  static constexpr char kPower[] = "^";
  static constexpr char kProduct[] = "*";
  if (P->standardize != 0 && !bit(node, kBitPolyNoPrefix)) {
    if (!text_of(node, kSlotPolyPrefix, &naming.prefix, &naming.prefix_length)) {
      naming.prefix = kPrefix;
      naming.prefix_length = 2;
    }
  }
  if (!text_of(node, kSlotPolyPower, &naming.power, &naming.power_length)) {
    naming.power = kPower;
    naming.power_length = 1;
  }
  if (bit(node, kBitPolyNoProductSymbol)) {
    naming.separator = kProduct;
    naming.separator_length = 0;
  } else if (!text_of(node, kSlotPolyProduct, &naming.separator, &naming.separator_length)) {
    naming.separator = kProduct;
    naming.separator_length = 1;
  }
  naming.name_prefix =
      bit(node, kBitPolyEffectNamePrefix) && (!keep_whole || whole_statements) ? 1 : 0;
  naming.products = bit(node, kBitPolyRepeatedProducts) ? 1 : 0;
  if (bit(node, kBitPolyPowerSymbol)) {
    if (naming.products != 0) wqMessageIssue(kMessageGroupModelBuild, kMsgPolynomialPowerSymbol);
    naming.products = 0;
  }
  P->storedOptions[0] = naming.products;
  P->storedOptions[1] = naming.name_prefix;
  const int32_t mode = P->standardize;
  if (mode == 1 || mode == 3) P->centres = alloc_array<double>(st.n);
  if (mode == 2 || mode == 3) P->scales = alloc_array<double>(st.n);
  P->standardizeMethod = 3;
  if (mode != 0) {
    P->standardized = alloc_array<double>(st.n);
    P->standardizeMethod = static_cast<uint8_t>(number_of(node, kSlotPolySource, 3));
  }
  const bool one = keep_whole || whole_statements;
  const int32_t records = one ? 1 : P->termCount;
  reserve_constructed(m, first, first + records, capacity);
  *made = poly_make_records(m, first, P, members.data(), &naming, one, st.name.data(),
                            static_cast<int32_t>(st.name.size()), default_pool());
  return 0;
}

// LAG: the definition with its period, key and selector variables.
int32_t define_lag(ModelDescription* m, HostDataSet* ds, const Statement& st,
                   ConstructedEffectVar* ce, int32_t* lag_tables) {
  const StatementNode* node = st.node;
  name_record(ce, st.name);
  auto* L = alloc_array<LagDefinition>(1);
  ce->lag = L;
  L->lag = number_of(node, kSlotLag, 1);
  int32_t* keys = nullptr;
  int32_t* period = nullptr;
  int32_t* selector = nullptr;
  L->keyCount = int_list(slot_of(node, kSlotLagKeys), &keys);
  const int32_t periods = int_list(slot_of(node, kSlotLagPeriod), &period);
  const int32_t selectors = int_list(slot_of(node, kSlotLagSelector), &selector);
  if (periods == 0) {
    issue_effect_message(kMsgLagNoPeriod, st.name);
    raise(m, kStatusError);
    return 1;
  }
  if (L->keyCount == 0) {
    issue_effect_message(kMsgLagNoKeys, st.name);
    raise(m, kStatusError);
    return 1;
  }
  L->periodVariable = class_var_find_or_append(ds, m, period[0], kParamReference);
  L->keyVariables = alloc_array<int32_t>(L->keyCount);
  for (int32_t i = 0; i < L->keyCount; ++i) {
    L->keyVariables[i] = class_var_find_or_append(ds, m, keys[i], kParamReference);
  }
  if (L->keyCount > 1 || selectors > 0) m->lag_tables[(*lag_tables)++] = L;
  const int32_t lagged = class_var_index(m, st.variables[0]);
  if (lagged < 0) {
    issue_variable_message(ds, st.variables[0], kMsgLagNotClassification, st.name);
    raise(m, kStatusError);
    return 1;
  }
  L->tableSelector = -1;
  if (selectors > 0) {
    if (append_numeric(m, ds, 1, selector, &L->tableSelector, st.name) != 0) return 1;
    L->alternate = alloc_array<LagSubjectTable>(1);
  }
  L->showLevels = bit(node, kBitLagDetails) ? 1 : 0;
  L->laggedVariable = lagged;
  ce->classCount = 1;
  ce->classMembers = alloc_array<int32_t>(1);
  ce->classMembers[0] = lagged;
  return 0;
}

// The list separator of the statement's records.
void statement_separator(const Statement& st, ConstructedEffectVar* records, int32_t made) {
  ConstructedEffectVar& head = records[0];
  char separator = ' ';
  if (head.separatorGiven != 0) {
    const StatementOptionSlot* s = slot_of(st.node, kSlotSeparator);
    if (s != nullptr && s->kind == kSlotText) {
      const std::string first(head.name != nullptr ? head.name : "",
                              static_cast<size_t>(std::max(head.nameLength, 0)));
      if (s->count <= 1 || s->list == nullptr) {
        issue_effect_message(kMsgSeparatorEmpty, first);
      } else {
        separator = static_cast<const char*>(s->list)[0];
        if (s->count > 2) issue_effect_message(kMsgSeparatorLong, first);
      }
    }
  }
  for (int32_t i = 0; i < made; ++i) records[i].levelSeparator = static_cast<uint8_t>(separator);
}

// The standardization record of one source.
StandardizationInfo* standardization_record(const ModelDescription* m) {
  auto* info = alloc_array<StandardizationInfo>(1);
  const int32_t n = m->cont_var_count;
  std::vector<char> marked(static_cast<size_t>(std::max(n, 0)), 0);
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    const ConstructedEffectVar& ce = m->constructed[c];
    for (int32_t i = 0; i < ce.numericCount; ++i) {
      const int32_t v = ce.numericMembers[i];
      if (v >= 0 && v < n) marked[static_cast<size_t>(v)] = 1;
    }
  }
  info->std_ints = alloc_array<int32_t>(n);
  for (int32_t v = 0; v < n; ++v) {
    if (marked[static_cast<size_t>(v)] != 0) info->std_ints[info->std_count++] = v;
  }
  info->centered_sums = alloc_array<double>(n);
  info->centered_squares = alloc_array<double>(n);
  return info;
}

// The constructed effects of the EFFECT statements.
int32_t build_constructed(ModelDescription* m, HostDataSet* ds, StatementNode* first) {
  std::vector<Statement> statements;
  int32_t lag_table_count = 0;
  // First pass: checks and counts, for every statement before any record.
  for (StatementNode* node = first; node != nullptr; node = node->next) {
    if (!is_effect_statement(node)) continue;
    Statement st{node, effect_name(node), number_of(node, kSlotKind, 0), nullptr, 0, false};
    StatementOptionSlot* vars = slot_of(node, kSlotVariables);
    st.n = int_list(vars, &st.variables);
    if (st.n == 0) {
      issue_effect_message(kMsgEffectNoVariables, st.name);
      raise(m, kStatusNoVariables);
      return 1;
    }
    st.n = int_list_dedupe(st.variables, st.n);
    vars->count = st.n;
    if (st.kind == kConstructedLag) {
      int32_t* unused = nullptr;
      if (int_list(slot_of(node, kSlotLagKeys), &unused) > 1 ||
          int_list(slot_of(node, kSlotLagSelector), &unused) > 0) {
        ++lag_table_count;
      }
    }
    if (st.kind == kConstructedSpline &&
        spline_first_pass(m, node, st.name.data(), static_cast<int32_t>(st.name.size()),
                          &st.percentiles_reported) != 0) {
      return 1;
    }
    statements.push_back(st);
  }
  const auto count = static_cast<int32_t>(statements.size());
  if (count > 0) {
    m->statement_first_constructed = alloc_array<int32_t>(count);
    m->statement_constructed_made = alloc_array<int32_t>(count);
    m->lag_tables = alloc_array<LagDefinition*>(lag_table_count);
  }
  m->lag_table_count = 0;
  m->constructed = nullptr;
  m->constructed_count = 0;
  int32_t capacity = 0;
  bool unweighted = false;
  bool weighted = false;
  // Second pass: the definitions and records, statement by statement.
  int32_t r = 0;
  for (int32_t s = 0; s < count; ++s) {
    Statement& st = statements[static_cast<size_t>(s)];
    const auto name_length = static_cast<int32_t>(st.name.size());
    int32_t made = 1;
    int32_t status = 0;
    if (st.kind == kConstructedSpline) {
      std::vector<int32_t> members(static_cast<size_t>(st.n));
      if (append_numeric(m, ds, st.n, st.variables, members.data(), st.name) != 0) return 1;
      auto* S = alloc_array<SplineDefinition>(1);
      if (spline_define(m, S, st.n, st.node, st.name.data(), name_length,
                        st.percentiles_reported) != 0) {
        return 1;
      }
      reserve_constructed(m, r, r + std::max(spline_record_count(m, S, st.n), 1), &capacity);
      made = spline_make_records(m, r, S, st.n, members.data(), st.name.data(), name_length,
                                 default_pool());
    } else if (st.kind == kConstructedPolynomial) {
      if (class_var_any(m, st.n, st.variables) != 0) {
        issue_effect_message(kMsgPolynomialClassVariable, st.name);
        raise(m, kStatusError);
        return 1;
      }
      status = define_polynomial(m, ds, st, r, &capacity, &made);
      if (status == 0) {
        const uint8_t source = m->constructed[r].polynomial->standardizeMethod;
        const bool standardized = m->constructed[r].polynomial->standardize != 0;
        unweighted = unweighted || (standardized && source == 1);
        weighted = weighted || (standardized && source == 2);
      }
    } else {
      reserve_constructed(m, r, r + 1, &capacity);
      ConstructedEffectVar* ce = &m->constructed[r];
      ce->kind = st.kind;
      switch (st.kind) {
        case kConstructedMM:
          status = define_mm(m, ds, st, ce);
          break;
        case kConstructedCollection:
          status = define_collection(m, ds, st, ce);
          break;
        case kConstructedLag:
          status = define_lag(m, ds, st, ce, &m->lag_table_count);
          break;
        default:
          name_record(ce, st.name);  // only the common fields
          break;
      }
    }
    if (status != 0) return 1;
    m->statement_first_constructed[s] = r;
    m->statement_constructed_made[s] = made;
    if (made == 0) continue;
    ConstructedEffectVar* records = &m->constructed[r];
    records[0].isGroupHead = 1;
    records[0].separatorGiven = bit(st.node, kBitSeparatorGiven) ? 1 : 0;
    statement_separator(st, records, made);
    records[0].storedCount = made;
    for (int32_t i = 0; i < made; ++i) {
      records[i].primaryName = records[i].name;
      records[i].primaryNameLength = records[i].nameLength;
    }
    if (made > 1 || st.kind == kConstructedPolynomial) {
      records[0].primaryName = copy_text(st.name.data(), name_length);
      records[0].primaryNameLength = name_length;
    }
    r += made;
    m->constructed_count = r;
  }
  if (unweighted) m->standardization = standardization_record(m);
  if (weighted) m->standardization_weighted = standardization_record(m);
  m->constructed_built = 1;
  return 0;
}

}  // namespace

int32_t ce_define_effects(ModelDescription* m, HostDataSet* ds, int32_t continuous_slot,
                          int32_t class_slot, const StatementOptions* model_options,
                          int32_t effects_slot, int32_t no_intercept, int32_t full_rank) {
  HostTask* task = host_current_task();
  StatementList* list = task != nullptr ? task->statements : nullptr;
  StatementNode* first = list != nullptr ? list->first : nullptr;
  // Defaults.
  m->name_length_limit =
      list != nullptr && list->name_length_limit > 0 ? list->name_length_limit : kDefaultNameLimit;
  m->worst_status = 0;
  m->default_level_order = 'M';
  m->default_coding = 0;
  m->default_missing_level = 0;
  m->default_reference_code = -2;
  m->default_char = ' ';
  m->default_descending = 0;
  // The continuous and classification variables.
  make_variables(m, ds, first, continuous_slot, false);
  int32_t* listed = nullptr;
  const int32_t listed_cont =
      continuous_slot >= 0 ? int_list(slot_of(first, continuous_slot), &listed) : 0;
  make_variables(m, ds, first, class_slot, true);
  // The constructed effects, once per description.
  if (m->constructed_built == 0 && build_constructed(m, ds, first) != 0) return 1;
  // The model effects and their level members.
  model_effects_from_specs(m, nullptr, model_options, effects_slot, listed_cont, no_intercept,
                           full_rank);
  return 0;
}
