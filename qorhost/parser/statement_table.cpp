// The statement table. Each option is one line: its name, its least
// abbreviation, how its value is written and the bit and/or slot it lands on.
// Bits are (byte, mask) of the node's 40 option bit bytes; slots are numbered
// from 0, slot 1 of a post-fit statement being the parser's stamp.
#include "qorhost/parser/statement_table.h"

#include <array>
#include <cstring>
#include <iterator>

#include "host/engine_records.h"
#include "host/statements.h"
#include "qorhost/ascii.h"

namespace qor::parser {

namespace {

constexpr double kBig = 1.0e300;

// --- builders, so that each option stays one line ---
constexpr OptionEntry flag(const char* name, uint8_t min, int8_t byte, uint8_t mask) {
  return OptionEntry{name, min, Arg::Flag, -1, byte, mask};
}
constexpr OptionEntry number(const char* name, uint8_t min, int16_t slot, double lo = -kBig,
                             double hi = kBig) {
  return OptionEntry{name, min, Arg::Number, slot, -1, 0, lo, hi};
}
constexpr OptionEntry value(const char* name, uint8_t min, Arg arg, int16_t slot, int8_t byte = -1,
                            uint8_t mask = 0) {
  return OptionEntry{name, min, arg, slot, byte, mask};
}
constexpr OptionEntry choice(const char* name, uint8_t min, std::span<const ChoiceEntry> choices,
                             int8_t byte = -1, uint8_t mask = 0) {
  OptionEntry o{name, min, Arg::Choice, -1, byte, mask};
  o.choices = choices;
  o.bare_ok = mask != 0;
  return o;
}
constexpr OptionEntry with_sub(const char* name, uint8_t min, int8_t byte, uint8_t mask,
                               std::span<const OptionEntry> sub) {
  OptionEntry o{name, min, Arg::Flag, -1, byte, mask};
  o.sub = sub;
  return o;
}
// A flag that may also name something: NAME or NAME=name.
constexpr OptionEntry named_flag(const char* name, uint8_t min, int8_t byte, uint8_t mask,
                                 int16_t slot) {
  OptionEntry o{name, min, Arg::Text, slot, byte, mask};
  o.bare_ok = true;
  return o;
}
constexpr ChoiceEntry bit_word(const char* word, uint8_t min, int8_t byte, uint8_t mask) {
  return ChoiceEntry{word, min, byte, mask};
}
constexpr ChoiceEntry code_word(const char* word, uint8_t min, int16_t slot, double value,
                                bool int_list = false) {
  return ChoiceEntry{word, min, -1, 0, slot, value, int_list};
}

// The same builders taking a named option bit of host/statement_options.h.
constexpr OptionEntry flag(const char* name, uint8_t min, OptionBit b) {
  return flag(name, min, b.byte, b.mask());
}
constexpr OptionEntry value(const char* name, uint8_t min, Arg arg, int16_t slot, OptionBit b) {
  return value(name, min, arg, slot, b.byte, b.mask());
}
constexpr OptionEntry choice(const char* name, uint8_t min, std::span<const ChoiceEntry> choices,
                             OptionBit b) {
  return choice(name, min, choices, b.byte, b.mask());
}
constexpr OptionEntry with_sub(const char* name, uint8_t min, OptionBit b,
                               std::span<const OptionEntry> sub) {
  return with_sub(name, min, b.byte, b.mask(), sub);
}
constexpr OptionEntry named_flag(const char* name, uint8_t min, OptionBit b, int16_t slot) {
  return named_flag(name, min, b.byte, b.mask(), slot);
}
constexpr ChoiceEntry bit_word(const char* word, uint8_t min, OptionBit b) {
  return bit_word(word, min, b.byte, b.mask());
}

// The post-fit statements are written:
//   TEST effects / options;
//   LSMEANS [effects] / options;   SLICE effect / options;
//   ESTIMATE ['label'] effect coefficients ... [DIVISOR=d], ... / options;
//   LSMESTIMATE effect ['label'] coefficients [DIVISOR=d], ... / options;
//   EFFECTPLOT [type[(X= SLICEBY= PLOTBY= Y= AT ...)]] [/ options];
//   SCORE options;   CODE options;
// where the coefficients of an effect are numbers, or brackets [c, v ...]
// (a coefficient and the values that select one column of the effect).

// --- TEST ---
constexpr OptionEntry kTest[] = {
    flag("CHISQ", 5, test_opt::kChisq),
    flag("INTERCEPT", 4, test_opt::kIntercept),
    flag("E3", 2, test_opt::kE3),
    flag("E2", 2, test_opt::kE2),
    flag("E1", 2, test_opt::kE1),
    flag("E", 1, test_opt::kE),
    value("HTYPE", 5, Arg::NumberList, test_opt::kHtypeSlot),
    value("DDF", 3, Arg::NumberList, test_opt::kDdfSlot),
};

// --- ADJUST: the one table of multiple-comparison adjustments ---
struct AdjustWord {
  const char* word;
  uint8_t min;
  int32_t code;
};
constexpr AdjustWord kAdjustWords[] = {
    {"TUKEY", 3, kAdjustDefault},
    {"DEFAULT", 3, kAdjustDefault},
    {"BON", 3, kAdjustBon},
    {"SIDAK", 3, kAdjustSidak},
    {"SCHEFFE", 3, kAdjustScheffe},
    {"SMM", 3, kAdjustSmm},
    {"GT2", 3, kAdjustSmm},
    {"SIMULATE", 3, kAdjustSimulate},
    {"DUNNETT", 3, kAdjustDunnett},
    {"NELSON", 3, kAdjustNelson},
    {"T", 1, kAdjustT},
    {"NONE", 3, kAdjustT},
};

// The words of kAdjustWords one statement takes, each putting its code as a
// one-element int list into the statement's adjustment slot; SIMULATE also
// sets sim_byte/sim_mask and takes the statement's simulation options.
struct AdjustChoices {
  std::array<ChoiceEntry, std::size(kAdjustWords)> entries{};
  size_t count = 0;
};
constexpr AdjustChoices adjust_choices(int16_t slot, bool family_codes,
                                       std::span<const OptionEntry> simulate, int8_t sim_byte,
                                       uint8_t sim_mask) {
  AdjustChoices out;
  for (const AdjustWord& w : kAdjustWords) {
    // The family defaults (Tukey, Dunnett, Nelson) belong to comparisons of
    // LS-means; the rows of ESTIMATE and LSMESTIMATE form no such family.
    const bool family =
        w.code == kAdjustDefault || w.code == kAdjustDunnett || w.code == kAdjustNelson;
    if (family && !family_codes) continue;
    ChoiceEntry c{w.word, w.min, -1, 0, slot, static_cast<double>(w.code), true};
    if (w.code == kAdjustSimulate) {
      c.byte = sim_byte;
      c.mask = sim_mask;
      c.sub = simulate;
    }
    out.entries[out.count++] = c;
  }
  return out;
}
constexpr std::span<const ChoiceEntry> words_of(const AdjustChoices& a) {
  return {a.entries.data(), a.count};
}

// --- LSMEANS and SLICE ---
constexpr OptionEntry kLsmSimulate[] = {
    number("SEED", 4, lsmeans_opt::kSimSeedSlot),          // seed of the simulation
    number("ACC", 3, lsmeans_opt::kSimAccSlot, 0.0, 1.0),  // acc
    number("EPS", 3, lsmeans_opt::kSimEpsSlot, 0.0, 1.0),  // eps
    number("INT", 3, lsmeans_opt::kSimIntSlot),            // sim_int
    number("NSAMP", 5, lsmeans_opt::kSimNsampSlot, 0.0),   // nsamp
    flag("REPORT", 6, lsmeans_opt::kSimReport),            // sim_report
    flag("THREADS", 7, lsmeans_opt::kSimThreads),          // threads on
    flag("NOTHREADS", 9, lsmeans_opt::kSimNoThreads),      // threads off (wins)
};
constexpr AdjustChoices kLsmAdjustWords =
    adjust_choices(lsmeans_opt::kAdjustSlot, true, kLsmSimulate, lsmeans_opt::kSimulate.byte,
                   lsmeans_opt::kSimulate.mask());
constexpr ChoiceEntry diff_word(const char* word, uint8_t min, int32_t code) {
  return code_word(word, min, lsmeans_opt::kDiffTypeSlot, code, true);
}
// A control family: the control level texts go into kControlTextSlot.
constexpr ChoiceEntry control_word(const char* word, uint8_t min, int32_t code) {
  ChoiceEntry c = diff_word(word, min, code);
  c.arg = Arg::TextList;
  c.arg_slot = kControlTextSlot;
  return c;
}
constexpr ChoiceEntry kLsmDiff[] = {
    diff_word("ALL", 3, lsmeans_opt::kDiffAll),
    control_word("CONTROL", 7, lsmeans_opt::kDiffControl),
    // Levels above the control: level minus control, upper-tailed.
    control_word("CONTROLU", 8, lsmeans_opt::kDiffControlU),
    // Levels below the control: control minus level, upper-tailed.
    control_word("CONTROLL", 8, lsmeans_opt::kDiffControlL),
    diff_word("ANOM", 4, lsmeans_opt::kDiffAnom),
};
namespace lpo = lsmeans_plot_opt;
constexpr OptionEntry kLsmMeanPlot[] = {
    flag("CL", 2, lpo::kCl),                  // show_limits
    flag("CLBAND", 3, lpo::kClBand),          // show_band
    flag("JOIN", 4, lpo::kJoin),              // join_means
    flag("ASCENDING", 3, lpo::kAscending),    // order_mode 1
    flag("DESCENDING", 4, lpo::kDescending),  // order_mode 2
    flag("ILINK", 5, lpo::kIlink),            // plot_flag: limits on the mean scale
    value("SLICEBY", 7, Arg::EffectList, lpo::kSliceBySlot),
    value("PLOTBY", 6, Arg::EffectList, lpo::kPlotBySlot),
};
constexpr OptionEntry kLsmDiffPlot[] = {
    flag("NOABS", 5, lpo::kNoAbs),      // abs_order off
    flag("CENTER", 6, lpo::kCenter),    // centre_points
    flag("NOLINES", 7, lpo::kNoLines),  // no_segments
};
constexpr OptionEntry kLsmDistPlot[] = {
    flag("NOHISTOGRAM", 6, lpo::kNoHistogram),  // histogram off
    flag("NORMAL", 4, lpo::kNormal),            // normal density
    flag("NOKERNEL", 4, lpo::kNoKernel),        // kernel density off
    flag("UNPACK", 6, lpo::kUnpack),            // one graph per estimate
    flag("NOBOX", 5, lpo::kNoBox),              // box off
    number("NROWS", 5, lpo::kNRowsSlot, 1),     // rows
    number("NCOLS", 5, lpo::kNColsSlot, 1),     // columns
};
constexpr ChoiceEntry kOrient[] = {code_word("VERTICAL", 4, -1, lpo::kOrientVertical),
                                   code_word("HORIZONTAL", 5, -1, lpo::kOrientHorizontal)};
constexpr OptionEntry orient(int16_t slot) {
  OptionEntry o = choice("ORIENT", 6, kOrient);
  o.slot = slot;
  o.value_kind = Arg::Flag;  // a word only, no number
  return o;
}
constexpr OptionEntry kLsmBoxPlot[] = {orient(lpo::kOrientSlot),
                                       number("GROUPS", 6, lpo::kGroupsSlot, 0)};
constexpr OptionEntry kLinesPlot[] = {number("WIDTH", 5, lpo::kWidthSlot, 0.0),
                                      number("HEIGHT", 6, lpo::kHeightSlot, 0.0)};
// A plot word that takes its own options in parentheses: WORD(sub-options).
constexpr ChoiceEntry plot_word(const char* word, uint8_t min, OptionBit b,
                                std::span<const OptionEntry> sub) {
  return ChoiceEntry{word, min, b.byte, b.mask(), -1, 0, false, Arg::Flag, -1, sub};
}
constexpr ChoiceEntry kLsmPlots[] = {
    bit_word("ALL", 3, lpo::kAll),
    bit_word("NONE", 4, lpo::kNone),
    plot_word("MEANPLOT", 4, lpo::kMeanPlot, kLsmMeanPlot),
    bit_word("CONTROLPLOT", 7, lpo::kControlPlot),
    plot_word("DIFFPLOT", 4, lpo::kDiffPlot, kLsmDiffPlot),
    bit_word("ANOMPLOT", 4, lpo::kAnomPlot),
    plot_word("DISTPLOT", 4, lpo::kDistPlot, kLsmDistPlot),
    plot_word("BOXPLOT", 3, lpo::kBoxPlot, kLsmBoxPlot),
    plot_word("LINESPLOT", 5, lpo::kLinesPlot, kLinesPlot),
};
constexpr ChoiceEntry kLsmAdjdfe[] = {bit_word("ROW", 3, lsmeans_opt::kAdjdfeRow),
                                      bit_word("SOURCE", 6, -1, 0)};
// A number after a flag name: NAME sets the bit, NAME=n also the slot.
constexpr OptionEntry flag_number(const char* name, uint8_t min, int16_t slot, int8_t byte,
                                  uint8_t mask, double lo = -kBig, double hi = kBig) {
  OptionEntry o{name, min, Arg::Number, slot, byte, mask, lo, hi};
  o.bare_ok = true;
  return o;
}
constexpr OptionEntry flag_number(const char* name, uint8_t min, int16_t slot, OptionBit b,
                                  double lo = -kBig, double hi = kBig) {
  return flag_number(name, min, slot, b.byte, b.mask(), lo, hi);
}
constexpr OptionEntry kLsmStepdown[] = {
    flag("REPORT", 6, lsmeans_opt::kStepdownReport),  // stepdown_report
    flag_number("LOGICAL", 7, lsmeans_opt::kStepdownLogicalSlot,
                lsmeans_opt::kStepdownLogical),         // stepdown_type 2; stepdown_int1
    number("INT2", 4, lsmeans_opt::kStepdownInt2Slot),  // stepdown_int2
    flag("FLAG2", 5, lsmeans_opt::kStepdownFlag2),      // stepdown_flag2
};
constexpr OptionEntry kLsmJoint[] = {
    flag("CHISQ", 5, lsmeans_opt::kJointChisq),        // chi-square statistics
    flag("PAIRWISE", 4, lsmeans_opt::kJointPairwise),  // test_flag: all pairwise differences
};
// A data set that may be left out: NAME sets the bit, NAME=ds also the slot.
constexpr OptionEntry optional_data_set(const char* name, uint8_t min, int16_t slot, int8_t byte,
                                        uint8_t mask) {
  OptionEntry o = value(name, min, Arg::DataSet, slot, byte, mask);
  o.bare_ok = true;
  return o;
}
constexpr OptionEntry optional_data_set(const char* name, uint8_t min, int16_t slot, OptionBit b) {
  return optional_data_set(name, min, slot, b.byte, b.mask());
}

// The options LSMEANS, SLICE, ESTIMATE and LSMESTIMATE share.
#define KV_SHARED_BYTE0                                                           \
  flag("ILINK", 5, lsmeans_opt::kIlink), flag("EXP", 3, lsmeans_opt::kExp),       \
      flag("CORR", 4, lsmeans_opt::kCorr), flag("COV", 3, lsmeans_opt::kCov),     \
      flag("NOROWDF", 7, lsmeans_opt::kNoRowDf), flag("CL", 2, lsmeans_opt::kCl), \
      number("SINGULAR", 4, lsmeans_opt::kSingularSlot, 0.0),                     \
      number("DF", 2, lsmeans_opt::kDfSlot, 0.0),                                 \
      number("ALPHA", 5, lsmeans_opt::kAlphaSlot, 0.0, 1.0),                      \
      number("SEED", 4, lsmeans_opt::kSeedSlot)

#define KV_LSMEANS_OPTIONS                                                                       \
  KV_SHARED_BYTE0, flag("E", 1, lsmeans_opt::kE), flag("ODDSRATIO", 2, lsmeans_opt::kOddsRatio), \
      flag("LINES", 4, lsmeans_opt::kLines), choice("ADJDFE", 6, kLsmAdjdfe),                    \
      choice("DIFF", 4, kLsmDiff, lsmeans_opt::kDiff),                                           \
      optional_data_set("OM", 2, lsmeans_opt::kOmDataSlot, lsmeans_opt::kOm),                    \
      flag("BYLEVEL", 5, lsmeans_opt::kByLevel),                                                 \
      value("AT", 2, Arg::Assignments, lsmeans_opt::kAtNameSlot, lsmeans_opt::kAt),              \
      flag("NOMEANS", 7, lsmeans_opt::kNoMeans),                                                 \
      choice("PLOTS", 4, kLsmPlots, lsmeans_opt::kPlots),                                        \
      choice("ADJUST", 3, words_of(kLsmAdjustWords)),                                            \
      with_sub("STEPDOWN", 4, lsmeans_opt::kStepdown, kLsmStepdown),                             \
      with_sub("JOINT", 5, lsmeans_opt::kJoint, kLsmJoint),                                      \
      flag("NOJOINT", 7, lsmeans_opt::kNoJoint), flag("MEANS", 5, lsmeans_opt::kMeans),          \
      flag("LINESTABLE", 6, lsmeans_opt::kLinesTable)

constexpr OptionEntry kLsmeans[] = {KV_LSMEANS_OPTIONS};
// SLICE takes the options of LSMEANS and the slice-by effects, which belong
// to it alone.
constexpr OptionEntry kSlice[] = {
    KV_LSMEANS_OPTIONS,
    value("SLICEBY", 7, Arg::SliceBy, kSliceByEffectSlot),
};

// --- ESTIMATE and LSMESTIMATE ---
constexpr OptionEntry kEstSimulate[] = {
    number("SEED", 4, estimate_opt::kSimSeedSlot),          // seed of the simulation
    number("ACC", 3, estimate_opt::kSimAccSlot, 0.0, 1.0),  // acc
    number("EPS", 3, estimate_opt::kSimEpsSlot, 0.0, 1.0),  // eps
    number("INT", 3, estimate_opt::kSimIntSlot),            // sim_int
    number("NSAMP", 5, estimate_opt::kSimNsampSlot, 0.0),   // nsamp
    flag("REPORT", 6, estimate_opt::kSimReport),            // sim_report
    flag("THREADS", 7, estimate_opt::kSimThreads),          // threads on
    flag("NOTHREADS", 9, estimate_opt::kSimNoThreads),      // threads off (wins)
};
constexpr AdjustChoices kEstAdjustWords =
    adjust_choices(estimate_opt::kAdjustSlot, false, kEstSimulate, -1, 0);
constexpr OptionEntry kEstStepdown[] = {
    flag("REPORT", 6, estimate_opt::kStepdownReport),  // stepdown_report
    flag_number("LOGICAL", 7, estimate_opt::kStepdownLogicalSlot,
                estimate_opt::kStepdownLogical),         // stepdown_type 2; stepdown_int1
    number("INT2", 4, estimate_opt::kStepdownInt2Slot),  // stepdown_int2
    flag("FLAG2", 5, estimate_opt::kStepdownFlag2),      // stepdown_flag2
    flag("FLAG3", 5, estimate_opt::kStepdownFlag3),      // stepdown_flag3
};
constexpr OptionEntry kEstJoint[] = {
    flag("CHISQ", 5, estimate_opt::kJointChisq),
    value("LABEL", 5, Arg::Text, estimate_opt::kJointLabelSlot, estimate_opt::kJointLabel),
    flag("ONLY", 4, estimate_opt::kJointOnly),
    number("ACC", 3, estimate_opt::kJointAccSlot, 0.0, 1.0),
    number("EPS", 3, estimate_opt::kJointEpsSlot, 0.0, 1.0),
    value("BOUNDS", 6, Arg::NumberList, estimate_opt::kJointBoundsSlot),
    // joint_setting: the sample size of the simulation
    number("NSAMP", 5, estimate_opt::kJointNsampSlot, 0.0),
};
namespace epo = estimate_plot_opt;
constexpr OptionEntry kEstDistPlot[] = {
    flag("NOHISTOGRAM", 6, epo::kNoHistogram),  // histogram off
    flag("NORMAL", 4, epo::kNormal),            // normal density
    flag("NOKERNEL", 4, epo::kNoKernel),        // kernel density off
    flag("UNPACK", 6, epo::kUnpack),            // one graph per estimate
    flag("NOBOX", 5, epo::kNoBox),              // box off
    number("NROWS", 5, epo::kNRowsSlot, 1),     // rows
    number("NCOLS", 5, epo::kNColsSlot, 1),     // columns
};
constexpr OptionEntry kEstBoxPlot[] = {orient(epo::kOrientSlot),
                                       number("GROUPS", 6, epo::kGroupsSlot, 0)};
constexpr ChoiceEntry kEstPlots[] = {
    bit_word("ALL", 3, epo::kAll),  // both sample plots
    bit_word("NONE", 4, epo::kNone),
    plot_word("DISTPLOT", 4, epo::kDistPlot, kEstDistPlot),
    plot_word("BOXPLOT", 3, epo::kBoxPlot, kEstBoxPlot),
};
constexpr ChoiceEntry kAdjdfe[] = {bit_word("ROW", 3, estimate_opt::kAdjdfeRow),
                                   bit_word("SOURCE", 6, -1, 0)};
// CATEGORY=('level' ...) names a response category per row (slot 31);
// CATEGORY=ALL gives every row for every response function, SEPARATE one
// pass per response function.
constexpr ChoiceEntry kCategory[] = {bit_word("ALL", 3, estimate_opt::kCategoryAll),
                                     bit_word("SEPARATE", 3, estimate_opt::kCategorySeparate)};
constexpr OptionEntry category() {
  OptionEntry o = choice("CATEGORY", 3, kCategory);
  o.slot = estimate_opt::kCategorySlot;
  o.value_kind = Arg::TextList;
  return o;
}

#define KV_ESTIMATE_COMMON                                                                    \
  KV_SHARED_BYTE0, choice("ADJDFE", 6, kAdjdfe), flag("UPPER", 5, estimate_opt::kUpper),      \
      flag("LOWER", 5, estimate_opt::kLower), choice("ADJUST", 3, words_of(kEstAdjustWords)), \
      with_sub("STEPDOWN", 4, estimate_opt::kStepdown, kEstStepdown),                         \
      with_sub("JOINT", 5, estimate_opt::kJoint, kEstJoint),                                  \
      choice("PLOTS", 4, kEstPlots, estimate_opt::kPlots), category(),                        \
      value("TESTVALUE", 5, Arg::NumberList, estimate_opt::kTestValueSlot),                   \
      value("DIVISOR", 3, Arg::NumberList, estimate_opt::kDivisorSlot)

constexpr OptionEntry kEstimate[] = {
    KV_ESTIMATE_COMMON, flag("E", 1, estimate_opt::kE),
    flag("NOFILL", 6, estimate_opt::kNoFill),  // no containment fill of the rows
};
constexpr OptionEntry kLsmestimate[] = {
    KV_ESTIMATE_COMMON,
    flag("E", 1, estimate_opt::kLsmestimateE),
    optional_data_set("OM", 2, estimate_opt::kOmDataSlot, estimate_opt::kOm),
    flag("BYLEVEL", 5, estimate_opt::kByLevel),
    value("AT", 2, Arg::Assignments, estimate_opt::kAtNameSlot, estimate_opt::kAt),
};

// --- SCORE: a statistic's flag may name its variable (PREDICTED=name) ---
constexpr OptionEntry kScore[] = {
    value("DATA", 4, Arg::DataSet, score_opt::kDataSlot),
    value("OUT", 3, Arg::DataSet, score_opt::kOutSlot),
    number("ALPHA", 5, score_opt::kAlphaSlot, 0.0, 1.0),
    number("DF", 2, score_opt::kDfSlot, 0.0),
    named_flag("PREDICTED", 4, score_opt::kPredicted, score_opt::kPredictedSlot),
    named_flag("STDERR", 6, score_opt::kStdErr, score_opt::kStdErrSlot),
    named_flag("RESIDUAL", 5, score_opt::kResidual, score_opt::kResidualSlot),
    named_flag("LCL", 3, score_opt::kLcl, score_opt::kLclSlot),
    named_flag("UCL", 3, score_opt::kUcl, score_opt::kUclSlot),
    named_flag("LCLM", 4, score_opt::kLclm, score_opt::kLclmSlot),
    named_flag("UCLM", 4, score_opt::kUclm, score_opt::kUclmSlot),
    named_flag("PZERO", 5, score_opt::kPZero, score_opt::kPZeroSlot),
    flag("NOCOPY", 6, score_opt::kNoCopy),
    flag("COPYFIRST", 9, score_opt::kCopyFirst),
    flag("OBSCAT", 6, score_opt::kObsCat),
    flag("ILINK", 5, score_opt::kIlink),
    flag("RESIDUALDF", 9, score_opt::kResidualDf),
    flag("SAMPLE", 6, score_opt::kSample),
    flag("NOOFFSET", 8, score_opt::kNoOffset),
};

// --- CODE ---
constexpr OptionEntry kCode[] = {
    value("FILE", 4, Arg::NameOrText, code_opt::kFileSlot),
    value("CATALOG", 3, Arg::Catalog, code_opt::kCatalogSlot),
    value("FORMAT", 3, Arg::Text, code_opt::kFormatSlot),
    number("LINESIZE", 4, code_opt::kLineSizeSlot, 64, 254),
    number("LOOKUP", 6, code_opt::kLookupSlot, 0, 5),
    value("LABELPREFIX", 8, Arg::Text, code_opt::kLabelPrefixSlot),
    flag("RESIDUAL", 5, code_opt::kResidual),
    flag("NORESIDUAL", 7, code_opt::kNoResidual),
    flag("ERROR", 5, code_opt::kError),
    flag("NOERROR", 7, code_opt::kNoError),
    flag("DUMMIES", 5, code_opt::kDummies),
    flag("NODUMMIES", 7, code_opt::kNoDummies),
    flag("AVERAGES", 3, code_opt::kAverages),
};

// --- EFFECTPLOT type(plot options) / options ---
// The type word goes into its slot as the plot's code.
constexpr ChoiceEntry kEffectPlotTypes[] = {
    code_word("FIT", 3, effectplot_opt::kTypeSlot, effectplot_opt::kPlotFit),
    code_word("CONTOUR", 4, effectplot_opt::kTypeSlot, effectplot_opt::kPlotContour),
    code_word("SLICEFIT", 5, effectplot_opt::kTypeSlot, effectplot_opt::kPlotSliceFit),
    code_word("BOX", 3, effectplot_opt::kTypeSlot, effectplot_opt::kPlotBox),
    code_word("INTERACTION", 5, effectplot_opt::kTypeSlot, effectplot_opt::kPlotInteraction),
    code_word("MOSAIC", 3, effectplot_opt::kTypeSlot, effectplot_opt::kPlotMosaic),
};
constexpr OptionEntry effect_values(const char* name, uint8_t min, int16_t slot,
                                    int16_t value_slot) {
  OptionEntry o = value(name, min, Arg::EffectValues, slot);
  o.value_slot = value_slot;
  return o;
}
// Inside the type's parentheses: the plot variables and the fixed values.
constexpr OptionEntry kEffectPlotInner[] = {
    value("X", 1, Arg::EffectList, effectplot_opt::kXSlot),  // X= (up to three mosaic variables)
    // SLICEBY=effect[=values] and PLOTBY=effect[=values]
    effect_values("SLICEBY", 7, effectplot_opt::kSliceBySlot, effectplot_opt::kSliceByValuesSlot),
    effect_values("PLOTBY", 6, effectplot_opt::kPlotBySlot, effectplot_opt::kPlotByValuesSlot),
    value("Y", 1, Arg::EffectList, effectplot_opt::kYSlot),  // Y=
    value("AT", 2, Arg::PlotAt, -1, effectplot_opt::kAt),    // at_given; the lists in kPlotAt*Slot
};
constexpr OptionEntry slot_flag(const char* name, uint8_t min, int16_t slot, double v) {
  OptionEntry o{name, min, Arg::Flag, slot};
  o.sets_bare_value = true;
  o.bare_value = v;
  return o;
}
constexpr OptionEntry words_into(const char* name, uint8_t min, int16_t slot,
                                 std::span<const ChoiceEntry> words) {
  OptionEntry o = choice(name, min, words);
  o.slot = slot;
  o.value_kind = Arg::Flag;  // a word only
  return o;
}
constexpr ChoiceEntry kFixContinuous[] = {
    code_word("MEAN", 4, -1, effectplot_opt::kFixContMean),
    code_word("MAX", 3, -1, effectplot_opt::kFixContMax),
    code_word("MIN", 3, -1, effectplot_opt::kFixContMin),
    code_word("MIDRANGE", 3, -1, effectplot_opt::kFixContMidrange)};
constexpr ChoiceEntry kAtOrder[] = {
    code_word("DATA", 4, -1, effectplot_opt::kAtOrderData),
    code_word("DESCENDING", 4, -1, effectplot_opt::kAtOrderDescending),
    code_word("ASCENDING", 3, -1, effectplot_opt::kAtOrderAscending)};
constexpr ChoiceEntry kFixClass[] = {code_word("REF", 3, -1, effectplot_opt::kFixClassRef),
                                     code_word("ALL", 3, -1, effectplot_opt::kFixClassAll)};
constexpr ChoiceEntry kExtendWords[] = {code_word("DATA", 4, -1, effectplot_opt::kExtendData)};
constexpr ChoiceEntry kClusterWords[] = {code_word("ON", 2, -1, effectplot_opt::kClusterOn),
                                         code_word("OFF", 3, -1, effectplot_opt::kClusterOff)};
constexpr OptionEntry number_or_words(const char* name, uint8_t min, int16_t slot,
                                      std::span<const ChoiceEntry> words, double lo) {
  OptionEntry o = choice(name, min, words);
  o.slot = slot;
  o.lo = lo;
  return o;
}
constexpr OptionEntry kJitterAmounts[] = {
    number("X", 1, effectplot_opt::kJitterXSlot, 0.0),
    number("Y", 1, effectplot_opt::kJitterYSlot, 0.0),
};
constexpr OptionEntry jitter() {
  // JITTER, JITTER=factor or JITTER(X=a Y=b).
  OptionEntry o =
      flag_number("JITTER", 6, effectplot_opt::kJitterFactorSlot, effectplot_opt::kJitter, 0.0);
  o.sub = kJitterAmounts;
  return o;
}
constexpr OptionEntry kEffectPlot[] = {
    // slots
    number("LAYOUT", 4, effectplot_opt::kLayoutSlot),
    number("ATLEN", 3, effectplot_opt::kAtLengthSlot, 0, 256),
    words_into("FIXCONT", 5, effectplot_opt::kFixContSlot, kFixContinuous),
    words_into("ATORDER", 3, effectplot_opt::kAtOrderSlot, kAtOrder),
    words_into("FIXCLASS", 5, effectplot_opt::kFixClassSlot, kFixClass),
    number("ALPHA", 3, effectplot_opt::kAlphaSlot, 0.0, 1.0),
    number_or_words("EXTEND", 3, effectplot_opt::kExtendSlot, kExtendWords, 0.0),
    number("GRIDSIZE", 4, effectplot_opt::kGridSizeSlot, 2, 1000),
    number("BOXMODE", 4, effectplot_opt::kBoxModeSlot),
    number("TRACE", 5, effectplot_opt::kTraceSlot, 0),
    value("YVIEW", 2, Arg::Pair, effectplot_opt::kYViewMinSlot),  // and kYViewMaxSlot
    slot_flag("ILINK", 5, effectplot_opt::kIlinkSlot, effectplot_opt::kIlinkOn),
    slot_flag("NOILINK", 4, effectplot_opt::kIlinkSlot, effectplot_opt::kIlinkOff),
    number("ROWS", 4, effectplot_opt::kRowsSlot, 1, 100),
    number("COLUMNS", 3, effectplot_opt::kColumnsSlot, 1, 100),
    number("PLOTBYLEN", 7, effectplot_opt::kPlotByLengthSlot, 0, 256),
    number("RANGE", 5, effectplot_opt::kRangeSlot),
    number("LEVELOFFSET", 4, effectplot_opt::kLevelOffsetSlot, 0.0),
    flag_number("OBS", 3, effectplot_opt::kObsModeSlot, effectplot_opt::kObs),
    number("OBSDEPTH", 4, effectplot_opt::kObsDepthSlot),
    jitter(),
    number("SEED", 4, effectplot_opt::kSeedSlot),
    value("TITLES", 5, Arg::TextList, effectplot_opt::kTitlesSlot),
    slot_flag("ESTCHECK", 4, effectplot_opt::kEstCheckSlot, effectplot_opt::kEstCheckOn),
    slot_flag("NOESTCHECK", 4, effectplot_opt::kEstCheckSlot, effectplot_opt::kEstCheckOff),
    value("XLABELS", 2, Arg::TextList, effectplot_opt::kXLabelsSlot),
    value("YLABELS", 2, Arg::TextList, effectplot_opt::kYLabelsSlot),
    number_or_words("CLUSTER", 4, effectplot_opt::kClusterSlot, kClusterWords, 0.0),
    number("CONNECT", 4, effectplot_opt::kConnectSlot),
    value("ZLABELS", 2, Arg::TextList, effectplot_opt::kZLabelsSlot),
    number("MOSAICSTAT", 7, effectplot_opt::kMosaicStatSlot),
    value("RESIDCUTOFF", 5, Arg::Number, effectplot_opt::kResidCutoffSlot,
          effectplot_opt::kResidCutoff),
    number("MOSAICADD", 7, effectplot_opt::kMosaicAddSlot),
    number("BOXWIDTH", 4, effectplot_opt::kBoxWidthSlot, 0.0),
    value("CLUSTERGRID", 8, Arg::Name8, effectplot_opt::kClusterGridSlot),
    // bits
    flag("OBSCELLS", 4, effectplot_opt::kObsCells),
    flag("NOCLI", 5, effectplot_opt::kNoCli),
    flag("NOCLM", 5, effectplot_opt::kNoClm),
    flag("CLI", 3, effectplot_opt::kCli),
    flag("CLM", 3, effectplot_opt::kClm),
    flag("PROBS", 4, effectplot_opt::kProbs),
    flag("UNPACK", 3, effectplot_opt::kUnpack),
    flag("PROBSMEAN", 6, effectplot_opt::kProbsMean),
    flag("SMOOTH", 4, effectplot_opt::kSmooth),
    flag("NOSLICE", 4, effectplot_opt::kNoSlice),
    flag("NOFIT", 4, effectplot_opt::kNoFit),
    flag("OBSLABEL", 4, effectplot_opt::kObsLabel),
    flag("USEOBS", 4, effectplot_opt::kUseObs),
    flag("LEGEND", 3, effectplot_opt::kLegend),
    flag("RATE", 4, effectplot_opt::kRate),
    flag("NOOBS", 5, effectplot_opt::kNoObs),
    flag("FRINGE", 4, effectplot_opt::kFringe),
    flag("DISTANCE", 4, effectplot_opt::kDistance),
    flag("OBSRANGE", 4, effectplot_opt::kObsRange),
    flag("DATALABELS", 5, effectplot_opt::kDataLabels),
    flag("FREQ", 4, effectplot_opt::kFreq),
    flag("FREQEXPAND", 5, effectplot_opt::kFreqExpand),
    flag("NOBORDER", 4, effectplot_opt::kNoBorder),
    flag("NOCOUNTS", 4, effectplot_opt::kNoCounts),  // a mosaic without observed counts
    flag("VARLABEL", 4, effectplot_opt::kVarLabel),
};

// --- SHOW: its words follow the keyword directly ---
constexpr OptionEntry kShowParameters[] = {number("N", 1, show_opt::kParametersNSlot, 0)};
constexpr OptionEntry kShowProgram[] = {number("WIDTH", 5, show_opt::kProgramWidthSlot, 40, 256)};
constexpr OptionEntry kShow[] = {
    flag("XPXI", 4, show_opt::kXpXI),
    flag("XPX", 3, show_opt::kXpX),
    flag("CORRELATION", 4, show_opt::kCorrelation),
    flag("COVARIANCE", 3, show_opt::kCovariance),
    with_sub("PARAMETERS", 4, show_opt::kParameters, kShowParameters),
    flag("ALL", 3, show_opt::kAll),
    flag("CHOLESKY", 4, show_opt::kCholesky),
    flag("HESSIAN", 4, show_opt::kHessian),
    with_sub("PROGRAM", 4, show_opt::kProgram, kShowProgram),
    flag("STATEMENTS", 4, show_opt::kStatements),
    flag("EFFECTS", 6, show_opt::kEffects),
    flag("HERMITE", 4, show_opt::kHermite),
    flag("FITSTATS", 3, show_opt::kFitStats),
};

// --- PERFORMANCE: its words follow the keyword directly ---
constexpr ChoiceEntry kCpuCount[] = {bit_word("ACTUAL", 6, performance_opt::kCpuCountActual)};
constexpr OptionEntry kPerformance[] = {
    flag("THREADS", 7, performance_opt::kThreads),
    flag("NOTHREADS", 9, performance_opt::kNoThreads),
    [] {
      OptionEntry o = choice("CPUCOUNT", 3, kCpuCount);
      o.slot = performance_opt::kCpuCountSlot;  // CPUCOUNT=n: the thread count
      o.lo = 1;
      o.hi = 1024;
      return o;
    }(),
    number("BLOCKROWS", 5, performance_opt::kBlockRowsSlot, 1),
};

// --- procedure statements of the host's procedures ---
constexpr OptionEntry kModel[] = {
    flag("NOINT", 5, 0, 0x01),       value("DIST", 4, Arg::Name8, 3),
    value("LINK", 4, Arg::Name8, 4), value("OFFSET", 6, Arg::NameList, 5),
    flag("SOLUTION", 1, 0, 0x02),
};
// The codings of classification variables; the slot holds the code.
constexpr ChoiceEntry kClassParam[] = {
    {"GLM", 3},
    {"EFFECT", 3},
    ChoiceEntry{"REFERENCE", 3, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "REF"},
    {"ORDINAL", 3},
    {"THERMOMETER", 5, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORDINAL"},
    ChoiceEntry{"POLYNOMIAL", 4, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "POLY"},
    ChoiceEntry{"ORTHEFFECT", 7, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORTHEFF"},
    {"ORTHREF", 7},
    ChoiceEntry{"ORTHORDINAL", 7, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORTHORD"},
    {"ORTHPOLY", 8},
};
// Level orders: the slot holds the order letter.
constexpr ChoiceEntry kClassOrder[] = {
    code_word("DATA", 4, kClassOrderSlot, 'D'),
    code_word("FREQ", 4, kClassOrderSlot, 'F'),
    code_word("INTERNAL", 3, kClassOrderSlot, 'I'),
    code_word("FORMATTED", 3, kClassOrderSlot, 'M'),
    code_word("FREQFORMATTED", 5, kClassOrderSlot, 'X'),
    code_word("FREQDATA", 5, kClassOrderSlot, 'Y'),
    code_word("FREQINTERNAL", 5, kClassOrderSlot, 'Z'),
};
constexpr OptionEntry kClass[] = {
    [] {
      OptionEntry o{"PARAM", 5, Arg::Keyword, kClassParamSlot};
      o.choices = kClassParam;
      return o;
    }(),
    value("REF", 3, Arg::NameOrText, kClassRefSlot),
    choice("ORDER", 5, kClassOrder),
    flag("DESCENDING", 4, kClassDescendingByte, kClassDescendingMask),
};
constexpr OptionEntry kBy[] = {flag("NOTSORTED", 9, 0, 0x01)};

// --- EFFECT kinds ---
constexpr OptionEntry kEffectMm[] = {
    value("WEIGHT", 6, Arg::NameList, 4),
    flag("STDIZE", 6, 1, 0x40),
    flag("NOEFFECT", 8, 1, 0x80),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kEffectCollection[] = {
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kKnotScales[] = {number("STARTSCALE", 5, 11, 0),
                                       number("ENDSCALE", 3, 12, 0)};
constexpr ChoiceEntry kKnotMethod[] = {
    ChoiceEntry{"EQUAL", 5, -1, 0, 13, 1, false, Arg::NumberOrList, 8},
    ChoiceEntry{"MULTISCALE", 5, -1, 0, 13, 2, false, Arg::Flag, -1, kKnotScales},
    ChoiceEntry{"LIST", 4, -1, 0, 13, 3, false, Arg::NumberList, 9},
    ChoiceEntry{"RANGEFRACTIONS", 5, -1, 0, 13, 4, false, Arg::NumberList, 9},
    ChoiceEntry{"PERCENTILES", 4, -1, 0, 13, 5, false, Arg::NumberOrList, 8},
    ChoiceEntry{"LISTWITHBOUNDARY", 5, -1, 0, 13, 6, false, Arg::NumberList, 9},
};
constexpr OptionEntry kTpf[] = {flag("NOPOWERS", 5, 0, 0x02), flag("NOINT", 5, 0, 0x04)};
constexpr ChoiceEntry kBasis[] = {
    code_word("BSPLINE", 3, 10, 1),
    ChoiceEntry{"TPF", 3, -1, 0, 10, 2, false, Arg::Flag, -1, kTpf},
};
constexpr OptionEntry kEffectSpline[] = {
    number("DEGREE", 3, 5, 0, 20),    number("KNOTMIN", 7, 6),
    number("KNOTMAX", 7, 7),          choice("KNOTMETHOD", 5, kKnotMethod),
    choice("BASIS", 5, kBasis),       flag("DATABOUNDARY", 5, 0, 0x01),
    flag("SPLIT", 5, 0, 0x10),        flag("SEPARATE", 4, 0, 0x20),
    flag("NATURALCUBIC", 7, 0, 0x40), value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kEffectPolynomial[] = {
    number("DEGREE", 3, 15, 1, 20),
    [] {
      OptionEntry o{"STANDARDIZE", 5, Arg::Number, 16, 2, 0x04, 1, 3};
      o.bare_ok = true;  // STANDARDIZE alone: centre and scale
      return o;
    }(),
    value("PREFIX", 6, Arg::Text, 17),
    value("POWERSYMBOL", 5, Arg::Text, 18),
    value("PRODUCTSYMBOL", 7, Arg::Text, 19),
    number("SCALESOURCE", 6, 20, 1, 3),
    number("MAXPOWER", 6, 21, 1, 20),
    flag("USEPOWERSYMBOL", 8, 2, 0x01),
    flag("NOPREFIX", 8, 2, 0x02),
    flag("NOSPLIT", 7, 2, 0x08),
    flag("NOPRODUCTSYMBOL", 9, 3, 0x20),
    flag("EFFECTNAMEPREFIX", 10, 3, 0x40),
    flag("REPEATEDPRODUCTS", 8, 3, 0x80),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kEffectLag[] = {
    number("NLAG", 4, 22, 1),
    value("WITHIN", 6, Arg::NameList, 23),
    value("PERIOD", 6, Arg::NameList, 24),
    value("SELECT", 6, Arg::NameList, 25),
    flag("DETAILS", 7, 0, 0x40),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};

constexpr EffectKindEntry kEffectKinds[] = {
    {"MM", 1, kEffectMm},
    {"MULTIMEMBER", 1, kEffectMm},
    {"COLLECTION", 2, kEffectCollection},
    {"SPLINE", 3, kEffectSpline},
    {"POLYNOMIAL", 4, kEffectPolynomial},
    {"POLY", 4, kEffectPolynomial},
    {"LAG", 5, kEffectLag},
};

// --- the procedure statement ---
// PLOTS= of a fitting procedure: its fit diagnostics and fit plots.
constexpr OptionEntry kPlotsDiagnostics[] = {flag("UNPACK", 6, 0, kFitPlotsUnpack)};
constexpr ChoiceEntry kPlotsWords[] = {
    ChoiceEntry{"DIAGNOSTICS", 4, 0, kFitPlotsDiagnostics, -1, 0, false, Arg::Flag, -1,
                kPlotsDiagnostics},
    bit_word("RESIDUALS", 5, 0, kFitPlotsResiduals),
    bit_word("FIT", 3, 0, kFitPlotsFit),
    bit_word("ODDSRATIO", 4, 0, kFitPlotsOddsRatio),
    bit_word("ALL", 3, 0, kPlotsWordAll),
    bit_word("NONE", 4, 0, kPlotsWordNone),
};
// The adjustment of the joint F tests (the engine's F-adjustment mode).
constexpr ChoiceEntry kFAdjust[] = {
    code_word("NONE", 4, -1, kFAdjustNone),
    code_word("HOTELLING", 3, -1, kFAdjustHotelling),
    code_word("FACTOR", 3, -1, kFAdjustFactor),
};
constexpr OptionEntry kProcedure[] = {
    value("DATA", 4, Arg::DataSet, -1),
    value("STORE", 5, Arg::DataSet, -1),
    value("ITEMSTORE", 9, Arg::DataSet, -1),
    value("INSTORE", 7, Arg::DataSet, -1),
    flag("NOPRINT", 7, -1, 0),
    choice("PLOTS", 5, kPlotsWords),
    [] {
      OptionEntry o{"FADJUST", 7, Arg::Keyword};
      o.choices = kFAdjust;
      return o;
    }(),
};

constexpr StatementEntry kStatements[] = {
    {"TEST", 4, true, Positional::Effects, test_opt::kEffectsSlot, -1, false, kTest},
    {"LSMEANS",
     6,
     true,
     Positional::Effects,
     lsmeans_opt::kEffectsSlot,
     -1,
     false,
     kLsmeans,
     {},
     {},
     true},
    {"SLICE",
     5,
     true,
     Positional::Effects,
     lsmeans_opt::kEffectsSlot,
     -1,
     true,
     kSlice,
     {},
     {},
     true},
    {"LSMESTIMATE", 11, true, Positional::LsmEstimate, estimate_opt::kEffectsSlot, -1, true,
     kLsmestimate},
    {"ESTIMATE", 8, true, Positional::EstimateRows, estimate_opt::kEffectsSlot, -1, true,
     kEstimate},
    {"SCORE", 5, true, Positional::None, -1, -1, false, kScore},
    {"EFFECTPLOT", 10, true, Positional::PlotType, 2, -1, false, kEffectPlot, kEffectPlotTypes,
     kEffectPlotInner},
    {"CODE", 4, true, Positional::None, -1, -1, false, kCode},
    {"SHOW", 4, true, Positional::None, -1, -1, false, kShow},
    {"PERFORMANCE", 7, false, Positional::None, -1, -1, false, kPerformance},
    {"EFFECT", 6, false, Positional::EffectDefine, 1, 3, true, {}},
    {"CLASS", 5, false, Positional::ClassNames, 1, -1, true, kClass},
    {"MODEL", 5, false, Positional::Model, 1, 2, true, kModel},
    {"WEIGHT", 6, false, Positional::Names, 1, -1, true, {}},
    {"FREQ", 4, false, Positional::Names, 1, -1, true, {}},
    {"BY", 2, false, Positional::ByNames, 1, 2, true, kBy},
};

}  // namespace

std::span<const StatementEntry> statement_table() { return kStatements; }
std::span<const OptionEntry> procedure_option_table() { return kProcedure; }
std::span<const EffectKindEntry> effect_kind_table() { return kEffectKinds; }

namespace {

bool abbreviates(const std::string& upper, const char* name, size_t min) {
  const size_t n = std::strlen(name);
  return upper.size() >= min && upper.size() <= n &&
         std::memcmp(name, upper.data(), upper.size()) == 0;
}

template <typename Entry, typename NameOf, typename MinOf>
const Entry* lookup(std::span<const Entry> table, std::string_view written, NameOf name_of,
                    MinOf min_of) {
  const std::string w = upper_case(std::string(written));
  for (const Entry& s : table) {
    if (w == name_of(s)) return &s;
  }
  for (const Entry& s : table) {
    if (abbreviates(w, name_of(s), min_of(s))) return &s;
  }
  return nullptr;
}

}  // namespace

const OptionEntry* find_option(std::span<const OptionEntry> table, std::string_view written) {
  return lookup(
      table, written, [](const OptionEntry& o) { return o.name; },
      [](const OptionEntry& o) { return o.min; });
}

const ChoiceEntry* find_choice(std::span<const ChoiceEntry> table, std::string_view written) {
  return lookup(
      table, written, [](const ChoiceEntry& c) { return c.word; },
      [](const ChoiceEntry& c) { return c.min; });
}

const StatementEntry* find_statement(std::string_view written) {
  return lookup(
      std::span<const StatementEntry>(kStatements), written,
      [](const StatementEntry& s) { return s.keyword; },
      [](const StatementEntry& s) { return s.min; });
}

}  // namespace qor::parser
