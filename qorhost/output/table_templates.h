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

// The columns of a table as the listing shows them. A table registered under
// one of the host's post-fit templates (its template name ends in
// ".LSMeans", ".Diffs", ".Estimates", ".Tests3" ...) has its number columns
// that the engine defined without a format formatted as the template says;
// and where the template's estimate column holds the ordinary missing value
// (a row that is not estimable) it shows "Non-est". Every other table's
// columns come back as they are.
std::vector<Column> listing_columns(const Node& table);

}  // namespace qor::output
