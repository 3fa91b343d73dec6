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
    // Output system.
    {kGroupHost, kMsgLogLine, S::Note, "%s"},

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
    // --- design: a formatted value wider than its buffer ---
    {kMessageGroupDesign, kMsgFormattedValuesCut, S::Warning,
     "Formatted values of the variable %*s are cut to %d characters."},
    {kMessageGroupDesign, kMsgMatrixTooLarge, S::Error,
     "A crossproduct matrix of %.0f bytes exceeds the limit of %.0f bytes."},
    // --- model building (group 174) and constructed effects (group 839) ---
    {kMessageGroupModelBuild, kMsgConstructedKindUnknown, S::Error,
     "An effect contains a constructed effect of an unknown kind."},
    {kMessageGroupConstructed, kMsgConstructedNotCombinable, S::Error,
     "Only SPLINE and POLYNOMIAL constructed effects may be crossed with each other."},
    {kMessageGroupConstructed, kMsgLagCrossed, S::Error,
     "A LAG constructed effect may not be crossed with other variables."},
    {kMessageGroupConstructed, kMsgMultimemberCrossed, S::Error,
     "This multimember constructed effect may not be crossed with other variables."},
    {kMessageGroupModelBuild, kMsgSplineTruncatedScales, S::Warning,
     "The truncated power basis does not take a range of scales; a knot count is used."},
    {kMessageGroupModelBuild, kMsgSplineTruncatedBounds, S::Warning,
     "Knot bounds are ignored by the truncated power basis."},
    {kMessageGroupModelBuild, kMsgSplineTruncatedRepeated, S::Warning,
     "Repeated boundary knots are ignored by the truncated power basis."},
    {kMessageGroupModelBuild, kMsgSplineRepeatedBounds, S::Warning,
     "Knot bounds are ignored when the boundary knots are repeated."},
    {kMessageGroupModelBuild, kMsgSplineTruncatedBoundaryList, S::Warning,
     "The truncated power basis takes the knot list without its boundary knots."},
    {kMessageGroupModelBuild, kMsgSplineBoundaryListShort, S::Error,
     "A B-spline of degree %d needs at least %d knots in a list with boundary knots."},
    {kMessageGroupModelBuild, kMsgSplineKnotsRepeated, S::Warning,
     "Knots of the spline effect %*s repeated more than %d times are removed."},
    {kMessageGroupModelBuild, kMsgSplineBoundaryListBounds, S::Warning,
     "Knot bounds are ignored with a knot list that includes the boundary knots."},
    {kMessageGroupModelBuild, kMsgSplineNoColumns, S::Error,
     "The spline effect %*s has no columns."},
    {kMessageGroupModelBuild, kMsgSplineScalesOrder, S::Error,
     "The first scale %d is above the last scale %d of the spline effect %*s."},
    {kMessageGroupModelBuild, kMsgSplineNaturalFewKnots, S::Note,
     "A natural cubic spline needs at least 3 knots."},
    {kMessageGroupModelBuild, kMsgSplineNaturalDegree, S::Warning,
     "The natural spline effect %*s is cubic; degree 3 is used."},
    {kMessageGroupModelBuild, kMsgSplineNaturalBSpline, S::Warning,
     "The natural spline effect %*s uses the truncated power basis."},
    {kMessageGroupModelBuild, kMsgSplineNaturalEqualKnots, S::Error,
     "The natural spline effect %*s has two equal knots."},
    {kMessageGroupModelBuild, kMsgSplinePercentilesEmpty, S::Warning,
     "The percentile list is empty; 3 equally spaced percentiles are used."},
    {kMessageGroupModelBuild, kMsgSplinePercentileRange, S::Error,
     "The percentile %g is not between 0 and 100."},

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
    {kMessageGroupEngine, kMsgStoreSavedByProcedure, S::Note,
     "The %*s procedure saved its model in the item store %*s."},
    {kMessageGroupEngine, kMsgStoreSaved, S::Note, "The model was saved in the item store %*s."},
    {kMessageGroupEngine, kMsgStoreDiscardedByProcedure, S::Note,
     "The %*s procedure did not commit a model; the item store %*s was discarded."},
    {kMessageGroupEngine, kMsgStoreDiscarded, S::Note,
     "No model was committed; the item store %*s was discarded."},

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
