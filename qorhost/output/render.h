// The three renderings of captured documents: the listing a person reads, the
// JSON of the whole run, and one CSV file per table. All three are UTF-8:
// text in another encoding is read as Latin-1 (valid_utf8).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qorhost/output/document.h"

namespace qor::output {

// The listing of one document: titles, BY lines, group labels, each table
// with its label, column headers and values through their formats, aligned;
// a table wider than line_width is wrapped into panels, each repeating the
// identifying columns that tell its rows apart (or a row number, when they
// take too much of the line); a table's footnote follows its rows. With
// page_rows above 0 a long table repeats its column headers after every
// page_rows rows.
std::string render_listing(const Document& document, int32_t line_width, int32_t page_rows = 0);

// The text of one value in a column as the listing shows it (not padded).
std::string cell_text(const Column& column, const Value& value);

// The JSON text of the documents: {"documents": [...]}, values typed
// (numbers as numbers, missing values as their codes, texts as strings).
std::string render_json(const std::vector<std::unique_ptr<Document>>& documents);

// Writes one CSV file per table of the documents into dir (made when
// missing), named after the step, procedure and table path
// ("1.QPO.Group.Table.csv"; a repeated name gets ".2", ".3" ...). Returns
// false with *error set when a file cannot be written.
bool write_csv_tables(const std::vector<std::unique_ptr<Document>>& documents,
                      const std::string& dir, std::string* error);

// A file name made only of letters, digits, '_', '-' and '.' (others become
// '_'; at most 200 characters), so that no table or group name can reach
// outside the directory it is written to.
std::string safe_file_name(const std::string& s);

// The base name of the file of a table or graph of a document:
// "<step>.<procedure>.<group path>.<name>" made safe.
std::string output_file_base(const Document& document, const Node& node);

// The CSV text of one table, as every CSV file qor writes (csv_text.h): a
// header of column names, then one record per row; missing numbers are NA,
// records end with a line feed. A table of labelled values has columns
// Label, Value.
std::string table_csv(const Node& table);

}  // namespace qor::output
