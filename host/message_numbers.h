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
inline constexpr int32_t kMessageGroupModelBuild = 174;
inline constexpr int32_t kMessageGroupConstructed = 839;
inline constexpr int32_t kMessageGroupEngine = 505;
inline constexpr int32_t kMessageGroupPosterior = 943;

// --- engine messages (group 505) --------------------------------------------------
inline constexpr int32_t kMsgEngineOutOfMemory = 18;
inline constexpr int32_t kMsgStoreSavedByProcedure = 494;
inline constexpr int32_t kMsgStoreSaved = 495;
inline constexpr int32_t kMsgStoreDiscardedByProcedure = 497;
inline constexpr int32_t kMsgStoreDiscarded = 498;

// --- thread settings (group 210) ------------------------------------------------
inline constexpr int32_t kMsgPerformanceRepeated = 1300;

// --- design (group 172) ------------------------------------------------------------
inline constexpr int32_t kMsgFormattedValuesCut = 14;
inline constexpr int32_t kMsgMatrixTooLarge = 405;  // bytes asked for, the limit

// --- model building (group 174) and constructed effects (group 839) ----------------
inline constexpr int32_t kMsgConstructedKindUnknown = 40;
inline constexpr int32_t kMsgConstructedNotCombinable = 793;  // several, one not SPLINE/POLYNOMIAL
inline constexpr int32_t kMsgLagCrossed = 794;
inline constexpr int32_t kMsgMultimemberCrossed = 795;
