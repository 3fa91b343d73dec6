// The multiple-comparison engine: loads the extension "wqmclsm", hands it the
// request as a parameter block, runs the exact or simulated computation,
// writes the Subsets table of a step-down adjustment and reads the results
// back into the request.
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/multcomp.h"
#include "inference/multcomp_output.h"
#include "inference/multcomp_sim.h"

namespace {

// Carries one request for adjusted p-values and critical values through the loaded extension and
// back. multcomp_run loads the extension, copies the request's fields into a parameter block,
// creates the extension's object from it, then prepares, runs and queries that object. The
// object's parameter copy keeps a pointer to the request, which is how write_subsets and the
// simulation reports find where to write. Arrays that must outlive the object are copied into the
// request's pool before the object is destroyed. RunHold owns what the run acquires and gives it
// back in a fixed order, on a normal end as well as when a host call raises.
constexpr char16_t kSessionEncodingKey[] = u"WQNLS.KPE_SESSION_CEI";
// Counted in char16_t units without the terminating null, so it must change together with the key
// text.
constexpr int32_t kSessionEncodingKeyLength = 21;
constexpr char kThreadSwitch[] = "_testthreadlsmsim";
constexpr int32_t kSymbolNumeric = 78;

// Null outside a task; the symbol lookup and the thunk calls are then handed a null pool.
HostTaskPool* current_task_pool() {
  HostTask* task = host_current_task();
  return task != nullptr ? task->task_pool : nullptr;
}

// The request's fields in the block.
void fill_block(const MultCompRequest* r, McSimParameters* b) {
  // Pointers are copied, not the arrays behind them, so the request's arrays must stay alive until
  // the extension's object is destroyed. The session encoding, threads and grid fields are not
  // touched here; multcomp_run sets them itself.
  b->read_session_encoding = r->read_session_encoding;
  b->one = 1;
  b->estimate_count = r->estimate_count;
  b->simulate = r->simulate;
  // The block holds the translated code, so later tests against kAdjustSimulate or kAdjustSmm must
  // read the block or its copy, not the request's adjust_code.
  b->adjust_code = adjustment_request_code(r->adjust_code);
  b->family = r->family;
  b->l_rows = r->l_rows;
  b->l_columns = r->l_columns;
  b->anom_option = r->anom_option;
  b->sides = r->sides;
  b->stepdown_type = r->stepdown_type;
  b->stepdown_report = r->stepdown_report;
  b->stepdown_int1 = r->stepdown_int1;
  b->stepdown_flag2 = r->stepdown_flag2;
  b->stepdown_flag3 = r->stepdown_flag3;
  b->stepdown_int2 = r->stepdown_int2;
  b->comparison_option = r->comparison_option;
  b->df = r->df;
  b->df_each = r->df_each;
  b->covariance = r->covariance;
  b->anom_weights = r->anom_weights;
  b->alpha = r->alpha;
  b->query11_value = r->query11_value;
  b->seed = r->seed;
  b->acc = r->acc;
  b->eps = r->eps;
  b->nsamp = r->nsamp;
  b->sim_report = r->sim_report;
  b->control_variate = r->control_variate;
  b->sim_int2 = r->sim_int2;
  b->sim_int = r->sim_int;
  b->estimates = r->estimates;
  b->reserved_result = r->reserved_result;
  b->scale = r->scale;
  b->model_info = r->model_info;
  b->results = r->results;
  // The way back from the extension's object to the request. The cast drops const because the
  // reports write queried figures into the request through this pointer.
  b->request = const_cast<MultCompRequest*>(r);
}

// The session encoding the extension reads at +0x58, or -1 in the low word.
int64_t session_encoding() {
  KernelInterface* k = module_kernel();
  int64_t value = 0;
  int64_t size = sizeof(value);
  if (k == nullptr || k->option_get == nullptr ||
      k->option_get(k, kSessionEncodingKey, kSessionEncodingKeyLength, kOptionTypeInteger, &value,
                    &size) != 0) {
    // Going through uint32_t leaves the high word 0, giving 0x00000000FFFFFFFF; widening -1
    // directly would set all 64 bits.
    return static_cast<int64_t>(static_cast<uint32_t>(-1));
  }
  return value;
}

// Whether the symbol "_testthreadlsmsim" turns threads on.
bool thread_switch_on() {
  HostSymbolTable* table = wqSymbolTableGet(current_task_pool());
  // Starts as missing, so a lookup that reports success without storing a number still counts as
  // off.
  double v = missing::ordinary();
  if (table == nullptr ||
      wqSymbolGetNumber(table, kThreadSwitch, static_cast<int32_t>(sizeof(kThreadSwitch) - 1),
                        kSymbolNumeric, &v) < 0) {
    return false;
  }
  return !missing::is_missing(v) && v != 0.0;
}

// The destination must have the type that belongs to the code, for example a pointer for
// kMcQueryParameters and an int32_t for kMcQuerySeverity. Callers here ignore the returned status
// and preset their locals to null or 0 instead, then test those.
int32_t query(McSimObject* o, int32_t code, void* destination) {
  return o->methods->query(o, code, destination, 0);
}

// A copy of n doubles in the pool, or null for none.
double* copy_doubles(HostPool* pool, const double* from, int32_t n) {
  // A count of 0 gives null, and that is how a failed computation ends up with a null adjusted_p,
  // the request's sign for no results.
  if (from == nullptr || n <= 0) return nullptr;
  auto* to = static_cast<double*>(pool_alloc(pool, static_cast<int64_t>(n) * 8, kAllocUninit));
  if (to == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
  std::memcpy(to, from, static_cast<size_t>(n) * 8);
  return to;
}

// --- the Subsets table ---------------------------------------------------------------

using mcout::Attrs;
using mcout::bound;
using mcout::call;
using mcout::call_for_object;
using mcout::literal;
using mcout::name_attr;
using mcout::named;
using mcout::type_attr;

std::string cmp_name(int32_t j) { return "Cmp" + std::to_string(j); }

// Writes one row per subset of the step-down adjustment. It runs after prepare and before the main
// computation, and it stores the comparison count in the request because that count fixes the
// number of Cmp columns.
void write_subsets(McSimObject* o) {
  McSimParameters* copy = nullptr;
  McSubsetRecord* subsets = nullptr;
  query(o, kMcQueryParameters, &copy);
  query(o, kMcQuerySubsets, &subsets);
  if (copy == nullptr || subsets == nullptr || copy->stepdown_report == 0) return;
  auto* req = static_cast<MultCompRequest*>(copy->request);
  query(o, kMcQueryComparisonCount, &req->comparison_count);
  OutputObject* parent = req->output_object;
  if (parent == nullptr) return;
  const int32_t m = req->comparison_count;
  const int32_t k = copy->estimate_count;
  NamedPoolParams params{};
  const uint32_t first = 0x80000000u;
  std::memcpy(params.bytes, &first, 4);
  KernelInterface* kernel = module_kernel();
  NamedPool* work = kernel != nullptr && kernel->named_pool_create != nullptr
                        ? kernel->named_pool_create(kernel, &params, 0, "WORKPOOL")
                        : nullptr;
  if (work == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
  auto* member =
      static_cast<int32_t*>(pool_alloc(work, int64_t{4} * (m > 0 ? m : 1), kAllocZeroed));
  auto* part = static_cast<int32_t*>(pool_alloc(work, int64_t{4} * (k > 0 ? k : 1), kAllocZeroed));
  if (member == nullptr || part == nullptr) {
    // The pool is destroyed before raising because nothing else holds it; RunHold does not know of
    // it.
    work->table->destroy(work);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  // These variables are the row buffer. Columns are bound to their addresses, and each emitted row
  // takes whatever they hold at that moment, so they must stay in place until the table is closed.
  int32_t subset = 0, step = 0, comparison = 0, size = 0, df = 0;
  double p_eval = 0.0;
  auto* table = static_cast<OutputObject*>(
      call_for_object(parent, kMethodCreate,
                      {outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "data", 4),
                       outattr::object(kKeyChild, nullptr), outattr::integer(kKeyCreateFlag, -1),
                       name_attr("Subsets")}));
  // Must come before the first column definition, since the BY values take the leading columns.
  mcout::by_columns(parent, table, req->by_context);
  auto int_column = [&](const std::string& n, const int32_t* p) {
    call(table, kMethodDefineColumn, {type_attr(kColumnInt), name_attr(n), bound(p)});
  };
  int_column("Subset", &subset);
  int_column("Step", &step);
  int_column("Comparison", &comparison);
  int_column("Size", &size);
  for (int32_t j = 1; j <= m; ++j) {
    Attrs a{type_attr(kColumnInt), name_attr(cmp_name(j)), bound(&member[j - 1]),
            outattr::string(kKeyTemplate, literal("Cmp"))};
    named(a, "idx", outattr::string(kKeyValue, literal(std::to_string(j))));
    // Only the last Cmp column carries the names of the range's ends; with m = 3 these are Cmp1
    // and Cmp3.
    if (j == m) {
      named(a, "StartCmp", outattr::string(kKeyValue, literal(cmp_name(1))));
      named(a, "EndCmp", outattr::string(kKeyValue, literal(cmp_name(m))));
    }
    call(table, kMethodDefineColumn, std::move(a));
  }
  if (subsets->p_eval != nullptr) {
    call(table, kMethodDefineColumn,
         {type_attr(kColumnDouble), name_attr("pEval"), bound(&p_eval)});
  }
  // The Part columns, one per estimate, appear only for block code 0 with all pairwise
  // differences, and only when the extension supplies a partition array.
  const bool partitions =
      copy->adjust_code == 0 && copy->family == lsmeans_opt::kDiffAll && subsets->partition;
  if (partitions) {
    for (int32_t j = 1; j <= k; ++j) int_column("Part" + std::to_string(j), &part[j - 1]);
  }
  const bool dfs = copy->adjust_code == kAdjustSmm && subsets->df != nullptr;
  if (dfs) int_column("DF", &df);
  call(table, kMethodEndColumns, {});
  // The order of the two object attributes matters: call_for_object returns the first one, so the
  // null slot for the registration has to precede the table.
  void* registration =
      call_for_object(parent, kMethodRegister,
                      {outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, table),
                       outattr::string(kKeyTemplate, literal("Stat.KVL.Subsets"))});
  for (int32_t i = 0; i < subsets->row_count; ++i) {
    // The extension counts from 0 and the table from 1. step_tested is indexed by step, not by
    // row: for row 4 with step_of_row 1 and step_tested[1] = 2, the table shows Subset 5, Step 2,
    // Comparison 3.
    const int32_t s = subsets->step_of_row[i];
    subset = i + 1;
    step = s + 1;
    comparison = subsets->step_tested[s] + 1;
    size = 0;
    for (int32_t j = 0; j < m; ++j) {
      // membership is stored by rows of m entries, and the index is widened to 64 bits before
      // multiplying. Size counts the nonzero entries, so a row 1 0 1 gives 2.
      member[j] = subsets->membership[static_cast<int64_t>(i) * m + j];
      if (member[j] != 0) ++size;
    }
    if (subsets->p_eval != nullptr) p_eval = subsets->p_eval[i];
    if (partitions) {
      for (int32_t j = 0; j < k; ++j) part[j] = subsets->partition[static_cast<int64_t>(i) * k + j];
    }
    if (dfs) df = subsets->df[i];
    call(table, kMethodEmitRow, {});
  }
  pool_free(work, member);
  call(table, kMethodClose, {});
  call(parent, kMethodPublish, {outattr::object(kKeyObject, registration)});
  // Destroyed only after the table is closed, because the Part columns are bound to memory in this
  // pool.
  work->table->destroy(work);
}

// The request when the extension gives no results: nothing adjusted.
void clear_results(MultCompRequest* r) {
  // Only the pointers are dropped below; arrays that an earlier run copied remain in the request's
  // pool.
  r->exact_kind = -1;
  r->exact_available = 0;
  r->comparison_count = 0;
  r->critical_value = missing::ordinary();
  r->critical_values = nullptr;
  r->adjusted_p = nullptr;
  if (r->results != nullptr) {
    for (int32_t i = 0; i < r->estimate_count; ++i) {
      for (double& e : r->results[i].element) e = missing::ordinary();
    }
  }
}

// What a run holds across host calls that may end the step (an allocation
// that fails raises): the extension, the named pool of a threaded run, the
// extension's object and the thunks of its callbacks. release() gives them
// back in order; a run that ends on the way gives them back as it unwinds.
struct RunHold {
  McSimEntry* entry = nullptr;
  NamedPool* pool = nullptr;
  McSimObject* object = nullptr;
  void* thunks[2] = {nullptr, nullptr};

  RunHold() = default;
  // Copying is ruled out because two holders would each release the same handles.
  RunHold(const RunHold&) = delete;
  RunHold& operator=(const RunHold&) = delete;
  ~RunHold() { release(); }

  void release() {
    if (pool != nullptr) {
      McSimParameters* copy = nullptr;
      if (object != nullptr) query(object, kMcQueryParameters, &copy);
      // The extension's parameter copy still points to this pool. Clearing it first keeps the
      // object's destroy call, further down, from meeting a pool that is already gone.
      if (copy != nullptr && copy->named_pool == pool) copy->named_pool = nullptr;
      pool->table->destroy(pool);
      pool = nullptr;
    }
    for (void*& t : thunks) {
      if (t != nullptr) wqThunkFree(t);
      t = nullptr;
    }
    if (object != nullptr) {
      if (object->callbacks != nullptr) {
        // The thunks behind these callbacks have just been freed, so the pointers are cleared
        // before destroy could call them.
        object->callbacks->subset_sim = nullptr;
        object->callbacks->progress = nullptr;
      }
      object->methods->destroy(&object);
      object = nullptr;
    }
    // Unloading comes last because the object's methods, destroy among them, belong to the
    // extension. Each handle is nulled once given back, so the destructor does nothing after an
    // explicit release.
    if (entry != nullptr) entry->table.unload(entry);
    entry = nullptr;
  }
};

}  // namespace

int32_t multcomp_status_of_severity(int32_t severity) {
  if (severity < 3) return 0;
  return severity == 3 ? 4 : 1012;
}

// Two statuses are kept apart: the local one is the return code of the last extension step and
// decides what happens next, while r->status is derived from the severity queried at the end. A
// step that fails without a stop code still reaches the result queries, so its severity is
// reported.
void multcomp_run(MultCompRequest* r) {
  // 1. The extension.
  KernelInterface* kernel = module_kernel();
  auto* entry = kernel != nullptr && kernel->extension_load != nullptr
                    ? static_cast<McSimEntry*>(kernel->extension_load(
                          kernel, kMultCompExtensionName, kMultCompExtensionNameLength))
                    : nullptr;
  if (entry == nullptr) {
    // Results of an earlier run must not pass for this family's.
    clear_results(r);
    wqMessageIssue(kMessageGroupEngine, kMsgMultCompUnavailable);
    r->status = 4;
    return;
  }
  RunHold hold;
  // From here on every way out, by return or by raise, unloads the extension.
  hold.entry = entry;
  // 2. The parameter block. The national-language name is not offered by the
  // host's object: +0xe8 stays null.
  McSimParameters block{};
  if (r->read_session_encoding != 0) block.session_encoding = session_encoding();
  fill_block(r, &block);
  // 3. Threads.
  if (thread_switch_on()) r->threads = 1;
  block.threads = r->threads;
  if (r->threads == 1) {
    NamedPoolParams params{};
    params.bytes[0] = 1;
    NamedPool* pool = kernel->named_pool_create != nullptr
                          ? kernel->named_pool_create(kernel, &params, 0, nullptr)
                          : nullptr;
    if (pool == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
    // Handed over before the grid allocation, which may raise.
    hold.pool = pool;
    block.named_pool = pool;
    auto* grid = static_cast<GridOptionsRecord*>(pool_alloc(pool, 192, kAllocZeroed));
    if (grid == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
    readGridOptions(nullptr, pool, grid);
    block.grid_options = grid;
    const auto one_if_zero = [](int32_t v) { return v == 0 ? 1 : v; };
    // A zero factor counts as 1 so that an unset option does not wipe out the product: 4, 0 and 8
    // give 32 workers.
    block.workers = one_if_zero(grid->host_count) * one_if_zero(grid->reserved2) *
                    one_if_zero(grid->threads_per_host);
    block.elapsed_figure = missing::ordinary();
  }
  // 4. The object.
  McSimObject* object = entry->table.create(entry, &block, 0, r->results);
  if (object == nullptr) {
    // The block is a local the object would have copied, so with no object only the pool and the
    // extension need giving back. The outcome is then the same as for an extension that cannot be
    // loaded.
    hold.release();
    clear_results(r);
    wqMessageIssue(kMessageGroupEngine, kMsgMultCompUnavailable);
    r->status = 4;
    return;
  }
  hold.object = object;
  const McSimMethods* m = object->methods;
  // 5. Callbacks of a simulation.
  void** thunks = hold.thunks;
  if (block.adjust_code == kAdjustSimulate && object->callbacks != nullptr) {
    auto make = [](void* function, void** entry_out) {
      void* e = nullptr;
      if (wqThunkCreate(function, &e, current_task_pool(), host_module_handle()) != 0 ||
          e == nullptr) {
        // Without a thunk the plain function address is used. The thunk slot stays null, so
        // release does not try to free a function that was never a thunk.
        e = function;
      } else {
        *entry_out = e;
      }
      return e;
    };
    if (block.stepdown_report != 0) {
      object->callbacks->subset_sim = reinterpret_cast<int32_t (*)(McSimObject*)>(
          make(reinterpret_cast<void*>(&multcomp_write_subset_sim), &thunks[0]));
    }
    object->callbacks->progress = reinterpret_cast<int32_t (*)(McSimObject*, double, double)>(
        make(reinterpret_cast<void*>(&multcomp_sim_progress), &thunks[1]));
  }
  // Runs session code the extension left in its child session. It is called after prepare, after
  // the computation and once more before the results are read.
  auto forward = [&]() {
    if (object->child_session != nullptr)
      runSessionCode(current_task_pool(), static_cast<ChildSession*>(object->child_session), 1);
  };
  // 6. Prepare.
  uint32_t status = m->prepare != nullptr ? m->prepare(object) : 1u;
  forward();
  bool read_results = true;
  if (status == kMcStopped || status == kMcStoppedFatal) {
    read_results = false;
  } else if (status == 0 || status == kMcPreparedExactOnly) {
    // 7. The Subsets table.
    McSimParameters* copy = nullptr;
    query(object, kMcQueryParameters, &copy);
    if (copy != nullptr && copy->stepdown_report != 0) write_subsets(object);
    // 8. The covariance structure.
    query(object, kMcQueryExactKind, &r->exact_kind);
    // A negative kind means there is nothing to compute; the comparison count is then forced to 0
    // below.
    if (r->exact_kind >= 0 && copy != nullptr) {
      // 9. Run.
      if (copy->adjust_code == kAdjustSimulate) {
        // When only the exact part was prepared, the simulation is not run. The status stays
        // nonzero, so the simulation reports are not written either.
        if (status != kMcPreparedExactOnly) {
          status = m->run_simulation != nullptr ? m->run_simulation(object) : 1u;
        }
      } else {
        status = m->run_exact != nullptr ? m->run_exact(object) : 1u;
      }
      forward();
      if (status == 0 && copy->adjust_code == kAdjustSimulate && copy->sim_report != 0) {
        multcomp_write_sim_details(object, r->output_object);
      } else if (status == kMcStopped || status == kMcStoppedFatal) {
        read_results = false;
      }
    }
  }
  if (read_results) {
    // 10. Results.
    forward();
    int32_t severity = 0;
    int32_t note = 0;
    query(object, kMcQuerySeverity, &severity);
    query(object, kMcQueryNoteFlag, &note);
    r->status = multcomp_status_of_severity(severity);
    if (note != 0 && severity < 4) wqMessageIssue(kMessageGroupDesign, kMsgMultCompProblem);
    query(object, kMcQueryExactKind, &r->exact_kind);
    query(object, kMcQueryComparisonCount, &r->comparison_count);
    query(object, kMcQueryFamily, &r->family);
    query(object, kMcQueryLColumns, &r->l_columns);
    query(object, kMcQuerySides, &r->sides);
    query(object, kMcQueryExactAvailable, &r->exact_available);
    // Must precede the copies below, which use this count as their length and so yield null.
    if (r->exact_kind < 0) r->comparison_count = 0;
    query(object, kMcQuerySeed, &r->seed);
    query(object, kMcQueryEps, &r->eps);
    query(object, kMcQueryAcc, &r->acc);
    query(object, kMcQueryNsamp, &r->nsamp);
    query(object, kMcQueryCarried, &r->query11_value);
    query(object, kMcQueryControlVariate, &r->control_variate);
    if (r->pool == nullptr) r->pool = host_required("multcomp_run")->default_pool;
    McSimParameters* copy = nullptr;
    query(object, kMcQueryParameters, &copy);
    // With separate df there is one critical value per comparison, copied into the pool; with a
    // common df a single value is read. The other field keeps what it held.
    if (copy != nullptr && copy->df_each != nullptr) {
      double* values = nullptr;
      query(object, kMcQueryCriticalValues, &values);
      r->critical_values = copy_doubles(r->pool, values, r->comparison_count);
    } else {
      query(object, kMcQueryCriticalValue, &r->critical_value);
    }
    double* adjusted = nullptr;
    query(object, kMcQueryAdjustedP, &adjusted);
    r->adjusted_p = copy_doubles(r->pool, adjusted, r->comparison_count);
  }
  // 11. Clean-up and 12. unload.
  hold.release();
  // Raised only after everything has been given back. A kMcStopped status returns normally,
  // without results.
  if (status == kMcStoppedFatal) wqErrorRaise(kHostErrorStoreOrOption, 0);
}
