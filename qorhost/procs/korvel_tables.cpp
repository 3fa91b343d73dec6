#include "qorhost/procs/korvel_tables.h"

#include <cmath>

#include "host/missing.h"
#include "numeric/t_f_chisq.h"
#include "qorhost/formats.h"
#include "qorhost/output/output_system.h"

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
  c.format = decimals >= 0 ? "" : "BEST";
  return c;
}

Node table(const std::string& name, const std::string& label, std::vector<Column> columns) {
  Node t;
  t.name = name;
  t.label = label;
  t.template_name = "Korvel." + name;
  t.columns = std::move(columns);
  return t;
}

Value number(double v) { return Value::of_double(std::isfinite(v) ? v : missing::ordinary()); }

// Significant digits of the estimates and statistics in KORVEL's tables.
constexpr int32_t kTableDigits = 7;

// Gives a number column of a filled table one layout chosen from its values
// (the same decimals, or E notation, for every row).
void lay_out_column(Node& t, size_t column) {
  std::vector<double> values;
  for (const std::vector<Value>& row : t.rows) {
    if (column < row.size() && row[column].kind == Value::Kind::Number) {
      values.push_back(row[column].number);
    }
  }
  const ColumnLayout layout = column_layout(values.data(), values.size(), kTableDigits);
  Column& c = t.columns[column];
  c.format = layout.format;
  c.format_width = layout.width;
  c.decimals = layout.decimals;
}

// A column of p-values: four decimals, "<.0001" below 0.0001.
Column pvalue_column(const std::string& name, const std::string& label) {
  Column c = number_column(name, label, 6, 4);
  c.format = "PVALUE";
  return c;
}

}  // namespace

void korvel_class_levels_table(output::OutputSystem& out,
                               const std::vector<KorvelClassLevels>& classes) {
  if (classes.empty()) {
    return;
  }
  Node t = table("ClassLevels", "Class Level Information",
                 {text_column("Class", "Class"), number_column("Levels", "Levels", 6, 0),
                  text_column("Values", "Values")});
  for (const KorvelClassLevels& c : classes) {
    std::string values;
    for (const std::string& level : c.levels) {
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
  std::vector<Column> columns = {
      text_column("Parameter", "Parameter"), number_column("DF", "DF", 4, 0),
      number_column("Estimate", "Estimate"), number_column("StdErr", "Standard Error")};
  if (t_tests) {
    columns.push_back(number_column("tValue", "t Value", 8, 2));
    columns.push_back(pvalue_column("Probt", "Pr > |t|"));
  } else {
    columns.push_back(number_column("WaldChiSq", "Wald Chi-Square", 10, 2));
    columns.push_back(pvalue_column("ProbChiSq", "Pr > ChiSq"));
  }
  Node t = table("ParameterEstimates", "Parameter Estimates", std::move(columns));
  for (size_t j = 0; j < names.size() && j < fit.estimate.size(); ++j) {
    if (fit.aliased[j]) {
      t.rows.push_back({Value::of_text(names[j]), Value::of_double(0), number(NAN), number(NAN),
                        number(NAN), number(NAN)});
      continue;
    }
    const double est = fit.estimate[j];
    const double se = fit.std_error[j];
    const double z = se > 0 ? est / se : NAN;
    double statistic;
    double p;
    if (t_tests) {
      statistic = z;
      p = std::isfinite(z) && fit.df_error > 0 ? prob_f_upper(z * z, 1.0, fit.df_error) : NAN;
    } else {
      statistic = z * z;
      p = std::isfinite(z) ? prob_chisq_upper(z * z, 1) : NAN;
    }
    if (p < 0) {
      p = NAN;
    }
    t.rows.push_back({Value::of_text(names[j]), Value::of_double(1), number(est), number(se),
                      number(statistic), number(p)});
  }
  lay_out_column(t, 2);
  lay_out_column(t, 3);
  out.add_host_table(std::move(t));
}

void korvel_fit_statistics_table(output::OutputSystem& out, int32_t distribution,
                                 const korvel::FitResult& fit) {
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
  row("AICC (smaller is better)", n - k - 1 > 0 ? m2ll + 2 * k * n / (n - k - 1) : NAN);
  row("BIC (smaller is better)", m2ll + k * std::log(n));
  row("Deviance", fit.deviance);
  row("Pearson Chi-Square", fit.pearson);
  if (distribution == korvel::kDistNormal) {
    row("Root MSE", std::sqrt(fit.dispersion));
  } else if (fit.dispersion_estimated) {
    row("Dispersion", fit.dispersion);
  }
  lay_out_column(t, 1);
  out.add_host_table(std::move(t));
}

}  // namespace qor
