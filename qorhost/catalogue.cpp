// Message texts. Group 1 is the host's own, group 2 the texts of host error
// codes that end a step, group 505 the engine's. Directives follow the host's
// formatting: "%*s" is a counted text (length, characters).
#include <algorithm>
#include <iterator>

#include "qorhost/messages.h"

namespace qor {

namespace {

using S = Severity;

constexpr CatalogueEntry kCatalogue[] = {
    // --- host ---
    {kGroupHost, kMsgUnknownProcedure, S::Error, "Procedure %s not found."},
    {kGroupHost, kMsgSyntaxError, S::Error, "Syntax error at line %d: %s"},
    {kGroupHost, kMsgStatementNotValid, S::Error,
     "Statement %s (line %d) is not valid in the %s procedure."},
    {kGroupHost, kMsgOptionNotValid, S::Error,
     "Option %s (line %d) is not recognized by the %s procedure."},
    {kGroupHost, kMsgStatementOutsideStep, S::Error,
     "Statement %s (line %d) is not inside a procedure step."},
    {kGroupHost, kMsgModuleLoadFailed, S::Error, "The module %s could not be loaded: %s"},
    {kGroupHost, kMsgHandlerFailed, S::Error,
     "The module %s could not start its engine (handler status %d)."},
    {kGroupHost, kMsgStepEnded, S::Note, "PROCEDURE %s ended."},
    {kGroupHost, kMsgStepEndedWithErrors, S::Note,
     "PROCEDURE %s ended with errors; its results may be incomplete."},
    {kGroupHost, kMsgInternalError, S::Error, "Internal error: %s"},
    {kGroupHost, kMsgStatusReport, S::Warning, "Host status 0x%08X: %s"},
    {kGroupHost, kMsgFpException, S::Error,
     "A floating-point %s exception (code 0x%08X) ended the step."},
    {kGroupHost, kMsgNotInCatalogue, S::Error, "Message %d of group %d is not in the catalogue."},
    {kGroupHost, kMsgStepErrorCode, S::Error, "%s (host error %d)"},
    {kGroupHost, kMsgStepLeaked, S::Warning,
     "The step left %d pool(s), %d thunk(s) and %d handle(s) behind; the host released them."},
    {kGroupHost, kMsgStatementSyntax, S::Error,
     "Syntax error in the %s statement (line %d) at %s: expected %s."},
    {kGroupHost, kMsgProcedureError, S::Error, "%s"},
    {kGroupHost, kMsgProcedureNote, S::Note, "%s"},
    {kGroupHost, kMsgNoModelForStatements, S::Note,
     "The %s procedure has no model to run its statements on; they are not run."},
    // Output system.
    {kGroupHost, kMsgLogLine, S::Note, "%s"},
    // QPO.
    {kGroupHost, 41, S::Error, "QPO: the item store %s could not be opened for reading."},
    {kGroupHost, 42, S::Error, "QPO: the item store %s does not hold a stored model."},

    // --- host errors that end a step ---
    {kGroupHostError, kHostErrorStoreMismatch, S::Error,
     "The item store does not fit the data; the step ends."},
    {kGroupHostError, kHostErrorUnexpectedStatus, S::Error,
     "An unexpected host status ended the step."},
    {kGroupHostError, kHostErrorStoreOrOption, S::Error,
     "An item store or option could not be used; the step ends."},
    {kGroupHostError, kHostErrorOutOfMemory, S::Error, "Out of memory; the step ends."},
    {kGroupHostError, kHostErrorStoreOrFile, S::Error,
     "An item store or utility file reported a failure; the step ends."},
    {kGroupHostError, kHostErrorStatement, S::Error,
     "A statement or option is in error; the step ends."},
    {kGroupHostError, kHostErrorDataSet, S::Error,
     "A data set could not be read or written; the step ends."},

    // --- data sets (group 3) ---
    {3, 1, S::Error, "%s."},
    {3, 2, S::Error, "The %s name '%s' is not valid (%s)."},
    {3, 3, S::Error, "The data set %s does not exist (no file %s)."},
    {3, 4, S::Error,
     "The data set %s is not sorted by its BY variables: observation %d is out of order (BY %s)."},
    {3, 5, S::Error, "The library %s is not assigned."},
    {3, 6, S::Error, "The data set %s could not be written to %s."},
    {3, 7, S::Error, "The data set %s has no variable %s."},
    {3, 8, S::Error, "The format %s cannot be given to the variable %s."},

    // --- item stores (group 4) ---
    {4, 1, S::Error, "The item store name %s is not valid: %s."},
    {4, 2, S::Error, "The item store %s (file %s) is not an item store of this system: %s."},
    {4, 3, S::Error, "The item store %s (file %s) is damaged: %s."},
    {4, 4, S::Error, "The item store %s (file %s) could not be used: %s."},
    // --- design: a formatted value wider than its buffer ---
    {kMessageGroupDesign, kMsgFormattedValuesCut, S::Warning,
     "Formatted values of the variable %*s are cut to %d characters."},
    {kMessageGroupDesign, kMsgReferenceLevelUnknown, S::Error,
     "The reference level of the variable %*s is not one of its levels."},
    {kMessageGroupDesign, kMsgSingleLevel, S::Note,
     "The classification variable %*s has the single level %*s."},
    {kMessageGroupDesign, kMsgCodingMatrixTooLarge, S::Error,
     "The coding matrix of a classification variable is too large."},
    // --- model building: threads of the levelization ---
    {kMessageGroupModelBuild, 43, S::Error, "A levelization thread aborted (code 1)."},
    {kMessageGroupModelBuild, 44, S::Error, "A levelization thread aborted (code 2)."},
    {kMessageGroupModelBuild, 45, S::Error, "A levelization thread aborted (code 3)."},
    {kMessageGroupModelBuild, 46, S::Error, "A levelization thread aborted (code 4)."},
    {kMessageGroupModelBuild, 47, S::Error, "A levelization thread aborted (code 5)."},
    {kMessageGroupModelBuild, 48, S::Error, "A levelization thread aborted (code 6)."},
    {kMessageGroupModelBuild, 49, S::Error, "A levelization thread aborted (code 7)."},
    {kMessageGroupModelBuild, 50, S::Error, "A levelization thread aborted (code 8)."},
    {kMessageGroupModelBuild, 51, S::Error, "A levelization thread aborted (code 9)."},
    {kMessageGroupModelBuild, 52, S::Error, "A levelization thread aborted (code 11)."},
    {kMessageGroupModelBuild, 53, S::Error, "A levelization thread aborted (code 12)."},
    {kMessageGroupModelBuild, 54, S::Error, "A levelization thread aborted (code 13)."},
    {kMessageGroupModelBuild, 55, S::Error, "A levelization thread failed."},
    {kMessageGroupModelBuild, 56, S::Error, "A levelization thread ran out of memory."},
    {kMessageGroupModelBuild, kMsgKnotListOutside, S::Error,
     "The knots given for the variable %*s are not inside the range of its data."},
    {kMessageGroupModelBuild, kMsgKnotListWithBoundaryOutside, S::Error,
     "The knot vector given for the variable %*s does not cover the range of its data."},
    {kMessageGroupModelBuild, kMsgWorkerFailed, S::Note,
     "The levelization is done again without threads."},

    // --- constructed effects: LAG subject tables (group 174) ---
    {kMessageGroupLag, kMsgLagTwiceInPeriod, S::Error,
     "The LAG effect %*s has two observations of one subject in one period."},
    {kMessageGroupLag, kMsgLagTwiceInPeriodMain, S::Error,
     "The LAG effect %*s has two observations of one subject in one period where %*s is not 0."},
    {kMessageGroupLag, kMsgLagTwiceInPeriodAlternate, S::Error,
     "The LAG effect %*s has two observations of one subject in one period where %*s is 0."},
    {kMessageGroupLag, kMsgLagTwiceInPeriodData, S::Error,
     "The LAG effect %*s has two observations of one subject in one period in %*s (%*s)."},
    {kMessageGroupLag, kMsgLagNoSubjects, S::Error,
     "No observation has a complete subject for the LAG effect %*s."},
    {kMessageGroupLag, kMsgLagNoSubjectsSelector, S::Error,
     "No observation has a complete subject for the LAG effect %*s (table chosen by %*s)."},
    {kMessageGroupLag, kMsgLagNoSubjectsData, S::Error,
     "No observation has a complete subject for the LAG effect %*s in %*s (%*s)."},
    {kMessageGroupLag, kMsgLagAlternateResponse, S::Error,
     "The LAG effect %*s: an observation with %*s equal to 0 has a response."},
    // --- level texts of statements (group 183) ---
    {kMessageGroupLevelTexts, kMsgLevelTextNoLevel, S::Error,
     "The text %*s names no level of the effect %*s."},
    {kMessageGroupLevelTexts, kMsgLevelTextsTooFew, S::Error,
     "Too few level texts are given for the effect %*s."},
    {kMessageGroupLevelTexts, kMsgLevelTextsTooMany, S::Warning,
     "Too many level texts are given for the effect %*s; the extra texts are ignored."},
    {kMessageGroupLevelTexts, kMsgLevelTextsNoLevel, S::Error,
     "The level texts given name no level of the effect %*s."},
    // --- labels of the constructed-effect information tables (group 848) ---
    {kMessageGroupConstructedInfo, 900, S::Note, "Knots for Spline Effect %*s"},
    {kMessageGroupConstructedInfo, 901, S::Note, "Basis Details for Spline Effect %*s"},
    {kMessageGroupConstructedInfo, 902, S::Note,
     "Basis Details for Variable %*s in Spline Effect %*s"},
    {kMessageGroupConstructedInfo, 903, S::Note, "Spline Knots"},
    {kMessageGroupConstructedInfo, 904, S::Note, "Basis Details"},
    {kMessageGroupConstructedInfo, 905, S::Note, "Constructed Effect Information"},
    {kMessageGroupConstructedInfo, 906, S::Note, "Level Information for Multimember Effect %*s"},
    {kMessageGroupConstructedInfo, 907, S::Note, "Level Information"},
    {kMessageGroupConstructedInfo, 908, S::Note, "Level Information for Collection Effect %*s"},
    {kMessageGroupConstructedInfo, 940, S::Note, "Scaling for Polynomial Effect %*s"},
    {kMessageGroupConstructedInfo, 941, S::Note, "Polynomial Scaling"},
    {kMessageGroupConstructedInfo, 950, S::Note, "Details for Polynomial Effect %*s"},
    {kMessageGroupConstructedInfo, 951, S::Note, "Number of Variables"},
    {kMessageGroupConstructedInfo, 952, S::Note, "Degree"},
    {kMessageGroupConstructedInfo, 953, S::Note, "Maximum Degree Shown"},
    {kMessageGroupConstructedInfo, 954, S::Note, "Number of Terms"},
    {kMessageGroupConstructedInfo, 955, S::Note, "Standardization Statistics"},
    {kMessageGroupConstructedInfo, 956, S::Note, "Unweighted"},
    {kMessageGroupConstructedInfo, 957, S::Note, "Weighted"},
    {kMessageGroupConstructedInfo, 958, S::Note, "None"},
    {kMessageGroupConstructedInfo, 959, S::Note, "Standardization"},
    {kMessageGroupConstructedInfo, 960, S::Note, "Center"},
    {kMessageGroupConstructedInfo, 961, S::Note, "Scale"},
    {kMessageGroupConstructedInfo, 962, S::Note, "Center and Scale"},
    {kMessageGroupConstructedInfo, 963, S::Note, "Polynomial Details"},
    {kMessageGroupConstructedInfo, 970, S::Note, "Lagged Levels of %*s for LAG Effect %*s"},
    {kMessageGroupConstructedInfo, 971, S::Note, "Lag Design"},
    {kMessageGroupConstructedInfo, 972, S::Note, "Lagged Values of %*s for LAG Effect %*s"},
    {kMessageGroupConstructedInfo, 980, S::Note, "Details for LAG Effect %*s"},
    {kMessageGroupConstructedInfo, 981, S::Note, "Lag Information"},
    {kMessageGroupConstructedInfo, 982, S::Note, "Lag"},
    {kMessageGroupConstructedInfo, 983, S::Note, "Period Variable"},
    {kMessageGroupConstructedInfo, 984, S::Note, "Lagged Variable"},
    {kMessageGroupConstructedInfo, 985, S::Note, "Table Selector"},
    {kMessageGroupConstructedInfo, 986, S::Note, "Subject Variable"},
    {kMessageGroupConstructedInfo, 987, S::Note, "Subject Variable %d"},

    // --- engine (group 505) ---
    {kMessageGroupEngine, kMsgEngineOutOfMemory, S::Error,
     "Out of memory: %d kilobytes could not be allocated; the host holds %d kilobytes."},
    {kMessageGroupEngine, kMsgParametersMissing, S::Warning,
     "The parameter estimates are not available in the item store %*s."},
    {kMessageGroupEngine, kMsgCovarianceMissing, S::Warning,
     "The covariance matrix of the parameter estimates is not available in the item store %*s."},
    {kMessageGroupEngine, kMsgDfDataMissing, S::Warning,
     "The degrees-of-freedom data the DDFM= method needs are not available."},
    {kMessageGroupEngine, kMsgDfDataOtherMethod, S::Warning,
     "The degrees-of-freedom data were made by another DDFM= method than the one asked for."},
    {kMessageGroupEngine, kMsgAssociationMissing, S::Warning,
     "Neither the crossproducts nor the Hessian are available; constructed effects cannot be "
     "related to one another."},
    {kMessageGroupEngine, kMsgNotOnSamples, S::Warning,
     "The %s statement cannot be run on posterior samples."},
    {kMessageGroupEngine, kMsgStoreSavedByProcedure, S::Note,
     "The %*s procedure saved its model in the item store %*s."},
    {kMessageGroupEngine, kMsgStoreSaved, S::Note, "The model was saved in the item store %*s."},
    {kMessageGroupEngine, kMsgStoreDiscardedByProcedure, S::Note,
     "The %*s procedure did not commit a model; the item store %*s was discarded."},
    {kMessageGroupEngine, kMsgStoreDiscarded, S::Note,
     "No model was committed; the item store %*s was discarded."},
    // Statement processing.
    {kMessageGroupEngine, kMsgStatementPoolFailed, S::Warning,
     "The statement pool could not be created; no statement is run."},
    {kMessageGroupEngine, kMsgKindsNeedDefaultCoding, S::Note,
     "TEST, LSMEANS, LSMESTIMATE and SLICE statements need the default coding of every "
     "classification variable; they are skipped."},
    {kMessageGroupEngine, kMsgKindsNeedDefaultCodingSigmar, S::Note,
     "With the SIGMAR procedure, TEST, LSMEANS, LSMESTIMATE and SLICE statements need the "
     "default coding of every classification variable; they are skipped."},
    {kMessageGroupEngine, kMsgLabelEstimates, S::Note, "Estimates"},
    {kMessageGroupEngine, kMsgLabelLsmeans, S::Note, "Least Squares Means"},
    {kMessageGroupEngine, kMsgLabelLsmestimates, S::Note, "Least Squares Means Estimates"},
    {kMessageGroupEngine, kMsgLabelTests, S::Note, "Tests of Effects"},
    {kMessageGroupEngine, kMsgLabelSlices, S::Note, "Slices"},
    {kMessageGroupEngine, kMsgLabelEffectPlots, S::Note, "Effect Plots"},
    {kMessageGroupEngine, kMsgLabelContents, S::Note, "Contents of the Item Store"},
    {kMessageGroupEngine, kMsgLabelCode, S::Note, "Scoring Code"},
    {kMessageGroupEngine, kMsgSeedInEffect, S::Note, "The random-number seed is %d."},
    {kMessageGroupEngine, kMsgNoCompleteSample, S::Warning,
     "No posterior sample is free of missing values; no statement is run."},
    {kMessageGroupEngine, kMsgEffectPlotNoPrint, S::Note,
     "EFFECTPLOT statements are not run when the procedure prints nothing."},
    {kMessageGroupEngine, kMsgPlotsSuppressed, S::Note,
     "Plots are suppressed by the procedure; the statements run without them."},
    {kMessageGroupEngine, kMsgKindNotAllowed, S::Warning,
     "%*s statements are not allowed in this procedure; the statement is skipped."},
    {kMessageGroupEngine, kMsgStatementNotAvailable, S::Note,
     "The %*s statement is not available yet; statements of its kind are skipped."},
    {kMessageGroupEngine, kMsgRoutineNotAvailable, S::Note, "%s is not available yet."},
    {kMessageGroupThreads, kMsgGraphicsWithNoPrint, S::Note,
     "Graphics asked for by a statement are not made when the procedure prints nothing."},
    {kMessageGroupThreads, kMsgGraphicsOff, S::Warning,
     "Graphics are off in the host; the statements run without their plots."},
    {kMessageGroupEngine, kMsgClassVarMissing, S::Error,
     "The classification variable %*s is not stored in the item store %*s."},
    {kMessageGroupEngine, kMsgClassVarsIncomplete, S::Error,
     "The classification variables of the item store %*s do not match the model."},
    {kMessageGroupEngine, kMsgStoredEffectMissing, S::Error,
     "The effect %*s is not stored in the item store %*s."},
    {kMessageGroupEngine, kMsgMemberTooLarge, S::Error,
     "A member of %.1f megabytes is too large to be read."},
    {kMessageGroupEngine, kMsgStoredModelMismatch, S::Error,
     "The model stored in the item store %*s does not match the current model."},
    {kMessageGroupEngine, kMsgStoredEffectOrder, S::Error,
     "In the item store %*s the effect %*s of position %d is stored in position %d."},
    {kMessageGroupEngine, kMsgStoredHasIntercept, S::Error,
     "The model stored in the item store %*s has an intercept; the current model has none."},
    {kMessageGroupEngine, kMsgStoredHasNoIntercept, S::Error,
     "The model stored in the item store %*s has no intercept; the current model has one."},
    {kMessageGroupEngine, kMsgStoredLevelOrder, S::Error,
     "The model stored in the item store %*s orders its levels differently."},
    {kMessageGroupEngine, kMsgStoredSetting, S::Error,
     "The model stored in the item store %*s was fitted with other settings."},
    {kMessageGroupEngine, kMsgStoredEffectCount, S::Error,
     "The model holds %d effects in the item store %*s; %d of them were found."},
    {kMessageGroupEngine, kMsgStoredEffectUnknown, S::Error,
     "The stored effect %*s of the item store %*s is not in the current model."},
    {kMessageGroupEngine, kMsgContVarMissing, S::Error,
     "The continuous variable %*s is not stored in the item store %*s."},
    {kMessageGroupEngine, kMsgContVarsIncomplete, S::Error,
     "The continuous variables of the item store %*s do not match the model."},
    {kMessageGroupEngine, kMsgParameterName, S::Note, "Parm%d"},
    {kMessageGroupEngine, kMsgStoredModelMissing, S::Note,
     "The item store %*s holds no model for this BY group."},
    {kMessageGroupEngine, kMsgFormatLoaded, S::Note,
     "The format %*s was loaded from the item store %*s."},
    // The item store: opening, BY groups and stored variables.
    {kMessageGroupEngine, 6, S::Error, "The library QORHELP cannot hold an item store."},
    {kMessageGroupEngine, 7, S::Error,
     "The member name %*s is reserved; no item store is made with it."},
    {kMessageGroupEngine, 20, S::Error, "The item store %*s does not hold a stored model."},
    {kMessageGroupEngine, 43, S::Error,
     "The attributes of the variable %*s differ from those stored in the item store %*s."},
    {kMessageGroupEngine, 44, S::Error,
     "The format of the variable %*s stored in the item store %*s is not known to the host."},
    {kMessageGroupEngine, 45, S::Error,
     "The format %*s of the variable %*s stored in the item store %*s is not known to the "
     "host."},
    {kMessageGroupEngine, 46, S::Note,
     "The format %*s of the variable %*s was restored from the item store %*s."},
    {kMessageGroupEngine, 47, S::Error, "The BY group could not be written to the item store %*s."},
    {kMessageGroupEngine, 53, S::Warning,
     "The BY line stored in the item store %*s (%*s) differs from the data's BY line (%*s)."},
    {kMessageGroupEngine, 58, S::Error,
     "More than one item store option was given; only one output store can be made."},
    {kMessageGroupEngine, 371, S::Error, "The item store %*s was not found."},
    {kMessageGroupEngine, 431, S::Note,
     "A BY group of the item store %*s holds no model; the group is skipped."},

    // --- the main thread pool's run statuses (group 174) ---
    {kMessageGroupThreadPool, 43, S::Error, "A worker thread of the main thread pool failed."},
    {kMessageGroupThreadPool, 54, S::Error, "A worker thread of the main thread pool was aborted."},
    {kMessageGroupThreadPool, 55, S::Error, "The main thread pool's run was stopped."},
    {kMessageGroupThreadPool, 56, S::Error, "The main thread pool could not be set up."},

    // --- posterior summaries (group 943) ---
    {kMessageGroupPosterior, 5110, S::Note,
     "The sample of %*s held %d missing values, which were removed; %d values remain."},
    {kMessageGroupPosterior, 5111, S::Note,
     "Every value of the sample of %*s is missing; nothing is summarized."},
    {kMessageGroupPosterior, 5915, S::Warning,
     "The autocorrelations did not fall below the truncation bound up to lag %d for %*s; "
     "the effective sample size may be too large."},
    {kMessageGroupPosterior, 5950, S::Error,
     "The first-window fraction of the Geweke diagnostic must lie strictly between 0 and 1 "
     "(default %g)."},
    {kMessageGroupPosterior, 5951, S::Error,
     "The last-window fraction of the Geweke diagnostic must lie strictly between 0 and 1 "
     "(default %g)."},
    {kMessageGroupPosterior, 5952, S::Error,
     "The Geweke window fractions %g and %g must add up to less than 1 (defaults %g and %g)."},
    {kMessageGroupPosterior, 5953, S::Error,
     "The stationarity test level %g of the Heidelberger-Welch diagnostic must lie strictly "
     "between 0 and 1."},
    {kMessageGroupPosterior, 5954, S::Error,
     "The half-width test level %g of the Heidelberger-Welch diagnostic must lie strictly "
     "between 0 and 1."},
    {kMessageGroupPosterior, 5955, S::Error,
     "The half-width tolerance %g of the Heidelberger-Welch diagnostic must be above 0."},
    {kMessageGroupPosterior, 5957, S::Warning,
     "The sample of %*s could not be sorted; no HPD interval is given."},
    {kMessageGroupPosterior, 5958, S::Warning,
     "The sample of %*s could not be sorted; the Raftery-Lewis diagnostic is not given."},
    {kMessageGroupPosterior, 5959, S::Note,
     "The sample size %d is below the %d draws the Raftery-Lewis diagnostic needs."},
    {kMessageGroupPosterior, 5960, S::Warning,
     "The F quantile of the Gelman-Rubin upper limit failed for %*s; the diagnostic is not "
     "given."},
    {kMessageGroupPosterior, 5961, S::Note,
     "The series holds missing values; no spectral density is estimated."},
    {kMessageGroupPosterior, 5962, S::Note,
     "The series is too short for a spectral density estimate (fewer than 8 values)."},
    {kMessageGroupPosterior, 5964, S::Warning,
     "The quantile indicator of %*s does not change; the Raftery-Lewis diagnostic is not "
     "given."},
    {kMessageGroupPosterior, 5965, S::Warning,
     "The window means of %*s have no variance; the Geweke diagnostic is not given."},
    {kMessageGroupPosterior, 5966, S::Warning,
     "The spectral density of %*s at frequency zero is 0; the Heidelberger-Welch diagnostic "
     "is not given."},
    {kMessageGroupPosterior, 5967, S::Warning,
     "The Gelman-Rubin diagnostic of %*s needs at least two chains."},
    {kMessageGroupPosterior, 5968, S::Warning,
     "The Gelman-Rubin diagnostic of %*s needs chains longer than %d draws."},
    {kMessageGroupPosterior, 5969, S::Warning,
     "The chains of %*s (%d of them) are identical; the Gelman-Rubin diagnostic is not given."},
    {kMessageGroupPosterior, 5971, S::Note, "The spectral density fit did not converge."},
    {kMessageGroupPosterior, 5972, S::Note,
     "The Geweke and Heidelberger-Welch diagnostics need at least %d sample values."},
    {kMessageGroupPosterior, 5974, S::Note,
     "The series of %*s holds missing values; no spectral density is estimated."},
    {kMessageGroupPosterior, 5976, S::Note,
     "The spectral density fit for %*s did not converge; the Heidelberger-Welch diagnostic is "
     "not given."},
    {kMessageGroupPosterior, 5977, S::Note,
     "The last %d%% window is too short for the Geweke diagnostic."},
    {kMessageGroupPosterior, 5978, S::Note,
     "The first %d%% window is too short for the Geweke diagnostic."},
    {kMessageGroupPosterior, 5981, S::Note,
     "The spectral density fit of the last %d%% window of %*s did not converge."},
    {kMessageGroupPosterior, 5982, S::Note,
     "The spectral density fit of the first %d%% window of %*s did not converge."},
    {kMessageGroupPosterior, 5983, S::Note,
     "The retained series of %*s holds missing values; no half-width test is made."},
    {kMessageGroupPosterior, 5985, S::Note,
     "The spectral density fit of the retained series of %*s did not converge; no half-width "
     "test is made."},
    {kMessageGroupPosterior, 5986, S::Note,
     "The retained series of %*s is shorter than %d values; no half-width test is made."},
    {kMessageGroupPosterior, 5987, S::Error,
     "There is not enough memory for the posterior summaries."},
    {kMessageGroupPosterior, 5989, S::Note,
     "The second half of the chain is too short for the Heidelberger-Welch diagnostic."},
    {kMessageGroupPosterior, 5990, S::Error,
     "The Raftery-Lewis quantile %g must lie strictly between 0 and 1."},
    {kMessageGroupPosterior, 5991, S::Error, "The Raftery-Lewis accuracy %g must be above 0."},
    {kMessageGroupPosterior, 5992, S::Error,
     "The Raftery-Lewis probability %g must lie strictly between 0 and 1."},
    {kMessageGroupPosterior, 5993, S::Error,
     "The Raftery-Lewis tolerance %g must lie strictly between 0 and 1."},
    {kMessageGroupPosterior, 5994, S::Error,
     "The Geweke test level %g must lie strictly between 0 and 1."},

    // --- thread settings ---
    {kMessageGroupThreads, kMsgPerformanceRepeated, S::Warning,
     "More than one PERFORMANCE statement was given (%s, %s); only the last one is used."},
};

}  // namespace

const CatalogueEntry* catalogue_find(int32_t group, int32_t number) {
  const auto* it =
      std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                   [&](const CatalogueEntry& e) { return e.group == group && e.number == number; });
  return it == std::end(kCatalogue) ? nullptr : it;
}

// --- kernel status codes of the random-number library and the kernel ---------
// Formats of the kernel's message service: %s takes 16-bit text, %hs narrow
// text, ll a 64-bit value.

namespace {

struct KernelStatusText {
  uint32_t code;
  const char* text;
};

constexpr KernelStatusText kKernelStatusTexts[] = {
    {0x803fc002u, "A required argument was not given."},
    {0x803fc009u, "There is no task object."},
    {0x803fc0a4u, "A name could not be converted to 16-bit text."},
    {0x803fc0a5u, "A converted name does not fit its buffer."},
    {0x803fc264u, "The option holds a value of another type."},
    {0x803fc26au, "The option is not set."},
    {0x8c7fe80bu, "The random-number method name is not recognized; MTHYBRID is used."},
    {0x8c7fe80cu,
     "The random-number method needs the processor's RDRAND instruction, which is not "
     "available; MTHYBRID is used."},
    {0x8c7fe80du, "A seed was given to a random-number method that takes none."},
    {0x8c7fe80fu, "A key was given to a random-number method that takes none."},
    {0x8c7fe810u, "A random-number key is out of range."},
    {0x8c7fe817u, "The seed %.17g is ignored: the random-number method %s takes no seed."},
    {0x8c7fe818u,
     "The seed %.17g is not a whole number from 1 to %llu for the random-number method %s; "
     "the seed %llu (0x%llx) is used instead."},
    {0x8c7fe819u, "The seed %.17g mapped into the range 1 to %llu gave %.17g, outside that range."},
    {0x8c7fe81au, "The key %.17g is ignored: the random-number method %s takes no key."},
    {0x8c7fe81bu,
     "The key %.17g is not a whole number from 0 to %llu for the random-number method %s."},
    {0x8c7fe81cu, "The key %llu exceeds the limit %llu of the random-number method %s."},
    {0x8c7fe828u, "The random-number stream uses the %hs method."},
    {0x8c7fe829u, "The random-number stream uses the %hs method with the seed %llu (0x%llx)."},
    {0x8c7fe82au,
     "The random-number stream uses the %hs method with the seed %llu (0x%llx) and the key "
     "%llu (0x%llx)."},
    {0x8c7fe851u, "Random-number method: %hs."},
    {0x8c7fe852u, "The random-number method %hs keeps %d bytes of state."},
    {0x8c7fe85bu, "Binomial variates with %llu trials and probability %.17g underflow."},
    {0x8c7fe8c8u,
     "The value '%.*s' of the option %.*s is not an integer from %lld to %lld; it is ignored."},
    {0x8c7fe8c9u,
     "The value '%.*s' of the option %.*s is no keyword of the option; the option is erased."},
    {0x8c7fe8cau,
     "The message budget %.*s is used up; further messages of its kind are not shown."},
};

}  // namespace

const char* kernel_status_text(uint32_t code) {
  for (const auto& e : kKernelStatusTexts) {
    if (e.code == code) {
      return e.text;
    }
  }
  return nullptr;
}

}  // namespace qor
