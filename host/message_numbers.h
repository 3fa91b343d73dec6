// The host error codes that end a step and the message groups and numbers the
// module issues: one place for the module and the host, whose catalogue holds
// their texts.
#pragma once

#include <cstdint>

// --- host error codes (wqErrorRaise; their texts are the host's group 2) ------
inline constexpr int32_t kHostErrorStoreMismatch = 112;  // item store does not fit the data
inline constexpr int32_t kHostErrorUnexpectedStatus = 120;
inline constexpr int32_t kHostErrorStoreOrOption = 1012;  // item store or option unusable
inline constexpr int32_t kHostErrorOutOfMemory = 1016;
inline constexpr int32_t kHostErrorStoreOrFile = 1020;  // item store or utility file failed
inline constexpr int32_t kHostErrorDataSet = 2000;
inline constexpr int32_t kHostErrorStatement = 3000;  // statement or option in error

// --- message groups ------------------------------------------------------------
inline constexpr int32_t kMessageGroupDesign = 172;
inline constexpr int32_t kMessageGroupThreads = 210;
inline constexpr int32_t kMessageGroupEngine = 505;
inline constexpr int32_t kMessageGroupPosterior = 943;

// --- engine messages (group 505) --------------------------------------------------
inline constexpr int32_t kMsgEngineOutOfMemory = 18;
inline constexpr int32_t kMsgStoreSavedByProcedure = 494;
inline constexpr int32_t kMsgStoreSaved = 495;
inline constexpr int32_t kMsgStoreDiscardedByProcedure = 497;
inline constexpr int32_t kMsgStoreDiscarded = 498;

// --- statement processing (group 505) -------------------------------------------
inline constexpr int32_t kMsgStatementPoolFailed = 72;
inline constexpr int32_t kMsgKindsNeedDefaultCoding = 97;
inline constexpr int32_t kMsgLabelEstimates = 227;
inline constexpr int32_t kMsgLabelLsmeans = 238;
inline constexpr int32_t kMsgLabelLsmestimates = 239;
inline constexpr int32_t kMsgLabelTests = 240;
inline constexpr int32_t kMsgLabelSlices = 260;
inline constexpr int32_t kMsgSeedInEffect = 268;
inline constexpr int32_t kMsgLabelEffectPlots = 277;
inline constexpr int32_t kMsgNoCompleteSample = 278;
inline constexpr int32_t kMsgLabelContents = 320;
inline constexpr int32_t kMsgEffectPlotNoPrint = 624;
inline constexpr int32_t kMsgPlotsSuppressed = 632;
inline constexpr int32_t kMsgKindsNeedDefaultCodingSigmar = 736;
inline constexpr int32_t kMsgKindNotAllowed = 881;
inline constexpr int32_t kMsgLabelCode = 900;
inline constexpr int32_t kMsgStatementNotAvailable = 990;  // (keyword length, keyword)
inline constexpr int32_t kMsgRoutineNotAvailable = 991;    // (routine name)
// Group 210.
inline constexpr int32_t kMsgGraphicsWithNoPrint = 1102;
inline constexpr int32_t kMsgGraphicsOff = 1104;

// --- thread settings (group 210) ------------------------------------------------
inline constexpr int32_t kMsgPerformanceRepeated = 1300;

// --- design (group 172) ------------------------------------------------------------
inline constexpr int32_t kMsgFormattedValuesCut = 14;
