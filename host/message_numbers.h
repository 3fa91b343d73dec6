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

// --- SHOW (group 505) ------------------------------------------------------------
inline constexpr int32_t kMsgShowBlankLabel = 0;
inline constexpr int32_t kMsgShowDescr = 66;
inline constexpr int32_t kMsgShowValue = 67;
inline constexpr int32_t kMsgShowEffect = 102;
inline constexpr int32_t kMsgShowEstimate = 112;
inline constexpr int32_t kMsgShowStdErr = 113;
inline constexpr int32_t kMsgShowParameter = 266;
inline constexpr int32_t kMsgShowSamplesLimited = 353;  // (shown, complete samples)
inline constexpr int32_t kMsgShowSamplesAll = 354;
inline constexpr int32_t kMsgShowSamplesSome = 355;  // (shown, total)
inline constexpr int32_t kMsgShowEstimates = 356;
inline constexpr int32_t kMsgShowCov = 357;
inline constexpr int32_t kMsgShowCovSamples = 358;
inline constexpr int32_t kMsgShowCorr = 359;
inline constexpr int32_t kMsgShowCorrSamples = 360;
inline constexpr int32_t kMsgShowXpX = 362;
inline constexpr int32_t kMsgShowHermite = 363;
inline constexpr int32_t kMsgShowXpXI = 365;
inline constexpr int32_t kMsgShowFitStatistics = 366;
inline constexpr int32_t kMsgShowNoCov = 392;  // (store name length, text)
inline constexpr int32_t kMsgShowNoCorr = 393;
inline constexpr int32_t kMsgShowNoXpX = 394;
inline constexpr int32_t kMsgShowNoXpXI = 395;
inline constexpr int32_t kMsgShowNoHermite = 396;
inline constexpr int32_t kMsgShowNoParameters = 397;
inline constexpr int32_t kMsgShowAnalysisInfo = 398;  // (store name length, text)
inline constexpr int32_t kMsgShowRow = 432;
inline constexpr int32_t kMsgShowNoHessian = 459;
inline constexpr int32_t kMsgShowHessian = 460;
inline constexpr int32_t kMsgShowNoXpXChol = 874;
inline constexpr int32_t kMsgShowXpXChol = 875;
