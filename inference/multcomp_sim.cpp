// The reports of a simulated multiple-comparison adjustment: the SimDetails
// factoid and SimResults table (or a text log without an output object), the
// SubsetSim table of a simulated step-down, and the progress note. Each reads
// the extension's answers through its queries and finds the request through
// the parameter copy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/statement_options.h"
#include "inference/multcomp.h"
#include "inference/multcomp_output.h"
#include "inference/multcomp_sim.h"
#include "inference/sim_progress_time.h"
#include "numeric/normal.h"

namespace {

using mcout::Attrs;
using mcout::bound;
using mcout::call;
using mcout::call_for_object;
using mcout::literal;
using mcout::name_attr;
using mcout::named;
using mcout::type_attr;

// Turns the answers of a simulated adjustment into reports. read_figures queries the extension
// into the request and derives the normal quantile and half-width that the writers share.
// multcomp_write_sim_details then writes the factoid and the results table, or the text log when
// there is no output object. The subset writer and the progress note are callbacks that the engine
// installs on the extension's object, so they run while the extension is still computing. All
// tables follow one pattern: bind columns to local variables, end the columns, register, fill the
// variables and emit each row, close, publish.
constexpr int32_t G = kMessageGroupLevelTexts;

int32_t query(McSimObject* o, int32_t code, void* destination) {
  return o->methods->query(o, code, destination, 0);
}

// A text that cannot be fetched becomes an empty string, so a label may be blank but the report
// still goes on.
std::string message_text(int32_t group, int32_t number) {
  const char* text = nullptr;
  int32_t length = 0;
  if (wqMessageTextGet(group, number, &text, &length) != 0 || text == nullptr || length <= 0)
    return {};
  return std::string(text, static_cast<size_t>(length));
}
HostString* message(int32_t group, int32_t number) { return literal(message_text(group, number)); }

// The figures every report reads, queried into the request.
struct SimFigures {
  McSimParameters* copy = nullptr;
  MultCompRequest* request = nullptr;
  McSimSummary* summary = nullptr;
  double z = 0.0;       // normal quantile of 1 - eps/2
  double halpha = 0.0;  // z times the coverage's standard error
};

// Gives false without a parameter copy, a request or a summary, and the caller then writes
// nothing. The request's fields are already refreshed when only the summary is absent.
bool read_figures(McSimObject* o, SimFigures* f) {
  query(o, kMcQueryParameters, &f->copy);
  if (f->copy == nullptr || f->copy->request == nullptr) return false;
  MultCompRequest* r = static_cast<MultCompRequest*>(f->copy->request);
  f->request = r;
  query(o, kMcQueryEps, &r->eps);
  query(o, kMcQueryAcc, &r->acc);
  query(o, kMcQuerySides, &r->sides);
  query(o, kMcQueryFamily, &r->family);
  query(o, kMcQueryControlVariate, &r->control_variate);
  query(o, kMcQueryComparisonCount, &r->comparison_count);
  query(o, kMcQueryExactAvailable, &r->exact_available);
  query(o, kMcQuerySamplesUsed, &r->sim_samples);
  query(o, kMcQueryExactKind, &r->exact_kind);
  query(o, kMcQuerySimSummary, &f->summary);
  if (f->summary == nullptr) return false;
  // eps is split over both tails: eps = 0.01 asks for the 0.995 quantile, about 2.576. With a
  // variance of 0.000004 the standard error is 0.002 and halpha about 0.00515.
  f->z = prob_normal_quantile(1.0 - r->eps / 2.0);
  f->halpha = f->z * std::sqrt(f->summary->variance);
  return true;
}

// The name message of the family's exact method, or 0 for none. The one-sided
// control families take the one-sided names of kDiffControl.
int32_t exact_name_message(const MultCompRequest* r) {
  // Added to the two-sided message number to reach the one-sided name: a one-sided kDiffControl
  // family with an exact method gives 164 + 1 = 165, the same number kDiffControlU and
  // kDiffControlL use directly.
  const int32_t one_sided = r->sides != 'B' ? 1 : 0;
  switch (r->family) {
    case lsmeans_opt::kDiffAll:
      return r->exact_available != 0 ? 162 : 163;
    case lsmeans_opt::kDiffControl:
      return (r->exact_available != 0 ? 164 : 166) + one_sided;
    case lsmeans_opt::kDiffControlU:
    case lsmeans_opt::kDiffControlL:
      return r->exact_available != 0 ? 165 : 167;
    case lsmeans_opt::kDiffAnom:
      return 179;
    default:
      return 0;
  }
}

// A missing df counts as infinite, which covers the special missing value the request carries
// under asymptotic inference.
bool infinite_df(double df) { return missing::is_missing(df) || !std::isfinite(df) || df > 1e300; }

const McSimMethodRecord& method_record(const SimFigures& f, int32_t m) {
  // The methods array starts with one record per comparison, and the records of the named methods
  // follow. Their order is 0 the family's exact method, 1 unadjusted, 2 Bonferroni, 3 Sidak, 4
  // GT2, 5 Scheffe, then the extra quantiles from 6 on. With 3 comparisons Bonferroni is
  // methods[5]. The comparison count must therefore have been queried first, as read_figures does.
  return f.summary->methods[f.request->comparison_count + m];
}

// --- SimDetails -------------------------------------------------------------------------

void write_details_factoid(const SimFigures& f, OutputObject* parent) {
  const MultCompRequest* r = f.request;
  const McSimParameters* copy = f.copy;
  auto* factoid = static_cast<OutputObject*>(call_for_object(
      parent, kMethodCreate,
      {outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "factoid", 7),
       outattr::object(kKeyChild, nullptr),
       outattr::string(kKeyTemplate, literal("Stat.KVL.Factoid")),
       outattr::integer(kKeyCreateFlag, -1),
       outattr::string(kKeyChildText, message(G, kMsgSimDetailsTitle)), name_attr("SimDetails"),
       outattr::string(kKeyLabel, message(G, kMsgSimDetailsTitle))}));
  // Adds one labelled line. A width of 0 leaves out the numeric format attributes, as the text
  // value of the family line needs.
  auto entry = [&](int32_t group, int32_t label, OutputAttribute value, int32_t width) {
    Attrs a{outattr::string(kKeyLabel, message(group, label)), value};
    if (width > 0) {
      a.push_back(outattr::integer(kKeyFormatWidth, width));
      a.push_back(outattr::integer(kKeyDecimals, 99));
    }
    call(factoid, kMethodLabelledValue, std::move(a));
  };
  auto formatted = [&](int32_t group, int32_t label, double value, const char* format) {
    call(factoid, kMethodLabelledValue,
         {outattr::string(kKeyLabel, message(group, label)), outattr::real(kKeyValue, value),
          outattr::string(kKeyFormat, literal(format))});
  };
  entry(G, kMsgSimSeedLabel, outattr::integer(kKeyValue, f.summary->count), 12);
  // Starts from the control texts, chosen by sides, and lets the other families overwrite them, so
  // the one-sided control families need no case of their own.
  int32_t family_text = r->sides == 'B' ? kMsgSimFamilyControl2 : kMsgSimFamilyControl1;
  if (r->family == lsmeans_opt::kDiffAnom) family_text = kMsgSimFamilyAnom;
  if (r->family == lsmeans_opt::kDiffAll) family_text = kMsgSimFamilyPairs;
  if (r->family == lsmeans_opt::kDiffRows) family_text = kMsgSimFamilyRows;
  entry(G, kMsgSimFamilyLabel, outattr::string(kKeyValue, message(G, family_text)), 0);
  entry(G, kMsgSimSizeLabel, outattr::real(kKeyValue, r->sim_samples), 12);
  entry(G, kMsgSimAlphaLabel, outattr::real(kKeyValue, copy->alpha), 6);
  if (r->control_variate == 0) {
    entry(G, kMsgSimRadiusTarget, outattr::real(kKeyValue, f.halpha), 6);
  } else {
    entry(G, kMsgSimRadiusTargetCv, outattr::real(kKeyValue, r->acc), 6);
    entry(G, kMsgSimRadiusActual, outattr::real(kKeyValue, f.halpha), 6);
  }
  // The percent format scales by 100 itself, so the plain fraction is passed: eps = 0.01 gives
  // 0.99, shown as 99%. The table's dynamic values below are multiplied by 100 instead.
  formatted(G, kMsgSimConfidenceLabel, 1.0 - r->eps, "percent6.");
  // The engine sets up the elapsed figure only for a threaded run.
  if (r->threads == 1) {
    formatted(kMessageGroupDesign, kMsgSimElapsedLabel, copy->elapsed_figure, "best6.");
  }
  call(factoid, kMethodClose, {});
}

// --- SimResults -------------------------------------------------------------------------

void write_results_table(const SimFigures& f, OutputObject* parent) {
  const MultCompRequest* r = f.request;
  const McSimParameters* copy = f.copy;
  auto* table = static_cast<OutputObject*>(call_for_object(
      parent, kMethodCreate,
      {outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "data", 4),
       outattr::object(kKeyChild, nullptr), outattr::integer(kKeyCreateFlag, -1),
       name_attr("SimResults"), outattr::string(kKeyLabel, message(G, kMsgSimResultsTitle))}));
  mcout::by_columns(parent, table, r->by_context);
  {
    Attrs a;
    // With alpha = 0.05 and eps = 0.01 these two values are 95 and 99.
    named(a, "alphaval", outattr::real(kKeyValue, 100.0 * (1.0 - copy->alpha)));
    named(a, "acc", outattr::real(kKeyValue, 100.0 * (1.0 - r->eps)));
    call(table, kMethodSetDynamics, std::move(a));
  }
  const int32_t exact_name = exact_name_message(r);
  const int32_t unadjusted =
      infinite_df(copy->df) ? kMsgSimUnadjustedInfiniteRow : kMsgSimUnadjustedRow;
  // The Method column is as wide as the longest of these names, measured before the column is
  // defined because the width is one of its attributes. Names of rows that this family leaves out
  // are measured too.
  size_t width = 0;
  for (int32_t m : {kMsgSimSimulatedRow, exact_name, kMsgSimBonferroniRow, kMsgSimSidakRow,
                    kMsgSimGt2Row, kMsgSimScheffeRow, unadjusted}) {
    if (m != 0) width = std::max(width, message_text(G, m).size());
  }
  // The row buffer: columns hold the addresses of these variables, and the row lambda refills them
  // before each emit.
  HostString* method = nullptr;
  double quantile = 0.0, alpha = 0.0, lower = 0.0, upper = 0.0;
  call(table, kMethodDefineColumn,
       {type_attr(kColumnString), name_attr("Method"),
        outattr::integer(kKeyFormatWidth, static_cast<int32_t>(width)), bound(&method)});
  call(table, kMethodDefineColumn,
       {type_attr(kColumnDouble), name_attr("Quantile"), bound(&quantile)});
  call(table, kMethodDefineColumn, {type_attr(kColumnDouble), name_attr("Alpha"), bound(&alpha)});
  // Confidence limits are shown only when the family has no exact method. The row lambda computes
  // them in either case, but without the columns nothing reads them.
  const bool limits = r->exact_available == 0;
  {
    Attrs a{outattr::string(kKeyDynamicName, literal("halpha")),
            outattr::string(kKeyLabel,
                            message(G, limits ? kMsgSimSimulatedQuantile : kMsgSimExactQuantile))};
    call(table, kMethodSetDynamics, std::move(a));
  }
  if (limits) {
    call(table, kMethodDefineColumn,
         {type_attr(kColumnDouble), name_attr("LowerCL"), bound(&lower)});
    call(table, kMethodDefineColumn,
         {type_attr(kColumnDouble), name_attr("UpperCL"), bound(&upper)});
  }
  call(table, kMethodEndColumns, {});
  // The null object attribute comes first because call_for_object returns the first child or
  // object attribute, here the registration that is published at the end.
  void* registration =
      call_for_object(parent, kMethodRegister,
                      {outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, table),
                       outattr::string(kKeyTemplate, literal("Stat.KVL.SimResults"))});
  auto row = [&](HostString* name, double critical, double coverage, double variance) {
    method = name;
    quantile = critical;
    const double dot = missing::ordinary();
    // An unknown coverage makes Alpha and both limits missing; a known coverage with an unknown
    // variance loses only the limits.
    const bool known = std::isfinite(coverage) && !missing::is_missing(coverage);
    alpha = known ? 1.0 - coverage : dot;
    if (known && std::isfinite(variance) && !missing::is_missing(variance)) {
      // For coverage 0.95, variance 0.000004 and z = 2.576, alpha is 0.05 and half about 0.00515,
      // giving limits of about 0.0448 and 0.0552. Clamping keeps them within 0 and 1 when alpha
      // lies near an end.
      const double half = f.z * std::sqrt(variance);
      lower = std::clamp(alpha - half, 0.0, 1.0);
      upper = std::clamp(alpha + half, 0.0, 1.0);
    } else {
      lower = dot;
      upper = dot;
    }
    call(table, kMethodEmitRow, {});
  };
  auto record_row = [&](int32_t name, int32_t m) {
    const McSimMethodRecord& rec = method_record(f, m);
    row(message(G, name), rec.critical, rec.coverage, rec.variance);
  };
  row(message(G, kMsgSimSimulatedRow), f.summary->critical, f.summary->coverage,
      f.summary->variance);
  // Rows of ESTIMATE or LSMESTIMATE have neither an exact method nor a GT2 row; the other four
  // standard rows are written for every family.
  if (r->family != lsmeans_opt::kDiffRows && exact_name != 0) record_row(exact_name, 0);
  record_row(kMsgSimBonferroniRow, 2);
  record_row(kMsgSimSidakRow, 3);
  if (r->family != lsmeans_opt::kDiffRows) record_row(kMsgSimGt2Row, 4);
  record_row(kMsgSimScheffeRow, 5);
  // The unadjusted record is number 1 but is printed after the adjusted methods; its name was
  // chosen above by whether the df is infinite.
  record_row(unadjusted, 1);
  for (int32_t q = 1; q <= copy->extra_quantiles; ++q) {
    char text[32];
    const int32_t n = wqTextFormat(text, sizeof text, "QEVAL %d", q);
    // Extra quantiles follow the six named methods, so q = 1 reads record 6; with 3 comparisons
    // that is methods[9].
    const McSimMethodRecord& rec = method_record(f, 6 + q - 1);
    row(wqStringFromText(text, n), rec.critical, rec.coverage, rec.variance);
  }
  call(table, kMethodClose, {});
  call(parent, kMethodPublish, {outattr::object(kKeyObject, registration)});
}

// --- the text log -----------------------------------------------------------------------

void write_text_log(const SimFigures& f) {
  MultCompRequest* r = f.request;
  const McSimParameters* copy = f.copy;
  const bool exact = r->exact_available != 0;
  const char* label = "";
  const char* name = nullptr;
  switch (r->family) {
    case lsmeans_opt::kDiffAll:
      label = "MCA";
      name = exact ? "Tukey       " : "Tukey-Kramer";
      break;
    case lsmeans_opt::kDiffControl:
      label = r->sides == 'B' ? "MCC2" : "MCC1";
      if (r->sides == 'B') {
        name = exact ? "Dunnett 2   " : "Hsu 2       ";
      } else {
        name = exact ? "Dunnett 1   " : "Hsu 1       ";
      }
      break;
    case lsmeans_opt::kDiffAnom:
      label = "AOM";
      name = "Nelson      ";
      break;
    default:
      break;
  }
  // Each name is padded to exactly 12 characters, filling the field with no room for a terminating
  // null. A new name must keep that length, as 12 bytes are copied whatever the text.
  if (name != nullptr) std::memcpy(r->method_name, name, sizeof r->method_name);
  const double a = copy->alpha;
  if (r->control_variate == 0) {
    wqLogPrintf("Test=%s, Simulated p = %6g +- %6g (%4g %%)", label, 1.0 - a, r->acc,
                100.0 * (1.0 - r->eps));
  } else {
    wqLogPrintf("Test=%s, CV simulated p = %6g +- %6g (%4g %%)", label, 1.0 - a, f.halpha,
                100.0 * (1.0 - r->eps));
    // The size a simulation without the control variate would need for the same variance, from
    // a(1-a)/variance less 2. With a = 0.05, variance 0.0000004 and 10000 samples it is 118748,
    // printed as 118748 = 11.8748 * 10000.
    const double n = a * (1.0 - a) / f.summary->variance - 2.0;
    wqLogPrintf("Equivalent unCV sample size = %d = %8g * %g", static_cast<int32_t>(n),
                n / r->sim_samples, r->sim_samples);
  }
  switch (r->exact_kind) {
    case 0:
      wqLogPrintf("Means are uncorrelated and balanced.");
      break;
    case 1:
      wqLogPrintf("Means are uncorrelated but unbalanced.");
      break;
    case 2:
      wqLogPrintf("Means are correlated.");
      break;
    default:
      break;
  }
  wqLogPrintf(exact ? "                            Exact" : "                          Simulated");
  wqLogPrintf("                    Q         P");
  wqLogPrintf("   Simulated    %9.4f (%7.4f)", f.summary->critical, f.summary->coverage);
  // One byte longer than the request's field and zeroed, so the copied name ends in a null and can
  // be printed with %s.
  char method_name[13] = {};
  std::memcpy(method_name, r->method_name, sizeof r->method_name);
  // Points past the per-comparison records, so the indexes below are the method numbers used in
  // the results table.
  const McSimMethodRecord* m = &method_record(f, 0);
  wqLogPrintf("   %12s %9.4f (%7.4f)", method_name, m[0].critical, m[0].coverage);
  wqLogPrintf("   Bonferroni   %9.4f (%7.4f)", m[2].critical, m[2].coverage);
  wqLogPrintf("   Sidak        %9.4f (%7.4f)", m[3].critical, m[3].coverage);
  wqLogPrintf("   GT-2         %9.4f (%7.4f)", m[4].critical, m[4].coverage);
  wqLogPrintf("   Scheffe      %9.4f (%7.4f)", m[5].critical, m[5].coverage);
  wqLogPrintf("   T            %9.4f (%7.4f)", m[1].critical, m[1].coverage);
}

}  // namespace

// The output object decides the form: with one, both the factoid and the table are written;
// without one, the text log is written only if the parameter copy's read_session_encoding is
// nonzero.
void multcomp_write_sim_details(McSimObject* object, OutputObject* parent) {
  SimFigures f;
  if (object == nullptr || !read_figures(object, &f)) return;
  if (parent != nullptr) {
    write_details_factoid(f, parent);
    write_results_table(f, parent);
  } else if (f.copy->read_session_encoding != 0) {
    write_text_log(f);
  }
}

// Installed by the engine as the subset_sim callback of a simulated step-down. It returns 1 when
// no report was asked for or the records are not there, and 0 otherwise, also when there is no
// output object to write to.
int32_t multcomp_write_subset_sim(McSimObject* object) {
  McSimParameters* copy = nullptr;
  query(object, kMcQueryParameters, &copy);
  if (copy == nullptr || copy->stepdown_report == 0) return 1;
  McSubsetRecord* subsets = nullptr;
  query(object, kMcQuerySubsets, &subsets);
  auto* r = static_cast<MultCompRequest*>(copy->request);
  if (r == nullptr || subsets == nullptr) return 1;
  // Queried anew because this runs during the simulation, before the engine reads the results; the
  // count fixes both the number of Cmp columns and the row length of membership.
  query(object, kMcQueryComparisonCount, &r->comparison_count);
  OutputObject* parent = r->output_object;
  if (parent == nullptr) return 0;
  const int32_t m = r->comparison_count;
  HostPool* pool = host_required("multcomp_write_subset_sim")->default_pool;
  // Asks for at least one element so that a count of 0 does not become a zero-byte request.
  auto* member = static_cast<int32_t*>(pool_alloc(pool, int64_t{4} * std::max(m, 1), kAllocZeroed));
  if (member == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
  int32_t subset = 0, step = 0;
  double t_obs = 0, simple = 0, avg_cv = 0, avg_cv2 = 0, p_bon = 0, adj_p = 0, se_adj_p = 0;
  auto* table = static_cast<OutputObject*>(
      call_for_object(parent, kMethodCreate,
                      {outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "data", 4),
                       outattr::object(kKeyChild, nullptr), outattr::integer(kKeyCreateFlag, -1),
                       name_attr("SubsetSim")}));
  mcout::by_columns(parent, table, r->by_context);
  auto column = [&](int32_t type, const std::string& n, const void* p) {
    call(table, kMethodDefineColumn, {type_attr(type), name_attr(n), bound(p)});
  };
  column(kColumnInt, "Subset", &subset);
  column(kColumnInt, "Step", &step);
  for (int32_t j = 1; j <= m; ++j) {
    char text[24];
    const int32_t n = wqTextFormat(text, sizeof text, "Cmp%-d", j);
    call(table, kMethodDefineColumn,
         {type_attr(kColumnInt), outattr::string(kKeyName, wqStringFromText(text, n)),
          bound(&member[j - 1]), outattr::string(kKeyTemplate, literal("Cmp"))});
  }
  // The pairs give the column order and tie each name to the variable its rows are read from, so a
  // new statistic needs an entry here and an assignment in the row loop.
  const std::pair<const char*, double*> doubles[] = {
      {"tObs", &t_obs}, {"Simple", &simple}, {"AvgCV", &avg_cv},   {"AvgCV2", &avg_cv2},
      {"pBon", &p_bon}, {"AdjP", &adj_p},    {"SEAdjP", &se_adj_p}};
  for (const auto& [n, p] : doubles) column(kColumnDouble, n, p);
  call(table, kMethodEndColumns, {});
  void* registration =
      call_for_object(parent, kMethodRegister,
                      {outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, table),
                       outattr::string(kKeyTemplate, literal("Stat.KVL.SubsetSim"))});
  // An array the extension did not supply shows as missing in every row, while its column stays in
  // the table.
  auto entry = [](const double* v, int32_t i) { return v != nullptr ? v[i] : missing::ordinary(); };
  for (int32_t i = 0; i < subsets->row_count; ++i) {
    subset = i + 1;
    // Steps and subsets are counted from 0 in the records and from 1 in the table.
    step = subsets->step_of_row[i] + 1;
    // membership holds m entries per row; for m = 3, row 2 starts at entry 6. The index is widened
    // first so that large tables do not overflow 32 bits.
    for (int32_t j = 0; j < m; ++j) member[j] = subsets->membership[int64_t{i} * m + j];
    t_obs = entry(subsets->t_obs, i);
    simple = entry(subsets->simple, i);
    avg_cv = entry(subsets->avg_cv, i);
    avg_cv2 = entry(subsets->avg_cv2, i);
    p_bon = entry(subsets->p_bon, i);
    adj_p = entry(subsets->adj_p, i);
    se_adj_p = entry(subsets->se_adj_p, i);
    call(table, kMethodEmitRow, {});
  }
  // Freed only after the last row, since the Cmp columns are bound to this array.
  pool_free(pool, member);
  call(table, kMethodClose, {});
  call(parent, kMethodPublish, {outattr::object(kKeyObject, registration)});
  return 0;
}

int32_t multcomp_sim_progress(McSimObject* object, double elapsed_seconds, double samples_done) {
  double total = 0.0;
  // The total comes from the extension's object, not from the request, whose sim_samples is filled
  // only when the final report is made. It stays 0 if the query stores nothing.
  query(object, kMcQuerySamplesUsed, &total);
  sim_progress_note(elapsed_seconds, samples_done, total);
  return 0;
}
