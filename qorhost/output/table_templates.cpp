#include "qorhost/output/table_templates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "qorhost/formats.h"
#include "qorhost/output/render.h"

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
    "LSMeans",    "Diffs",     "Estimates", "LSMEstimates",       "FTest",
    "Tests1",     "Tests2",    "Tests3",    "LSMLines",           "Coef",
    "SimResults", "SubsetSim", "Subsets",   "ParameterEstimates", "FitStatistics",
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

namespace {

// The templates of the columns that hold a row's levels or BY values.
constexpr std::string_view kLevelTemplates[] = {"Var", "_Var", "NumVar", "_NumVar", "ByVar"};

bool identifies_rows(const Column& c) {
  return c.type == ColumnType::Character || c.type == ColumnType::String ||
         c.type == ColumnType::Letter || c.name == "StmtNo" ||
         listed(kLevelTemplates, c.template_name);
}

// Formats the number columns of a post-fit template that the engine defined
// without a format.
void format_post_fit_columns(const Node& table, std::string_view word,
                             std::vector<Column>* columns) {
  const bool marks_non_estimable = listed(kEstimateTemplates, word);
  for (size_t j = 0; j < columns->size(); ++j) {
    Column& c = (*columns)[j];
    // A column the engine gave a format of its own keeps it.
    if (c.type != ColumnType::Double || !c.format.empty() || c.format_width > 0) continue;
    const std::vector<double> values = column_numbers(table, j);
    if (listed(kPvalueColumns, c.name)) {
      set_pvalue_format(&c);
    } else if (listed(kStatisticColumns, c.name)) {
      set_statistic_format(&c, values);
    } else if (listed(kDfColumns, c.name)) {
      set_df_format(&c, values);
    } else if (word == "FitStatistics") {
      // Counts and statistics of every size, one to a row.
      c.row_layout = true;
    } else {
      set_estimate_format(&c, values);
    }
    if (marks_non_estimable && c.name == "Estimate") c.missing_shown = "Non-est";
  }
}

// A value that is "._": in a row of a lines display it stands for nothing.
bool is_underscore(const Value& v) { return v.kind == Value::Kind::Missing && v.text == "._"; }

// The heading of the letters of a lines display: each letter column is a
// line.
constexpr const char* kLinesHeading = "Lines";

}  // namespace

TableListing table_listing(const Node& table) {
  TableListing listing;
  std::vector<Column> columns = table.columns;
  const std::string_view word = template_word(table.template_name);
  const bool post_fit = !table.plot_data && listed(kPostFitTemplates, word);
  if (post_fit) format_post_fit_columns(table, word, &columns);
  const bool lines = post_fit && word == "LSMLines";
  size_t letters = columns.size();  // the listed column of the letters, once there is one
  for (size_t j = 0; j < columns.size(); ++j) {
    const Column& c = columns[j];
    if (lines && c.template_name == "Equal") continue;
    if (lines && c.template_name == "Line") {
      if (letters == columns.size()) {
        letters = listing.columns.size();
        ListedColumn l{c, {}, false, true};
        l.column.label = kLinesHeading;
        listing.columns.push_back(std::move(l));
      }
      listing.columns[letters].sources.push_back(j);
      continue;
    }
    listing.columns.push_back(
        ListedColumn{c, {j}, identifies_rows(c), false, listed(kLevelTemplates, c.template_name)});
  }
  if (lines) {
    listing.letters_only.assign(table.rows.size(), false);
    for (size_t i = 0; i < table.rows.size(); ++i) {
      const Rows::Row row = table.rows[i];
      listing.letters_only[i] = std::any_of(row.begin(), row.end(), is_underscore);
    }
  }
  return listing;
}

std::string listed_cell(const TableListing& listing, const Node& table, size_t column, size_t row) {
  const ListedColumn& c = listing.columns[column];
  const Rows::Row values = table.rows[row];
  auto value = [&](size_t j) { return j < values.size() ? values[j] : Value{}; };
  if (!c.letters) {
    if (row < listing.letters_only.size() && listing.letters_only[row]) return "";
    return cell_text(c.column, value(c.sources[0]));
  }
  // The letters of the lines, one place each, so that a line keeps its
  // place from row to row.
  std::string text;
  for (size_t k = 0; k < c.sources.size(); ++k) {
    const Value v = value(c.sources[k]);
    const std::string letter = v.kind == Value::Kind::Text ? v.text : std::string();
    if (k > 0) text += ' ';
    text += letter.empty() ? std::string(" ") : letter;
  }
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

}  // namespace qor::output
