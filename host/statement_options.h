// The contract between the host's statement table and the engine's readers
// of a parsed statement: for each statement, the option bits (a byte of the
// node's option bits and a bit in it) and the option slots its options land
// on, and the codes the slots hold. The host's table (qorhost/parser/
// statement_table.cpp) writes every option through these names and the
// engine reads them through the same names (stmt_bit, stmt_slot), so that
// the two can not drift apart.
#pragma once

#include <cstdint>

// One option bit of a parsed statement: the byte of the node's option bits
// and the bit's index in it (bit 0 is mask 0x01, bit 7 mask 0x80).
struct OptionBit {
  int8_t byte;
  int8_t bit;
  constexpr uint8_t mask() const { return static_cast<uint8_t>(1u << bit); }
};

// LSMEANS and SLICE: the control level texts of DIFF=CONTROL('t' ...) are in
// slot 12; slot 13 holds, per effect of slot 6, the cumulative end of its
// texts. Each effect takes as many texts as it names variables (A*B takes
// two); the last effect also takes any texts left over. Without effects (the
// statement means every eligible effect) the one entry is the text count.
inline constexpr int16_t kControlTextSlot = 12;
inline constexpr int16_t kControlEndsSlot = 13;

// LSMEANS and SLICE: SLICEBY=effect='value' ... One effect list (slot 27),
// one text list of all values in order (28), per value tuple the cumulative
// number of values (29) and per effect the cumulative number of tuples (30).
// A tuple is the values written after one '='; several tuples of one effect
// are written in parentheses separated by commas: B=('b1', 'b2').
inline constexpr int16_t kSliceByEffectSlot = 27;
inline constexpr int16_t kSliceByTextSlot = 28;
inline constexpr int16_t kSliceByValueEndsSlot = 29;
inline constexpr int16_t kSliceByTupleEndsSlot = 30;

// EFFECTPLOT AT: the variable names (text list, slot 13), per entry one or
// more codes (int list, slot 10) and per name the cumulative end of its codes
// (11), the numbers (14) with per numbers code the cumulative end (15), the
// level texts (16) with per texts code the cumulative end (17).
inline constexpr int16_t kPlotAtCodeSlot = 10;
inline constexpr int16_t kPlotAtCodeEndsSlot = 11;
inline constexpr int16_t kPlotAtNameSlot = 13;
inline constexpr int16_t kPlotAtNumberSlot = 14;
inline constexpr int16_t kPlotAtNumberEndsSlot = 15;
inline constexpr int16_t kPlotAtTextSlot = 16;
inline constexpr int16_t kPlotAtTextEndsSlot = 17;
// The codes of an AT entry.
inline constexpr int32_t kAtNumbers = -1;   // numbers follow
inline constexpr int32_t kAtMax = -2;       // MAX
inline constexpr int32_t kAtMin = -3;       // MIN
inline constexpr int32_t kAtMean = -4;      // MEAN
inline constexpr int32_t kAtMidrange = -5;  // MIDRANGE
inline constexpr int32_t kAtTexts = -6;     // level texts follow
inline constexpr int32_t kAtAll = -7;       // ALL levels
inline constexpr int32_t kAtRef = -8;       // the reference level
inline constexpr int32_t kAtCoded = -9;     // the next code gives coded design-column rows

// The multiple-comparison adjustments of ADJUST=, as the slot holds them.
inline constexpr int32_t kAdjustDefault = 0;  // TUKEY, DEFAULT
inline constexpr int32_t kAdjustBon = -1;
inline constexpr int32_t kAdjustSidak = -2;
inline constexpr int32_t kAdjustScheffe = -3;
inline constexpr int32_t kAdjustSmm = -4;  // SMM, GT2
inline constexpr int32_t kAdjustSimulate = -5;
inline constexpr int32_t kAdjustDunnett = -6;
inline constexpr int32_t kAdjustNelson = -7;
inline constexpr int32_t kAdjustT = -8;  // T, NONE

// --- TEST ----------------------------------------------------------------------
namespace test_opt {
inline constexpr OptionBit kChisq{0, 1};      // CHISQ
inline constexpr OptionBit kIntercept{0, 2};  // INTERCEPT
inline constexpr OptionBit kE3{0, 3};         // E3
inline constexpr OptionBit kE2{0, 4};         // E2
inline constexpr OptionBit kE1{0, 5};         // E1
inline constexpr OptionBit kE{0, 6};          // E
inline constexpr int16_t kEffectsSlot = 2;    // the effects to test
inline constexpr int16_t kHtypeSlot = 3;      // HTYPE=
inline constexpr int16_t kDdfSlot = 4;        // DDF=
}  // namespace test_opt

// --- LSMEANS and SLICE -----------------------------------------------------------
// Byte 0 and slots 2 to 5 are the options LSMEANS, SLICE, ESTIMATE and
// LSMESTIMATE share (ILINK ... SEED); estimate_opt takes the same names.
namespace lsmeans_opt {
inline constexpr OptionBit kIlink{0, 0};     // ILINK
inline constexpr OptionBit kExp{0, 1};       // EXP
inline constexpr OptionBit kCorr{0, 2};      // CORR
inline constexpr OptionBit kCov{0, 3};       // COV
inline constexpr OptionBit kNoRowDf{0, 4};   // NOROWDF
inline constexpr OptionBit kCl{0, 5};        // CL
inline constexpr OptionBit kE{0, 6};         // E (LSMEANS, SLICE and ESTIMATE)
inline constexpr int16_t kSingularSlot = 2;  // SINGULAR=
inline constexpr int16_t kDfSlot = 3;        // DF=
inline constexpr int16_t kAlphaSlot = 4;     // ALPHA=
inline constexpr int16_t kSeedSlot = 5;      // SEED=

inline constexpr OptionBit kOddsRatio{1, 0};        // ODDSRATIO
inline constexpr OptionBit kLines{1, 1};            // LINES
inline constexpr OptionBit kAdjdfeRow{1, 2};        // ADJDFE=ROW
inline constexpr OptionBit kDiff{1, 4};             // DIFF
inline constexpr OptionBit kOm{1, 5};               // OM
inline constexpr OptionBit kByLevel{1, 6};          // BYLEVEL
inline constexpr OptionBit kAt{1, 7};               // AT
inline constexpr OptionBit kNoMeans{2, 0};          // NOMEANS
inline constexpr OptionBit kPlots{2, 1};            // PLOTS
inline constexpr OptionBit kStepdownFlag2{2, 2};    // STEPDOWN(FLAG2)
inline constexpr OptionBit kStepdownReport{2, 3};   // STEPDOWN(REPORT)
inline constexpr OptionBit kStepdownLogical{2, 4};  // STEPDOWN(LOGICAL)
inline constexpr OptionBit kSimulate{2, 5};         // ADJUST=SIMULATE
inline constexpr OptionBit kSimReport{2, 6};        // ADJUST=SIMULATE(REPORT)
inline constexpr OptionBit kStepdown{2, 7};         // STEPDOWN
inline constexpr OptionBit kJointChisq{3, 6};       // JOINT(CHISQ)
inline constexpr OptionBit kJoint{3, 7};            // JOINT
inline constexpr OptionBit kJointPairwise{7, 0};    // JOINT(PAIRWISE)
inline constexpr OptionBit kSimNoThreads{7, 1};     // ADJUST=SIMULATE(NOTHREADS)
inline constexpr OptionBit kSimThreads{7, 2};       // ADJUST=SIMULATE(THREADS)
inline constexpr OptionBit kNoJoint{7, 5};          // NOJOINT
inline constexpr OptionBit kMeans{7, 6};            // MEANS
inline constexpr OptionBit kLinesTable{8, 6};       // LINESTABLE

inline constexpr int16_t kEffectsSlot = 6;           // the effects
inline constexpr int16_t kAtNameSlot = 7;            // AT: the variable names
inline constexpr int16_t kAtValueSlot = 8;           // AT: their values
inline constexpr int16_t kOmDataSlot = 9;            // OM=data set
inline constexpr int16_t kDiffTypeSlot = 10;         // DIFF=: a kDiff* code
inline constexpr int16_t kAdjustSlot = 11;           // ADJUST=: a kAdjust* code
inline constexpr int16_t kSimAccSlot = 14;           // ADJUST=SIMULATE(ACC=)
inline constexpr int16_t kSimEpsSlot = 15;           // ADJUST=SIMULATE(EPS=)
inline constexpr int16_t kSimIntSlot = 16;           // ADJUST=SIMULATE(INT=)
inline constexpr int16_t kSimSeedSlot = 17;          // ADJUST=SIMULATE(SEED=)
inline constexpr int16_t kSimNsampSlot = 18;         // ADJUST=SIMULATE(NSAMP=)
inline constexpr int16_t kStepdownLogicalSlot = 19;  // STEPDOWN(LOGICAL=)
inline constexpr int16_t kStepdownInt2Slot = 20;     // STEPDOWN(INT2=)

// The difference families of DIFF=, as slot kDiffTypeSlot holds them.
inline constexpr int32_t kDiffAll = -1;       // ALL: every pair
inline constexpr int32_t kDiffControl = -2;   // CONTROL: each level against the control
inline constexpr int32_t kDiffControlU = -3;  // CONTROLU: levels above the control
inline constexpr int32_t kDiffControlL = -4;  // CONTROLL: levels below the control
inline constexpr int32_t kDiffAnom = -5;      // ANOM: each level against the mean
}  // namespace lsmeans_opt

// --- LSMEANS and SLICE: the plots of PLOTS= ----------------------------------------
namespace lsmeans_plot_opt {}  // namespace lsmeans_plot_opt

// --- ESTIMATE and LSMESTIMATE: the plots of PLOTS= -----------------------------------
namespace estimate_plot_opt {}  // namespace estimate_plot_opt

// --- ESTIMATE and LSMESTIMATE ----------------------------------------------------------
namespace estimate_opt {
// The options LSMEANS and SLICE share (byte 0, slots 2 to 5).
using lsmeans_opt::kAlphaSlot;
using lsmeans_opt::kCl;
using lsmeans_opt::kCorr;
using lsmeans_opt::kCov;
using lsmeans_opt::kDfSlot;
using lsmeans_opt::kE;  // E (ESTIMATE; LSMESTIMATE's E is kLsmestimateE)
using lsmeans_opt::kExp;
using lsmeans_opt::kIlink;
using lsmeans_opt::kNoRowDf;
using lsmeans_opt::kSeedSlot;
using lsmeans_opt::kSingularSlot;
inline constexpr OptionBit kLsmestimateE{5, 0};  // E (LSMESTIMATE)
inline constexpr OptionBit kNoFill{5, 0};        // NOFILL (ESTIMATE)

inline constexpr OptionBit kAdjdfeRow{1, 0};         // ADJDFE=ROW
inline constexpr OptionBit kUpper{1, 3};             // UPPER
inline constexpr OptionBit kLower{1, 4};             // LOWER
inline constexpr OptionBit kOm{1, 5};                // OM (LSMESTIMATE)
inline constexpr OptionBit kByLevel{1, 6};           // BYLEVEL (LSMESTIMATE)
inline constexpr OptionBit kAt{1, 7};                // AT (LSMESTIMATE)
inline constexpr OptionBit kJointLabel{2, 0};        // JOINT(LABEL=)
inline constexpr OptionBit kStepdownFlag2{2, 1};     // STEPDOWN(FLAG2)
inline constexpr OptionBit kStepdownReport{2, 2};    // STEPDOWN(REPORT)
inline constexpr OptionBit kStepdownFlag3{2, 3};     // STEPDOWN(FLAG3)
inline constexpr OptionBit kStepdownLogical{2, 4};   // STEPDOWN(LOGICAL)
inline constexpr OptionBit kStepdown{2, 5};          // STEPDOWN
inline constexpr OptionBit kJoint{2, 6};             // JOINT
inline constexpr OptionBit kJointChisq{2, 7};        // JOINT(CHISQ)
inline constexpr OptionBit kPlots{3, 1};             // PLOTS
inline constexpr OptionBit kCategoryAll{3, 2};       // CATEGORY=ALL
inline constexpr OptionBit kCategorySeparate{3, 3};  // CATEGORY=SEPARATE
inline constexpr OptionBit kJointOnly{3, 4};         // JOINT(ONLY)
inline constexpr OptionBit kSimReport{3, 7};         // ADJUST=SIMULATE(REPORT)
inline constexpr OptionBit kSimNoThreads{6, 4};      // ADJUST=SIMULATE(NOTHREADS)
inline constexpr OptionBit kSimThreads{6, 5};        // ADJUST=SIMULATE(THREADS)

// The rows: ESTIMATE's effects (per row, slot kRowEndsSlot ends them) or
// LSMESTIMATE's one effect; the coefficients (10) with per effect occurrence
// (ESTIMATE) or row (LSMESTIMATE) their cumulative end (11); bracketed
// coefficients (12) with their cumulative count (13) and the end of each
// bracket's selecting values in slot 10 (14); per row the cumulative label
// count (15) and the labels (16); the divisors of DIVISOR= inside a row (17)
// with per row their cumulative count (18).
inline constexpr int16_t kEffectsSlot = 6;
inline constexpr int16_t kAtNameSlot = 7;   // AT: the variable names (LSMESTIMATE)
inline constexpr int16_t kAtValueSlot = 8;  // AT: their values (LSMESTIMATE)
inline constexpr int16_t kOmDataSlot = 9;   // OM=data set (LSMESTIMATE)
inline constexpr int16_t kCoefficientSlot = 10;
inline constexpr int16_t kCoefficientEndsSlot = 11;
inline constexpr int16_t kBracketSlot = 12;
inline constexpr int16_t kBracketEndsSlot = 13;
inline constexpr int16_t kBracketValueEndsSlot = 14;
inline constexpr int16_t kLabelEndsSlot = 15;
inline constexpr int16_t kLabelSlot = 16;
inline constexpr int16_t kRowDivisorSlot = 17;
inline constexpr int16_t kRowDivisorEndsSlot = 18;
inline constexpr int16_t kRowEndsSlot = 19;          // ESTIMATE: per row the end of its effects
inline constexpr int16_t kDivisorSlot = 20;          // DIVISOR=
inline constexpr int16_t kAdjustSlot = 21;           // ADJUST=: a kAdjust* code
inline constexpr int16_t kStepdownLogicalSlot = 22;  // STEPDOWN(LOGICAL=)
inline constexpr int16_t kStepdownInt2Slot = 23;     // STEPDOWN(INT2=)
inline constexpr int16_t kJointLabelSlot = 24;       // JOINT(LABEL=)
inline constexpr int16_t kSimAccSlot = 25;           // ADJUST=SIMULATE(ACC=)
inline constexpr int16_t kSimEpsSlot = 26;           // ADJUST=SIMULATE(EPS=)
inline constexpr int16_t kSimIntSlot = 27;           // ADJUST=SIMULATE(INT=)
inline constexpr int16_t kSimSeedSlot = 28;          // ADJUST=SIMULATE(SEED=)
inline constexpr int16_t kSimNsampSlot = 29;         // ADJUST=SIMULATE(NSAMP=)
inline constexpr int16_t kJointBoundsSlot = 30;      // JOINT(BOUNDS=)
inline constexpr int16_t kCategorySlot = 31;         // CATEGORY=('level' ...)
inline constexpr int16_t kJointNsampSlot = 32;       // JOINT(NSAMP=)
inline constexpr int16_t kJointAccSlot = 33;         // JOINT(ACC=)
inline constexpr int16_t kJointEpsSlot = 34;         // JOINT(EPS=)
inline constexpr int16_t kTestValueSlot = 39;        // TESTVALUE=
}  // namespace estimate_opt

// --- EFFECTPLOT ----------------------------------------------------------------------
namespace effectplot_opt {}  // namespace effectplot_opt

// --- SCORE -------------------------------------------------------------------------
namespace score_opt {}  // namespace score_opt

// --- CODE --------------------------------------------------------------------------
namespace code_opt {}  // namespace code_opt

// --- SHOW ---------------------------------------------------------------------------
namespace show_opt {}  // namespace show_opt

// --- PERFORMANCE ----------------------------------------------------------------------
namespace performance_opt {}  // namespace performance_opt
