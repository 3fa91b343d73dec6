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
// The SCORE statement of a stored BY model (its line) scored the other
// groups and could not read its own group's model again (the group's
// number): the group's later statements are not run, each named (keyword
// length, keyword, line, group).
inline constexpr int32_t kMsgGroupModelNotReadAgain = 993;
inline constexpr int32_t kMsgStatementNotRunModelLost = 994;
// The statement pool of a BY group could not be made (the group's number).
inline constexpr int32_t kMsgStatementPoolFailedByGroup = 995;
// The multiple-comparison extension could not be loaded or made its object.
inline constexpr int32_t kMsgMultCompUnavailable = 1180;
// Out of memory between BY groups: the memory pools of a group could not be
// made (its number); its BY line could not be placed in the titles (the
// line's length, text); the memory pools of the model of a step without BY
// groups could not be made. Each ends the step.
inline constexpr int32_t kMsgByGroupPoolsOutOfMemory = 1550;
inline constexpr int32_t kMsgByLineOutOfMemory = 1551;
inline constexpr int32_t kMsgModelPoolsOutOfMemory = 1662;
// The fit diagnostics and fit plots a procedure asks for (PLOTS=).
inline constexpr int32_t kMsgFitPlotsGraphicsOff = 1250;
inline constexpr int32_t kMsgFitPlotsNoEstimates = 1251;
inline constexpr int32_t kMsgDiagnosticsNotLeastSquares = 1252;
inline constexpr int32_t kMsgFitPlotPerObservation = 1253;
inline constexpr int32_t kMsgFitPlotNoShape = 1254;         // (reason)
inline constexpr int32_t kMsgOddsRatioPlotNotDrawn = 1255;  // (reason)
inline constexpr int32_t kMsgOddsRatioPlotLeftOut = 1256;   // (effect names)
inline constexpr int32_t kMsgOddsRatioPlotTitle = 1257;     // (confidence percent)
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
// (name, smallest and largest value, degree, knot d and its value, knot n - d + 1 and its value)
inline constexpr int32_t kMsgKnotListWithBoundaryOutside = 91;
// Degree 0: (name, smallest and largest value, the last knot)
inline constexpr int32_t kMsgKnotListWithBoundaryLast = 93;
// (name, the labels of the columns that are 0 over the data's range)
inline constexpr int32_t kMsgSplineColumnsZero = 94;
inline constexpr int32_t kMsgSplineTruncatedScales = 26;
inline constexpr int32_t kMsgSplineTruncatedBounds = 27;
inline constexpr int32_t kMsgSplineTruncatedRepeated = 28;
inline constexpr int32_t kMsgSplineRepeatedBounds = 29;
inline constexpr int32_t kMsgSplineTruncatedBoundaryList = 60;
inline constexpr int32_t kMsgSplineBoundaryListShort = 61;  // (degree, fewest knots)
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
// Shared by the statements and their plot requests and row builders.
inline constexpr int32_t kMsgDivisorTooSmall = 233;
inline constexpr int32_t kMsgDivisorLabelled = 258;
inline constexpr int32_t kMsgSamplesLines = 283;
inline constexpr int32_t kMsgSamplePlotsNoSamples = 327;  // (plot names, keyword)
inline constexpr int32_t kMsgPlotsGraphicsOff = 622;
inline constexpr int32_t kMsgLinesNotAllPairs = 25;  // group 172
inline constexpr int32_t kMsgNoEstimabilityBasis = 73;
inline constexpr int32_t kMsgEffectNotInModel = 74;
inline constexpr int32_t kMsgSliceEqual = 76;
inline constexpr int32_t kMsgSliceNotContained = 77;
inline constexpr int32_t kMsgNoEffectQualifies = 78;
inline constexpr int32_t kMsgStepdownNelson = 79;
// STEPDOWN with a method that has no step-down form (Scheffe's).
inline constexpr int32_t kMsgStepdownNoForm = 1450;
inline constexpr int32_t kMsgStepdownDdf = 80;
inline constexpr int32_t kMsgTypeAnom = 81;      // (DIFF= word)
inline constexpr int32_t kMsgTypeAllPairs = 82;  // (DIFF= word)
inline constexpr int32_t kMsgTypeControl = 83;   // (DIFF= word)
inline constexpr int32_t kMsgStepdownLimits = 85;
inline constexpr int32_t kMsgAtByLevel = 86;
inline constexpr int32_t kMsgAtNotContinuous = 87;
inline constexpr int32_t kMsgAtCount = 88;
inline constexpr int32_t kMsgAtUnknown = 89;
// A name that is no variable or effect of the model where a statement takes
// one: a slice-by effect (option, name, statement words) and an AT variable
// (name, keyword).
inline constexpr int32_t kMsgNamedEffectNotInModel = 1060;
inline constexpr int32_t kMsgAtNotInModel = 1061;
// Every slice-by effect of a SLICE statement was dropped: it gives no table.
inline constexpr int32_t kMsgSliceNoneLeft = 1062;
// ODDSRATIO without differences (keyword).
inline constexpr int32_t kMsgOddsRatioNeedsDiff = 1063;
inline constexpr int32_t kMsgSliceNotClass = 104;
inline constexpr int32_t kMsgTailsLower = 120;
inline constexpr int32_t kMsgTailsUpper = 121;
inline constexpr int32_t kMsgRowLabel = 225;
inline constexpr int32_t kMsgNoLRows = 226;
inline constexpr int32_t kMsgTailsTwo = 234;
inline constexpr int32_t kMsgOneEffectLabelled = 242;
inline constexpr int32_t kMsgOneEffect = 243;
inline constexpr int32_t kMsgCoefTitle = 255;
inline constexpr int32_t kMsgSliceTooManyValues = 261;
inline constexpr int32_t kMsgSliceNoLevel = 262;
inline constexpr int32_t kMsgNotLsmEffect = 265;
inline constexpr int32_t kMsgOddsRatioLink = 269;
inline constexpr int32_t kMsgOrdinalNoIntercept = 275;
inline constexpr int32_t kMsgAdjustWithSamples = 279;
inline constexpr int32_t kMsgJointWithSamples = 281;
inline constexpr int32_t kMsgSamplesAnom = 282;
inline constexpr int32_t kMsgCategorySingle = 309;
inline constexpr int32_t kMsgCategoryNoLevel = 310;
inline constexpr int32_t kMsgCategoryMissing = 311;
inline constexpr int32_t kMsgBoundsOneSided = 314;
inline constexpr int32_t kMsgByLevelText = 317;
inline constexpr int32_t kMsgNoMarginsData = 351;
inline constexpr int32_t kMsgAdjdfeMethod = 386;
inline constexpr int32_t kMsgTypeIgnored = 387;
inline constexpr int32_t kMsgAlphaOutside = 389;
// Limits missing because their quantile, or the limit, is beyond the largest
// double (keyword, alpha as text).
inline constexpr int32_t kMsgLimitsBeyondRange = 1043;
inline constexpr int32_t kMsgInterceptNotTestable = 390;
inline constexpr int32_t kMsgStoreNoHermite = 391;
inline constexpr int32_t kMsgNoCovariateMeans = 414;
inline constexpr int32_t kMsgFixedDfAsymptoticProc = 467;
inline constexpr int32_t kMsgFixedDfAsymptotic = 468;
inline constexpr int32_t kMsgTestValuesSamples = 706;
inline constexpr int32_t kMsgTestValuesMultinomial = 707;
inline constexpr int32_t kMsgFixedEffectsOnly = 717;
inline constexpr int32_t kMsgNoTypeI = 718;
inline constexpr int32_t kMsgNoHermiteForType = 719;
inline constexpr int32_t kMsgNoTypeII = 720;
// TEST on a fit whose error sum of squares is rounding noise (BY group text).
inline constexpr int32_t kMsgTestsErrorAtRounding = 1401;
inline constexpr int32_t kMsgOmDataMisfit = 722;
inline constexpr int32_t kMsgOmDataOther = 723;
inline constexpr int32_t kMsgOmDataNoModelData = 724;
inline constexpr int32_t kMsgEffectNotInModelLabelled = 727;
inline constexpr int32_t kMsgAdjdfeAsymptoticProc = 733;
inline constexpr int32_t kMsgAdjdfeAsymptoticNoProc = 734;
inline constexpr int32_t kMsgProcAlphaOutside = 735;
inline constexpr int32_t kMsgDfWithSamples = 737;
inline constexpr int32_t kMsgCorrDropped = 738;
inline constexpr int32_t kMsgCovDropped = 739;
inline constexpr int32_t kMsgControlCollection = 743;

// --- the rows of estimates, their samples and multiple comparisons (group 505) -------
// Rows of contrast coefficients: a row with no coefficients (statement keyword,
// row label). A row of LSMESTIMATE with more coefficients than its effect has
// LS-means: one beyond them that is not 0 is an error, zeros are ignored with
// a warning; the row is named by its number and, with a label, by that too
// (row number[, label], keyword, LS-means, effect).
inline constexpr int32_t kMsgRowNoCoefficientsLabelled = 247;
inline constexpr int32_t kMsgRowNoCoefficients = 248;
inline constexpr int32_t kMsgSurplusNotZero = 1640;
inline constexpr int32_t kMsgSurplusNotZeroLabelled = 1641;
inline constexpr int32_t kMsgSurplusZero = 1642;
inline constexpr int32_t kMsgSurplusZeroLabelled = 1643;
inline constexpr int32_t kMsgEffectRepeated = 1040;    // (effect, row number)
inline constexpr int32_t kMsgNoSuchLevelTuple = 1041;  // (effect, level numbers)
// The rows of an ESTIMATE statement that name effects but give them no
// coefficient (keyword, count of them, list length, list).
inline constexpr int32_t kMsgRowsWithoutCoefficients = 1042;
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
// LS-means graphs asked for on posterior samples: one (its name), several (list length, list).
inline constexpr int32_t kMsgLsmPlotNotOnSamples = 740;
inline constexpr int32_t kMsgLsmPlotsNotOnSamples = 741;
// A comparison graph whose differences the statement's DIFF= does not make (its DIFF= word).
inline constexpr int32_t kMsgDiffogramType = 90;
inline constexpr int32_t kMsgControlPlotType = 91;
inline constexpr int32_t kMsgAnomPlotType = 92;
// A DIFFPLOT asked for with STEPDOWN, whose differences have no confidence limits (keyword).
inline constexpr int32_t kMsgDiffogramStepdown = 742;
// The CONTROLPLOT or ANOMPLOT of a step-down: drawn without decision limits
// (plot name, statement name).
inline constexpr int32_t kMsgReferencePlotStepdown = 1455;
// JOINT(NSAMP=) beyond the most samples a simulation draws (what asks,
// the count, the bound).
inline constexpr int32_t kMsgJointTooManySamples = 1456;
// A joint test with TESTVALUE= whose rows depend on each other and whose test
// values do not: no parameters meet them all, and the test is not computed
// (statement keyword, line).
inline constexpr int32_t kMsgJointTestValuesContradict = 1457;
// The slice and panel effects of the mean plot: a continuous one (name length, name); the two
// share a variable (panel, slice); the panel effect is the slice effect; a panel without a slice.
inline constexpr int32_t kMsgSliceContinuous = 93;
inline constexpr int32_t kMsgPanelContinuous = 94;
inline constexpr int32_t kMsgEffectsShare = 95;
inline constexpr int32_t kMsgPanelIsSlice = 96;
inline constexpr int32_t kMsgPanelWithoutSlice = 137;
// The mean plot's response with ILINK: "Mean of" the response (name length, name).
inline constexpr int32_t kMsgMeanOfResponse = 127;
// The lines of an effect: some differences are not estimable (name length, name); no lines
// without estimates (138), without p-values (139), with adjusted (140) or unadjusted (141)
// p-values missing (name length, name); the table's title, LS-means or slices, with or without
// a footnote of pairs the lines cannot show (method length, method, name length, name, alpha);
// its second label (name length, name); the footnote's text.
inline constexpr int32_t kMsgLinesNonestimableDiffs = 747;
inline constexpr int32_t kMsgLinesNoEstimates = 138;
inline constexpr int32_t kMsgLinesNoPvalues = 139;
inline constexpr int32_t kMsgLinesNoAdjustedPvalues = 140;
inline constexpr int32_t kMsgLinesNoUnadjustedPvalues = 141;
inline constexpr int32_t kMsgLinesTitleMismatch = 142;
inline constexpr int32_t kMsgLinesTitle = 143;
inline constexpr int32_t kMsgSliceLinesTitleMismatch = 144;
inline constexpr int32_t kMsgSliceLinesTitle = 145;
// The heading of the adjustment in the title of a table of differences.
inline constexpr int32_t kMsgDiffsAdjustmentHeading = 154;
// The same four titles of unadjusted lines, which name no method.
inline constexpr int32_t kMsgLinesTitleMismatchPlain = 1451;
inline constexpr int32_t kMsgLinesTitlePlain = 1452;
inline constexpr int32_t kMsgSliceLinesTitleMismatchPlain = 1453;
inline constexpr int32_t kMsgSliceLinesTitlePlain = 1454;
inline constexpr int32_t kMsgLinesLabel2 = 146;
inline constexpr int32_t kMsgLinesFootnote = 149;
// The name of an adjustment in the tables and the lines: no adjustment
// ("None"), and an adjustment of the rows that has no name of its own.
inline constexpr int32_t kMsgAdjustNone = 220;
inline constexpr int32_t kMsgAdjustUnnamed = 195;
// The heading of a cumulative response's estimates: linked (227) or on the mean scale (276).
inline constexpr int32_t kMsgLinesHeadEstimates = 227;
inline constexpr int32_t kMsgLinesHeadMeans = 276;
// The name of the lines plot's mean column ("Estimate").
inline constexpr int32_t kMsgLinesMeanName = 112;
// The sample plots: the box plot's label, the distribution plot's labels.
inline constexpr int32_t kMsgSampleBoxPlotLabel = 348;
inline constexpr int32_t kMsgSampleDistLabel = 329;
inline constexpr int32_t kMsgSampleDistLabel2 = 346;
// Group 172.
// The lines plot's notes: pairs that differ but share a line; pairs that do not differ and
// share none.
inline constexpr int32_t kMsgLinesDifferNote = 262;
inline constexpr int32_t kMsgLinesSameNote = 218;
// Group 183.
// More lines than the display holds.
inline constexpr int32_t kMsgLinesTooMany = 21;
// The lines plot's data object.
inline constexpr int32_t kMsgLinesPlotData = 134;
// The LS-means graphs' data objects, their columns, texts, titles and notes.
inline constexpr int32_t kMsgPlotDiffogramData = 206;    // "Diffogram Data"
inline constexpr int32_t kMsgPlotControlData = 218;      // "Control Plot Data"
inline constexpr int32_t kMsgPlotAnomData = 220;         // "Analysis of Means Plot Data"
inline constexpr int32_t kMsgPlotMeanData = 245;         // "Mean Plot Data"
inline constexpr int32_t kMsgPlotInterval = 205;         // "Interval"
inline constexpr int32_t kMsgPlotIndex = 207;            // "Index"
inline constexpr int32_t kMsgPlotGroup = 208;            // "Group"
inline constexpr int32_t kMsgPlotLevel = 209;            // "Level"
inline constexpr int32_t kMsgPlotLsmHorizontal = 210;    // "LS-Mean (Horizontal)"
inline constexpr int32_t kMsgPlotLsmVertical = 211;      // "LS-Mean (Vertical)"
inline constexpr int32_t kMsgPlotVerticalLimit = 212;    // "Vertical Limit"
inline constexpr int32_t kMsgPlotHorizontalLimit = 213;  // "Horizontal Limit"
inline constexpr int32_t kMsgPlotMinimum = 214;          // "Minimum"
inline constexpr int32_t kMsgPlotMaximum = 215;          // "Maximum"
inline constexpr int32_t kMsgPlotLsm = 216;              // "LS-Mean"
inline constexpr int32_t kMsgPlotPosition = 221;         // "Position"
inline constexpr int32_t kMsgPlotMean = 223;             // "Mean"
inline constexpr int32_t kMsgPlotLowerLimit = 224;       // "Lower Decision Limit"
inline constexpr int32_t kMsgPlotUpperLimit = 225;       // "Upper Decision Limit"
inline constexpr int32_t kMsgPlotCentreX = 238;          // "LS-Mean (Centre X)"
inline constexpr int32_t kMsgPlotCentreY = 239;          // "LS-Mean (Centre Y)"
inline constexpr int32_t kMsgPlotPoint = 248;            // "Point"
inline constexpr int32_t kMsgPlotComparison = 254;       // "Comparison"
inline constexpr int32_t kMsgPlotNotSignificant = 200;   // "Not significant"
inline constexpr int32_t kMsgPlotSignificant = 201;      // "Significant"
inline constexpr int32_t kMsgPlotAnomCentre = 204;       // (value)
inline constexpr int32_t kMsgPlotAxisLabel = 228;        // (response length, response)
// The value axis on the link scale of a link other than the identity (response length, response).
inline constexpr int32_t kMsgPlotAxisLinkScale = 296;
inline constexpr int32_t kMsgPlotLegendAlpha = 235;          // (alpha)
inline constexpr int32_t kMsgPlotLegendAlphaAdjusted = 236;  // (alpha, method)
inline constexpr int32_t kMsgPlotControlValue = 237;         // (level length, level, value)
inline constexpr int32_t kMsgPlotConfidenceLimits = 243;     // (percent)
inline constexpr int32_t kMsgPlotMeanPlots = 244;            // "LS-Means Plots"
inline constexpr int32_t kMsgPlotPairText = 255;       // (level length, level, level length, level)
inline constexpr int32_t kMsgPlotValueLevel = 256;     // (value, level length, level)
inline constexpr int32_t kMsgPlotValueInterval = 257;  // (value, lower, upper)
inline constexpr int32_t kMsgPlotDecisionLimit = 274;  // (percent)
inline constexpr int32_t kMsgPlotDecisionLimits = 275;        // (percent)
inline constexpr int32_t kMsgPlotWithConfidenceLimits = 287;  // (percent)
inline constexpr int32_t kMsgDiffogramTitle = 217;            // (response, effect)
inline constexpr int32_t kMsgDiffogramShortTitle = 261;       // (effect)
inline constexpr int32_t kMsgDiffogramLabelAdjusted = 283;    // (response, effect, method, alpha)
inline constexpr int32_t kMsgDiffogramLabel = 284;            // (response, effect, alpha)
inline constexpr int32_t kMsgAnomTitleAdjusted = 230;         // (method)
inline constexpr int32_t kMsgAnomTitle = 231;
inline constexpr int32_t kMsgAnomShortTitle = 263;        // (effect)
inline constexpr int32_t kMsgAnomLabelAdjusted = 276;     // (response, effect, method, alpha)
inline constexpr int32_t kMsgAnomLabel = 277;             // (response, effect, alpha)
inline constexpr int32_t kMsgControlTitleAdjusted = 233;  // (method)
inline constexpr int32_t kMsgControlTitle = 234;
inline constexpr int32_t kMsgControlShortTitle = 262;  // (effect)
inline constexpr int32_t kMsgControlLabelAdjusted =
    278;                                           // (response, control, effect, method, alpha)
inline constexpr int32_t kMsgControlLabel = 279;   // (response, control, effect, alpha)
inline constexpr int32_t kMsgMeanPlotTitle = 249;  // (effect)
inline constexpr int32_t kMsgMeanPlotPanelTitle = 253;        // (effect, panel effect, panel)
inline constexpr int32_t kMsgMeanPlotShortTitle = 258;        // (effect)
inline constexpr int32_t kMsgMeanPlotSlicedShortTitle = 259;  // (effect, slice effect)
inline constexpr int32_t kMsgMeanPlotPanelShortTitle =
    260;  // (effect, slice effect, panel effect, panel)
inline constexpr int32_t kMsgMeanPlotPanelLabel =
    280;  // (response, effect, slice effect, panel effect, panel)
inline constexpr int32_t kMsgMeanPlotSlicedLabel = 281;  // (response, effect, slice effect)
inline constexpr int32_t kMsgMeanPlotLabel = 282;        // (response, effect)
inline constexpr int32_t kMsgAnomTooFewLevels = 240;     // (effect)
// An LS-means graph the statement asked for and that is not drawn (its PLOTS= name, effect):
// no LS-mean to show; its reference line missing; its comparisons without confidence limits.
inline constexpr int32_t kMsgPlotNoRowLeft = 241;
inline constexpr int32_t kMsgPlotNoReference = 294;
inline constexpr int32_t kMsgPlotNoLimits = 295;
inline constexpr int32_t kMsgMeanPlotNotJoined = 242;     // (slice effect, effect)
inline constexpr int32_t kMsgMeanPlotNotContained = 247;  // (effect, effect, "sliced" or "paneled")
inline constexpr int32_t kMsgMeanPlotSliceContinuous = 264;      // (effect, slice effect)
inline constexpr int32_t kMsgMeanPlotSliceNoClassDropped = 265;  // (effect, slice effect)
inline constexpr int32_t kMsgMeanPlotPanelContinuous = 266;      // (effect, panel effect)
inline constexpr int32_t kMsgMeanPlotPanelNoClassDropped = 267;  // (effect, panel effect)
inline constexpr int32_t kMsgMeanPlotSliceNoClass = 268;         // (effect, slice effect)
inline constexpr int32_t kMsgMeanPlotPanelNoClass = 269;         // (effect, panel effect)
inline constexpr int32_t kMsgMeanPlotNoLevelLabel = 293;         // (effect)

// --- EFFECTPLOT (group 505) --------------------------------------------------------------
// Refusals, warnings and notes of the options, the plot roles and the AT values,
// and the labels of the plot data columns.
inline constexpr int32_t kMsgPlotPredictionLimitsUnavailable = 500;
inline constexpr int32_t kMsgPlotConstructedEffect = 501;         // (option)
inline constexpr int32_t kMsgPlotVariableNotInModel = 502;        // (option, name length, name)
inline constexpr int32_t kMsgPlotClassificationNotAllowed = 503;  // (option)
inline constexpr int32_t kMsgPlotContinuousNotAllowed = 504;      // (option)
inline constexpr int32_t kMsgPlotOptionNotForType = 505;          // (option)
inline constexpr int32_t kMsgPlotVariableInTwoOptions = 507;  // (name length, name, option, option)
inline constexpr int32_t kMsgMosaicClassInTwoEffects = 508;   // (name length, name)
inline constexpr int32_t kMsgPlotObservationsUnavailable = 509;
inline constexpr int32_t kMsgPlotAlphaRaised = 510;       // (alpha)
inline constexpr int32_t kMsgPlotAlphaLowered = 511;      // (alpha)
inline constexpr int32_t kMsgPlotViewEndsReversed = 512;  // (option)
inline constexpr int32_t kMsgPlotMeansUnavailable = 513;
inline constexpr int32_t kMsgAtVariableUnknown = 514;  // (name length, name)
inline constexpr int32_t kMsgAtClassificationTwice = 515;
inline constexpr int32_t kMsgAtLevelsForContinuous = 517;
inline constexpr int32_t kMsgAtWordForClassification = 518;  // (MAX, MIN, MEAN or MIDRANGE)
inline constexpr int32_t kMsgAtWordForContinuous = 519;      // (ALL or REF)
inline constexpr int32_t kMsgAtLevelUnknown = 520;     // (text length, text, name length, name)
inline constexpr int32_t kMsgPlotTooManyLevels = 521;  // (limit, option)
inline constexpr int32_t kMsgPlotNoneFits = 523;
inline constexpr int32_t kMsgBoxPlotWeighted = 524;
inline constexpr int32_t kMsgPlotVariablesMissing = 525;
inline constexpr int32_t kMsgPlotVariableNotContinuous = 526;  // (option)
inline constexpr int32_t kMsgPlotNoClassificationLeft = 527;   // (option)
inline constexpr int32_t kMsgPlotFitOthersAtReference = 528;
inline constexpr int32_t kMsgContourVariableChosen = 529;  // (option)
inline constexpr int32_t kMsgPlotUnusedAtReference = 530;
inline constexpr int32_t kMsgPlotUnusedClassAtReference = 531;
inline constexpr int32_t kMsgResponseNotInPlotBy = 533;  // (name length, name)
inline constexpr int32_t kMsgBoxPlotDistribution = 534;  // (distribution code)
inline constexpr int32_t kMsgBoxPlotNeedsObservations = 535;
inline constexpr int32_t kMsgObservationsOnlyMeanScale = 536;
inline constexpr int32_t kMsgPlotClassAtAverage = 537;
inline constexpr int32_t kMsgLabelEffectPlotNumber = 538;        // (number)
inline constexpr int32_t kMsgLabelEffectPlotsOfStatement = 539;  // (statement number)
inline constexpr int32_t kMsgPlotWidthsCrowded = 563;
inline constexpr int32_t kMsgPlotHeightsCrowded = 564;
inline constexpr int32_t kMsgContourViewIgnored = 565;
inline constexpr int32_t kMsgProbsMeanNeedsCumulative = 566;
inline constexpr int32_t kMsgSmoothNoObservations = 567;
inline constexpr int32_t kMsgSmoothFitPlotsOnly = 568;
inline constexpr int32_t kMsgSmoothCategoricalResponse = 569;
inline constexpr int32_t kMsgLabelObservedData = 570;
inline constexpr int32_t kMsgLabelResponseNumber = 571;
inline constexpr int32_t kMsgLabelPredicted = 572;
// Observations of a binomial response placed beyond the linear predictor's
// view ends (with the values they hold): the graph draws them at the ends of
// the fitted range; a box plot leaves them out of its boxes.
inline constexpr int32_t kMsgObservationsBeyondEnds = 586;  // (low end, high end)
inline constexpr int32_t kMsgPlotByResponseRanges = 587;
inline constexpr int32_t kMsgExtendConstructedEffects = 588;
inline constexpr int32_t kMsgRangeNeedsMultinomial = 589;
inline constexpr int32_t kMsgPlotClassificationOrResponse = 600;  // (option)
inline constexpr int32_t kMsgResponseNotInContourPlotBy = 602;    // (name length, name)
inline constexpr int32_t kMsgDistanceOffset = 603;
inline constexpr int32_t kMsgEstimabilityBasisMissing = 605;
inline constexpr int32_t kMsgAtCodedRowsIncomplete = 606;  // (count, name length, name, columns)
inline constexpr int32_t kMsgEffectPlotNotDrawn = 607;
inline constexpr int32_t kMsgEffectPlotsIncomplete = 608;
// A box plot asked of a stored model (the statement's line); an EFFECTPLOT
// statement not run after a refused one (its plot, its line, the refused
// one's line).
inline constexpr int32_t kMsgEffectPlotBoxStored = 1064;
inline constexpr int32_t kMsgEffectPlotNotRun = 1065;
// An effect plot not drawn because its continuous X or Y variable has one
// value only in the data of the fit (its plot, its line).
inline constexpr int32_t kMsgEffectPlotOneValue = 1600;
// A store written before each BY group kept its continuous variables' ranges
// (the store's name length, name): every group's plots span the last
// group's ranges; a plot not drawn because its variable has one value in the
// last group (its plot, its line, the store's name length, name).
inline constexpr int32_t kMsgEffectPlotLastGroupRanges = 1601;
inline constexpr int32_t kMsgEffectPlotOneValueLastGroup = 1602;
inline constexpr int32_t kMsgAtCodedMultimemberOnly = 609;  // (name length, name)
inline constexpr int32_t kMsgEffectPlotLagEffects = 610;
inline constexpr int32_t kMsgPlotContinuousOrClassification = 612;  // (option)
inline constexpr int32_t kMsgExtendDataNoObservations = 613;
inline constexpr int32_t kMsgOffsetNeedsObservations = 614;
inline constexpr int32_t kMsgRateNeedsPoissonLog = 616;
inline constexpr int32_t kMsgAtIgnoredPoissonOffset = 620;
inline constexpr int32_t kMsgAtIgnoredOffset = 621;
inline constexpr int32_t kMsgBoxPlotNoObsIgnored = 623;
inline constexpr int32_t kMsgPlotOneContinuous = 625;  // (option)
inline constexpr int32_t kMsgEffectPlotNoFitAnywhere = 626;
// A model that names no response has none to draw (the statement's line).
inline constexpr int32_t kMsgEffectPlotNoResponse = 1661;
inline constexpr int32_t kMsgProbsResponseInPlotBy = 627;
inline constexpr int32_t kMsgProbsMeanNoLimits = 628;
inline constexpr int32_t kMsgProbsNeedMultinomial = 629;
inline constexpr int32_t kMsgPlotByValuesForClassification = 630;
inline constexpr int32_t kMsgPlotContinuousOffset = 631;  // (option)
inline constexpr int32_t kMsgProbsMeanNeedsMeanScale = 633;
inline constexpr int32_t kMsgClusterContinuousSliceBy = 634;
inline constexpr int32_t kMsgClusterWidthRaised = 635;
inline constexpr int32_t kMsgMosaicLinearScale = 638;
inline constexpr int32_t kMsgMosaicNeedsResponse = 639;  // (name length, name, name length, name)
inline constexpr int32_t kMsgMosaicResidualsContinuous = 640;
inline constexpr int32_t kMsgLabelResidual = 643;
inline constexpr int32_t kMsgLabelWeight = 644;
inline constexpr int32_t kMsgLabelOne = 645;
inline constexpr int32_t kMsgMosaicDistribution = 646;
// (name length, name, name length, name)
inline constexpr int32_t kMsgMosaicResponseInPlotBy = 647;
inline constexpr int32_t kMsgMosaicOffsetNeedsRate = 648;
inline constexpr int32_t kMsgMosaicMultimember = 650;
// (name length, name, name length, name)
inline constexpr int32_t kMsgAtNumbersForClassification = 651;
inline constexpr int32_t kMsgBoxObservationsBeyondEnds = 654;  // (low end, high end)
// Observations of a response on the log link's scale whose mean of 0 has no
// finite linear predictor, placed below the lower view end (with the value
// they hold): drawn at the lower end of the fitted range; left out of boxes.
inline constexpr int32_t kMsgObservationsBelowLowerEnd = 670;     // (low end)
inline constexpr int32_t kMsgBoxObservationsBelowLowerEnd = 671;  // (low end)
// A plot of a fit on a model with an offset, without RATE: neither the fit
// nor its limits are drawn (the plot type's keyword).
inline constexpr int32_t kMsgOffsetFitNeedsRate = 676;
inline constexpr int32_t kMsgOffsetNoFitFootnote = 677;  // the graph's footnote of it
// The titles, axis labels and legend texts of the effect plot graphs.
inline constexpr int32_t kMsgTitleFitPlot = 540;
inline constexpr int32_t kMsgTitleFitFor = 541;
inline constexpr int32_t kMsgTitleFitPlotFor = 542;
inline constexpr int32_t kMsgTitleFitPanel = 543;
inline constexpr int32_t kMsgTitleFitPanelFor = 544;
inline constexpr int32_t kMsgTitleSlicedFitPlot = 545;
inline constexpr int32_t kMsgTitleSlicedFitPlotFor = 546;
inline constexpr int32_t kMsgTitleSlicedFitPanel = 547;
inline constexpr int32_t kMsgTitleSlicedFitPanelFor = 548;
inline constexpr int32_t kMsgTitleInteractionPlot = 549;
inline constexpr int32_t kMsgTitleInteractionPlotFor = 550;
inline constexpr int32_t kMsgTitleInteractionPlotForGroups = 551;
inline constexpr int32_t kMsgTitleInteractionPanel = 552;
inline constexpr int32_t kMsgTitleInteractionPanelFor = 553;
inline constexpr int32_t kMsgTitleInteractionPanelForGroups = 554;
inline constexpr int32_t kMsgTitleContourPlot = 555;
inline constexpr int32_t kMsgTitleContourPlotFor = 556;
inline constexpr int32_t kMsgTitleContourPanel = 557;
inline constexpr int32_t kMsgTitleContourPanelFor = 558;
inline constexpr int32_t kMsgTitleBoxPlot = 559;
inline constexpr int32_t kMsgTitleBoxPlotFor = 560;
inline constexpr int32_t kMsgTitleMosaicPlot = 561;
inline constexpr int32_t kMsgTitleMosaicPanel = 562;
inline constexpr int32_t kMsgLabelPredictionLimits = 577;
inline constexpr int32_t kMsgLabelConfidenceLimits = 578;
inline constexpr int32_t kMsgLabelBothLimits = 579;
inline constexpr int32_t kMsgLegendResidual = 580;
inline constexpr int32_t kMsgLabelLinearPredictor = 581;
inline constexpr int32_t kMsgLabelLinPred = 582;
inline constexpr int32_t kMsgLabelProbability = 583;
inline constexpr int32_t kMsgLabelProb = 584;
inline constexpr int32_t kMsgLabelRate = 585;
inline constexpr int32_t kMsgTitlePredictedProbabilities = 590;
inline constexpr int32_t kMsgTextLevelEquals = 591;
inline constexpr int32_t kMsgTextLevelAtMost = 592;
inline constexpr int32_t kMsgTextLevelVersus = 593;
inline constexpr int32_t kMsgTextEventsOverTrials = 594;
inline constexpr int32_t kMsgTitleCumulativeProbabilities = 595;
inline constexpr int32_t kMsgLabelProbabilityOf = 596;
inline constexpr int32_t kMsgTextAt = 597;
inline constexpr int32_t kMsgTextWith = 598;
inline constexpr int32_t kMsgLabelCumulativeProbabilityOf = 599;
inline constexpr int32_t kMsgLabelSampleLimits = 604;
inline constexpr int32_t kMsgLabelLogRate = 615;
inline constexpr int32_t kMsgTitleAxisFor = 617;
inline constexpr int32_t kMsgTitlePredictedRate = 618;
inline constexpr int32_t kMsgTitlePredictedLogRate = 619;
inline constexpr int32_t kMsgTitleMosaicPlotFor = 636;
inline constexpr int32_t kMsgTitleMosaicPanelFor = 637;
inline constexpr int32_t kMsgLabelCount = 641;
inline constexpr int32_t kMsgLabelPearsonResidual = 642;
// Group 981: the labels of the panels.
inline constexpr int32_t kMsgFitPlotsPanelNumber = 524;  // (panel number)
inline constexpr int32_t kMsgFitPlotsFitPrefix = 573;
inline constexpr int32_t kMsgFitPlotsEffectPlot = 574;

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
// (count, scored data set, output data set): observations of no BY group of the fit
inline constexpr int32_t kMsgScoreNoByGroup = 1241;
// SCORE from a model stored per BY group: observations whose BY values are
// those of no stored group, written with missing statistics (count, scored
// data set, output data set).
inline constexpr int32_t kMsgScoreNoStoredByGroup = 1500;
// The same two of one observation (1, scored data set, output data set).
inline constexpr int32_t kMsgScoreNoByGroupOne = 1663;
inline constexpr int32_t kMsgScoreNoStoredByGroupOne = 1664;
// A SCORE statement without OUT= (its line).
inline constexpr int32_t kMsgScoreNeedsOut = 1066;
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
// A model that names no response (a store without its response variables):
// the code would name its predictions after the response or read its values.
inline constexpr int32_t kMsgCodeNoResponse = 1660;
// The notes at the end of the procedure on each destination of scoring code
// (procedure, destination): written to a file or fileref, none written there,
// written to a catalog entry, none written there; no destination at all.
inline constexpr int32_t kMsgCodeWrittenToFile = 914;
inline constexpr int32_t kMsgCodeNotWrittenToFile = 915;
inline constexpr int32_t kMsgCodeWrittenToEntry = 916;
inline constexpr int32_t kMsgCodeNotWrittenToEntry = 917;
inline constexpr int32_t kMsgCodeNoDestination = 918;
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

// --- the fit of a fitting procedure (group 505) ---------------------------------------------
inline constexpr int32_t kMsgFitNotConverged = 1400;  // (BY group text, iterations)

// --- posterior summaries (group 943) ------------------------------------------------------
// The messages of the posterior summaries (posterior/); the host's catalogue
// holds their texts.
inline constexpr int32_t kMsgMcmcMissingRemoved = 5110;
inline constexpr int32_t kMsgMcmcAllMissing = 5111;
inline constexpr int32_t kMsgMcmcAutocorrelationUntruncated = 5915;
inline constexpr int32_t kMsgMcmcGewekeFirstFraction = 5950;
inline constexpr int32_t kMsgMcmcGewekeLastFraction = 5951;
inline constexpr int32_t kMsgMcmcGewekeFractionSum = 5952;
inline constexpr int32_t kMsgMcmcHeidelStationarityLevel = 5953;
inline constexpr int32_t kMsgMcmcHeidelHalfwidthLevel = 5954;
inline constexpr int32_t kMsgMcmcHeidelTolerance = 5955;
inline constexpr int32_t kMsgMcmcHpdNotSorted = 5957;
inline constexpr int32_t kMsgMcmcRafteryNotSorted = 5958;
inline constexpr int32_t kMsgMcmcRafterySampleShort = 5959;
inline constexpr int32_t kMsgMcmcGelmanQuantileFailed = 5960;
inline constexpr int32_t kMsgMcmcSpectrumMissing = 5961;
inline constexpr int32_t kMsgMcmcSpectrumShort = 5962;
inline constexpr int32_t kMsgMcmcRafteryIndicatorConstant = 5964;
inline constexpr int32_t kMsgMcmcGewekeNoVariance = 5965;
inline constexpr int32_t kMsgMcmcHeidelSpectrumZero = 5966;
inline constexpr int32_t kMsgMcmcGelmanOneChain = 5967;
inline constexpr int32_t kMsgMcmcGelmanChainsShort = 5968;
inline constexpr int32_t kMsgMcmcGelmanChainsIdentical = 5969;
inline constexpr int32_t kMsgMcmcSpectrumNotConverged = 5971;
inline constexpr int32_t kMsgMcmcDiagnosticsSampleShort = 5972;
inline constexpr int32_t kMsgMcmcSpectrumMissingNamed = 5974;
inline constexpr int32_t kMsgMcmcHeidelSpectrumNotConverged = 5976;
inline constexpr int32_t kMsgMcmcGewekeLastWindowShort = 5977;
inline constexpr int32_t kMsgMcmcGewekeFirstWindowShort = 5978;
inline constexpr int32_t kMsgMcmcGewekeLastSpectrumNotConverged = 5981;
inline constexpr int32_t kMsgMcmcGewekeFirstSpectrumNotConverged = 5982;
inline constexpr int32_t kMsgMcmcHalfwidthMissing = 5983;
inline constexpr int32_t kMsgMcmcHalfwidthNotConverged = 5985;
inline constexpr int32_t kMsgMcmcHalfwidthShort = 5986;
inline constexpr int32_t kMsgMcmcOutOfMemory = 5987;
inline constexpr int32_t kMsgMcmcHeidelSecondHalfShort = 5989;
inline constexpr int32_t kMsgMcmcRafteryQuantile = 5990;
inline constexpr int32_t kMsgMcmcRafteryAccuracy = 5991;
inline constexpr int32_t kMsgMcmcRafteryProbability = 5992;
inline constexpr int32_t kMsgMcmcRafteryTolerance = 5993;
inline constexpr int32_t kMsgMcmcGewekeLevel = 5994;
