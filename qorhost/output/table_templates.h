// The host's templates of the engine's post-fit tables, as the listing reads
// them, and the column formats the host's own tables share with them. A
// statistician reads a coefficient table with each column formatted once,
// from its values: estimates, standard errors and limits to a common number
// of significant digits, test statistics to two decimals, p-values in the
// PVALUE form ("<.0001"), degrees of freedom whole unless they are
// fractional. Only the listing shows these formats: the values of a table
// keep every digit (JSON and CSV write them as they are).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qorhost/output/document.h"

namespace qor::output {

// The numbers a column of a table holds (missing values and texts left out).
std::vector<double> column_numbers(const Node& table, size_t column);

// A column of p-values: PVALUE6.4, "<.0001" below 0.0001.
void set_pvalue_format(Column* column);
// A column of test statistics: two decimals, as wide as its widest value.
void set_statistic_format(Column* column, const std::vector<double>& values);
// A column of degrees of freedom: whole numbers, two decimals when some
// value is fractional.
void set_df_format(Column* column, const std::vector<double>& values);
// A column of estimates: seven significant digits at most, one layout (the
// same decimals, or E notation) for every value of the column.
void set_estimate_format(Column* column, const std::vector<double>& values);

// A column as the listing shows it: its heading, alignment and format (a
// Column), and the columns of the table whose values it shows: one as a
// rule; the letter columns of a lines display show as one column, their
// letters side by side.
struct ListedColumn {
  Column column;
  std::vector<size_t> sources;
  // It identifies a row (statement number, BY values, effect, levels, label,
  // or any text): a wrapped table repeats its leading identifying columns.
  bool identifying = false;
  // It shows the letters of a lines display.
  bool letters = false;
  // It holds a row's levels or BY values: of the identifying columns, the
  // ones a wrapped table keeps in every panel first.
  bool level = false;
};

// A table as the listing shows it.
struct TableListing {
  std::vector<ListedColumn> columns;
  // The rows of a lines display that only carry the lines on from one mean
  // to the next: they show their letters and nothing else.
  std::vector<bool> letters_only;
};

// The listing of a table. A table registered under one of the host's
// post-fit templates (its template name ends in ".LSMeans", ".Diffs",
// ".Estimates", ".Tests3", ".FitStatistics" ...) has its number columns that
// the engine defined without a format formatted as the template says; where
// the template's estimate column holds the ordinary missing value (a row
// that is not estimable) it shows "Non-est". A lines display (".LSMLines")
// shows its letters under one heading, not its columns of 0/1 flags, and
// leaves blank what its rows between two means hold ("._"). Every other
// table's columns come as they are, one for one.
TableListing table_listing(const Node& table);

// The text of a listed column in a row of the table (not padded).
std::string listed_cell(const TableListing& listing, const Node& table, size_t column, size_t row);

}  // namespace qor::output
