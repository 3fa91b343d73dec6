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

// --- constructed effects: LAG subject tables (group 174) ----------------------------
inline constexpr int32_t kMessageGroupLag = 174;
inline constexpr int32_t kMsgLagTwiceInPeriod = 77;           // (name)
inline constexpr int32_t kMsgLagTwiceInPeriodMain = 78;       // (name, selector)
inline constexpr int32_t kMsgLagTwiceInPeriodAlternate = 79;  // (name, selector)
inline constexpr int32_t kMsgLagTwiceInPeriodData = 80;       // (name, data set A, data set B)
inline constexpr int32_t kMsgLagNoSubjects = 82;              // (name)
inline constexpr int32_t kMsgLagNoSubjectsSelector = 83;      // (name, selector)
inline constexpr int32_t kMsgLagNoSubjectsData = 84;          // (name, data set A, data set B)
inline constexpr int32_t kMsgLagAlternateResponse = 92;       // (name, selector)

// --- level texts of statements (group 183) ------------------------------------------
inline constexpr int32_t kMessageGroupLevelTexts = 183;
inline constexpr int32_t kMsgLevelTextNoLevel = 100;   // (text, effect)
inline constexpr int32_t kMsgLevelTextsTooFew = 176;   // (effect)
inline constexpr int32_t kMsgLevelTextsTooMany = 177;  // (effect)
inline constexpr int32_t kMsgLevelTextsNoLevel = 178;  // (effect)

// --- labels of the constructed-effect information tables (group 848) --------------
inline constexpr int32_t kMessageGroupConstructedInfo = 848;
inline constexpr int32_t kMsgSplineTruncatedScales = 26;
inline constexpr int32_t kMsgSplineTruncatedBounds = 27;
inline constexpr int32_t kMsgSplineTruncatedRepeated = 28;
inline constexpr int32_t kMsgSplineRepeatedBounds = 29;
inline constexpr int32_t kMsgSplineTruncatedBoundaryList = 60;
inline constexpr int32_t kMsgSplineBoundaryListShort = 61;  // (degree, twice the degree)
inline constexpr int32_t kMsgSplineKnotsRepeated = 62;      // (name, degree + 1)
inline constexpr int32_t kMsgSplineBoundaryListBounds = 68;
inline constexpr int32_t kMsgSplineNoColumns = 73;    // (name)
inline constexpr int32_t kMsgSplineScalesOrder = 81;  // (first, last, name)
inline constexpr int32_t kMsgSplineNaturalFewKnots = 86;
inline constexpr int32_t kMsgSplineNaturalDegree = 87;      // (name)
inline constexpr int32_t kMsgSplineNaturalBSpline = 88;     // (name)
inline constexpr int32_t kMsgSplineNaturalEqualKnots = 90;  // (name)
inline constexpr int32_t kMsgSplinePercentilesEmpty = 95;
inline constexpr int32_t kMsgSplinePercentileRange = 96;  // (percentile)
