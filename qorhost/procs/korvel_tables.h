// KORVEL's own tables, as a fitting procedure prints them: the classification
// levels, the observations read and used, the parameter estimates and the
// fit statistics. They go into the step's document through the host's output
// system, so the listing, JSON and CSV all carry them.
#pragma once

#include <string>
#include <vector>

#include "qorhost/procs/korvel_fit.h"

namespace qor {

namespace output {
class OutputSystem;
}

struct KorvelClassLevels {
  std::string name;
  std::vector<std::string> levels;  // formatted, in level order
};

// "ClassLevels": Class, Levels, Values (the level texts joined by blanks).
void korvel_class_levels_table(output::OutputSystem& out,
                               const std::vector<KorvelClassLevels>& classes);

// "NObs": Label, N ("Number of Observations Read", "Number of Observations
// Used"; with frequencies also the sums of frequencies read and used).
void korvel_nobs_table(output::OutputSystem& out, double rows_read, double rows_used,
                       bool frequencies, double freq_read, double freq_used);

// "ParameterEstimates": Parameter, DF, Estimate, StdErr, then tValue and Probt
// where the scale is estimated (normal, gamma, inverse Gaussian: t with the
// error degrees of freedom), else WaldChiSq and ProbChiSq. An aliased
// parameter has DF 0 and missing values.
void korvel_parameter_table(output::OutputSystem& out, const std::vector<std::string>& names,
                            const korvel::FitResult& fit);

// "FitStatistics": Criterion, Value: -2 Log Likelihood, AIC, AICC, BIC,
// Deviance, Pearson Chi-Square, and the scale (Root MSE for the normal
// distribution, Dispersion for the others where it is estimated).
void korvel_fit_statistics_table(output::OutputSystem& out, int32_t distribution,
                                 const korvel::FitResult& fit);

}  // namespace qor
