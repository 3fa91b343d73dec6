// Message texts. Group 1 is the host's own, group 2 the texts of host error
// codes that end a step, group 505 the engine's. Directives follow the host's
// formatting: "%*s" is a counted text (length, characters).
#include <algorithm>
#include <iterator>

#include "qorhost/messages.h"

namespace qor {

namespace {

using S = Severity;

// Each row gives group, number, severity and text, and a message is found by group and number
// together, so the same number may stand in several groups. Rows need no order, but where two
// share a group and number only the first is ever found. The directives of a text fix the count,
// types and order of the caller's arguments, so rewording must keep them: text 5110 takes a
// length, characters and two integers, four arguments for three directives. "%d%%" takes one
// integer and prints a percent sign after it, so 10 reads "10%". Adjacent literals are joined
// without a blank, hence the blank before a break.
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
    {kGroupHost, kMsgNoModelForStatements, S::Note,
     "The %s procedure has no model to run its statements on; they are not run."},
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
    // SHOW: labels and notes.
    {kMessageGroupEngine, kMsgShowBlankLabel, S::Note, ""},
    {kMessageGroupEngine, kMsgShowDescr, S::Note, "Description"},
    {kMessageGroupEngine, kMsgShowValue, S::Note, "Value"},
    {kMessageGroupEngine, kMsgShowEffect, S::Note, "Effect"},
    {kMessageGroupEngine, kMsgShowEstimate, S::Note, "Estimate"},
    {kMessageGroupEngine, kMsgShowStdErr, S::Note, "Standard Error"},
    {kMessageGroupEngine, kMsgShowParameter, S::Note, "Parameter"},
    {kMessageGroupEngine, kMsgShowSamplesLimited, S::Note,
     "The first %d of the %d complete posterior samples are shown."},
    {kMessageGroupEngine, kMsgShowSamplesAll, S::Note, "Posterior Samples of the Parameters"},
    {kMessageGroupEngine, kMsgShowSamplesSome, S::Note,
     "The First %d of %d Posterior Samples of the Parameters"},
    {kMessageGroupEngine, kMsgShowEstimates, S::Note, "Parameter Estimates"},
    {kMessageGroupEngine, kMsgShowCov, S::Note, "Covariance Matrix of the Parameter Estimates"},
    {kMessageGroupEngine, kMsgShowCovSamples, S::Note,
     "Covariance Matrix of the Posterior Parameter Samples"},
    {kMessageGroupEngine, kMsgShowCorr, S::Note,
     "Correlation Matrix of the Parameter Estimates"},
    {kMessageGroupEngine, kMsgShowCorrSamples, S::Note,
     "Correlation Matrix of the Posterior Parameter Samples"},
    {kMessageGroupEngine, kMsgShowXpX, S::Note, "X'X Matrix"},
    {kMessageGroupEngine, kMsgShowHermite, S::Note, "Hermite Matrix"},
    {kMessageGroupEngine, kMsgShowXpXI, S::Note, "Generalized Inverse of X'X"},
    {kMessageGroupEngine, kMsgShowFitStatistics, S::Note, "Fit Statistics"},
    {kMessageGroupEngine, kMsgShowNoCov, S::Note,
     "The item store %*s holds no covariance matrix; the covariance is not shown."},
    {kMessageGroupEngine, kMsgShowNoCorr, S::Note,
     "The item store %*s holds no covariance matrix; the correlations are not shown."},
    {kMessageGroupEngine, kMsgShowNoXpX, S::Note,
     "The item store %*s holds no X'X matrix; it is not shown."},
    {kMessageGroupEngine, kMsgShowNoXpXI, S::Note,
     "The item store %*s holds no generalized inverse of X'X; it is not shown."},
    {kMessageGroupEngine, kMsgShowNoHermite, S::Note,
     "The item store %*s holds no Hermite matrix; it is not shown."},
    {kMessageGroupEngine, kMsgShowNoParameters, S::Note,
     "The item store %*s holds no parameter estimates; they are not shown."},
    {kMessageGroupEngine, kMsgShowAnalysisInfo, S::Note,
     "Statements Supported by the Item Store %*s"},
    {kMessageGroupEngine, 399, S::Note, "No Hermite matrix or Hessian is stored."},
    {kMessageGroupEngine, 400, S::Note, "Supported."},
    {kMessageGroupEngine, 401, S::Note, "Not supported: no parameter estimates."},
    {kMessageGroupEngine, 402, S::Note, "Not supported: no covariance matrix."},
    {kMessageGroupEngine, 403, S::Note, "No parameter estimates are stored."},
    {kMessageGroupEngine, 404, S::Note, "No covariance matrix is stored."},
    {kMessageGroupEngine, 405, S::Note, "Classification variables do not all use the default coding."},
    {kMessageGroupEngine, 406, S::Note, "Needs the input data, which is not reachable."},
    {kMessageGroupEngine, 407, S::Note, "Needs an input data set to score."},
    {kMessageGroupEngine, 409, S::Note,
     "The means of the continuous variables are not stored."},
    {kMessageGroupEngine, 410, S::Note, "No X'X matrix is stored."},
    {kMessageGroupEngine, 411, S::Note,
     "No Hermite matrix, Hessian or singularity marks are stored."},
    {kMessageGroupEngine, 412, S::Note, "No X'X matrix is stored."},
    {kMessageGroupEngine, 413, S::Note, "No generalized inverse of X'X is stored."},
    {kMessageGroupEngine, kMsgShowRow, S::Note, "Row"},
    {kMessageGroupEngine, kMsgShowNoHessian, S::Note,
     "The item store %*s holds no Hessian matrix; it is not shown."},
    {kMessageGroupEngine, kMsgShowHessian, S::Note, "Hessian Matrix"},
    {kMessageGroupEngine, kMsgShowNoXpXChol, S::Note,
     "The item store %*s holds no Cholesky root of X'X; it is not shown."},
    {kMessageGroupEngine, kMsgShowXpXChol, S::Note, "Cholesky Root of X'X"},
    // Descriptions of the fit statistics, by element of the fit information.
    {kMessageGroupEngine, 36, S::Note, "Error Mean Square"},
    {kMessageGroupEngine, 37, S::Note, "Root Mean Square Error"},
    {kMessageGroupEngine, 38, S::Note, "Number of Observations Used"},
    {kMessageGroupEngine, 39, S::Note, "Number of Observations Read"},
    {kMessageGroupEngine, 40, S::Note, "Error Degrees of Freedom"},
    {kMessageGroupEngine, 41, S::Note, "Fit Statistic 5"},
    {kMessageGroupEngine, 367, S::Note, "Fit Statistic 6"},
    {kMessageGroupEngine, 703, S::Note, "Fit Statistic 7"},
    {kMessageGroupEngine, 704, S::Note, "Fit Statistic 8"},
    {kMessageGroupEngine, 705, S::Note, "Fit Statistic 9"},
    {kMessageGroupEngine, 368, S::Note, "Fit Statistic 10"},
    {kMessageGroupEngine, 369, S::Note, "Fit Statistic 11"},
    {kMessageGroupEngine, 487, S::Note, "Sum of Frequencies Read"},
    {kMessageGroupEngine, 488, S::Note, "Sum of Frequencies Used"},
    {kMessageGroupEngine, 370, S::Note, "Fit Statistic 15"},
    {kMessageGroupEngine, 380, S::Note, "Fit Statistic 16"},
    {kMessageGroupEngine, 492, S::Note, "Fit Statistic 17"},
    {kMessageGroupEngine, 499, S::Note, "Fit Statistic 17 of the Multinomial Response"},
    {kMessageGroupEngine, 491, S::Note, "Fit Statistic 18"},
    {kMessageGroupEngine, 489, S::Note, "Fit Statistic 19"},
    {kMessageGroupEngine, 490, S::Note, "Fit Statistic 20"},
    {kMessageGroupEngine, 493, S::Note, "Fit Statistic 21"},
    {kMessageGroupEngine, 713, S::Note, "Fit Statistic 22"},
    {kMessageGroupEngine, 315, S::Note, "Fit Statistic 23"},
    {kMessageGroupThreads, kMsgGraphicsWithNoPrint, S::Note,
     "Graphics asked for by a statement are not made when the procedure prints nothing."},
    {kMessageGroupThreads, kMsgGraphicsOff, S::Warning,
     "Graphics are off in the host; the statements run without their plots."},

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

// Looks a message up by its exact group and number and returns the whole row, so the caller gets
// the severity along with the unformatted text. Group 3 with number 4 gives the row on a data set
// that is out of BY order, whose text then needs a name, an observation number and the BY
// variables, in that order. The pointer leads into the constant table: it stays valid for the
// whole run, several threads may read through it, and it must not be freed.
const CatalogueEntry* catalogue_find(int32_t group, int32_t number) {
  // The scan is linear from the top and compares both numbers, which is why rows can be added
  // anywhere and the groups may be interleaved, as the thread messages are. A binary search would
  // first need the table sorted by group and number. On a plain array std::begin gives a pointer,
  // so the result can be handed out as it is. The lambda refers to the two parameters by
  // reference, which is sound because find_if has finished with it before the function returns.
  const auto* it =
      std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                   [&](const CatalogueEntry& e) { return e.group == group && e.number == number; });
  // The end of the array is one past the last row and must not be read, so a miss is turned into a
  // null pointer. A caller has to test for null before it touches the severity or the text.
  return it == std::end(kCatalogue) ? nullptr : it;
}

// --- kernel status codes of the random-number library and the kernel ---------
// Formats of the kernel's message service: %s takes 16-bit text, %hs narrow
// text, ll a 64-bit value.

namespace {

// Pairs a full 32-bit status code with the text that explains it. Unlike a catalogue row it has no
// group and no severity, so a caller that needs a severity has to take it from somewhere else. The
// members are filled by position in the table below, so swapping or inserting one means changing
// every row.
struct KernelStatusText {
  // Unsigned because the codes have their top bit set and do not fit a signed 32-bit integer as
  // positive values. A status held as int32_t still matches once it is converted to uint32_t,
  // since the conversion keeps the bit pattern: -2143305726 becomes 0x803fc002.
  uint32_t code;
  // A string literal, so it lives for the whole run and is not owned by the row. It is a template
  // and not a finished message: the caller supplies the arguments in the order of the directives,
  // and a text without directives takes none.
  const char* text;
};

// The arguments must match each text in number and width. 0x8c7fe829 takes three: the narrow
// method name, then the seed twice, once for decimal and once for hexadecimal. 0x8c7fe8c8 takes
// six: length and characters of the value, length and characters of the option, then two 64-bit
// limits. Exchanging %s and %hs would make the formatter read text at the wrong character width.
// %.17g is wide enough to tell any two different doubles apart, so a seed or key that is just off
// a whole number shows as such.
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

// Turns a status code into its message template. The code is compared whole, with no masking of
// its parts, so a status that differs in a single bit counts as unknown. Nothing is formatted
// here, and no buffer is shared between calls: the result points at a constant literal that the
// caller must neither change nor free.
const char* kernel_status_text(uint32_t code) {
  // Walks the rows in order. They stand in ascending order of code, but the loop does not depend
  // on it, so a row added out of place is still found. The reference avoids copying each row.
  for (const auto& e : kKernelStatusTexts) {
    // The first equal code wins, so a second row with the same code would never be reached. To
    // change a text, edit its row and do not add another one further down.
    if (e.code == code) {
      // Handing out the pointer is sound although e ends with the loop, because the characters
      // belong to a literal and not to the row variable.
      return e.text;
    }
  }
  // Null says that the table has no text for this code, as for 0x8c7fe80e, which falls between two
  // listed codes. The caller must check for it before formatting, and can still report the bare
  // number.
  return nullptr;
}

}  // namespace qor
