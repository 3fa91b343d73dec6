/*
 * Puts a ready-made fit into the engine inside a real step, in place of a fitting procedure.
 * load_fitted_model reads a text fixture into a FittedModelFixture; build_fitted_model registers a
 * procedure with KORVEL's syntax and runs a generated program, whose body is run_builder. That
 * builds the design from the data, lets hand_over pass the fit's members to the engine's method
 * table and then calls the test's ready function. The stores are opened before the design is
 * built, and the engine is stopped before the summary and the design it points at are released.
 */
#include "tests/support/fitted_model_builder.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "design/design_records.h"
#include "host/binding.h"
#include "host/item_records.h"
#include "host/services.h"
#include "host/store_records.h"
#include "numeric/links.h"
#include "posterior/mcmc_summary.h"
#include "qorhost/data/data_host.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/procs/korvel_design.h"
#include "qorhost/procs/korvel_fit.h"
#include "qorhost/procs/korvel_model.h"
#include "qorhost/step.h"
#include "store/members.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {

namespace {

// The method table's tags and modes the builder uses.
constexpr int32_t kPutCopy = 1;            // put item: the engine copies the data
constexpr int32_t kVarAttributesPack = 8;  // variable attributes: write the response's
constexpr int32_t kOpenStoresFailed = 10;  // open stores: the output store cannot be made
// Fit-information elements the builder sets.
constexpr int kFitMse = 0;
constexpr int kFitUsed = 2;
constexpr int kFitRead = 3;
constexpr int kFitErrorDf = 4;
// Set just for fits whose fixture has a freq_sum key; the same sum goes into both elements.
constexpr int kFitFreqRead = 13;
constexpr int kFitFreqUsed = 14;
// The distribution code of multinomial responses, and the DDF codes.
constexpr int32_t kDistMultinomial = 11;
// The multinomial and zero-inflated fits use the first code, the fit that hands DenDF the second,
// and the fits that hand a KRSatInfo record the third.
constexpr int32_t kDdfInfiniteDf = 1;
constexpr int32_t kDdfDenDF = 3;
constexpr int32_t kDdfSecondOrder = 5;

// Shared by the registration, the generated PROC statement and engine_start.
const char* const kProcedure = "FMBUILD";

// An empty file name gives the fixture directory itself, which build_fitted_model assigns as the
// data library.
std::string postfit_path(const std::string& file) {
  return std::string(KELVORIN_REFERENCE_DIR) + "/postfit/" + file;
}

// The lines "key v1 v2 ..." of a fixture; a key may repeat (one entry per
// line).
using KeyedRows = std::map<std::string, std::vector<std::vector<double>>>;

// Two lines "sample 1 2" and "sample 3 4" give one key with the rows {1, 2} and {3, 4}. A file
// that cannot be opened fails the test without stopping it, and the caller gets an empty map.
KeyedRows read_keyed(const std::string& name) {
  KeyedRows out;
  std::ifstream in(postfit_path(name + ".txt"));
  if (!in) {
    ADD_FAILURE() << "cannot read fixture " << postfit_path(name + ".txt");
    return out;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    std::vector<double> values;
    std::string field;
    while (fields >> field) values.push_back(std::strtod(field.c_str(), nullptr));
    out[key].push_back(std::move(values));
  }
  return out;
}

// The one line of a key (fails the test when it is not there once).
std::vector<double> one(const KeyedRows& rows, const std::string& key) {
  auto it = rows.find(key);
  if (it == rows.end() || it->second.size() != 1) {
    // ADD_FAILURE does not leave the test, so callers go on with an empty vector.
    ADD_FAILURE() << "fixture key " << key << " missing or repeated";
    return {};
  }
  return it->second[0];
}

// The members every fit has, and the keys "reference_*" and the other
// values no member holds.
void read_common(const KeyedRows& rows, FittedModelFixture* f) {
  // Takes the first line of each key it knows. A key that is absent leaves the fixture's field at
  // its default, which hand_over later reads as "do not hand this member" for the optional ones.
  for (const auto& [key, lines] : rows) {
    if (key == "parameters") f->parameters = lines[0];
    if (key == "covariance") f->covariance = lines[0];
    if (key == "hessian") f->hessian = lines[0];
    if (key == "nobs") f->nobs = lines[0].at(0);
    if (key == "mse") f->mse = lines[0].at(0);
    if (key == "df_error") f->df_error = lines[0].at(0);
    if (key == "dendf") f->den_df = lines[0];
    if (key.rfind("reference_", 0) == 0 || key == "freq_sum" || key == "minus2_loglik") {
      f->reference[key] = lines[0];
    }
  }
}

KRSatFixture read_krsat(const KeyedRows& rows, int32_t fixed_count) {
  KRSatFixture kr;
  kr.fixed_count = fixed_count;
  kr.wij = one(rows, "wij");
  // The derivatives are numbered from 1, and the first missing number ends the list, so a gap in
  // the fixture would cut off what follows it.
  for (int i = 1; rows.count("first_der_" + std::to_string(i)) != 0; ++i) {
    kr.first_der.push_back(one(rows, "first_der_" + std::to_string(i)));
  }
  const int n = kr.param_count();
  // The second derivatives are symmetric in i and j, so just the pairs with j up to i are stored,
  // row by row: for two parameters the order is 1_1, 2_1, 2_2.
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= i; ++j) {
      kr.second_der.push_back(
          one(rows, "second_der_" + std::to_string(i) + "_" + std::to_string(j)));
    }
  }
  kr.phi = one(rows, "phi");
  kr.method = kr.second_der.empty() ? 4 : 5;
  return kr;
}

// A text of the step's task pool, terminated with 0.
char* pool_text(qor::Session& s, const std::string& text) {
  // The extra byte of the zeroed allocation is the terminator; the copy leaves it untouched.
  auto* p = static_cast<char*>(
      s.task_pool()->allocate(static_cast<int64_t>(text.size()) + 1, kAllocZeroed));
  std::memcpy(p, text.data(), text.size());
  return p;
}

// Zeroed records from the step's task pool: fields a caller does not set are 0 or null, which the
// builders below rely on. No constructor runs, so T must be usable as plain zeroed memory.
template <class T>
T* pool_records(qor::Session& s, int64_t count) {
  return static_cast<T*>(
      s.task_pool()->allocate(static_cast<int64_t>(sizeof(T)) * count, kAllocZeroed));
}

// The design's classification variable of a name, or null.
const ModelVariable* design_class_variable(const ModelDescription* md, const std::string& name) {
  // The lengths are compared first because strncasecmp looks at just the first name.size()
  // characters; without that check "fem" would match a variable named "female". The result points
  // into the design's own array, so it is valid as long as the design is.
  for (int32_t v = 0; v < md->class_var_count; ++v) {
    const VariableDescriptor* d = md->class_vars[v].descriptor;
    if (d != nullptr && d->name_length == static_cast<int32_t>(name.size()) &&
        strncasecmp(d->name, name.c_str(), name.size()) == 0) {
      return &md->class_vars[v];
    }
  }
  return nullptr;
}

// A classification variable of the zero part: the design's variable with its
// own copy of the level texts (so that a test can change the zero part's
// levels alone) and their byte order.
void zero_part_class_variable(qor::Session& s, const ModelVariable& from, ModelVariable* to) {
  *to = from;
  // The struct copy above still shares the descriptor and every array not replaced below with the
  // design.
  const int32_t n = from.level_count;
  const auto width = static_cast<size_t>(from.format_width);
  to->level_texts = pool_records<char*>(s, n);
  for (int32_t l = 0; l < n; ++l) {
    to->level_texts[l] = pool_records<char>(s, static_cast<int64_t>(width) + 1);
    // Each source text must hold at least format_width bytes, since the copy and the comparison
    // below use the full width rather than stopping at a 0.
    std::memcpy(to->level_texts[l], from.level_texts[l], width);
  }
  to->sorted_levels = pool_records<int32_t>(s, n);
  to->sorted_texts = pool_records<char*>(s, n);
  // sorted_levels becomes a permutation of the level numbers. With the texts "b" and "a" for
  // levels 0 and 1 it ends as {1, 0}, and sorted_texts as "a", "b".
  for (int32_t l = 0; l < n; ++l) to->sorted_levels[l] = l;
  std::sort(to->sorted_levels, to->sorted_levels + n, [&](int32_t a, int32_t b) {
    return std::memcmp(to->level_texts[a], to->level_texts[b], width) < 0;
  });
  // These point at the texts copied above instead of holding copies, so a test that edits a level
  // text changes both views, while the sorted order stays as computed here.
  for (int32_t l = 0; l < n; ++l) to->sorted_texts[l] = to->level_texts[to->sorted_levels[l]];
}

// The zero part's model: an intercept and the fixture's effects, with the
// design's coding. Continuous variables are described as the data set
// describes them; a classification effect has one column per combination of
// its members' levels (in the order of the level table), as the design has.
ModelDescription* zero_part_model(qor::Session& s, qor::DataSetObject* ds,
                                  const ZeroInflationFixture& zi, const ModelDescription* main) {
  // A fixture describes the zero part either by effects or, more simply, by variables; the list
  // {"ment"} becomes the one-member effect {{"ment"}}. Effects win when both are given.
  std::vector<std::vector<std::string>> layout = zi.effects;
  if (layout.empty()) {
    for (const std::string& v : zi.variables) layout.push_back({v});
  }
  std::vector<std::string> conts;
  std::vector<std::string> classes;
  // Returns the position of a name in the list and appends it on first sight, so a variable used
  // in several effects gets one entry and one index.
  const auto index_of = [](std::vector<std::string>* names, const std::string& n) {
    for (size_t i = 0; i < names->size(); ++i) {
      if ((*names)[i] == n) return static_cast<int32_t>(i);
    }
    names->push_back(n);
    return static_cast<int32_t>(names->size() - 1);
  };
  struct Members {
    std::vector<int32_t> cont;
    std::vector<int32_t> cls;
  };
  // For the layout {fem}, {ment}, {fem, ment} with fem a CLASS variable, classes is {fem} and
  // conts is {ment}; the third effect then has class member 0 and continuous member 0. These
  // indexes refer to lvars and cvars below, not to the main design's variables.
  std::vector<Members> members(layout.size());
  for (size_t e = 0; e < layout.size(); ++e) {
    for (const std::string& name : layout[e]) {
      if (design_class_variable(main, name) != nullptr) {
        members[e].cls.push_back(index_of(&classes, name));
      } else {
        members[e].cont.push_back(index_of(&conts, name));
      }
    }
  }
  // One more than the layout, because effect 0 is the intercept.
  const auto ne = static_cast<int32_t>(layout.size()) + 1;
  const auto nc = static_cast<int32_t>(conts.size());
  const auto nl = static_cast<int32_t>(classes.size());
  auto* md = pool_records<ModelDescription>(s, 1);
  // At least one record is allocated, so that a zero part without such variables does not ask the
  // pool for zero bytes.
  auto* cvars = pool_records<ModelVariable>(s, std::max(nc, 1));
  auto* lvars = pool_records<ModelVariable>(s, std::max(nl, 1));
  for (int32_t v = 0; v < nc; ++v) {
    auto* d = pool_records<VariableDescriptor>(s, 1);
    // The descriptor is taken from the data set and not from the main model, because the zero part
    // may use a variable the main model lacks, as kid5 in one fixture.
    const int32_t number = ds->find(conts[static_cast<size_t>(v)]);
    EXPECT_GE(number, 0) << conts[static_cast<size_t>(v)];
    wqVarDescribe(&ds->header, number, d);
    cvars[v].descriptor = d;
  }
  for (int32_t v = 0; v < nl; ++v) {
    // The lookup cannot give null here: a name entered classes just after the same lookup had
    // found it.
    zero_part_class_variable(s, *design_class_variable(main, classes[static_cast<size_t>(v)]),
                             &lvars[v]);
  }
  auto* effects = pool_records<ModelEffect>(s, ne);
  effects[0].name = pool_text(s, "Intercept");
  effects[0].column_count = 1;
  effects[0].level_count = 1;
  effects[0].distinct_count = 1;
  // Column 0 is the intercept's. With a two-level fem, the effects fem, ment and fem*ment start at
  // columns 1, 3 and 4, and the total comes to 6.
  int32_t column = 1;
  for (int32_t e = 1; e < ne; ++e) {
    const Members& m = members[static_cast<size_t>(e - 1)];
    ModelEffect& effect = effects[e];
    std::string name;
    for (const std::string& part : layout[static_cast<size_t>(e - 1)]) {
      name += (name.empty() ? "" : "*") + part;
    }
    effect.name = pool_text(s, name);
    effect.cont_member_count = static_cast<int32_t>(m.cont.size());
    if (!m.cont.empty()) {
      effect.cont_members = pool_records<int32_t>(s, effect.cont_member_count);
      std::copy(m.cont.begin(), m.cont.end(), effect.cont_members);
    }
    const auto classes_in = static_cast<int32_t>(m.cls.size());
    // Starting at 1 gives an effect of continuous variables alone its single column. Continuous
    // members add no columns of their own; the class members multiply the count by their levels.
    int32_t combinations = 1;
    for (const int32_t v : m.cls) combinations *= lvars[v].level_count;
    if (classes_in > 0) {
      // Every class member counts as crossed, and both member lists are the same array, so a
      // change through one shows in the other.
      effect.class_count = effect.crossed_count = classes_in;
      effect.class_members = pool_records<int32_t>(s, classes_in);
      std::copy(m.cls.begin(), m.cls.end(), effect.class_members);
      effect.crossed_members = effect.class_members;
      // Every combination of the members' levels, the last member varying
      // fastest: the ascending order the level lookup searches.
      effect.level_table = pool_records<int32_t>(s, int64_t{combinations} * classes_in);
      // Row r is read as a number whose digits are the members' levels, taken from the last member
      // back. With members of 2 and 3 levels, row 4 gives 4 % 3 = 1 for the last and 1 % 2 = 1 for
      // the first, the tuple (1, 1).
      for (int32_t r = 0; r < combinations; ++r) {
        int32_t rest = r;
        for (int32_t c = classes_in - 1; c >= 0; --c) {
          const int32_t levels = lvars[m.cls[static_cast<size_t>(c)]].level_count;
          effect.level_table[int64_t{r} * classes_in + c] = rest % levels;
          rest /= levels;
        }
      }
      // One column per combination means the columns' levels are the level table itself, so the
      // array is shared.
      effect.column_levels = effect.level_table;
      effect.tuple_width = classes_in;
      effect.class_rows = combinations;
    }
    effect.column_count = combinations;
    effect.level_count = combinations;
    effect.distinct_count = combinations;
    effect.first_column = column;
    column += combinations;
  }
  // Done after the loop so that the intercept gets its back pointer too.
  for (int32_t e = 0; e < ne; ++e) effects[e].model = md;
  std::copy(main->model_flags, main->model_flags + 9, md->model_flags);
  md->column_count = column;
  md->cont_var_count = nc;
  md->cont_vars = cvars;
  md->class_var_count = nl;
  md->class_vars = nl > 0 ? lvars : nullptr;
  md->effect_count = ne;
  md->effects = effects;
  md->level_text_width = 8;
  md->label_text_width = 16;
  // The coefficients come one per column, so a difference means that the fixture and the effect
  // layout, or the data's levels, do not agree.
  EXPECT_EQ(static_cast<size_t>(column), zi.gamma.size()) << "zero-part columns";
  return md;
}

// The parameter count of the design for the fit's response layout.
int32_t parameter_count(const FittedModelFixture& f, const ModelDescription* md,
                        int32_t response_levels) {
  // With 7 design columns and 3 response levels, the generalized logit has a full set of columns
  // for each of 2 logits, 14 in all. The cumulative logit shares the slopes and replaces the one
  // intercept with 2, which gives 7 + 3 - 2 = 8.
  if (!f.multi_response()) return md->column_count;
  if (f.link == static_cast<int32_t>(kLinkLogInverseOnly)) {
    return (response_levels - 1) * md->column_count;
  }
  return md->column_count + response_levels - 2;
}

// The posterior samples as the engine asks for them: sample index into the
// buffer, nonzero while there is one.
int32_t fetch_sample(void* context, int64_t index, double* buffer) {
  const auto* samples = static_cast<const std::vector<std::vector<double>>*>(context);
  // Returning 0 outside the range is what tells the caller that the samples have ended.
  if (index < 0 || index >= static_cast<int64_t>(samples->size())) return 0;
  const std::vector<double>& s = (*samples)[static_cast<size_t>(index)];
  // The buffer must have room for a whole sample; hand_over checks the length of the first one
  // against the parameter count.
  std::memcpy(buffer, s.data(), s.size() * sizeof(double));
  return 1;
}

// The summary context a fitting procedure leaves with a sample-based model:
// the summaries and the fit's percentiles.
McmcSummaryContext* summary_context(const FittedModelFixture& f) {
  // The fit is const, so a local copy supplies the mutable array passed below.
  std::vector<double> perc = f.percentiles;
  McmcSummaryContext* c = nullptr;
  const double nan = std::nan("");
  const int32_t status =
      zmcmssc(&c, nullptr, static_cast<int32_t>(f.samples.size()), 1, 0, 0, 0, nullptr, 0, 1,
              perc.data(), static_cast<int32_t>(perc.size()), nullptr, 0, 5, 0, nullptr, 0, 0, 0, 0,
              nan, nan, nan, 0, nan, nan, nan, 0, nan, nan, nan, nan, 0);
  EXPECT_EQ(status, 0);
  // The caller owns the context; run_builder frees it after the engine has stopped.
  return c;
}

// Hands the fit's members to the engine, in the order a fitting procedure
// does: begin item set, the members, the response's attributes, commit items
// when there is an output store.
void hand_over(qor::Session& s, EngineContext* ctx, const FittedModelFixture& f,
               const qor::KorvelDesign& design, qor::DataSetObject* ds, bool* handed) {
  // A failed ASSERT in this body returns from hand_over at once, before handed is set, and that is
  // how run_builder knows not to go on to the test's function.
  EngineMethodTable* m = ctx->methods;
  ASSERT_EQ(m->begin_item_set(ctx, 0), 0);
  const ModelDescription* md = design.model;

  // A multinomial response is the classification variable of the response:
  // the design's response-level cell points at its level.
  int32_t response_levels = 1;
  if (f.multi_response()) {
    const VariableDescriptor* dep = design.state->responses->descriptor;
    // The first CLASS variable with the response's exact name is taken; -1 after the loop means
    // there is none, and the multinomial layout cannot be set up.
    int32_t k = -1;
    for (int32_t v = 0; v < md->class_var_count && k < 0; ++v) {
      const VariableDescriptor* d = md->class_vars[v].descriptor;
      if (d != nullptr && d->name_length == dep->name_length &&
          std::memcmp(d->name, dep->name, static_cast<size_t>(d->name_length)) == 0) {
        k = v;
      }
    }
    ASSERT_GE(k, 0) << "the response is not a CLASS variable";
    // The slot holds the address of the level cell, not its value, so whoever reads through it
    // sees the level of the current observation's state.
    auto** slots = pool_records<int32_t*>(s, 1);
    slots[0] = &design.state->levels[k];
    design.state->response_level_slots = slots;
    response_levels = md->class_vars[k].level_count;
  }
  const int32_t n = parameter_count(f, md, response_levels);
  if (f.samples.empty()) {
    ASSERT_EQ(static_cast<int32_t>(f.parameters.size()), n) << f.name;
    // The covariance is a packed triangle with its diagonal: 3 parameters need 3 * 4 / 2 = 6
    // values. A sample-based fit is checked by the length of a sample instead.
    ASSERT_EQ(static_cast<int64_t>(f.covariance.size()), int64_t{n} * (n + 1) / 2) << f.name;
  } else {
    ASSERT_EQ(static_cast<int32_t>(f.samples[0].size()), n) << f.name;
  }

  auto put = [&](int32_t code, const std::vector<double>& values) {
    // Both routes below ask for a copy of the data, so this local vector may go away when the
    // lambda returns.
    std::vector<double> copy = values;
    // DenDF has one value per effect, a count the response levels do not change, so it takes the
    // plain route for multinomial fits too.
    if (!f.multi_response() || code == kMemberDenDF) {
      ASSERT_EQ(m->put_item(ctx, code, copy.data(), kPutCopy), 0) << code;
      return;
    }
    // Members of the multinomial parameter count: an item request with its
    // own count (put item counts by the design's columns).
    ItemRequest set{};
    set.op = kItemOpSet;
    set.code = static_cast<uint32_t>(code);
    set.count = static_cast<int32_t>(copy.size());
    // The size of a double in bytes; count is in elements.
    set.elem_size = 8;
    set.copy = 1;
    set.data = copy.data();
    m->item_request(ctx, &set);
  };
  // A sample-based fit hands neither estimates nor covariance here, even if its fixture holds
  // them; run_builder has already attached the samples to the model.
  if (!f.parameters.empty() && f.samples.empty()) put(kMemberParameters, f.parameters);
  if (!f.covariance.empty() && f.samples.empty()) put(kMemberCovariance, f.covariance);
  if (!f.hessian.empty()) {
    // The Hessian is packed the same way as the covariance, so the sizes must match.
    ASSERT_EQ(f.hessian.size(), f.covariance.size()) << f.name;
    put(kMemberHessian, f.hessian);
  }
  if (!f.den_df.empty()) {
    ASSERT_EQ(static_cast<int32_t>(f.den_df.size()), md->effect_count);
    put(kMemberDenDF, f.den_df);
  }

  FitInfoRecord info{};
  // The reset comes first, so that each element not filled below keeps the engine's own initial
  // value.
  m->reset_fit_info(ctx, &info);
  // NaN marks a fit without a residual variance, such as the sample-based ones. Both the MSE and
  // the scale then stay as reset.
  if (!std::isnan(f.mse)) {
    info.values[kFitMse] = f.mse;
    info.values[kFitInfoScale] = f.mse;
  }
  // The fixture knows one observation count, so it stands for the observations read and for those
  // used.
  info.values[kFitUsed] = f.nobs;
  info.values[kFitRead] = f.nobs;
  if (f.df_error > 0) info.values[kFitErrorDf] = f.df_error;
  if (auto it = f.reference.find("freq_sum"); it != f.reference.end()) {
    info.values[kFitFreqRead] = it->second.at(0);
    info.values[kFitFreqUsed] = it->second.at(0);
  }
  ASSERT_EQ(m->put_item(ctx, kMemberFitInfo, &info, kPutCopy), 0);

  if (f.kr) {
    // The engine takes a deep copy; the record's arrays are the fixture's.
    const KRSatFixture& kr = *f.kr;
    // The record takes mutable pointers, so the const fixture is copied into locals. The pointer
    // lists are gathered from the finished copies; resizing first or second afterwards would leave
    // them dangling.
    std::vector<double> wij = kr.wij;
    std::vector<std::vector<double>> first = kr.first_der;
    std::vector<std::vector<double>> second = kr.second_der;
    std::vector<double*> first_ptr;
    std::vector<double*> second_ptr;
    for (auto& v : first) first_ptr.push_back(v.data());
    for (auto& v : second) second_ptr.push_back(v.data());
    // The covariance block, then two work areas of the same size.
    std::vector<double> triple(3 * static_cast<size_t>(kr.vector_length()), 0.0);
    std::copy(kr.phi.begin(), kr.phi.end(), triple.begin());
    KRSatInfo record{};
    record.method = kr.method;
    record.work_dim = kr.fixed_count;
    record.vector_length = kr.vector_length();
    record.param_count = kr.param_count();
    record.wij = wij.data();
    record.first_der = first_ptr.data();
    // Null rather than a pointer to an empty list when the fixture has no second derivatives.
    record.second_der = second_ptr.empty() ? nullptr : second_ptr.data();
    record.triple_vector = triple.data();
    ASSERT_EQ(m->put_item(ctx, kMemberKRSatInfo, &record, kPutCopy), 0);
  }

  if (f.zi) {
    // The zero part is not put as an item but attached to the model directly. Its arrays are in
    // the task pool because they must outlive this function, unlike the locals handed to put_item
    // with a copy.
    auto* zi = pool_records<ZeroInflationModel>(s, 1);
    zi->zi_description = zero_part_model(s, ds, *f.zi, md);
    zi->zi_gamma = pool_records<double>(s, static_cast<int64_t>(f.zi->gamma.size()));
    std::copy(f.zi->gamma.begin(), f.zi->gamma.end(), zi->zi_gamma);
    zi->zi_cov = pool_records<double>(s, static_cast<int64_t>(f.zi->cov.size()));
    std::copy(f.zi->cov.begin(), f.zi->cov.end(), zi->zi_cov);
    zi->zi_link = f.zi->link;
    ctx->model->zi_model = zi;
  }

  // Without a STORE= target there may be no output store; the members then stay with the context
  // and nothing is committed.
  ItemStoreHandle* out = ctx->model->out_store;
  if (out != nullptr) {
    VarInfoRecord record{};
    m->var_attributes(ctx, out, &record, design.state->responses, kVarAttributesPack, 0);
    ASSERT_EQ(m->commit_items(ctx), 0);
  }
  *handed = true;
}

// The step's body: the design from the data, the engine started and given
// the fit, ready called, the engine terminated.
void run_builder(qor::StepRun& run, const FittedModelFixture& f, const ModelReady& ready) {
  qor::Session& s = run.session;
  HostTask* task = s.main_task();
  const qor::KorvelModelSpec spec = qor::korvel_read_spec(
      task->statements->first, static_cast<const StatementOption*>(task->procedure_options));
  qor::DataHost& host = qor::data_host(s);
  qor::DataSetObject* ds = host.open(spec.data_library, spec.data_member);
  EngineContext* ctx = qor::engine_start(run, kProcedure);
  ASSERT_NE(ctx, nullptr);
  // The fit's kind is set before the stores are opened and the members handed over, so that both
  // steps already find it in the context.
  ctx->distribution = f.distribution;
  ctx->link = f.link;
  ctx->ddf_method = f.ddf_method;
  ctx->linear_model = f.linear_model;
  ctx->sample_based = f.sample_based;
  ctx->zero_inflated = f.zi ? 1 : 0;
  // A multinomial fit hands its Hessian and no crossproducts matrix: the
  // TEST statement's rows come from that Hessian alone.
  ctx->hessian_only = f.multi_response() ? 1 : 0;
  auto* threads = pool_records<ThreadSettings>(s, 1);
  // One thread is set for the engine's work in this step.
  threads->thread_count = 1;
  ctx->thread_settings = threads;
  const qor::ModelBinding binding = qor::korvel_bind_model(s, ds);

  // Until the design is built the model's design names only the data set:
  // open stores records it as the model's input.
  auto* placeholder = pool_records<DesignState>(s, 1);
  auto* source = pool_records<ObservationSource>(s, 1);
  source->data_set = &ds->header;
  source->pool = &s.task_pool()->header;
  placeholder->source = source;
  ctx->model->design = placeholder;
  // The statements' data sets (SCORE's DATA= and OUT=) opened as KORVEL
  // opens them, before the stores.
  qor::open_statement_data_sets(s);
  // Just this one status stops the step; any other return value is accepted.
  ASSERT_NE(ctx->methods->open_stores(ctx, -1, 0), kOpenStoresFailed);

  qor::data_read_start(ds);
  ReadControl rc{};
  rc.data_set = &ds->header;
  // The read position is put at the start of the group before the cursor reads from it.
  ds->next = ds->group_start;
  qor::data_cursor_read(&rc);
  qor::KorvelDesign design = qor::korvel_build_design(s, ds, spec, binding, false);
  // From here the context points at the real design; the placeholder is left to the pool.
  ctx->model->design = design.state;

  McmcSummaryContext* summary = nullptr;
  if (!f.samples.empty()) {
    void* entry = nullptr;
    // The context gets the entry made for fetch_sample, allocated from the main task's pool, and
    // not the function's own address.
    ASSERT_EQ(wqThunkCreate(reinterpret_cast<void*>(&fetch_sample), &entry,
                            host_main_task()->task_pool, host_module_handle()),
              0);
    ctx->model->sample_fetch = reinterpret_cast<SampleFetchFn>(entry);
    // The cast removes const just to fit the field: fetch_sample casts back to a const pointer and
    // reads. The fixture must stay alive until the engine has stopped.
    ctx->model->sample_context = const_cast<std::vector<std::vector<double>>*>(&f.samples);
    summary = summary_context(f);
    ctx->model->sample_summary = summary;
  }
  // Stays false when hand_over returns early, so the test's function is skipped while the cleanup
  // below still runs.
  bool handed = false;
  hand_over(s, ctx, f, design, ds, &handed);
  // The post-fit statements' effect lists name the model's effects, as
  // KORVEL binds them before it runs statements.
  if (handed && qor::bind_statement_effects(s, design.model)) ready(ctx);
  // The engine goes first because its model still points at the summary and the design that are
  // released after it. The data set is closed last.
  qor::engine_stop(ctx);
  qor::close_statement_data_sets(s);
  if (summary != nullptr) mcmc_summary_free(summary);
  qor::korvel_release_design(&design);
  host.close(ds);
}

}  // namespace

// A new fit has to be added here as well as in postfit_fit_name and load_fitted_model; the
// warpbreaks samples are loaded by their own function and are not in this list.
std::vector<PostfitFit> all_postfit_fits() {
  return {PostfitFit::kMixedDenDF,      PostfitFit::kMixedKRSat,       PostfitFit::kGibbsSamples,
          PostfitFit::kCumulativeLogit, PostfitFit::kGeneralizedLogit, PostfitFit::kZeroInflated,
          PostfitFit::kOatsKRSat,       PostfitFit::kZeroInflClass,    PostfitFit::kZeroInflKid5};
}

FittedModelFixture warpbreaks_samples_fit() {
  FittedModelFixture f;
  f.name = "warpbreaks_samples";
  f.data = "warpbreaks_data";
  f.statements = "class wool tension(order=data); model breaks = wool tension wool*tension;";
  f.linear_model = 1;
  f.sample_based = 1;
  f.mse = std::nan("");
  f.nobs = 54;
  // Each CSV row is one sample over the design's columns. The file holds no other facts about the
  // fit, so the observation count and percentiles are written out here.
  f.samples = read_reference_csv("postfit/warpbreaks_samples.csv").rows;
  f.percentiles = {0.025, 0.25, 0.5, 0.75, 0.975};
  return f;
}

// Without a default case, a compiler that checks enum switches can point out a missing fit; the
// text after the switch answers for a value outside the enum.
std::string postfit_fit_name(PostfitFit fit) {
  switch (fit) {
    case PostfitFit::kMixedDenDF:
      return "mixed model with DenDF";
    case PostfitFit::kMixedKRSat:
      return "mixed model with KRSatInfo";
    case PostfitFit::kGibbsSamples:
      return "posterior samples";
    case PostfitFit::kCumulativeLogit:
      return "cumulative logit";
    case PostfitFit::kGeneralizedLogit:
      return "generalized logit";
    case PostfitFit::kZeroInflated:
      return "zero-inflated Poisson";
    case PostfitFit::kOatsKRSat:
      return "unbalanced mixed model with KRSatInfo";
    case PostfitFit::kZeroInflClass:
      return "zero-inflated Poisson, classification zero part";
    case PostfitFit::kZeroInflKid5:
      return "zero-inflated Poisson, zero part with a variable of its own";
  }
  return "?";
}

// The name set in each case is also the fixture's file name, and data names the member of the data
// library. The statements must produce the same columns in the same order as the fixture's
// parameters; hand_over can check their count but not their order.
FittedModelFixture load_fitted_model(PostfitFit fit) {
  FittedModelFixture f;
  f.fit = fit;
  switch (fit) {
    case PostfitFit::kMixedDenDF:
    case PostfitFit::kMixedKRSat: {
      const bool kr = fit == PostfitFit::kMixedKRSat;
      f.name = kr ? "sleepstudy_krsat" : "sleepstudy_dendf";
      f.data = "sleepstudy_data";
      f.statements = "model Reaction = Days;";
      f.linear_model = 1;
      f.ddf_method = kr ? kDdfSecondOrder : kDdfDenDF;
      const KeyedRows rows = read_keyed(f.name);
      read_common(rows, &f);
      // Must follow read_common, because the number of fixed effects is the length of the
      // parameters it read.
      if (kr) f.kr = read_krsat(rows, static_cast<int32_t>(f.parameters.size()));
      break;
    }
    case PostfitFit::kOatsKRSat: {
      f.name = "oats_krsat";
      f.data = "oats_data";
      f.statements = "class Variety; model yield = Variety nitro;";
      f.linear_model = 1;
      f.ddf_method = kDdfSecondOrder;
      const KeyedRows rows = read_keyed(f.name);
      read_common(rows, &f);
      f.kr = read_krsat(rows, static_cast<int32_t>(f.parameters.size()));
      // The other method's data and the adjusted covariance, for the tests
      // that hand them instead.
      for (const auto& [key, lines] : rows) {
        // read_common keeps reference_ keys and two named ones, so these extra keys have to be
        // copied separately.
        if (key.rfind("sat_", 0) == 0 || key == "kr_covariance") f.reference[key] = lines[0];
      }
      break;
    }
    case PostfitFit::kGibbsSamples: {
      f.name = "gibbs_samples";
      f.data = "gibbs_data";
      f.statements = "model y = x;";
      f.linear_model = 1;
      f.sample_based = 1;
      f.mse = std::nan("");
      const KeyedRows rows = read_keyed(f.name);
      read_common(rows, &f);
      f.percentiles = one(rows, "percentiles");
      // The key repeats, one line per sample, so all its rows are taken instead of going through
      // one.
      if (auto it = rows.find("sample"); it != rows.end()) f.samples = it->second;
      break;
    }
    case PostfitFit::kCumulativeLogit:
    case PostfitFit::kGeneralizedLogit: {
      const bool cumulative = fit == PostfitFit::kCumulativeLogit;
      f.name = cumulative ? "housing_polr" : "housing_multinom";
      f.data = "housing_data";
      // The response sat is listed in CLASS because hand_over looks for it among the
      // classification variables to find its levels.
      f.statements = "class infl type cont sat; model sat = infl type cont; freq freq;";
      f.distribution = kDistMultinomial;
      // This choice also decides the parameter count: parameter_count tests for the second link
      // and treats any other multinomial link as cumulative.
      f.link = static_cast<int32_t>(cumulative ? kLinkCumulativeLogit : kLinkLogInverseOnly);
      f.ddf_method = kDdfInfiniteDf;
      read_common(read_keyed(f.name), &f);
      break;
    }
    case PostfitFit::kZeroInflated:
    case PostfitFit::kZeroInflClass:
    case PostfitFit::kZeroInflKid5: {
      // Zero parts ~ ment, ~ fem + ment + fem*ment and ~ fem + kid5.
      ZeroInflationFixture zi;
      f.data = "biochemists_data";
      if (fit == PostfitFit::kZeroInflated) {
        f.name = "biochemists_zeroinfl";
        zi.variables = {"ment"};
      } else if (fit == PostfitFit::kZeroInflClass) {
        f.name = "biochemists_zeroinfl_class";
        zi.effects = {{"fem"}, {"ment"}, {"fem", "ment"}};
      } else {
        f.name = "biochemists_zeroinfl_kid5";
        f.data = "biochemists_kid5_data";
        // kid5 is in the zero part alone, so zero_part_model has to find it in the data set.
        zi.effects = {{"fem"}, {"kid5"}};
      }
      f.statements = "class fem; model art = fem ment;";
      f.distribution = korvel::kDistPoisson;
      f.link = static_cast<int32_t>(kLinkLog);
      f.ddf_method = kDdfInfiniteDf;
      const KeyedRows rows = read_keyed(f.name);
      read_common(rows, &f);
      // One coefficient per zero-part column with the intercept first, in the order of the effects
      // above.
      zi.gamma = one(rows, "zi_gamma");
      zi.cov = one(rows, "zi_cov");
      zi.link = static_cast<int32_t>(kLinkLogit);
      f.zi = zi;
      break;
    }
  }
  return f;
}

int build_fitted_model(qor::Session& session, const FittedModelFixture& fit,
                       const BuildRequest& request, const ModelReady& ready) {
  EXPECT_EQ(qor::assign_library(session, request.data_library, postfit_path("")), "");
  qor::register_builtin_procedures();
  // Borrowing KORVEL's syntax lets the program use the same statements, including the post-fit
  // ones; the built-in procedures are registered before it is asked for.
  const auto syntax = qor::make_procedure("KORVEL")->syntax();
  // The factory and the body hold fit and ready by reference, so the procedure may run just while
  // this call is active and both are alive.
  qor::register_procedure(kProcedure, [&fit, &ready, syntax] {
    return std::make_unique<FunctionProcedure>(
        syntax, [&fit, &ready](qor::StepRun& run) { run_builder(run, fit, ready); });
  });
  // For the sleepstudy data with library D and store D.m, the text begins "proc FMBUILD
  // data=D.sleepstudy_data store=D.m; model Reaction = Days;", followed by the request's
  // statements and "run;".
  std::string program =
      std::string("proc ") + kProcedure + " data=" + request.data_library + "." + fit.data;
  if (!request.store.empty()) program += " store=" + request.store;
  // The request's statements go in as they are, so the last of them must end with its own
  // semicolon or it would swallow the RUN statement.
  program += "; " + fit.statements + " " + request.statements + " run;";
  return qor::run_program(session, program);
}

int32_t run_statements_on_fit(qor::Session& session, const FittedModelFixture& fit,
                              const std::string& statements) {
  BuildRequest request;
  request.statements = statements;
  // Remains -1 when the ready function is not reached, which keeps a failed handover apart from a
  // status returned by run_statements.
  int32_t status = -1;
  EXPECT_EQ(build_fitted_model(
                session, fit, request,
                [&](EngineContext* ctx) { status = ctx->methods->run_statements(ctx, nullptr); }),
            0);
  return status;
}

}  // namespace kelvorin_test
