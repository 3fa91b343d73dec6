// PROC KORVEL DATA=LIB.NAME [STORE=LIB.MEMBER] [NOPRINT] [PLOTS=words]; CLASS
// ...; MODEL y = effects [/ NOINT DIST= LINK=]; EFFECT ...; WEIGHT w; FREQ f;
// BY ...; FORMAT ...; LABEL ...; and the post-fit statements of the engine.
// PLOTS= (DIAGNOSTICS[(UNPACK)] RESIDUALS FIT ODDSRATIO, ALL or NONE) asks
// the engine for the fit diagnostics and fit plots of each group's model.
//
// The host's fitting procedure. It reads its statements and data set and
// checks them (korvel_model.h), starts the engine and fills what a calling
// procedure fills, opens the stores, and then for every BY group builds the
// group's design with the module's model-building routines (korvel_design.h),
// fits it (korvel_fit.h), prints its own tables (korvel_tables.h) and hands
// the fitted model to the engine: begin item set, put item for each member,
// variable attributes, commit items, run statements, next BY group; at the end
// terminate.
//
// An error of the fit in any group ends the step before terminate. The step
// writes its store in one transaction, which the host commits only when the
// fits and the store writes ended without an error: such a failing step
// leaves the store as it was (and no file when the step made it), and nothing
// is stored half-way. The model is committed before the post-fit statements
// of its group run: an error of a statement does not undo it, nor the outputs
// of the statements that finished (qorhost/step_outputs.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "design/design_records.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "host/store_records.h"
#include "numeric/links.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/messages.h"
#include "qorhost/output/output_system.h"
#include "qorhost/parser/statement_table.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/procs/korvel_design.h"
#include "qorhost/procs/korvel_fit.h"
#include "qorhost/procs/korvel_model.h"
#include "qorhost/procs/korvel_tables.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "qorhost/store/item_store_host.h"

namespace qor {
namespace {

// Member codes of the members KORVEL hands over, and the put-item tag that
// makes the engine keep its own copy.
constexpr int32_t kMemberParameters = 3;
constexpr int32_t kMemberCovariance = 6;
constexpr int32_t kMemberXpX = 7;
constexpr int32_t kMemberSweepDf = 11;
constexpr int32_t kMemberFitInfo = 12;
constexpr int32_t kMemberEffectMeans = 13;
constexpr int32_t kMemberContMeans = 14;
constexpr int32_t kMemberContMeansNM = 15;
constexpr int32_t kMemberXpXI = 16;
constexpr int32_t kMemberYMean = 25;
constexpr int32_t kPutCopy = 1;
// Variable attributes: pack the variable's attributes into the record.
constexpr int32_t kVarAttributesPack = 8;
// Denominator degrees of freedom: 1 infinite (z and chi-square), 0 the error
// degrees of freedom of the fit kept with it.
constexpr int32_t kDdfInfinite = 1;
constexpr int32_t kDdfResidual = 0;
// Elements of the fit information: error mean square, root mean square
// error, observations used, observations read, error degrees of freedom.
constexpr int kFitErrorMeanSquare = 0;
constexpr int kFitUsed = 2;
constexpr int kFitRead = 3;
constexpr int kFitErrorDf = 4;
// Status of open stores when the output store cannot be made.
constexpr int32_t kOpenStoresFailed = 10;

[[noreturn]] void end_step(Session& s, const std::string& text, int32_t code) {
  s.issue_message(kGroupHost, kMsgProcedureError, text.c_str());
  throw boundary::StepAbort{code};
}

// An error reported while the model was built and fitted (by a worker
// thread of the model building, say, whose work the reading thread then did
// itself) ends the step before anything is stored: a step whose fit reports
// an error keeps no store. The errors of the post-fit statements are theirs.
void end_step_after_reported_errors(Session& s, size_t errors_before) {
  if (s.procedure_errors() > errors_before) {
    end_step(s, "An error was reported while the model was built. Nothing was stored.",
             kHostErrorStatement);
  }
}

int64_t integer_option(const Session& s, const std::string& key, int64_t fallback) {
  const auto v = s.option_value(key);
  if (!v) return fallback;
  switch (v->type) {
    case kOptionTypeInteger:
      return v->integer;
    case kOptionTypeDouble:
      return static_cast<int64_t>(v->real);
    default: {
      const std::string t = upper_case(trim(v->text));
      if (t == "NO" || t == "OFF" || t == "NOTHREADS") return 0;
      if (t == "YES" || t == "ON" || t == "THREADS") return 1;
      char* end = nullptr;
      const long long n = std::strtoll(t.c_str(), &end, 10);
      return end != t.c_str() ? n : fallback;
    }
  }
}

// The thread settings of the step: the host options THREADS and CPUCOUNT,
// which a PERFORMANCE statement (THREADS, NOTHREADS, CPUCOUNT=n) overrides.
ThreadSettings* thread_settings(Session& s) {
  auto* t = static_cast<ThreadSettings*>(task_zeroed(s, sizeof(ThreadSettings)));
  const int64_t processors = std::max(1u, std::thread::hardware_concurrency());
  int64_t count = integer_option(s, "CPUCOUNT", processors);
  bool enabled = integer_option(s, "THREADS", 1) != 0;
  for (const StatementNode* n = s.main_task()->statements->first; n != nullptr; n = n->next) {
    if (std::memcmp(n->keyword, "PERFORMANCE", 11) != 0) continue;
    if (statement_bit(*n, performance_opt::kThreads)) enabled = true;
    if (statement_bit(*n, performance_opt::kNoThreads)) enabled = false;
    constexpr int16_t kCount = performance_opt::kCpuCountSlot;
    if (n->options != nullptr && n->slot_count > kCount && n->options[kCount].present != 0) {
      count = static_cast<int64_t>(n->options[kCount].value);
    }
  }
  t->thread_count = static_cast<int32_t>(std::clamp<int64_t>(count, 1, 1024));
  t->enabled = enabled ? 1 : 0;
  return t;
}

// What the calling procedure fills after the handler: option bytes, the
// disallowed statement kinds, the distribution, link and DDF codes, the seed,
// the BY information and the thread settings.
void fill_caller(Session& s, EngineContext* ctx, const KorvelModelSpec& spec, DataSetObject* ds) {
  const bool normal = spec.distribution == korvel::kDistNormal;
  const bool scale_known =
      spec.distribution == korvel::kDistPoisson || spec.distribution == korvel::kDistBinomial;
  ctx->linear_model = normal && spec.link == kLinkIdentity ? 1 : 0;
  // A known scale (Poisson, binomial) gives z and chi-square inference: no
  // error degrees of freedom, so the tables show z values, not t with DF I.
  ctx->asymptotic = scale_known ? 1 : 0;
  ctx->predict_linear = 0;
  ctx->disallowed_kinds = 0;
  ctx->distribution = spec.distribution;
  ctx->link = static_cast<int32_t>(spec.link);
  ctx->ddf_method = scale_known ? kDdfInfinite : kDdfResidual;
  // KORVEL takes no seed: the statement loop seeds the random numbers when a
  // statement first needs them.
  ctx->seed = 0;
  ctx->seed_in_effect = 0;
  ctx->thread_settings = thread_settings(s);
  if (!spec.by.empty()) {
    const auto n = static_cast<int32_t>(spec.by.size());
    auto** vars = static_cast<VariableDescriptor**>(
        task_zeroed(s, static_cast<int64_t>(sizeof(VariableDescriptor*)) * n));
    for (int32_t i = 0; i < n; ++i) {
      vars[i] = static_cast<VariableDescriptor*>(task_zeroed(s, sizeof(VariableDescriptor)));
      wqVarDescribe(&ds->header, ds->find(spec.by[static_cast<size_t>(i)]), vars[i]);
    }
    ctx->by_var_count = n;
    ctx->by_vars = vars;
  }
}

// The iteration's criteria: the relative change of the deviance, and the
// relative change of every estimate, which takes a linearly converging
// iteration (a non-canonical link) on to the maximum-likelihood estimates.
constexpr double kConverge = 1e-8;
constexpr double kConvergeParameters = 1e-10;

korvel::FitResult fit_rows(const KorvelRows& rows, const KorvelModelSpec& spec,
                           const ThreadSettings* threads) {
  korvel::FitInput in;
  in.converge = kConverge;
  in.converge_parameters = kConvergeParameters;
  in.rows = rows.rows();
  in.columns = rows.columns;
  in.design = [&rows](int64_t i, int32_t* index, double* value) {
    return rows.row(i, index, value);
  };
  in.response = rows.y.data();
  in.weight = spec.weight.empty() ? nullptr : rows.w.data();
  in.frequency = spec.frequency.empty() ? nullptr : rows.f.data();
  in.offset = spec.offset.empty() ? nullptr : rows.offset.data();
  in.trials = spec.trials.empty() ? nullptr : rows.trials.data();
  in.distribution = spec.distribution;
  in.link = spec.link;
  in.threads = threads != nullptr && threads->enabled != 0 ? threads->thread_count : 1;
  return korvel::fit_model(in);
}

bool has_post_fit_statements(Session& s);

// The response's mean over the rows fitted, weighted by weight times
// frequency (events over trials for events/trials data): what the scoring
// code's averages predict for an observation it cannot score. Not a number
// when no row weighs anything.
double response_mean(const KorvelRows& rows) {
  double sum = 0.0;
  double total = 0.0;
  for (int64_t i = 0; i < rows.rows(); ++i) {
    const auto at = static_cast<size_t>(i);
    const double w = (rows.w.empty() ? 1.0 : rows.w[at]) * (rows.f.empty() ? 1.0 : rows.f[at]);
    sum += w * rows.y[at];
    total += w * (rows.trials.empty() ? 1.0 : rows.trials[at]);
  }
  return total > 0.0 ? sum / total : std::numeric_limits<double>::quiet_NaN();
}

// The error of a BY group (or a data set) none of whose observations can be
// used, with the reason where one holds for them all.
std::string no_usable_observation(const KorvelObservationUse& use, const DataSetObject& ds) {
  const std::string why = korvel_unusable_reason(use, ds, ds.group_start, ds.group_end);
  return "No observation " + (ds.by_line.empty() ? std::string() : "of " + ds.by_line + " ") +
         "can be used for the fit" + (why.empty() ? std::string() : ": " + why) +
         ". Nothing was stored.";
}

// Hands the group's fitted model to the engine: begin item set, the members,
// the response's attributes, commit items (with an output store) and the
// post-fit statements. last: the step's last (or only) BY group.
void hand_over(Session& s, EngineContext* ctx, const KorvelDesign& design,
               const korvel::FitResult& fit, const KorvelRows& rows, bool last) {
  EngineMethodTable* m = ctx->methods;
  if (m->begin_item_set(ctx, 0) != 0) throw boundary::StepAbort{kHostErrorOutOfMemory};
  const int32_t n = design.model->column_count;
  std::vector<char> marks(static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) marks[j] = fit.aliased[j] ? '0' : '1';
  FitInfoRecord info{};
  m->reset_fit_info(ctx, &info);
  // The Poisson and binomial fix their scale at 1: there is no error mean
  // square to keep, and the stored model shows none.
  if (fit.dispersion_estimated) {
    info.values[kFitErrorMeanSquare] = fit.dispersion;
    info.values[kFitInfoScale] = fit.dispersion;
  }
  info.values[kFitUsed] = static_cast<double>(rows.rows());
  info.values[kFitRead] = static_cast<double>(rows.rows_read);
  info.values[kFitErrorDf] = fit.df_error;
  auto put = [&](int32_t code, const void* data) {
    if (m->put_item(ctx, code, const_cast<void*>(data), kPutCopy) != 0) {
      end_step(s,
               "The fitted model could not be handed to the engine (member " +
                   std::to_string(code) + "). Nothing was stored.",
               kHostErrorStatement);
    }
  };
  put(kMemberParameters, fit.estimate.data());
  put(kMemberCovariance, fit.covariance.data());
  put(kMemberXpX, fit.xpx.data());
  put(kMemberXpXI, fit.ginverse.data());
  put(kMemberSweepDf, marks.data());
  put(kMemberFitInfo, &info);
  if (const double mean = response_mean(rows); std::isfinite(mean)) put(kMemberYMean, &mean);

  ItemStoreHandle* out = ctx->model->out_store;
  if (out != nullptr && design.state->responses != nullptr) {
    VarInfoRecord record{};
    m->var_attributes(ctx, out, &record, design.state->responses, kVarAttributesPack, 0);
  }
  // The means the commit would read the data again for, from the sums the
  // design rows took: handed over in the order that pass hands them.
  if (out != nullptr && ctx->no_data_pass == 0 && rows.sums.stand_for_pass(rows.rows_read)) {
    std::vector<double> continuous;
    std::vector<double> continuous_unweighted;
    std::vector<double> effects;
    rows.sums.means(design.state, &continuous, &continuous_unweighted, &effects);
    put(kMemberContMeans, continuous.data());
    put(kMemberContMeansNM, continuous_unweighted.data());
    put(kMemberEffectMeans, effects.data());
  }
  if (out != nullptr && m->commit_items(ctx) != 0) {
    end_step(s, "The fitted model could not be written to the item store. Nothing was stored.",
             kHostErrorStatement);
  }
  // With the last group's model every model of the step is in its store: the
  // store is committed now, before the statements are bound and run (the
  // file whole, its journal gone), so that neither their errors nor a killed
  // process takes it back. Without statements the step's end commits it.
  if (last && out != nullptr && has_post_fit_statements(s) && s.procedure_errors() == 0 &&
      !item_stores_commit_now(s)) {
    end_step(s, "The fitted model could not be committed to the item store. Nothing was stored.",
             kHostErrorStoreOrFile);
  }
  if (!bind_statement_effects(s, design.model)) throw boundary::StepAbort{kHostErrorOutOfMemory};
  if (last) s.last_group_begins();
  try {
    m->run_statements(ctx, nullptr);
  } catch (...) {
    // A statement ended the step: the engine still ends its work, so that
    // the model committed before the statements is stored and the outputs of
    // the statements that finished are written.
    if (s.statement_running()) {
      engine_stop(ctx);
      close_statement_data_sets(s);
    }
    throw;
  }
}

// The BY variables of the data set and their values in the current group
// (its first observation is current), as the columns that begin each table
// of the group.
std::vector<output::OutputSystem::ByValue> by_values(const DataSetObject& ds) {
  std::vector<output::OutputSystem::ByValue> values;
  const char* record = ds.row(ds.group_start);
  for (int32_t v : ds.by_vars) {
    const DataColumn& c = ds.columns[static_cast<size_t>(std::abs(v) - 1)];
    output::OutputSystem::ByValue b;
    b.column.name = c.name;
    b.column.label = c.label.empty() ? c.name : c.label;
    b.column.variable = c.name;
    if (c.type == kVarNumeric) {
      double x = 0.0;
      std::memcpy(&x, record + c.offset, sizeof x);
      b.column.type = output::ColumnType::Double;
      b.column.format = c.format_base;
      b.column.format_width = c.format_width;
      b.column.decimals = c.format_base.empty() ? c.format_decimals : -1;
      b.value = output::Value::of_double(x);
    } else {
      const std::string text = trim(format_value(ds, c, record + c.offset, c.format_width));
      b.column.type = output::ColumnType::Character;
      b.column.width = static_cast<int32_t>(text.size());
      b.value = output::Value::of_text(text);
    }
    values.push_back(std::move(b));
  }
  return values;
}

// Whether the step has a statement the engine runs after the fit (one the
// parser stamps as such).
bool has_post_fit_statements(Session& s) {
  const HostTask* task = s.main_task();
  for (const StatementNode* n =
           task != nullptr && task->statements != nullptr ? task->statements->first : nullptr;
       n != nullptr; n = n->next) {
    if (n->options != nullptr && n->slot_count > parser::kStampSlot &&
        n->options[parser::kStampSlot].present != 0 &&
        n->options[parser::kStampSlot].value == kStatementStamp) {
      return true;
    }
  }
  return false;
}

// The names of the parameters in KORVEL's table: the design's column names,
// and the effect's name for a column the model builder left without one (a
// column of continuous variables only).
std::vector<std::string> parameter_names(const KorvelDesign& design) {
  std::vector<std::string> names = design.column_names;
  const ModelDescription* m = design.model;
  for (int32_t j = 0; m != nullptr && j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    if (e.name == nullptr) continue;
    std::string effect(e.name, strnlen(e.name, 256));
    while (!effect.empty() && effect.back() == ' ') effect.pop_back();
    for (int32_t c = e.first_column; c < e.first_column + e.column_count; ++c) {
      if (c >= 0 && static_cast<size_t>(c) < names.size() && trim(names[c]).empty()) {
        names[c] = effect;
      }
    }
  }
  return names;
}

// Throws KorvelError when the fit of the design would need more memory than
// the machine has, naming the CLASS variable with the most levels: checked
// before the design rows are read, which takes a pass of the columns for
// every observation.
void check_fit_memory(const KorvelDesign& design) {
  const int32_t columns = design.model != nullptr ? design.model->column_count : 0;
  const double need = korvel::fit_peak_bytes(columns);
  const double have = static_cast<double>(wqMemAmountGet()) * 1024;
  if (have <= 0 || need <= have) return;
  const KorvelClassLevels* widest = nullptr;
  for (const KorvelClassLevels& c : design.classes) {
    if (widest == nullptr || c.levels.size() > widest->levels.size()) widest = &c;
  }
  char sizes[96];
  std::snprintf(sizes, sizeof sizes, "%.1f GB of memory, more than the %.1f GB", need / 1e9,
                have / 1e9);
  throw KorvelError("The design of the model has " + std::to_string(columns) + " columns" +
                    (widest != nullptr ? " (the CLASS variable " + widest->name + " has " +
                                             std::to_string(widest->levels.size()) + " levels)"
                                       : std::string()) +
                    ": its fit would need " + sizes +
                    " of this machine. Nothing was fitted or stored.");
}

// The coding of the model's classification variables: one word when they
// share it, else each variable's ("wool EFFECT, tension REFERENCE").
std::string coding_text(const ModelBinding& binding, const KorvelDesign& design) {
  auto word = [](const ClassLevelSettings& c) -> std::string {
    if (c.glm) return "GLM";
    switch (c.coding) {
      case kParamEffect:
        return "EFFECT";
      case kParamOrthEffect:
        return "ORTHEFFECT";
      case kParamReference:
        return "REFERENCE";
      case kParamOrthReference:
        return "ORTHREF";
      case kParamPolynomial:
        return "POLYNOMIAL";
      case kParamOrthPolynomial:
        return "ORTHPOLY";
      case kParamThermometer:
        return "ORDINAL";
      case kParamOrthThermometer:
        return "ORTHORDINAL";
      default:
        return c.param;
    }
  };
  const size_t n = std::min(binding.classes.size(), design.classes.size());
  if (n == 0) return std::string();
  bool same = true;
  for (size_t k = 1; k < n; ++k) {
    same = same && word(binding.classes[k]) == word(binding.classes[0]);
  }
  if (same) return word(binding.classes[0]);
  std::string text;
  for (size_t k = 0; k < n; ++k) {
    text += (k == 0 ? "" : ", ") + design.classes[k].name + " " + word(binding.classes[k]);
  }
  return text;
}

class KorvelProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{
        {"DATA", "STORE", "NOPRINT", "PLOTS", "FADJUST"},
        {"CLASS", "MODEL", "EFFECT", "WEIGHT", "FREQ", "BY", "FORMAT", "LABEL", "SHOW", "TEST",
         "LSMEANS", "SLICE", "LSMESTIMATE", "ESTIMATE", "SCORE", "EFFECTPLOT", "CODE",
         "PERFORMANCE"},
        "Fits a linear or generalized linear model to a data set (least squares for the normal "
        "distribution with the identity link, iteratively reweighted least squares otherwise), "
        "prints its tables, runs the post-fit statements on it and can save it in an item "
        "store. Each BY group gets its own fit. The iteration starts from the response and "
        "converges when, after a step, the relative change of the deviance, |D - D_old| / "
        "(|D| + 0.1), is below 1E-8 and the change of every "
        "estimate, |b - b_old| / (|b| + s) with s its column's 1/sqrt of the diagonal of X'WX, "
        "is below 1E-10; its steps are Fisher scoring, and Newton's (with the observed "
        "information) once the deviance's change is below its criterion, so that a "
        "non-canonical link also reaches the maximum-likelihood estimates. An iteration that "
        "does not meet them within 25 steps (a separated binomial fit, for one) gives a WARNING "
        "and Convergence Status \"Not met\".",
        {{"DATA",
          "the data set to fit (required): the file `member.csv` (the member in lower "
          "case) in the library's folder; listed first, it is the data set the store records"},
         {"STORE",
          "the item store the model is saved in, `member.qis` in the library's folder (WORK "
          "without a library: removed when the run ends); a label and member codes "
          "may follow in parentheses (default: not saved)"},
         {"NOPRINT",
          "leaves out KORVEL's own tables; the model is still fitted and saved, and "
          "the post-fit statements print"}}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    Session& s = run.session;
    KorvelModelSpec spec;
    try {
      spec =
          korvel_read_spec(s.main_task()->statements->first,
                           static_cast<const StatementOption*>(s.main_task()->procedure_options));
    } catch (const KorvelError& e) {
      end_step(s, e.what(), kHostErrorStatement);
    }
    DataHost& host = data_host(s);
    DataSetObject* ds = host.open(spec.data_library, spec.data_member);
    for (const RawStatement& st : run.step.statements) {
      apply_attribute_statement(ds, st);
    }
    if (!spec.by.empty()) {
      std::vector<std::string> words;
      for (size_t i = 0; i < spec.by.size(); ++i) {
        if (spec.by_descending[i]) {
          words.push_back("DESCENDING");
        }
        words.push_back(spec.by[i]);
      }
      if (spec.by_notsorted) words.push_back("NOTSORTED");
      set_by_variables(ds, words);
    }
    KorvelObservationUse use;
    try {
      const ThreadSettings* t = thread_settings(s);
      use = korvel_check_data(spec, *ds, t->enabled != 0 ? t->thread_count : 1);
    } catch (const KorvelError& e) {
      host.close(ds);
      end_step(s, e.what(), kHostErrorDataSet);
    }
    for (const std::string& note : use.notes) {
      s.issue_message(kGroupHost, kMsgProcedureNote, note.c_str());
    }

    EngineContext* ctx = engine_start(run, "KORVEL");
    if (ctx == nullptr) {
      host.close(ds);
      return;
    }
    fill_caller(s, ctx, spec, ds);
    ctx->fit_plots =
        procedure_fit_plots(static_cast<const StatementOption*>(s.main_task()->procedure_options),
                            spec.distribution == korvel::kDistBinomial && spec.link == kLinkLogit);
    ModelBinding binding;
    try {
      binding = korvel_bind_model(s, ds);
    } catch (const KorvelError& e) {
      end_step(s, e.what(), kHostErrorStatement);
    }
    drive(s, ctx, spec, ds, use, binding);
    host.close(ds);
  }

 private:
  // Open stores, every BY group, terminate.
  static void drive(Session& s, EngineContext* ctx, const KorvelModelSpec& spec, DataSetObject* ds,
                    const KorvelObservationUse& use, const ModelBinding& binding) {
    // Until the first group's design is built, the model's design record
    // names only the data set: open stores records it as the model's input.
    auto* placeholder = static_cast<DesignState*>(task_zeroed(s, sizeof(DesignState)));
    auto* source = static_cast<ObservationSource*>(task_zeroed(s, sizeof(ObservationSource)));
    source->data_set = &ds->header;
    source->pool = &s.task_pool()->header;
    placeholder->source = source;
    ctx->model->design = placeholder;
    open_statement_data_sets(s);
    if (ctx->methods->open_stores(ctx, -1, 0) == kOpenStoresFailed) {
      end_step(s,
               "The item store " + spec.store_library + "." + spec.store_member +
                   " cannot be opened. Nothing was fitted or stored.",
               kHostErrorStatement);
    }

    const size_t errors_before = s.procedure_errors();
    const bool by_groups = !spec.by.empty();
    std::vector<KorvelDesign> designs;
    data_read_start(ds);
    // The post-fit statements of a group read its observations, not the
    // first group's, and leave the group where it is; the walk ends with the
    // step, so later steps read the data set from its start.
    struct GroupWalk {
      DataSetObject* ds;
      ~GroupWalk() { ds->group_walk = false; }
    } walk{ds};
    ds->group_walk = true;
    for (int64_t group = 0;; ++group) {
      ReadControl rc{};
      rc.data_set = &ds->header;
      if (group > 0) {
        rc.operation = kReadOpGoOn;
        if (data_cursor_control(&rc) != 0) break;
      }
      if (ds->group_start >= ds->row_count) break;
      // The group's first observation is current: the output store takes
      // the BY values from it.
      ds->next = ds->group_start;
      data_cursor_read(&rc);
      if (by_groups) {
        // Under NOPRINT a group prints only what its post-fit statements
        // and PLOTS= print: without any, it has no BY line either.
        if (!spec.noprint || has_post_fit_statements(s) || ctx->fit_plots != 0) {
          s.output().add_host_by_line(ds->by_line, by_values(*ds));
        }
        ctx->methods->next_by_group(ctx);
      }
      const bool last = !by_groups || ds->group_end >= ds->row_count;
      designs.push_back(fit_group(s, ctx, spec, ds, use, binding, errors_before, last));
      if (!by_groups) break;
    }
    // An error after the store was committed (before the last group's
    // statements) fails the step but does not take the store back.
    if (!item_stores_committed_early(s)) end_step_after_reported_errors(s, errors_before);
    engine_stop(ctx);
    close_statement_data_sets(s);
    for (KorvelDesign& d : designs) korvel_release_design(&d);
  }

  static KorvelDesign fit_group(Session& s, EngineContext* ctx, const KorvelModelSpec& spec,
                                DataSetObject* ds, const KorvelObservationUse& use,
                                const ModelBinding& binding, size_t errors_before, bool last) {
    KorvelDesign design;
    KorvelRows rows;
    // A group none of whose observations can be used ends the step before
    // its design is built, saying why where one reason holds for them all.
    const auto first_used =
        std::find(use.used.begin() + ds->group_start, use.used.begin() + ds->group_end, 1);
    if (first_used == use.used.begin() + ds->group_end) {
      end_step(s, no_usable_observation(use, *ds), kHostErrorDataSet);
    }
    try {
      const ThreadSettings* t = ctx->thread_settings;
      KorvelRowThreads threads;
      threads.threads = t != nullptr && t->enabled != 0 ? t->thread_count : 1;
      design = korvel_build_design(s, ds, spec, binding, threads.threads > 1);
      ctx->model->design = design.state;
      check_fit_memory(design);
      rows = korvel_design_rows(design, ds, spec, use.used, threads);
    } catch (const KorvelError& e) {
      end_step(s, e.what(), kHostErrorStatement);
    }
    end_step_after_reported_errors(s, errors_before);
    // A classification variable of the model needs two levels in every BY
    // group, as in the whole data set.
    const ModelDescription* md = design.state != nullptr ? design.state->model : nullptr;
    for (int32_t v = 0; md != nullptr && v < md->class_var_count; ++v) {
      if (md->class_vars[v].level_count >= 2) continue;
      bool in_model = false;
      for (int32_t e = 0; e < md->effect_count && !in_model; ++e) {
        const ModelEffect& effect = md->effects[e];
        for (int32_t k = 0; k < effect.class_count && !in_model; ++k) {
          in_model = effect.class_members[k] == v;
        }
      }
      if (!in_model) continue;
      const VariableDescriptor* d = md->class_vars[v].descriptor;
      end_step(s,
               "The CLASS variable " +
                   (d != nullptr ? std::string(d->name, static_cast<size_t>(d->name_length))
                                 : std::string()) +
                   " has only one level among the observations used" +
                   (ds->by_line.empty() ? std::string() : " of " + ds->by_line) +
                   ". Nothing was stored.",
               kHostErrorStatement);
    }
    if (rows.rows() == 0) end_step(s, no_usable_observation(use, *ds), kHostErrorDataSet);
    korvel::FitResult fit;
    try {
      fit = fit_rows(rows, spec, ctx->thread_settings);
    } catch (const std::bad_alloc&) {
      end_step(s,
               "The fit of the model's " + std::to_string(rows.columns) +
                   " design columns ran out of memory. Nothing was fitted or stored.",
               kHostErrorStatement);
    }
    if (fit.status == korvel::FitStatus::kNoObservations ||
        fit.status == korvel::FitStatus::kBadFit) {
      end_step(s, "The model cannot be fitted: " + fit.message + " Nothing was stored.",
               kHostErrorStatement);
    }
    // An iteration that stopped at its limit leaves estimates that need not
    // be the maximum-likelihood ones: a warning, naming the BY group, though
    // the model is printed and stored as it is.
    if (fit.iterative && !fit.converged) {
      const std::string group = ds->by_line.empty() ? std::string() : " of " + ds->by_line;
      s.issue_message(kMessageGroupEngine, kMsgFitNotConverged, group.c_str(), fit.iterations);
    }
    if (fit.status == korvel::FitStatus::kSeparated) {
      s.issue_message(kGroupHost, kMsgProcedureNote, fit.message.c_str());
    } else if (fit.status == korvel::FitStatus::kOk && fit.iterative) {
      // How the iteration ended: its count and the criteria it met.
      s.issue_message(kGroupHost, kMsgProcedureNote,
                      korvel_convergence_text(fit, kConverge, kConvergeParameters).c_str());
    }
    // Values so large that their squares overflow (a response near 1e200)
    // give infinite sums of squares: such a model is not kept. (A scale
    // without error degrees of freedom is not a number, which is no fault.)
    bool finite = std::isfinite(fit.deviance) && std::isfinite(fit.pearson);
    for (size_t j = 0; finite && j < fit.estimate.size(); ++j) {
      finite = fit.aliased[j] != 0 || std::isfinite(fit.estimate[j]);
    }
    if (!finite) {
      end_step(s,
               "The model cannot be fitted: its deviance or estimates overflow to infinity; "
               "the values of the response or of the model's variables are too large (rescale "
               "them). Nothing was stored.",
               kHostErrorStatement);
    }
    if (!spec.noprint) {
      output::OutputSystem& out = s.output();
      KorvelModelInfo info;
      info.data_set = ds->full_name;
      info.response = spec.response;
      info.trials = spec.trials;
      info.distribution = spec.distribution;
      info.link = spec.link;
      info.weight = spec.weight;
      info.frequency = spec.frequency;
      info.offset = spec.offset;
      info.coding = coding_text(binding, design);
      korvel_model_info_table(out, info, fit,
                              korvel_convergence_criteria(kConverge, kConvergeParameters));
      korvel_class_levels_table(out, design.classes);
      double freq_used = rows.f.empty() ? static_cast<double>(rows.rows()) : 0.0;
      for (double f : rows.f) freq_used += f;
      korvel_nobs_table(out, static_cast<double>(rows.rows_read), static_cast<double>(rows.rows()),
                        !spec.frequency.empty(), rows.freq_read, freq_used);
      korvel_parameter_table(out, parameter_names(design), fit);
      korvel_fit_statistics_table(out, spec.distribution, fit);
    }
    hand_over(s, ctx, design, fit, rows, last);
    return design;
  }
};

}  // namespace

void register_korvel_procedure() {
  register_procedure("KORVEL", [] { return std::make_unique<KorvelProcedure>(); });
}

}  // namespace qor
