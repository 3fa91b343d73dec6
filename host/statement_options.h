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
namespace test_opt {}  // namespace test_opt

// --- LSMEANS and SLICE -----------------------------------------------------------
namespace lsmeans_opt {}  // namespace lsmeans_opt

// --- LSMEANS and SLICE: the plots of PLOTS= ----------------------------------------
namespace lsmeans_plot_opt {}  // namespace lsmeans_plot_opt

// --- ESTIMATE and LSMESTIMATE: the plots of PLOTS= -----------------------------------
namespace estimate_plot_opt {}  // namespace estimate_plot_opt

// --- ESTIMATE and LSMESTIMATE ----------------------------------------------------------
namespace estimate_opt {}  // namespace estimate_opt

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
namespace score_opt {}  // namespace score_opt

// --- CODE --------------------------------------------------------------------------
namespace code_opt {}  // namespace code_opt

// --- SHOW ---------------------------------------------------------------------------
namespace show_opt {}  // namespace show_opt

// --- PERFORMANCE ----------------------------------------------------------------------
namespace performance_opt {}  // namespace performance_opt
