#include "inference/adjustment.h"

#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/statement_options.h"

namespace {

// The slot's code of each method (host/statement_options.h), which is also
// its code in the extension's block.
struct MethodCode {
  int32_t code;
  Adjustment method;
};
constexpr MethodCode kMethodCodes[] = {
    {kAdjustDefault, Adjustment::FamilyDefault},
    {kAdjustBon, Adjustment::Bonferroni},
    {kAdjustSidak, Adjustment::Sidak},
    {kAdjustScheffe, Adjustment::Scheffe},
    {kAdjustSmm, Adjustment::Smm},
    {kAdjustSimulate, Adjustment::Simulate},
    {kAdjustT, Adjustment::None},
};

bool control_family(int32_t family) {
  return family <= lsmeans_opt::kDiffControl && family >= lsmeans_opt::kDiffControlL;
}

// The name of the tables (group 505): the title's last part and the
// Adjustment column.
int32_t table_name(Adjustment a, const AdjustmentFamily& f) {
  const bool sd = f.stepdown;
  const bool sd_cl = sd && f.conf_limits;
  const bool type2 = f.stepdown_type2;
  if (a == Adjustment::None) return kMsgAdjustNone;
  if (a == Adjustment::FamilyDefault) {
    if (f.family == lsmeans_opt::kDiffRows) return kMsgAdjustUnnamed;
    if (f.family == lsmeans_opt::kDiffAnom) return f.exact_kind == 0 ? 173 : 174;
    if (control_family(f.family)) {
      if (f.exact_kind == 2) return sd_cl ? 221 : (sd ? 169 : 170);
      return sd_cl ? 200 : (sd ? 171 : 172);
    }
    if (f.exact_kind == 0) return sd_cl ? (type2 ? 218 : 197) : (sd ? (type2 ? 216 : 164) : 165);
    return sd_cl ? (type2 ? 219 : 199) : (sd ? (type2 ? 217 : 167) : 168);
  }
  // The named methods in the order of their codes -1 .. -5 (Bonferroni ...
  // Simulate): their step-down names three numbers apart, the single-step
  // ones four.
  const int32_t step = -adjustment_request_code(a) - 1;
  const int32_t base = 178 + 4 * step;
  if (!sd) return base;
  if (control_family(f.family)) return sd_cl ? 201 + 3 * step : base - 3;
  if (sd_cl) return (type2 ? 202 : 203) + 3 * step;
  return type2 ? base - 2 : base - 1;
}

// The name of the comparison plots (group 183).
int32_t plot_name(Adjustment a, const AdjustmentFamily& f) {
  const int32_t variant = f.exact_kind > 0 ? f.exact_kind : 0;
  switch (a) {
    case Adjustment::Simulate:
      return 168;  // Simulated
    case Adjustment::Smm:
      return 171;  // GT-2: the studentized maximum modulus, as the simulation names it
    case Adjustment::Scheffe:
      return 75;  // Scheffe
    case Adjustment::Sidak:
      return 170;
    case Adjustment::Bonferroni:
      return 169;
    case Adjustment::FamilyDefault:
      if (f.family == lsmeans_opt::kDiffAll) return variant == 0 ? 162 : 163;
      if (f.family == lsmeans_opt::kDiffAnom) return variant == 0 ? 179 : 270;
      return variant == 2 ? 271 : 140;
    case Adjustment::None:
      return 0;
  }
  return 0;
}

// The comparison of the lines plot (group 172): the named methods in the
// order of their codes -1 .. -5 from 420 on.
int32_t lines_plot_name(Adjustment a, const AdjustmentFamily& f) {
  if (a == Adjustment::FamilyDefault) return f.exact_kind != 0 ? 419 : 418;
  if (a == Adjustment::None) return 425;
  return 419 - adjustment_request_code(a);
}

}  // namespace

AdjustRequest adjust_read(const StatementNode* node, int16_t slot, bool stepdown) {
  AdjustRequest r;
  r.given = stmt_slot_first_int(node, slot, &r.word);
  if (!r.given) r.word = stepdown ? kAdjustBon : kAdjustNotGiven;
  // TUKEY, DEFAULT, DUNNETT and NELSON (and no word) name the family's own
  // method.
  r.method = Adjustment::FamilyDefault;
  for (const MethodCode& m : kMethodCodes) {
    if (m.code == r.word) r.method = m.method;
  }
  return r;
}

int32_t adjustment_request_code(Adjustment a) {
  for (const MethodCode& m : kMethodCodes) {
    if (m.method == a) return m.code;
  }
  return kAdjustT;
}

bool adjustment_steps_down(Adjustment a) {
  return a != Adjustment::Scheffe && a != Adjustment::None;
}

AdjustmentLabel adjustment_label(Adjustment a, AdjustmentUse use, const AdjustmentFamily& f) {
  AdjustmentLabel l;
  switch (use) {
    case AdjustmentUse::Table:
      l.group = kMessageGroupEngine;
      l.number = table_name(a, f);
      break;
    case AdjustmentUse::PlotTitle:
      l.group = kMessageGroupLevelTexts;
      l.number = plot_name(a, f);
      break;
    case AdjustmentUse::LinesPlot:
      l.group = kMessageGroupDesign;
      l.number = lines_plot_name(a, f);
      break;
  }
  return l;
}
