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

// Every post-fit statement: the parser's stamp (kStatementStamp,
// host/statements.h) in this slot makes it one of the engine's.
inline constexpr int16_t kStampSlot = 1;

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
inline constexpr int32_t kAdjustDefault = 0;  // DEFAULT: the family's own method
inline constexpr int32_t kAdjustBon = -1;
inline constexpr int32_t kAdjustSidak = -2;
inline constexpr int32_t kAdjustScheffe = -3;
inline constexpr int32_t kAdjustSmm = -4;  // SMM, GT2
inline constexpr int32_t kAdjustSimulate = -5;
inline constexpr int32_t kAdjustDunnett = -6;
inline constexpr int32_t kAdjustNelson = -7;
inline constexpr int32_t kAdjustT = -8;  // T, NONE
// TUKEY: the family's own method of all pairs, the studentized range; it
// names the family of all pairwise differences as DUNNETT and NELSON name
// theirs.
inline constexpr int32_t kAdjustTukey = -9;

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
// Not a DIFF= value: the family of an ESTIMATE or LSMESTIMATE statement's
// rows, adjusted together (a multiple-comparison family code beside the above).
inline constexpr int32_t kDiffRows = -6;
}  // namespace lsmeans_opt

// --- LSMEANS and SLICE: the plots of PLOTS= ----------------------------------------
namespace lsmeans_plot_opt {
// The words of PLOTS= (PLOTS= itself is lsmeans_opt::kPlots).
inline constexpr OptionBit kAll{3, 0};          // ALL
inline constexpr OptionBit kNone{3, 1};         // NONE
inline constexpr OptionBit kMeanPlot{3, 2};     // MEANPLOT
inline constexpr OptionBit kControlPlot{3, 3};  // CONTROLPLOT
inline constexpr OptionBit kDiffPlot{3, 4};     // DIFFPLOT
inline constexpr OptionBit kAnomPlot{3, 5};     // ANOMPLOT
inline constexpr OptionBit kDistPlot{5, 6};     // DISTPLOT
inline constexpr OptionBit kBoxPlot{6, 1};      // BOXPLOT
inline constexpr OptionBit kLinesPlot{8, 5};    // LINESPLOT
// MEANPLOT(...): limits, band, joined means, the order of the levels,
// limits on the mean scale, and the slice and panel effects.
inline constexpr OptionBit kCl{4, 3};          // CL
inline constexpr OptionBit kClBand{4, 2};      // CLBAND
inline constexpr OptionBit kJoin{4, 1};        // JOIN
inline constexpr OptionBit kAscending{4, 0};   // ASCENDING
inline constexpr OptionBit kDescending{5, 7};  // DESCENDING
inline constexpr OptionBit kIlink{8, 7};       // ILINK
inline constexpr int16_t kSliceBySlot = 21;    // SLICEBY=effect
inline constexpr int16_t kPlotBySlot = 22;     // PLOTBY=effect
// DIFFPLOT(...): the diffogram's settings.
inline constexpr OptionBit kNoAbs{4, 6};    // NOABS
inline constexpr OptionBit kCenter{4, 5};   // CENTER
inline constexpr OptionBit kNoLines{4, 4};  // NOLINES
// DISTPLOT(...): the panels of the posterior samples.
inline constexpr OptionBit kNoHistogram{5, 2};  // NOHISTOGRAM
inline constexpr OptionBit kNormal{5, 1};       // NORMAL
inline constexpr OptionBit kNoKernel{6, 6};     // NOKERNEL
inline constexpr OptionBit kUnpack{5, 4};       // UNPACK
inline constexpr OptionBit kNoBox{7, 3};        // NOBOX
inline constexpr int16_t kNRowsSlot = 23;       // NROWS=
inline constexpr int16_t kNColsSlot = 24;       // NCOLS=
// BOXPLOT(...): the orientation (a code below) and the group count.
inline constexpr int16_t kOrientSlot = 25;  // ORIENT=
inline constexpr int16_t kGroupsSlot = 26;  // GROUPS=
// The codes of ORIENT=, for both statements' box plots.
inline constexpr int32_t kOrientVertical = 1;    // VERTICAL
inline constexpr int32_t kOrientHorizontal = 2;  // HORIZONTAL
// LINESPLOT(...): the factors of the graph's size.
inline constexpr int16_t kWidthSlot = 31;   // WIDTH=
inline constexpr int16_t kHeightSlot = 32;  // HEIGHT=
}  // namespace lsmeans_plot_opt

// --- ESTIMATE and LSMESTIMATE: the plots of PLOTS= -----------------------------------
namespace estimate_plot_opt {
// The words of PLOTS= (PLOTS= itself is estimate_opt::kPlots).
inline constexpr OptionBit kAll{5, 3};       // ALL: both sample plots
inline constexpr OptionBit kNone{5, 2};      // NONE
inline constexpr OptionBit kDistPlot{3, 0};  // DISTPLOT
inline constexpr OptionBit kBoxPlot{5, 1};   // BOXPLOT
// DISTPLOT(...): the panels of the posterior samples.
inline constexpr OptionBit kNoHistogram{4, 5};  // NOHISTOGRAM
inline constexpr OptionBit kNormal{4, 4};       // NORMAL
inline constexpr OptionBit kNoKernel{4, 1};     // NOKERNEL
inline constexpr OptionBit kUnpack{4, 0};       // UNPACK
inline constexpr OptionBit kNoBox{6, 6};        // NOBOX
inline constexpr int16_t kNRowsSlot = 35;       // NROWS=
inline constexpr int16_t kNColsSlot = 36;       // NCOLS=
// BOXPLOT(...): the orientation (lsmeans_plot_opt's ORIENT codes) and the
// group count.
inline constexpr int16_t kOrientSlot = 37;  // ORIENT=
inline constexpr int16_t kGroupsSlot = 38;  // GROUPS=
using lsmeans_plot_opt::kOrientHorizontal;
using lsmeans_plot_opt::kOrientVertical;
}  // namespace estimate_plot_opt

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
namespace effectplot_opt {
// The plot type word (FIT, CONTOUR ...) before the parentheses; its code is
// also the kind of the plot drawn.
inline constexpr int16_t kTypeSlot = 2;
inline constexpr int32_t kPlotAutomatic = 0;  // no type word: the model's variables choose
inline constexpr int32_t kPlotFit = 1;
inline constexpr int32_t kPlotContour = 2;
inline constexpr int32_t kPlotSliceFit = 3;
inline constexpr int32_t kPlotBox = 4;
inline constexpr int32_t kPlotNoGrid = 5;  // a kind without a grid: no type word asks for it
inline constexpr int32_t kPlotInteraction = 6;
inline constexpr int32_t kPlotMosaic = 7;

// Inside the type's parentheses: the plot variables (effect lists), the
// values of SLICEBY=effect=values and PLOTBY=effect=values, and AT (its lists
// in kPlotAtCodeSlot ... kPlotAtTextEndsSlot).
inline constexpr int16_t kXSlot = 3;
inline constexpr int16_t kSliceBySlot = 4;
inline constexpr int16_t kPlotBySlot = 5;
inline constexpr int16_t kYSlot = 6;
inline constexpr int16_t kSliceByValuesSlot = 35;
inline constexpr int16_t kPlotByValuesSlot = 36;
inline constexpr OptionBit kAt{0, 1};  // AT

// The options after the slash: slots.
inline constexpr int16_t kLayoutSlot = 9;     // LAYOUT=
inline constexpr int16_t kAtLengthSlot = 12;  // ATLEN=
inline constexpr int16_t kFixContSlot = 18;   // FIXCONT=: one of the codes below
inline constexpr int32_t kFixContMean = 0;
inline constexpr int32_t kFixContMax = 1;
inline constexpr int32_t kFixContMin = 2;
inline constexpr int32_t kFixContMidrange = 3;
inline constexpr int16_t kAtOrderSlot = 19;  // ATORDER=: one of the codes below
inline constexpr int32_t kAtOrderData = 0;
inline constexpr int32_t kAtOrderDescending = 1;
inline constexpr int32_t kAtOrderAscending = 2;
inline constexpr int16_t kFixClassSlot = 20;  // FIXCLASS=: one of the codes below
inline constexpr int32_t kFixClassRef = 0;
inline constexpr int32_t kFixClassAll = 1;
inline constexpr int16_t kAlphaSlot = 21;   // ALPHA=
inline constexpr int16_t kExtendSlot = 22;  // EXTEND=number or EXTEND=DATA
inline constexpr int32_t kExtendData = -1;
inline constexpr int16_t kGridSizeSlot = 23;  // GRIDSIZE=
inline constexpr int16_t kBoxModeSlot = 24;   // BOXMODE=
inline constexpr int16_t kTraceSlot = 25;     // TRACE=
inline constexpr int16_t kYViewMinSlot = 26;  // YVIEW=(min, max): the two ends
inline constexpr int16_t kYViewMaxSlot = 27;
inline constexpr int16_t kIlinkSlot = 28;  // ILINK or NOILINK: one of the codes below
inline constexpr int32_t kIlinkOn = 1;
inline constexpr int32_t kIlinkOff = 2;
inline constexpr int16_t kRowsSlot = 29;          // ROWS=
inline constexpr int16_t kColumnsSlot = 30;       // COLUMNS=
inline constexpr int16_t kPlotByLengthSlot = 31;  // PLOTBYLEN=
inline constexpr int16_t kRangeSlot = 32;         // RANGE=
inline constexpr int16_t kLevelOffsetSlot = 33;   // LEVELOFFSET=
inline constexpr int16_t kObsModeSlot = 34;       // OBS=mode (OBS alone sets kObs only)
inline constexpr int16_t kObsDepthSlot = 37;      // OBSDEPTH=
inline constexpr int16_t kJitterXSlot = 38;       // JITTER(X=a Y=b)
inline constexpr int16_t kJitterYSlot = 39;
inline constexpr int16_t kSeedSlot = 40;          // SEED=: the seed of the jitter
inline constexpr int16_t kJitterFactorSlot = 41;  // JITTER=factor
inline constexpr int16_t kTitlesSlot = 42;        // TITLES=
inline constexpr int16_t kEstCheckSlot = 43;      // ESTCHECK or NOESTCHECK: one of the codes below
inline constexpr int32_t kEstCheckOn = 1;
inline constexpr int32_t kEstCheckOff = 2;
inline constexpr int16_t kXLabelsSlot = 44;  // XLABELS=
inline constexpr int16_t kYLabelsSlot = 45;  // YLABELS=
inline constexpr int16_t kClusterSlot = 46;  // CLUSTER=width, CLUSTER=ON or CLUSTER=OFF
inline constexpr int32_t kClusterOn = -1;
inline constexpr int32_t kClusterOff = -2;
inline constexpr int16_t kConnectSlot = 47;      // CONNECT=
inline constexpr int16_t kZLabelsSlot = 48;      // ZLABELS=
inline constexpr int16_t kMosaicStatSlot = 49;   // MOSAICSTAT=
inline constexpr int16_t kResidCutoffSlot = 50;  // RESIDCUTOFF= (with kResidCutoff)
inline constexpr int16_t kMosaicAddSlot = 51;    // MOSAICADD=
inline constexpr int16_t kBoxWidthSlot = 53;     // BOXWIDTH=
inline constexpr int16_t kClusterGridSlot = 54;  // CLUSTERGRID=word

// The options after the slash: bits.
inline constexpr OptionBit kObsCells{0, 0};     // OBSCELLS
inline constexpr OptionBit kNoCli{0, 2};        // NOCLI
inline constexpr OptionBit kNoClm{0, 3};        // NOCLM
inline constexpr OptionBit kCli{0, 4};          // CLI
inline constexpr OptionBit kClm{0, 5};          // CLM
inline constexpr OptionBit kProbs{1, 0};        // PROBS
inline constexpr OptionBit kUnpack{1, 1};       // UNPACK
inline constexpr OptionBit kProbsMean{1, 2};    // PROBSMEAN
inline constexpr OptionBit kSmooth{1, 3};       // SMOOTH
inline constexpr OptionBit kNoSlice{1, 4};      // NOSLICE
inline constexpr OptionBit kNoFit{1, 5};        // NOFIT
inline constexpr OptionBit kObsLabel{1, 6};     // OBSLABEL
inline constexpr OptionBit kUseObs{1, 7};       // USEOBS
inline constexpr OptionBit kLegend{2, 0};       // LEGEND
inline constexpr OptionBit kRate{2, 1};         // RATE
inline constexpr OptionBit kJitter{2, 2};       // JITTER in any form
inline constexpr OptionBit kNoObs{2, 3};        // NOOBS
inline constexpr OptionBit kObs{2, 4};          // OBS in any form
inline constexpr OptionBit kFringe{2, 5};       // FRINGE
inline constexpr OptionBit kDistance{2, 6};     // DISTANCE
inline constexpr OptionBit kObsRange{2, 7};     // OBSRANGE
inline constexpr OptionBit kDataLabels{3, 1};   // DATALABELS
inline constexpr OptionBit kFreq{3, 2};         // FREQ
inline constexpr OptionBit kFreqExpand{3, 3};   // FREQEXPAND
inline constexpr OptionBit kNoBorder{3, 4};     // NOBORDER
inline constexpr OptionBit kNoCounts{3, 5};     // NOCOUNTS
inline constexpr OptionBit kVarLabel{3, 6};     // VARLABEL
inline constexpr OptionBit kResidCutoff{3, 7};  // RESIDCUTOFF
}  // namespace effectplot_opt

// --- SCORE -------------------------------------------------------------------------
namespace score_opt {
inline constexpr int16_t kDataSlot = 2;   // DATA=: the data set scored
inline constexpr int16_t kOutSlot = 3;    // OUT=
inline constexpr int16_t kAlphaSlot = 4;  // ALPHA=
inline constexpr int16_t kDfSlot = 12;    // DF=
// The statistics: a flag that may name its variable (PREDICTED=name), the
// name landing on the statistic's slot.
inline constexpr OptionBit kPredicted{0, 3};
inline constexpr int16_t kPredictedSlot = 5;
inline constexpr OptionBit kStdErr{0, 2};
inline constexpr int16_t kStdErrSlot = 6;
inline constexpr OptionBit kResidual{0, 1};
inline constexpr int16_t kResidualSlot = 7;
inline constexpr OptionBit kLcl{0, 0};
inline constexpr int16_t kLclSlot = 8;
inline constexpr OptionBit kUcl{1, 7};
inline constexpr int16_t kUclSlot = 9;
inline constexpr OptionBit kLclm{1, 6};
inline constexpr int16_t kLclmSlot = 10;
inline constexpr OptionBit kUclm{1, 5};
inline constexpr int16_t kUclmSlot = 11;
inline constexpr OptionBit kPZero{1, 0};
inline constexpr int16_t kPZeroSlot = 13;
// The flags.
inline constexpr OptionBit kNoCopy{0, 6};      // NOCOPY: the scored variables are not copied
inline constexpr OptionBit kCopyFirst{0, 5};   // COPYFIRST
inline constexpr OptionBit kObsCat{0, 4};      // OBSCAT: the observed level only
inline constexpr OptionBit kIlink{1, 4};       // ILINK: the mean scale
inline constexpr OptionBit kResidualDf{1, 3};  // RESIDUALDF
inline constexpr OptionBit kSample{1, 2};      // SAMPLE: from the posterior samples
inline constexpr OptionBit kNoOffset{1, 1};    // NOOFFSET
}  // namespace score_opt

// --- CODE --------------------------------------------------------------------------
namespace code_opt {
inline constexpr int16_t kFileSlot = 11;         // FILE=
inline constexpr int16_t kCatalogSlot = 12;      // CATALOG=
inline constexpr int16_t kFormatSlot = 13;       // FORMAT=
inline constexpr int16_t kLineSizeSlot = 14;     // LINESIZE=
inline constexpr int16_t kLookupSlot = 15;       // LOOKUP=
inline constexpr int16_t kLabelPrefixSlot = 17;  // LABELPREFIX=
inline constexpr OptionBit kResidual{1, 4};      // RESIDUAL
inline constexpr OptionBit kNoResidual{1, 3};    // NORESIDUAL
inline constexpr OptionBit kError{1, 2};         // ERROR
inline constexpr OptionBit kNoError{1, 1};       // NOERROR
inline constexpr OptionBit kDummies{1, 0};       // DUMMIES: keep the design variables
inline constexpr OptionBit kNoDummies{2, 7};     // NODUMMIES
inline constexpr OptionBit kAverages{2, 6};      // AVERAGES
}  // namespace code_opt

// --- SHOW ---------------------------------------------------------------------------
namespace show_opt {
inline constexpr OptionBit kXpXI{0, 0};          // XPXI
inline constexpr OptionBit kXpX{0, 1};           // XPX
inline constexpr OptionBit kCorrelation{0, 2};   // CORRELATION
inline constexpr OptionBit kCovariance{0, 3};    // COVARIANCE
inline constexpr OptionBit kParameters{0, 4};    // PARAMETERS
inline constexpr int16_t kParametersNSlot = 2;   // PARAMETERS(N=)
inline constexpr OptionBit kAll{0, 5};           // ALL
inline constexpr OptionBit kCholesky{1, 0};      // CHOLESKY
inline constexpr OptionBit kHessian{1, 1};       // HESSIAN
inline constexpr OptionBit kProgram{1, 2};       // PROGRAM
inline constexpr int16_t kProgramWidthSlot = 3;  // PROGRAM(WIDTH=)
inline constexpr OptionBit kStatements{1, 3};    // STATEMENTS
inline constexpr OptionBit kEffects{1, 4};       // EFFECTS
inline constexpr OptionBit kHermite{1, 6};       // HERMITE
inline constexpr OptionBit kFitStats{1, 7};      // FITSTATS
}  // namespace show_opt

// --- PERFORMANCE ----------------------------------------------------------------------
namespace performance_opt {
inline constexpr OptionBit kThreads{0, 6};         // THREADS
inline constexpr OptionBit kNoThreads{0, 5};       // NOTHREADS
inline constexpr OptionBit kCpuCountActual{0, 2};  // CPUCOUNT=ACTUAL
inline constexpr int16_t kCpuCountSlot = 1;        // CPUCOUNT=n: the thread count
inline constexpr int16_t kBlockRowsSlot = 2;       // BLOCKROWS=
// Bits no option of this host's PERFORMANCE statement sets that the engine's
// thread settings read: a thread count of 1 or of 1024, and the five further
// flags of the thread settings (PerformanceThreadSettings::flags[0..4];
// flags[2] is kFlag0 unless kFlag2Off).
inline constexpr OptionBit kOneThread{0, 4};
inline constexpr OptionBit kMostThreads{0, 3};
inline constexpr OptionBit kFlag0{0, 1};
inline constexpr OptionBit kFlag2Off{0, 0};
inline constexpr OptionBit kFlag1{1, 6};
inline constexpr OptionBit kFlag3{1, 7};
inline constexpr OptionBit kFlag4{1, 5};
}  // namespace performance_opt

// --- EFFECT ---------------------------------------------------------------------------
// EFFECT name = KIND(variables / options): the parts before the options. The
// kind's code: MM 1, COLLECTION 2, SPLINE 3, POLYNOMIAL 4, LAG 5.
namespace effect_opt {
inline constexpr int16_t kNameSlot = 1;       // the effect's name (a one-text list)
inline constexpr int16_t kKindSlot = 2;       // the kind's code
inline constexpr int16_t kVariablesSlot = 3;  // the variables (a name list)
}  // namespace effect_opt
