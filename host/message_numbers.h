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

// --- the plots of LSMEANS and ESTIMATE (group 505) -------------------------------------

// --- EFFECTPLOT (group 505) --------------------------------------------------------------
// Refusals, warnings and notes of the options, the plot roles and the AT values,
// and the labels of the plot data columns.
inline constexpr int32_t kMsgPlotPredictionLimitsUnavailable = 500;
inline constexpr int32_t kMsgPlotConstructedEffect = 501;         // (option)
inline constexpr int32_t kMsgPlotVariableNotInModel = 502;        // (option)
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

// --- building the model and the design (group 505) ---------------------------------------
