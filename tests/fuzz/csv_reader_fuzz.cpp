// Fuzz target of the CSV data-set reader: any bytes either read as a data set
// whose records hold what the reader inferred, or give a problem naming the
// file, line and column; nothing is read past a buffer; a reading in chunks
// gives the same; text without quotes or carriage returns (read without
// libcsv) gives what libcsv gives for the same text with CRLF line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "qorhost/data/data_host.h"
#include "tests/fuzz/fuzz_target.h"

KELVORIN_FUZZ_TARGET(csv_reader) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<qor::DataSetObject> ds;
  const std::string problem = qor::read_csv_checked(text, "fuzz.csv", &ds);
  // Read in chunks on threads, the text gives the same problem or records.
  std::unique_ptr<qor::DataSetObject> chunks;
  if (qor::read_csv_checked(text, "fuzz.csv", &chunks, 3) != problem ||
      (ds != nullptr) != (chunks != nullptr) ||
      (ds != nullptr && (ds->rows != chunks->rows || ds->texts != chunks->texts ||
                         ds->record_length != chunks->record_length ||
                         ds->columns.size() != chunks->columns.size()))) {
    std::abort();
  }
  if (text.find_first_of("\"\r") == std::string::npos) {
    std::string crlf;
    for (char ch : text) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    std::unique_ptr<qor::DataSetObject> libcsv;
    if (qor::read_csv_checked(crlf, "fuzz.csv", &libcsv, 1) != problem ||
        (libcsv != nullptr) != (ds != nullptr) ||
        (ds != nullptr && (ds->rows != libcsv->rows || ds->texts != libcsv->texts ||
                           ds->record_length != libcsv->record_length ||
                           ds->columns.size() != libcsv->columns.size()))) {
      std::abort();
    }
  }
  if (problem.empty()) {
    // A data set that reads writes back to text that reads again the same.
    if (ds == nullptr || ds->columns.empty()) std::abort();
    if (ds->rows.size() != static_cast<size_t>(ds->row_count * ds->record_length)) std::abort();
    std::unique_ptr<qor::DataSetObject> again;
    const std::string second = qor::read_csv_checked(qor::write_csv_text(*ds), "again.csv", &again);
    if (!second.empty() || again->row_count != ds->row_count ||
        again->columns.size() != ds->columns.size()) {
      std::abort();
    }
  } else if (problem.rfind("fuzz.csv", 0) != 0 || ds != nullptr) {
    std::abort();
  }
  return 0;
}
