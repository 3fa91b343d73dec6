#include "qorhost/procs/engine_procedure.h"

#include <algorithm>
#include <cstring>

#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/parser/postfit_binding.h"
#include "qorhost/parser/statement_table.h"

namespace qor {

uint8_t procedure_fit_plots(const StatementOption* options, bool odds_ratios) {
  int32_t words = 0;
  for (const StatementOption* o = options; o != nullptr; o = o->next) {
    if (std::memcmp(o->name, "PLOTS ", 6) != 0 || o->values == nullptr) continue;
    const OptionValueEntry& e = o->values->entry[0];
    if (e.kind == kSlotIntList && e.count == 1 && e.ref != nullptr) {
      words = *static_cast<const int32_t*>(e.ref);
    }
  }
  if ((words & kPlotsWordNone) != 0) return 0;
  if ((words & kPlotsWordAll) != 0) {
    words |= kFitPlotsDiagnostics | kFitPlotsResiduals | kFitPlotsFit;
    if (odds_ratios) words |= kFitPlotsOddsRatio;
  }
  return static_cast<uint8_t>(words & (kFitPlotsDiagnostics | kFitPlotsUnpack | kFitPlotsResiduals |
                                       kFitPlotsFit | kFitPlotsOddsRatio));
}

namespace {

void note_plots_not_made(Session& s, const std::string& procedure);

// The F-adjustment mode the step's FADJUST= option names (none without it).
int32_t f_adjust_mode_of(Session& s) {
  const HostTask* task = s.main_task();
  const parser::OptionEntry* decl =
      parser::find_option(parser::procedure_option_table(), "FADJUST");
  for (auto* o = task != nullptr ? static_cast<const StatementOption*>(task->procedure_options)
                                 : nullptr;
       o != nullptr && decl != nullptr; o = o->next) {
    if (std::memcmp(o->name, "FADJUST ", 8) != 0 || o->values == nullptr) continue;
    const auto* word = static_cast<const CountedText*>(o->values->entry[0].ref);
    const parser::ChoiceEntry* c =
        word != nullptr
            ? parser::find_choice(decl->choices,
                                  std::string_view(word->text, static_cast<size_t>(word->length)))
            : nullptr;
    if (c != nullptr) return static_cast<int32_t>(c->value);
  }
  return kFAdjustNone;
}

}  // namespace

EngineContext* engine_start(StepRun& run, const std::string& procedure_name) {
  Session& s = run.session;
  std::string error;
  LoadedModule* module = s.load_module(kEngineModule, &error);
  if (module == nullptr) {
    s.issue_message(kGroupHost, kMsgModuleLoadFailed, kEngineModule, error.c_str());
    run.failed = true;
    return nullptr;
  }
  auto* ctx = static_cast<EngineContext*>(
      s.task_pool()->allocate(static_cast<int64_t>(sizeof(EngineContext)), kAllocZeroed));
  if (ctx == nullptr) {
    s.issue_message(kGroupHostError, kHostErrorOutOfMemory);
    run.failed = true;
    return nullptr;
  }
  const int32_t status = module->handler(ctx);
  if (status != 0) {
    s.issue_message(kGroupHost, kMsgHandlerFailed, kEngineModule, status);
    run.failed = true;
    return nullptr;
  }
  CallerInfo* caller = ctx->caller;
  const size_t n = std::min(procedure_name.size(), sizeof(caller->procedure_name));
  std::memcpy(caller->procedure_name, procedure_name.data(), n);
  caller->procedure_name_length = static_cast<int32_t>(n);
  std::memcpy(caller->path_prefix, procedure_name.data(), n);
  caller->path_prefix_length = static_cast<int32_t>(n);
  caller->output = s.output().procedure_object();
  // Plots are drawn when the host's graphics are on (option GRAPHICS, on by
  // default); the engine's statement checks switch them off per statement.
  ctx->graphics = s.output().graphics_on() ? 1 : 0;
  if (ctx->graphics == 0) note_plots_not_made(s, procedure_name);
  ctx->f_adjust_mode = f_adjust_mode_of(s);
  return ctx;
}

namespace {
BindingObserver& binding_observer() {
  static BindingObserver observer;
  return observer;
}
}  // namespace

void set_binding_observer(BindingObserver observer) { binding_observer() = std::move(observer); }

bool bind_statement_effects(Session& s, const ModelDescription* model,
                            EffectSpec* const* stored_specs) {
  HostTask* task = s.main_task();
  if (task == nullptr || task->statements == nullptr) return true;
  const parser::ZeroedAllocator allocate = [&s](size_t bytes) -> void* {
    return s.task_pool()->allocate(static_cast<int64_t>(std::max<size_t>(bytes, 1)), kAllocZeroed);
  };
  if (bind_postfit_statements(task->statements->first, model, stored_specs, allocate)) {
    if (binding_observer()) binding_observer()(task->statements->first, model);
    return true;
  }
  s.issue_message(kGroupHostError, kHostErrorOutOfMemory);
  return false;
}

namespace {

bool is_postfit(const StatementNode* n) {
  return n->options != nullptr && n->slot_count > parser::kStampSlot &&
         n->options[parser::kStampSlot].present != 0 &&
         n->options[parser::kStampSlot].value == kStatementStamp;
}

std::string keyword_of(const StatementNode* n) {
  std::string k(n->keyword, sizeof n->keyword);
  k.erase(k.find_last_not_of(' ') + 1);
  return k;
}

// With graphics off, one warning for the step names every statement whose
// plots are not made, with its line (an LSMEANS statement makes its plots
// without PLOTS=): the engine's own warning says it without the statements,
// once per BY group, and not at all for a stored model.
void note_plots_not_made(Session& s, const std::string& procedure) {
  HostTask* task = s.main_task();
  std::string requests;
  const auto add = [&](const std::string& what) {
    requests += (requests.empty() ? "" : ", ") + what;
  };
  // A stored model has no observations to draw: QPO says so of its PLOTS=.
  if (procedure == "KORVEL" && task != nullptr &&
      procedure_fit_plots(static_cast<const StatementOption*>(task->procedure_options), true) !=
          0) {
    add("PLOTS= of PROC KORVEL");
  }
  for (const StatementNode* n =
           task != nullptr && task->statements != nullptr ? task->statements->first : nullptr;
       n != nullptr; n = n->next) {
    if (!is_postfit(n)) continue;
    const std::string keyword = keyword_of(n);
    bool plots = false;
    if (keyword == "ESTIMATE" || keyword == "LSMESTIMATE") {
      plots = statement_makes_plots(*n, PlotStatement::Estimate);
    } else if (keyword == "LSMEANS" || keyword == "SLICE") {
      plots = statement_makes_plots(*n, PlotStatement::Lsmeans);
    } else if (keyword == "EFFECTPLOT") {
      plots = statement_makes_plots(*n, PlotStatement::EffectPlot);
    }
    if (plots) add(keyword + " at line " + std::to_string(n->line));
  }
  if (requests.empty()) return;
  s.issue_message(kGroupHost, kMsgGraphicsOffPlots, requests.c_str());
  s.said_for_step(kMessageGroupThreads, kMsgGraphicsOff);
  s.said_for_step(kMessageGroupEngine, kMsgFitPlotsGraphicsOff);
}

// SCORE's OUT= is the one output data set of the post-fit statements.
constexpr int32_t kScoreOutSlot = 3;

std::string option_of_slot(const std::string& keyword, int32_t k) {
  if (keyword == "SCORE") return k == kScoreOutSlot ? "OUT=" : "DATA=";
  return "OM=";
}

template <class F>
void for_each_data_set_slot(Session& s, StatementSlotKind kind, F&& f) {
  HostTask* task = s.main_task();
  for (StatementNode* n = task != nullptr && task->statements != nullptr ? task->statements->first
                                                                         : nullptr;
       n != nullptr; n = n->next) {
    if (!is_postfit(n)) continue;
    for (int32_t k = 0; k < n->slot_count; ++k) {
      StatementOptionSlot& slot = n->options[k];
      if (slot.present != 0 && slot.kind == kind) f(n, k, slot);
    }
  }
}

}  // namespace

void open_statement_data_sets(Session& s) {
  DataHost& host = data_host(s);
  for_each_data_set_slot(
      s, kSlotDataSet, [&](StatementNode* n, int32_t k, StatementOptionSlot& slot) {
        const auto* written = static_cast<const CountedText*>(slot.list);
        const std::string name =
            written != nullptr ? std::string(written->text, static_cast<size_t>(written->length))
                               : "";
        const size_t dot = name.find('.');
        const std::string library = dot == std::string::npos ? "" : name.substr(0, dot);
        const std::string member = dot == std::string::npos ? name : name.substr(dot + 1);
        const std::string keyword = keyword_of(n);
        const bool output = keyword == "SCORE" && k == kScoreOutSlot;
        DataSetObject* ds = nullptr;
        try {
          // OUT= is written to its file as SCORE writes its observations:
          // it can be as large as its input, and nothing reads it back.
          ds = output ? host.create(library, member, DataHost::Writing::AsWritten)
                      : host.open(library, member);
        } catch (const boundary::StepAbort&) {
          s.issue_message(kGroupHost, kMsgProcedureError,
                          ("The data set " + upper_case(name) + " of the " +
                           option_of_slot(keyword, k) + " option of the " + keyword +
                           " statement cannot be " + (output ? "created." : "opened."))
                              .c_str());
          throw;
        }
        // A data set of a header and no rows has nothing to score, and its
        // columns have no values to say their types.
        if (keyword == "SCORE" && !output && ds->row_count == 0) {
          s.issue_message(kGroupHost, kMsgProcedureError,
                          ("The data set " + ds->full_name +
                           " of the DATA= option of the SCORE "
                           "statement has no rows (only a header): there is nothing to score.")
                              .c_str());
          host.close(ds);
          throw boundary::StepAbort{kHostErrorDataSet};
        }
        slot.kind = kSlotDataSetHandle;
        slot.count = 1;
        slot.list = &ds->header;
      });
}

void close_statement_data_sets(Session& s) {
  DataHost& host = data_host(s);
  for_each_data_set_slot(s, kSlotDataSetHandle,
                         [&](StatementNode* n, int32_t, StatementOptionSlot& slot) {
                           auto* ds = reinterpret_cast<DataSetObject*>(slot.list);
                           slot.present = 0;
                           slot.list = nullptr;
                           // An output data set that no statement defined a variable of is not
                           // written: a statement that did not run leaves no empty file behind
                           // (the log names it when an error kept the statement from it).
                           if (ds->output && ds->columns.empty()) {
                             ds->output = false;
                             s.hold_unwritten(n, "The data set " + ds->full_name, ds->path);
                           }
                           // It replaces its file when the step keeps the statement's outputs.
                           host.close(ds, true, n);
                         });
}

void* task_zeroed(Session& s, int64_t bytes) {
  void* block = s.task_pool()->allocate(bytes, kAllocZeroed);
  if (block == nullptr) throw boundary::StepAbort{kHostErrorOutOfMemory};
  return block;
}

void engine_stop(EngineContext* ctx) {
  if (ctx != nullptr && ctx->methods != nullptr && ctx->methods->terminate != nullptr) {
    ctx->methods->terminate(ctx, 0);
  }
}

}  // namespace qor
