// Data sets made from a step's plot data and plot data made from data sets.
// A procedure that splits a registered data object into panels opens views
// of it (only some rows, chosen by a small options text); a graph whose data
// is a data set (a view, or a set the procedure wrote) takes a copy of its
// rows into the document, since the data set is closed after the graph.
#pragma once

#include <memory>
#include <string>

#include "qorhost/data/data_host.h"
#include "qorhost/output/document.h"

namespace qor::output {

// The rows a view keeps: "firstobs=N obs=M" (rows N to M, 1-based, either
// part may be left out) or "where=(NAME = INTEGER)" (rows whose numeric
// variable NAME equals the integer); an empty text keeps every row.
struct ViewOptions {
  int64_t first = 1;
  int64_t last = -1;  // -1: to the end
  std::string where_name;
  bool where = false;
  double where_value = 0;
};
// Reads an options text; false (with the problem) for anything else: the
// text never reaches a parser of its own, so a word this host does not know
// is refused rather than passed on.
bool parse_view_options(const std::string& text, ViewOptions* out, std::string* problem);

// A data set of the table's columns and the rows the options keep: numeric
// columns as numeric variables, the others as character variables as wide as
// their widest value. Empty (with the problem) when the where variable is
// not a numeric column of the table.
std::unique_ptr<DataSetObject> view_of_table(const Node& table, const ViewOptions& options,
                                             std::string* problem);

// The columns and rows of a data set copied into a plot-data table node.
void fill_table_from_data_set(const DataSetObject& ds, Node* table);

}  // namespace qor::output
