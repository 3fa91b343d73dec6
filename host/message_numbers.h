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
inline constexpr int32_t kMsgShowProgram = 419;
inline constexpr int32_t kMsgShowNoProgram = 429;  // (store name length, text)

// --- ESTIMATE, LSMESTIMATE, LSMEANS, SLICE and TEST (group 505) ----------------------

// --- the rows of estimates, their samples and multiple comparisons (group 505) -------

// --- the plots of LSMEANS and ESTIMATE (group 505) -------------------------------------

// --- EFFECTPLOT (group 505) --------------------------------------------------------------

// --- SCORE, CODE, the fit diagnostics and the statement loop (group 505) -----------------
// SCORE.
inline constexpr int32_t kMsgScoreNoData = 372;
inline constexpr int32_t kMsgScoreDataMisfit = 377;
inline constexpr int32_t kMsgCannotScore = 378;
inline constexpr int32_t kMsgScoreRoleAbsent = 379;
inline constexpr int32_t kMsgStatementAlphaOutside = 389;
inline constexpr int32_t kMsgScoreNoByVariable = 422;
inline constexpr int32_t kMsgScoreNoPredictionLimits = 482;
inline constexpr int32_t kMsgScoreNoSamples = 708;
inline constexpr int32_t kMsgScoreSamplesNotUsed = 709;
inline constexpr int32_t kMsgScoreVariablesMissing = 728;
inline constexpr int32_t kMsgScoreNoMultinomialResidual = 731;
inline constexpr int32_t kMsgScoreDfAsymptotic = 732;
inline constexpr int32_t kMsgProcedureAlphaOutside = 735;
inline constexpr int32_t kMsgScoredFrom = 801;
inline constexpr int32_t kMsgScoreNoLinearResidual = 878;
inline constexpr int32_t kMsgScoreOffsetAbsent = 880;
inline constexpr int32_t kMsgScoreNoZeroInflation = 885;
inline constexpr int32_t kMsgScoreNoPZero = 887;
inline constexpr int32_t kMsgScoreZiVariablesMissing = 888;
// Observations whose value names no level of the model (how many, scored
// data set, list length, the variables and their counts); the variables of
// the model a scored data set lacks (list length, list, scored data set).
inline constexpr int32_t kMsgScoreUnknownLevels = 751;
inline constexpr int32_t kMsgScoreAbsentVariables = 752;
inline constexpr int32_t kMsgByMatchingNeedsStore = 1240;  // BY matching needs a model per BY group
inline constexpr int32_t kMsgScoreByVariableAbsent = 421;
inline constexpr int32_t kMsgScoreByUnmatched = 423;
// The format of a scored variable differs from the model's in width or decimals.
inline constexpr int32_t kMsgFormatWidthsDiffer = 884;
inline constexpr int32_t kMsgFormatModelWidthDiffers = 883;
inline constexpr int32_t kMsgFormatDataWidthDiffers = 882;
// CODE.
inline constexpr int32_t kMsgCodeBothDestinations = 901;
inline constexpr int32_t kMsgCodePrefixCut = 902;
inline constexpr int32_t kMsgCodePrefixInvalid = 903;
inline constexpr int32_t kMsgCodePrefixIs = 904;
inline constexpr int32_t kMsgCodeFormatUnknown = 905;
inline constexpr int32_t kMsgCodeFormatUnknownNoStatement = 906;
inline constexpr int32_t kMsgCodeToFile = 907;
inline constexpr int32_t kMsgCodeToFileref = 908;
inline constexpr int32_t kMsgCodeToEntry = 909;
inline constexpr int32_t kMsgCodeEntryDescription = 910;
inline constexpr int32_t kMsgCodeConstructedEffects = 911;
inline constexpr int32_t kMsgCodeErrorNotServed = 912;
inline constexpr int32_t kMsgCodeNoZeroInflation = 919;
// The item store: opening it, its variables and BY groups.
inline constexpr int32_t kMsgStoreRefusedLibrary = 6;
inline constexpr int32_t kMsgStoreRefusedMember = 7;
inline constexpr int32_t kMsgNotAModelStore = 20;
inline constexpr int32_t kMsgSecondStoreOption = 58;
inline constexpr int32_t kMsgStoreNotFound = 371;
inline constexpr int32_t kMsgStoredAttributesDiffer = 43;
inline constexpr int32_t kMsgStoredFormatUnknown = 44;
inline constexpr int32_t kMsgStoredFormatToRestoreUnknown = 45;
inline constexpr int32_t kMsgStoredFormatRestored = 46;
inline constexpr int32_t kMsgStoreByGroupWriteFailed = 47;
inline constexpr int32_t kMsgStoredByLineDiffers = 53;
// The fit plots.
inline constexpr int32_t kMsgEffectPlotNotDrawn = 607;  // no plot builder could be made
// SCORE: the variables of the scored data set (group 183).
inline constexpr int32_t kMsgVariableTypeDiffers = 291;
inline constexpr int32_t kMsgFormatNotInModel = 288;
inline constexpr int32_t kMsgFormatOtherInModel = 289;
inline constexpr int32_t kMsgVariableFormatNotFound = 292;
// The fit diagnostics and fit plots: labels and titles (group 981).
inline constexpr int32_t kMsgDiagStandardized = 500;
inline constexpr int32_t kMsgDiagObservationStatistics = 501;
inline constexpr int32_t kMsgDiagStandardizedEffect = 502;
inline constexpr int32_t kMsgDiagResponseNumber = 503;
inline constexpr int32_t kMsgDiagPredicted = 504;
inline constexpr int32_t kMsgDiagLeverage = 505;
inline constexpr int32_t kMsgDiagCooksD = 506;
inline constexpr int32_t kMsgDiagLcl = 507;
inline constexpr int32_t kMsgDiagUcl = 508;
inline constexpr int32_t kMsgDiagLclm = 509;
inline constexpr int32_t kMsgDiagUclm = 510;
inline constexpr int32_t kMsgDiagResidualByPredicted = 511;
inline constexpr int32_t kMsgDiagRstudentByPredicted = 512;
inline constexpr int32_t kMsgDiagObservedByPredicted = 513;
inline constexpr int32_t kMsgDiagCooksDTitle = 514;
inline constexpr int32_t kMsgDiagResidualHistogram = 515;
inline constexpr int32_t kMsgDiagResidualFitSpread = 516;
inline constexpr int32_t kMsgDiagRstudentByLeverage = 517;
inline constexpr int32_t kMsgDiagDiagnosticPlots = 518;
inline constexpr int32_t kMsgDiagFitPlot = 519;
inline constexpr int32_t kMsgDiagPredictionLimits = 520;
inline constexpr int32_t kMsgDiagConfidenceLimits = 521;
inline constexpr int32_t kMsgDiagResidualPlots = 522;
inline constexpr int32_t kMsgDiagResidualPlot = 523;
inline constexpr int32_t kMsgFitPlotPanelNumber = 524;
inline constexpr int32_t kMsgDiagSmoothers = 526;
inline constexpr int32_t kMsgDiagSmoother = 527;
inline constexpr int32_t kMsgDiagObservation = 528;
inline constexpr int32_t kMsgDiagQQ = 529;
inline constexpr int32_t kMsgDiagUnitWeightLimits = 530;
inline constexpr int32_t kMsgDiagBarSize = 531;
inline constexpr int32_t kMsgDiagWeight = 532;
inline constexpr int32_t kMsgDiagRstudent = 533;
inline constexpr int32_t kMsgDiagAbsResidual = 534;
inline constexpr int32_t kMsgDiagNoPlot = 545;
inline constexpr int32_t kMsgDiagResidualDistribution = 546;
inline constexpr int32_t kMsgDiagResidualByPredictedFor = 557;
inline constexpr int32_t kMsgDiagRstudentByPredictedFor = 558;
inline constexpr int32_t kMsgDiagCooksDFor = 559;
inline constexpr int32_t kMsgDiagDistributionFor = 560;
inline constexpr int32_t kMsgDiagQQFor = 561;
inline constexpr int32_t kMsgDiagSpreadFor = 562;
inline constexpr int32_t kMsgDiagRstudentByLeverageTitle = 563;
inline constexpr int32_t kMsgDiagAbsResidualFor = 564;
inline constexpr int32_t kMsgDiagFitDiagnosticsFor = 565;
inline constexpr int32_t kMsgDiagFitFor = 566;
inline constexpr int32_t kMsgDiagResidualByFor = 567;
inline constexpr int32_t kMsgDiagResidualPlotsFor = 568;
inline constexpr int32_t kMsgDiagForY = 569;
inline constexpr int32_t kMsgDiagResidualByWithSmoother = 571;
inline constexpr int32_t kMsgDiagResidualPlotsSmoothers = 572;
inline constexpr int32_t kMsgFitPlotFitPrefix = 573;
inline constexpr int32_t kMsgDiagFitSummaryFor = 579;
inline constexpr int32_t kMsgDiagOddsRatio = 583;
inline constexpr int32_t kMsgDiagResidualBoxPlot = 584;
inline constexpr int32_t kMsgDiagResidualBoxPlotFor = 585;
inline constexpr int32_t kMsgDiagDistribution = 587;
inline constexpr int32_t kMsgDiagOutlier = 588;
inline constexpr int32_t kMsgDiagHighLeverage = 589;
inline constexpr int32_t kMsgDiagOutlierAndLeverage = 590;
inline constexpr int32_t kMsgDiagBoxPlot = 591;
inline constexpr int32_t kMsgDiagAncova = 592;
inline constexpr int32_t kMsgDiagAncovaFor = 593;
inline constexpr int32_t kMsgDiagAncovaLabel = 594;
inline constexpr int32_t kMsgDiagInteraction = 595;
inline constexpr int32_t kMsgDiagInteractionFor = 596;
inline constexpr int32_t kMsgDiagResidual = 597;
inline constexpr int32_t kMsgDiagContour = 598;
inline constexpr int32_t kMsgDiagContourFor = 599;
inline constexpr int32_t kMsgDiagFitDiagnostics = 600;
inline constexpr int32_t kMsgDiagNestedFor = 601;
inline constexpr int32_t kMsgDiagNested = 602;

// --- building the model and the design (group 505) ---------------------------------------
