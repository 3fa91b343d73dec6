/*
 * Turns the results of a fitted model into report tables and hands them to the output system. Each
 * table function builds a node with its columns, appends rows whose values stand in column order,
 * and moves the finished node out, so the node must not be touched afterwards. Numbers that may be
 * undefined pass through one helper that makes them missing values, which lets the arithmetic use
 * NaN freely for "not available". Formats that depend on a column's values are set only once the
 * rows are in. The functions keep no state between calls; the text helpers for names and
 * convergence serve the tables and outside callers alike.
 */
#include "qorhost/procs/korvel_tables.h"

#include <cmath>
#include <cstdio>

#include "host/missing.h"
#include "numeric/links.h"
#include "numeric/t_f_chisq.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/table_templates.h"

namespace qor {
namespace {

using output::Column;
using output::ColumnType;
using output::Node;
using output::Value;

Column text_column(const std::string& name, const std::string& label) {
  Column c;
  c.name = name;
  c.label = label;
  c.type = ColumnType::String;
  return c;
}

// A number column: shown with the best format of width 12, or fixed with the
// given decimals.
Column number_column(const std::string& name, const std::string& label, int32_t width = 12,
                     int32_t decimals = -1) {
  Column c;
  c.name = name;
  c.label = label;
  c.type = ColumnType::Double;
  c.format_width = width;
  c.decimals = decimals;
  // The default of -1 decimals selects BEST. Zero is a real choice, as for the integer counts, and
  // leaves the format name empty so that the decimals apply.
  c.format = decimals >= 0 ? "" : "BEST";
  return c;
}

Node table(const std::string& name, const std::string& label, std::vector<Column> columns) {
  Node t;
  t.name = name;
  t.label = label;
  // The template name is derived from the table name, "NObs" giving "Korvel.NObs", so renaming a
  // table also changes the template it asks for.
  t.template_name = "Korvel." + name;
  t.columns = std::move(columns);
  return t;
}

// NaN and both infinities become the ordinary missing value, so callers can pass the result of an
// undefined computation without testing it.
Value number(double v) { return Value::of_double(std::isfinite(v) ? v : missing::ordinary()); }

// A criterion as "1E-8".
std::string criterion_text(double v) {
  char buffer[32];
  // One significant digit is kept, so 0.00012 reads "1E-4". The exponent comes out with a sign and
  // at least two digits, "1E-08", which the steps below shorten.
  std::snprintf(buffer, sizeof buffer, "%.0E", v);
  std::string t = buffer;
  const size_t e = t.find('E');
  // Infinity and NaN print without an exponent and are returned as they are.
  if (e == std::string::npos) return t;
  size_t digits = e + 1;
  // Steps over the sign so that zeros are removed from the exponent's digits only. The loop below
  // leaves the last digit in place: 1 goes from "1E+00" to "1E+0", and then to "1E0" once the plus
  // is dropped.
  if (digits < t.size() && (t[digits] == '-' || t[digits] == '+')) ++digits;
  while (digits + 1 < t.size() && t[digits] == '0') t.erase(digits, 1);
  if (t[e + 1] == '+') t.erase(e + 1, 1);
  return t;
}

// Gives a number column of a filled table the estimates' layout chosen from
// its values (the same decimals, or E notation, for every row).
void lay_out_column(Node& t, size_t column) {
  // Reads the numbers already in the table, so it has to run after the last row is appended.
  output::set_estimate_format(&t.columns[column], output::column_numbers(t, column));
}

// A column of p-values: four decimals, "<.0001" below 0.0001.
Column pvalue_column(const std::string& name, const std::string& label) {
  Column c = number_column(name, label);
  output::set_pvalue_format(&c);
  return c;
}

}  // namespace

std::string korvel_distribution_name(int32_t distribution) {
  switch (distribution) {
    case korvel::kDistNormal:
      return "Normal";
    case korvel::kDistPoisson:
      return "Poisson";
    case korvel::kDistBinomial:
      return "Binomial";
    case korvel::kDistGamma:
      return "Gamma";
    case korvel::kDistInverseGaussian:
      return "Inverse Gaussian";
    default:
      // An unknown code gives an empty name, which makes the model information table leave the row
      // out.
      return std::string();
  }
}

std::string korvel_link_name(uint32_t link) {
  switch (link) {
    case kLinkIdentity:
      return "Identity";
    case kLinkLog:
      return "Log";
    case kLinkLogit:
      return "Logit";
    case kLinkProbit:
      return "Probit";
    case kLinkCloglog:
      return "Complementary Log-Log";
    case kLinkLoglog:
      return "Log-Log";
    case kLinkReciprocal:
      return "Reciprocal";
    case kLinkPowerMinusTwo:
      return "Power(-2)";
    default:
      return std::string();
  }
}

std::string korvel_convergence_criteria(double deviance_criterion, double parameter_criterion) {
  return "relative deviance change below " + criterion_text(deviance_criterion) +
         " and relative estimate change below " + criterion_text(parameter_criterion);
}

std::string korvel_convergence_text(const korvel::FitResult& fit, double deviance_criterion,
                                    double parameter_criterion) {
  const std::string criteria = korvel_convergence_criteria(deviance_criterion, parameter_criterion);
  // Only a count of exactly 1 takes the singular; 0 reads "0 iterations".
  const std::string count =
      std::to_string(fit.iterations) + (fit.iterations == 1 ? " iteration" : " iterations");
  if (!fit.converged) {
    return "Not converged in " + count + ": the criteria (" + criteria + ") were not met.";
  }
  return "Converged in " + count + ": " + criteria + ".";
}

void korvel_model_info_table(output::OutputSystem& out, const KorvelModelInfo& info,
                             const korvel::FitResult& fit, const std::string& criteria) {
  Node t = table("ModelInfo", "Model Information",
                 {text_column("Description", "Description"), text_column("Value", "Value")});
  // A row with an empty value is dropped, which is how variables the model does not have stay out
  // of the table without a test for each.
  auto row = [&](const char* label, const std::string& value) {
    if (!value.empty()) t.rows.push_back({Value::of_text(label), Value::of_text(value)});
  };
  row("Data Set", info.data_set);
  // A trials variable marks the events/trials form of the response, whose two variables get a row
  // each.
  if (info.trials.empty()) {
    row("Response Variable", info.response);
  } else {
    row("Response Variable (Events)", info.response);
    row("Response Variable (Trials)", info.trials);
  }
  row("Distribution", korvel_distribution_name(info.distribution));
  row("Link Function", korvel_link_name(info.link));
  row("Weight Variable", info.weight);
  row("Frequency Variable", info.frequency);
  row("Offset Variable", info.offset);
  row("Coding", info.coding);
  // A fit obtained without iterating has no convergence to report, so these rows appear for
  // iterative fits only.
  if (fit.iterative) {
    row("Iterations", std::to_string(fit.iterations));
    row("Convergence Criterion", criteria);
    row("Convergence Status", fit.converged ? "Met" : "Not met");
  }
  out.add_host_table(std::move(t));
}

void korvel_class_levels_table(output::OutputSystem& out,
                               const std::vector<KorvelClassLevels>& classes) {
  // A model without classification variables gets no table at all rather than an empty one.
  if (classes.empty()) {
    return;
  }
  Node t = table("ClassLevels", "Class Level Information",
                 {text_column("Class", "Class"), number_column("Levels", "Levels", 6, 0),
                  text_column("Values", "Values")});
  for (const KorvelClassLevels& c : classes) {
    std::string values;
    for (const std::string& level : c.levels) {
      // The separator goes before every level but the first: levels A, B and C give "A B C".
      values += (values.empty() ? "" : " ") + level;
    }
    t.rows.push_back({Value::of_text(c.name),
                      Value::of_double(static_cast<double>(c.levels.size())),
                      Value::of_text(values)});
  }
  out.add_host_table(std::move(t));
}

void korvel_nobs_table(output::OutputSystem& out, double rows_read, double rows_used,
                       bool frequencies, double freq_read, double freq_used) {
  Node t = table("NObs", "Number of Observations",
                 {text_column("Label", "Label"), number_column("N", "N", 12, 0)});
  t.rows.push_back({Value::of_text("Number of Observations Read"), number(rows_read)});
  t.rows.push_back({Value::of_text("Number of Observations Used"), number(rows_used)});
  if (frequencies) {
    t.rows.push_back({Value::of_text("Sum of Frequencies Read"), number(freq_read)});
    t.rows.push_back({Value::of_text("Sum of Frequencies Used"), number(freq_used)});
  }
  out.add_host_table(std::move(t));
}

void korvel_parameter_table(output::OutputSystem& out, const std::vector<std::string>& names,
                            const korvel::FitResult& fit) {
  const bool t_tests = fit.dispersion_estimated;
  // These four columns are common to both kinds of test and the two added below take positions 4
  // and 5, so the column indexes used for the layouts at the end hold in either case.
  std::vector<Column> columns = {
      text_column("Parameter", "Parameter"), number_column("DF", "DF", 4, 0),
      number_column("Estimate", "Estimate"), number_column("StdErr", "Standard Error")};
  if (t_tests) {
    columns.push_back(number_column("tValue", "t Value"));
    columns.push_back(pvalue_column("Probt", "Pr > |t|"));
  } else {
    columns.push_back(number_column("WaldChiSq", "Wald Chi-Square"));
    columns.push_back(pvalue_column("ProbChiSq", "Pr > ChiSq"));
  }
  Node t = table("ParameterEstimates", "Parameter Estimates", std::move(columns));
  // Stops at the shorter of names and estimates. The aliased flags and standard errors are read at
  // the same index, so they must reach at least as far.
  for (size_t j = 0; j < names.size() && j < fit.estimate.size(); ++j) {
    // An aliased parameter keeps its row, with 0 degrees of freedom and the other four cells
    // missing, so the parameter list stays complete.
    if (fit.aliased[j]) {
      t.rows.push_back({Value::of_text(names[j]), Value::of_double(0), number(NAN), number(NAN),
                        number(NAN), number(NAN)});
      continue;
    }
    const double est = fit.estimate[j];
    const double se = fit.std_error[j];
    // A zero or NaN standard error fails this comparison, and the NaN carries on into the
    // statistic and the p-value, which then show as missing.
    const double z = se > 0 ? est / se : NAN;
    double statistic;
    double p;
    if (t_tests) {
      statistic = z;
      // The square of a t statistic follows F with 1 and the error degrees of freedom, so the
      // upper F tail is the two-sided t probability. An estimate of 2 with standard error 0.5
      // gives t = 4 and is looked up as F = 16.
      p = std::isfinite(z) && fit.df_error > 0 ? prob_f_upper(z * z, 1.0, fit.df_error) : NAN;
    } else {
      statistic = z * z;
      // The squared ratio is itself the Wald statistic here, with 1 degree of freedom: an estimate
      // of 1.5 with standard error 0.5 gives 9.
      p = std::isfinite(z) ? prob_chisq_upper(z * z, 1) : NAN;
    }
    // A negative result cannot be a probability and is shown as missing. A NaN fails the test and
    // stays NaN.
    if (p < 0) {
      p = NAN;
    }
    t.rows.push_back({Value::of_text(names[j]), Value::of_double(1), number(est), number(se),
                      number(statistic), number(p)});
  }
  lay_out_column(t, 2);
  lay_out_column(t, 3);
  output::set_statistic_format(&t.columns[4], output::column_numbers(t, 4));
  out.add_host_table(std::move(t));
}

void korvel_fit_statistics_table(output::OutputSystem& out, int32_t distribution,
                                 const korvel::FitResult& fit) {
  // The parameter count for the criteria: the rank, so aliased parameters add nothing, plus one
  // when the dispersion is estimated too. Rank 3 with an estimated dispersion gives 4.
  const double k = fit.rank + (fit.dispersion_estimated ? 1.0 : 0.0);
  const double n = fit.observations;
  const double m2ll = -2.0 * fit.log_likelihood;
  Node t = table("FitStatistics", "Fit Statistics",
                 {text_column("Criterion", "Criterion"), number_column("Value", "Value")});
  auto row = [&](const char* label, double v) {
    t.rows.push_back({Value::of_text(label), number(v)});
  };
  row("-2 Log Likelihood", m2ll);
  row("AIC (smaller is better)", m2ll + 2 * k);
  // The correction needs more than k + 1 observations; otherwise its divisor is zero or negative
  // and the row is missing. With k = 4 and n = 20 the penalty is 160 / 15, about 10.67, against 8
  // for AIC.
  row("AICC (smaller is better)", n - k - 1 > 0 ? m2ll + 2 * k * n / (n - k - 1) : NAN);
  row("BIC (smaller is better)", m2ll + k * std::log(n));
  row("Deviance", fit.deviance);
  row("Pearson Chi-Square", fit.pearson);
  row("Error Degrees of Freedom", fit.df_error);
  // The normal distribution shows its dispersion as a square root, on the scale of the response,
  // whether or not it was estimated; the others show it unchanged and only when estimated.
  if (distribution == korvel::kDistNormal) {
    row("Root MSE", std::sqrt(fit.dispersion));
  } else if (fit.dispersion_estimated) {
    row("Dispersion", fit.dispersion);
  }
  if (fit.dispersion_estimated) {
    // Without error degrees of freedom both ratios are undefined; their rows stay in the table
    // with missing values.
    const bool df = fit.df_error > 0;
    row("Deviance / DF", df ? fit.deviance / fit.df_error : NAN);
    row("Pearson Chi-Square / DF", df ? fit.pearson / fit.df_error : NAN);
  }
  // Counts and statistics of every size: each row laid out on its own.
  t.columns[1].row_layout = true;
  out.add_host_table(std::move(t));
}

}  // namespace qor
