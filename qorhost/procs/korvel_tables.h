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

// What a step fitted, for the "ModelInfo" table. Empty texts are not listed.
struct KorvelModelInfo {
  std::string data_set;
  std::string response;  // the events variable of events/trials
  std::string trials;
  int32_t distribution = 0;
  uint32_t link = 0;
  std::string weight;
  std::string frequency;
  std::string offset;
  std::string coding;  // the classification variables' coding
};

// The names of a distribution and a link code as the tables show them.
std::string korvel_distribution_name(int32_t distribution);
std::string korvel_link_name(uint32_t link);

// The convergence criteria as a phrase: "relative deviance change below
// 1E-8 and relative estimate change below 1E-10".
std::string korvel_convergence_criteria(double deviance_criterion, double parameter_criterion);

// How an iterative fit ended, as one sentence: its iteration count and the
// criteria it met (or that it met them not), e.g. "Converged in 6
// iterations: relative deviance change below 1E-8 and relative estimate
// change below 1E-10."
std::string korvel_convergence_text(const korvel::FitResult& fit, double deviance_criterion,
                                    double parameter_criterion);

// "ModelInfo": Description, Value: the data set, the response (or the events
// and trials variables), the distribution, the link function, the weight,
// frequency and offset variables where there are any and the coding of the
// classification variables; for an iterative fit the iterations, the
// convergence criteria and whether they were met.
void korvel_model_info_table(output::OutputSystem& out, const KorvelModelInfo& info,
                             const korvel::FitResult& fit, const std::string& criteria);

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
// Deviance, Pearson Chi-Square, the error degrees of freedom, and where the
// distribution has a dispersion the scale (Root MSE for the normal
// distribution, Dispersion for the others) and its estimates Deviance / DF
// and Pearson Chi-Square / DF.
void korvel_fit_statistics_table(output::OutputSystem& out, int32_t distribution,
                                 const korvel::FitResult& fit);

}  // namespace qor
