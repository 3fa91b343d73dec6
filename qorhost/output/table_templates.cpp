#include "qorhost/output/table_templates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "qorhost/formats.h"

namespace qor::output {

namespace {

// Significant digits of estimates, standard errors and limits.
constexpr int32_t kEstimateDigits = 7;
// Decimals of test statistics and of fractional degrees of freedom.
constexpr int32_t kStatisticDecimals = 2;

// The post-fit templates, by the last part of their names (the engine names
// a table's template after its statement's output path: "KORVEL.KORVEL.
// LSMeans", "Stat.PQT.Diffs", "QPO.QPO.FTest").
constexpr std::string_view kPostFitTemplates[] = {
    "LSMeans", "Diffs",    "Estimates", "LSMEstimates", "FTest",     "Tests1",  "Tests2",
    "Tests3",  "LSMLines", "Coef",      "SimResults",   "SubsetSim", "Subsets",
};
// The templates whose "Estimate" column shows a row that is not estimable.
constexpr std::string_view kEstimateTemplates[] = {"LSMeans", "Diffs", "Estimates", "LSMEstimates"};

// The columns of the post-fit templates by what they hold; every other
// number column of such a template holds estimates.
constexpr std::string_view kPvalueColumns[] = {"Probt", "Probz",        "ProbF", "ProbChiSq",
                                               "Adjp",  "ProbChiBarSq", "AdjP",  "pBon"};
constexpr std::string_view kStatisticColumns[] = {"tValue",   "zValue",    "FValue", "ChiSq",
                                                  "ChiBarSq", "WaldChiSq", "tObs"};
constexpr std::string_view kDfColumns[] = {"DF", "NumDF", "DenDF"};

template <size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The last part of a template name ("Diffs" of "Stat.PQT.Diffs").
std::string_view template_word(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
}

bool all_whole(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return !std::isfinite(v) || v == std::floor(v); });
}

// Fixed decimals, as wide as the widest value of the column.
void set_fixed_format(Column* column, const std::vector<double>& values, int32_t decimals) {
  int32_t width = 1;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    width = std::max(width, n);
  }
  column->format.clear();
  column->format_width = width;
  column->decimals = decimals;
}

}  // namespace

std::vector<double> column_numbers(const Node& table, size_t column) {
  std::vector<double> values;
  values.reserve(table.rows.size());
  for (const Rows::Row row : table.rows) {
    if (column >= row.size()) continue;
    const Value v = row[column];
    if (v.kind == Value::Kind::Number) {
      values.push_back(v.number);
    } else if (v.kind == Value::Kind::Integer) {
      values.push_back(static_cast<double>(v.integer));
    }
  }
  return values;
}

void set_pvalue_format(Column* column) {
  column->format = "PVALUE";
  column->format_width = 6;
  column->decimals = 4;
}

void set_statistic_format(Column* column, const std::vector<double>& values) {
  set_fixed_format(column, values, kStatisticDecimals);
}

void set_df_format(Column* column, const std::vector<double>& values) {
  set_fixed_format(column, values, all_whole(values) ? 0 : kStatisticDecimals);
}

void set_estimate_format(Column* column, const std::vector<double>& values) {
  const ColumnLayout layout = column_layout(values.data(), values.size(), kEstimateDigits);
  column->format = layout.format;
  column->format_width = layout.width;
  column->decimals = layout.decimals;
}

std::vector<Column> listing_columns(const Node& table) {
  std::vector<Column> columns = table.columns;
  const std::string_view word = template_word(table.template_name);
  if (table.plot_data || !listed(kPostFitTemplates, word)) return columns;
  const bool marks_non_estimable = listed(kEstimateTemplates, word);
  for (size_t j = 0; j < columns.size(); ++j) {
    Column& c = columns[j];
    // A column the engine gave a format of its own keeps it.
    if (c.type != ColumnType::Double || !c.format.empty() || c.format_width > 0) continue;
    const std::vector<double> values = column_numbers(table, j);
    if (listed(kPvalueColumns, c.name)) {
      set_pvalue_format(&c);
    } else if (listed(kStatisticColumns, c.name)) {
      set_statistic_format(&c, values);
    } else if (listed(kDfColumns, c.name)) {
      set_df_format(&c, values);
    } else {
      set_estimate_format(&c, values);
    }
    if (marks_non_estimable && c.name == "Estimate") c.missing_shown = "Non-est";
  }
  return columns;
}

}  // namespace qor::output
