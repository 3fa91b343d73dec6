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
// Members and sections of a stored model.
inline constexpr int32_t kMsgClassVarMissing = 3;
inline constexpr int32_t kMsgClassVarsIncomplete = 4;
inline constexpr int32_t kMsgStoredEffectMissing = 19;
inline constexpr int32_t kMsgMemberTooLarge = 21;
inline constexpr int32_t kMsgStoredModelMismatch = 22;
inline constexpr int32_t kMsgStoredEffectOrder = 23;
inline constexpr int32_t kMsgStoredHasIntercept = 24;
inline constexpr int32_t kMsgStoredHasNoIntercept = 25;
inline constexpr int32_t kMsgStoredLevelOrder = 26;
inline constexpr int32_t kMsgStoredSetting = 27;
inline constexpr int32_t kMsgStoredEffectCount = 28;
inline constexpr int32_t kMsgStoredEffectUnknown = 29;
inline constexpr int32_t kMsgContVarMissing = 60;
inline constexpr int32_t kMsgContVarsIncomplete = 61;
inline constexpr int32_t kMsgParameterName = 408;
inline constexpr int32_t kMsgStoredModelMissing = 431;
inline constexpr int32_t kMsgFormatLoaded = 486;

// --- thread settings (group 210) ------------------------------------------------
inline constexpr int32_t kMsgPerformanceRepeated = 1300;

// --- design (group 172) ------------------------------------------------------------
inline constexpr int32_t kMsgFormattedValuesCut = 14;
