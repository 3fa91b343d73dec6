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
namespace effectplot_opt {}  // namespace effectplot_opt

// --- SCORE -------------------------------------------------------------------------
namespace score_opt {}  // namespace score_opt

// --- CODE --------------------------------------------------------------------------
namespace code_opt {}  // namespace code_opt

// --- SHOW ---------------------------------------------------------------------------
namespace show_opt {}  // namespace show_opt

// --- PERFORMANCE ----------------------------------------------------------------------
namespace performance_opt {}  // namespace performance_opt
