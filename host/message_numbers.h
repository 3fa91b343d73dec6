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
inline constexpr int32_t kMessageGroupModelBuild = 174;
inline constexpr int32_t kMessageGroupThreads = 210;
inline constexpr int32_t kMessageGroupConstructed = 839;
inline constexpr int32_t kMessageGroupEngine = 505;
inline constexpr int32_t kMessageGroupPosterior = 943;
inline constexpr int32_t kMessageGroupFitPlots = 981;  // labels and titles of the fit plots

// --- engine messages (group 505) --------------------------------------------------
inline constexpr int32_t kMsgEngineOutOfMemory = 18;
inline constexpr int32_t kMsgParametersMissing = 70;  // fit quantities a statement needs
inline constexpr int32_t kMsgCovarianceMissing = 71;
inline constexpr int32_t kMsgDfDataMissing = 384;
inline constexpr int32_t kMsgDfDataOtherMethod = 385;
inline constexpr int32_t kMsgAssociationMissing = 725;
inline constexpr int32_t kMsgNotOnSamples = 726;
inline constexpr int32_t kMsgStoreSavedByProcedure = 494;
inline constexpr int32_t kMsgStoreSaved = 495;
inline constexpr int32_t kMsgStoreDiscardedByProcedure = 497;
inline constexpr int32_t kMsgStoreDiscarded = 498;
// Members and sections of a stored model.
inline constexpr int32_t kMsgClassVarMissing = 3;
inline constexpr int32_t kMsgClassVarsIncomplete = 4;
inline constexpr int32_t kMsgStoredMemberDamaged = 15;  // (store, member, problem)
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
// A cell of an effect plot whose plot is not drawn (" at " and its values, or
// an empty text): no observation lies in it; the fit has no point there.
inline constexpr int32_t kMsgEffectPlotCellNoObservation = 652;
inline constexpr int32_t kMsgEffectPlotCellNoFit = 653;
// A mosaic plot of a stored model: each cell counts once.
inline constexpr int32_t kMsgMosaicCellsCountOnce = 655;
inline constexpr int32_t kMsgPlotsSuppressed = 632;
inline constexpr int32_t kMsgKindsNeedDefaultCodingSigmar = 736;
// Rows of an estimate statement: a row holding a missing coefficient (effect
// name length, name); the rows of an ESTIMATE or LSMESTIMATE statement that
// are not estimable (keyword, count of them, list length, list); the LS-means
// of an LSMEANS or SLICE effect that are not estimable (keyword, effect name
// length, name, count, list length, list).
inline constexpr int32_t kMsgRowMissingCoefficient = 748;
inline constexpr int32_t kMsgRowsNotEstimable = 749;
inline constexpr int32_t kMsgLsmeansNotEstimable = 750;
inline constexpr int32_t kMsgKindNotAllowed = 881;
inline constexpr int32_t kMsgLabelCode = 900;
inline constexpr int32_t kMsgStatementNotAvailable = 990;  // (keyword length, keyword)
inline constexpr int32_t kMsgRoutineNotAvailable = 991;    // (routine name)
// A statement went on without memory it asked for: (keyword length, keyword, line).
inline constexpr int32_t kMsgStatementOutOfMemory = 992;
// The multiple-comparison extension could not be loaded or made its object.
inline constexpr int32_t kMsgMultCompUnavailable = 1180;
// The fit diagnostics and fit plots a procedure asks for (PLOTS=).
inline constexpr int32_t kMsgFitPlotsGraphicsOff = 1250;
inline constexpr int32_t kMsgFitPlotsNoEstimates = 1251;
inline constexpr int32_t kMsgDiagnosticsNotLeastSquares = 1252;
inline constexpr int32_t kMsgFitPlotPerObservation = 1253;
inline constexpr int32_t kMsgFitPlotNoShape = 1254;  // (reason)
// Group 210.
inline constexpr int32_t kMsgGraphicsWithNoPrint = 1102;
inline constexpr int32_t kMsgGraphicsOff = 1104;

// --- thread settings (group 210) ------------------------------------------------
inline constexpr int32_t kMsgPerformanceRepeated = 1300;

// --- design (group 172) ------------------------------------------------------------
inline constexpr int32_t kMsgFormattedValuesCut = 14;
inline constexpr int32_t kMsgMatrixTooLarge = 405;  // bytes asked for, the limit
inline constexpr int32_t kMsgMultCompProblem = 444;

// --- model building (group 174) and constructed effects (group 839) ----------------
inline constexpr int32_t kMsgConstructedKindUnknown = 40;
inline constexpr int32_t kMsgConstructedNotCombinable = 793;  // several, one not SPLINE/POLYNOMIAL
inline constexpr int32_t kMsgLagCrossed = 794;
inline constexpr int32_t kMsgMultimemberCrossed = 795;

// --- constructed effects: LAG subject tables (group 174) ----------------------------
inline constexpr int32_t kMsgLagTwiceInPeriod = 77;           // (name)
inline constexpr int32_t kMsgLagTwiceInPeriodMain = 78;       // (name, selector)
inline constexpr int32_t kMsgLagTwiceInPeriodAlternate = 79;  // (name, selector)
inline constexpr int32_t kMsgLagTwiceInPeriodData = 80;       // (name, data set A, data set B)
inline constexpr int32_t kMsgLagNoSubjects = 82;              // (name)
inline constexpr int32_t kMsgLagNoSubjectsSelector = 83;      // (name, selector)
inline constexpr int32_t kMsgLagNoSubjectsData = 84;          // (name, data set A, data set B)
inline constexpr int32_t kMsgLagAlternateResponse = 92;       // (name, selector)
inline constexpr int32_t kMsgMultimemberMissingMixed = 85;    // (name of the constructed effect)

// --- level texts of statements (group 183) ------------------------------------------
inline constexpr int32_t kMessageGroupLevelTexts = 183;
inline constexpr int32_t kMsgLevelTextNoLevel = 100;   // (text, effect)
inline constexpr int32_t kMsgLevelTextsTooFew = 176;   // (effect)
inline constexpr int32_t kMsgLevelTextsTooMany = 177;  // (effect)
inline constexpr int32_t kMsgLevelTextsNoLevel = 178;  // (effect)

// --- labels of the constructed-effect information tables (group 848) --------------
inline constexpr int32_t kMessageGroupConstructedInfo = 848;
inline constexpr int32_t kMsgReferenceLevelUnknown = 394;
inline constexpr int32_t kMsgSingleLevel = 398;

// --- model building (group 174) -------------------------------------------------------
// 43 to 56: the threaded levelization ended with that status (43 to 54 a worker
// aborted with codes 1 to 9 and 11 to 13, 55 another worker failure, 56 a
// worker out of memory).
inline constexpr int32_t kMsgThreadStatusFirst = 43;
inline constexpr int32_t kMsgThreadStatusLast = 56;
inline constexpr int32_t kMsgWorkerFailed = 66;
inline constexpr int32_t kMsgKnotListOutside = 63;
inline constexpr int32_t kMsgKnotListWithBoundaryOutside = 91;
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
// EFFECT statements.
inline constexpr int32_t kMsgMmWeightCount = 23;            // (effect)
inline constexpr int32_t kMsgMmNotClassification = 24;      // (variable, effect)
inline constexpr int32_t kMsgCollectionNotNumeric = 25;     // (variable, effect)
inline constexpr int32_t kMsgSeparatorLong = 64;            // (first record's name)
inline constexpr int32_t kMsgSeparatorEmpty = 65;           // (first record's name)
inline constexpr int32_t kMsgEffectNoVariables = 67;        // (effect)
inline constexpr int32_t kMsgPolynomialClassVariable = 69;  // (effect)
inline constexpr int32_t kMsgPolynomialPowerSymbol = 72;
inline constexpr int32_t kMsgLagNotClassification = 74;    // (variable, effect)
inline constexpr int32_t kMsgLagNoKeys = 75;               // (effect)
inline constexpr int32_t kMsgLagNoPeriod = 76;             // (effect)
inline constexpr int32_t kMsgPolynomialTooManyTerms = 97;  // (effect)
// The data pass of the constructed effects.
inline constexpr int32_t kMsgPolynomialNoWeight = 70;         // (name)
inline constexpr int32_t kMsgPolynomialFewObservations = 71;  // (name)
inline constexpr int32_t kMsgSplineNaturalNeighbourKnots = 89;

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

// --- ESTIMATE, LSMESTIMATE, LSMEANS, SLICE and TEST (group 505) ----------------------

// --- the rows of estimates, their samples and multiple comparisons (group 505) -------
// Rows of contrast coefficients: a row with no coefficients (statement keyword,
// row label); more coefficients than LS-means (row label).
inline constexpr int32_t kMsgRowNoCoefficientsLabelled = 247;
inline constexpr int32_t kMsgRowNoCoefficients = 248;
inline constexpr int32_t kMsgSurplusLabelled = 249;
inline constexpr int32_t kMsgSurplus = 250;
inline constexpr int32_t kMsgEffectRepeated = 1040;    // (effect, row number)
inline constexpr int32_t kMsgNoSuchLevelTuple = 1041;  // (effect, level numbers)
// Summaries of the samples.
inline constexpr int32_t kMsgAlphaFromFit = 308;   // (alpha)
inline constexpr int32_t kMsgValuesRemoved = 721;  // (what, removed, used)
// Analysis of means.
inline constexpr int32_t kMsgAnomNoInverse = 105;  // (store name)
inline constexpr int32_t kMsgAnomNotPossible = 106;
inline constexpr int32_t kMsgAnomGlogit = 744;
inline constexpr int32_t kMsgAnomCumulative = 745;
inline constexpr int32_t kMsgAnomCentreNotEstimable = 746;
// Group 174: the values of constructed effects in bracketed rows; too few
// values for a single LAG member reuse the LAG message 80, with the effect and
// the lag's two variables.
inline constexpr int32_t kMsgBracketValuesTooFew = 36;   // (effect, values per bracket + 1)
inline constexpr int32_t kMsgBracketValuesSurplus = 37;  // (effect)
inline constexpr int32_t kMsgOneInputPositional = 38;    // (effect)
inline constexpr int32_t kMsgLevelOutOfRange = 39;       // (level, variable, level count)
inline constexpr int32_t kMsgLevelNotInteger = 41;       // (value)
inline constexpr int32_t kMsgLagValuesTooFew = kMsgLagTwiceInPeriodData;
// Group 172.
inline constexpr int32_t kMsgTooManyPositional = 236;       // (effect, columns)
inline constexpr int32_t kMsgProjectionPuddleFailed = 600;  // threads for the row projection
// Group 183: containing effects left unfilled; the margins data set.
inline constexpr int32_t kMsgContainersUnfilled = 300;
inline constexpr int32_t kMsgMarginsDataSetMisfit = 109;
inline constexpr int32_t kMsgMarginsMissingVar = 110;   // (variable)
inline constexpr int32_t kMsgMarginsTypeDiffers = 111;  // (variable)
inline constexpr int32_t kMsgMarginsNoObservation = 182;
// Group 839: an LS-means effect whose constructed member does not allow them.
inline constexpr int32_t kMsgLsmEffectConstructed = 792;  // (effect)
// Group 183: the labels and titles of the simulation details and results of
// a multiple comparison, and its progress notes.
inline constexpr int32_t kMsgSimDetailsTitle = 146;
inline constexpr int32_t kMsgSimSeedLabel = 147;
inline constexpr int32_t kMsgSimFamilyLabel = 148;
inline constexpr int32_t kMsgSimFamilyAnom = 149;
inline constexpr int32_t kMsgSimFamilyPairs = 150;
inline constexpr int32_t kMsgSimFamilyControl2 = 151;
inline constexpr int32_t kMsgSimFamilyControl1 = 152;
inline constexpr int32_t kMsgSimSizeLabel = 153;
inline constexpr int32_t kMsgSimAlphaLabel = 154;
inline constexpr int32_t kMsgSimRadiusTarget = 155;
inline constexpr int32_t kMsgSimRadiusTargetCv = 156;
inline constexpr int32_t kMsgSimRadiusActual = 157;
inline constexpr int32_t kMsgSimConfidenceLabel = 158;
inline constexpr int32_t kMsgSimResultsTitle = 159;
inline constexpr int32_t kMsgSimExactQuantile = 160;
inline constexpr int32_t kMsgSimSimulatedQuantile = 161;
inline constexpr int32_t kMsgSimSimulatedRow = 168;
inline constexpr int32_t kMsgSimBonferroniRow = 169;
inline constexpr int32_t kMsgSimSidakRow = 170;
inline constexpr int32_t kMsgSimGt2Row = 171;
inline constexpr int32_t kMsgSimScheffeRow = 172;
inline constexpr int32_t kMsgSimUnadjustedRow = 173;
inline constexpr int32_t kMsgSimUnadjustedInfiniteRow = 59;
inline constexpr int32_t kMsgSimFamilyRows = 189;
inline constexpr int32_t kMsgSimProgressCounts = 174;
inline constexpr int32_t kMsgSimProgressLarge = 64;
// Group 172: the elapsed time of the simulation.
inline constexpr int32_t kMsgSimElapsedLabel = 443;

// --- the plots of LSMEANS and ESTIMATE (group 505) -------------------------------------

// --- EFFECTPLOT (group 505) --------------------------------------------------------------

// --- SCORE, CODE, the fit diagnostics and the statement loop (group 505) -----------------

// --- building the model and the design (group 505) ---------------------------------------
