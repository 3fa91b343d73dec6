// tests/programs/csv_outputs.qor end to end: every CSV file of the run (the
// tables of --csv and the OUT= data set) read back by a strict reader of
// its own. Records end with a line feed; a number column holds numbers and
// NA only (a missing value of every code is NA), equal to the JSON
// document's values; a text that is NA is quoted. R's read.csv with its
// defaults reads the same files the same way
// (tests/reference/csv_outputs/read_csv_outputs.R and its fixture), and a
// later step of the program reads the data set back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One field of a CSV file: its text and whether it was quoted.
struct Field {
  std::string text;
  bool quoted = false;
};
using Record = std::vector<Field>;

// The records of CSV text as RFC 4180 reads them, with the line feed as the
// only line end: a quoted field may hold commas, doubled quotes and line
// ends. A carriage return anywhere, a quote inside an unquoted field or text
// after a closing quote is a failure (an empty result and *problem set).
std::vector<Record> read_records(const std::string& text, std::string* problem) {
  std::vector<Record> records;
  Record record;
  Field field;
  size_t i = 0;
  bool at_field_start = true;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == '\r') {
      *problem = "a carriage return at byte " + std::to_string(i);
      return {};
    }
    if (at_field_start && ch == '"') {
      field.quoted = true;
      ++i;
      for (;;) {
        if (i >= text.size()) {
          *problem = "an unclosed quote";
          return {};
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.text += text[i++];
      }
      at_field_start = false;
      if (i < text.size() && text[i] != ',' && text[i] != '\n') {
        *problem = "text after a closing quote at byte " + std::to_string(i);
        return {};
      }
      continue;
    }
    if (ch == ',' || ch == '\n') {
      record.push_back(field);
      field = Field{};
      at_field_start = true;
      ++i;
      if (ch == '\n') {
        records.push_back(record);
        record.clear();
      }
      continue;
    }
    if (ch == '"') {
      *problem = "a quote inside an unquoted field at byte " + std::to_string(i);
      return {};
    }
    field.text += ch;
    at_field_start = false;
    ++i;
  }
  if (!record.empty() || !at_field_start) {
    *problem = "the last record has no line end";
    return {};
  }
  return records;
}

// A number field: true with the value when the whole field reads as a
// number (strtod, which also reads "inf"); NA is not one.
bool parse_number(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

bool number_type(const std::string& type) {
  return type == "double" || type == "integer" || type == "count";
}

// The file names qor gives the tables of its JSON documents, as --csv names
// them: "<step>.<procedure>.<path>", characters other than letters, digits,
// '_', '-' and '.' made '_', a repeated name numbered ".2", ".3" ...
std::string safe_name(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 200)) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    out += ok ? c : '_';
  }
  return out;
}

void collect_tables(const json& items, std::vector<const json*>* out) {
  for (const json& item : items) {
    const std::string type = item.value("type", "");
    if (type == "group") {
      collect_tables(item["items"], out);
    } else if (type == "table" || type == "plot_data") {
      out->push_back(&item);
    }
  }
}

std::map<std::string, const json*> tables_by_file(const json& documents) {
  std::map<std::string, const json*> files;
  std::map<std::string, int> used;
  for (const json& d : documents) {
    std::vector<const json*> tables;
    collect_tables(d["items"], &tables);
    for (const json* t : tables) {
      std::string base =
          safe_name(std::to_string(d["step"].get<int>()) + "." + d["procedure"].get<std::string>() +
                    "." + (*t)["path"].get<std::string>());
      const int n = ++used[base];
      if (n > 1) base += "." + std::to_string(n);
      files[base + ".csv"] = t;
    }
  }
  return files;
}

class CsvOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(kelvorin_test::fresh_directory("csv_outputs"));
    const auto result = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/csv_outputs --library OUT=" + *dir_ + " --csv " + *dir_ + "/tables --json " + *dir_ +
        "/doc.json " + KELVORIN_SOURCE_DIR + "/tests/programs/csv_outputs.qor 2>&1");
    output_ = new std::string(result.output);
    status_ = result.status;
    documents_ =
        new json(result.status == 0 ? kelvorin_test::read_json_documents(*dir_ + "/doc.json")
                                    : json::array());
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete output_;
    delete documents_;
  }

  // Every CSV file of the run, relative to the run's directory.
  static std::vector<std::string> csv_files() {
    std::set<std::string> files;
    for (const std::string sub : {"", "tables"}) {
      for (const auto& e : fs::directory_iterator(*dir_ + "/" + sub)) {
        if (e.path().extension() == ".csv") {
          files.insert(sub.empty() ? e.path().filename().string()
                                   : sub + "/" + e.path().filename().string());
        }
      }
    }
    return {files.begin(), files.end()};
  }

  static std::vector<Record> records(const std::string& file) {
    std::string problem;
    const std::vector<Record> r =
        read_records(kelvorin_test::read_file(*dir_ + "/" + file), &problem);
    EXPECT_TRUE(problem.empty()) << file << ": " << problem;
    return r;
  }

  static inline std::string* dir_ = nullptr;
  static inline std::string* output_ = nullptr;
  static inline int status_ = -1;
  static inline json* documents_ = nullptr;
};

// Every table file is a table of the JSON document: the header is its
// column names; a number column holds numbers equal to the document's, and
// NA (never quoted) exactly where the document has a missing value of any
// code; a text column holds the document's texts, NA quoted.
TEST_F(CsvOutputs, TableFilesHoldTheDocumentsValuesWithMissingNumbersAsNa) {
  ASSERT_EQ(status_, 0) << *output_;
  const auto tables = tables_by_file(*documents_);
  std::set<std::string> codes_seen;
  bool quoted_na_seen = false;
  size_t files = 0;
  for (const std::string& file : csv_files()) {
    if (file.rfind("tables/", 0) != 0) continue;
    ++files;
    SCOPED_TRACE(file);
    const auto it = tables.find(file.substr(7));
    ASSERT_NE(it, tables.end()) << "no table of the document has this file";
    const json& t = *it->second;
    const std::vector<Record> r = records(file);
    ASSERT_FALSE(r.empty());
    const json& columns = t["columns"];
    if (columns.empty()) continue;  // a table of labelled values
    ASSERT_EQ(r[0].size(), columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
      EXPECT_EQ(r[0][j].text, columns[j]["name"].get<std::string>());
    }
    const json& rows = t["rows"];
    ASSERT_EQ(r.size(), rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(r[i + 1].size(), columns.size()) << "row " << i;
      for (size_t j = 0; j < columns.size(); ++j) {
        const Field& f = r[i + 1][j];
        const json& v = rows[i][j];
        const std::string where =
            "row " + std::to_string(i) + ", column " + columns[j]["name"].get<std::string>();
        if (number_type(columns[j]["type"].get<std::string>())) {
          EXPECT_FALSE(f.quoted) << where;
          if (v.is_number()) {
            double x = 0;
            ASSERT_TRUE(parse_number(f.text, &x)) << where << ": " << f.text;
            EXPECT_EQ(x, v.get<double>()) << where;
          } else if (v.is_string() && (v == "Infinity" || v == "-Infinity")) {
            double x = 0;
            ASSERT_TRUE(parse_number(f.text, &x)) << where << ": " << f.text;
            EXPECT_EQ(x, v == "Infinity" ? INFINITY : -INFINITY) << where;
          } else {
            // A missing value's code, or no value.
            EXPECT_EQ(f.text, "NA") << where << ": " << v;
            if (v.is_string()) codes_seen.insert(v.get<std::string>());
          }
        } else if (v.is_string()) {
          EXPECT_EQ(f.text, v.get<std::string>()) << where;
          if (f.text == "NA") {
            EXPECT_TRUE(f.quoted) << where;
            quoted_na_seen = true;
          }
        }
      }
    }
  }
  EXPECT_GT(files, 10u);
  // The program's tables hold the ordinary missing value (aliased
  // parameters), "._" (the rows between two means of the lines display) and
  // ".I" (the infinite upper limit of an upper-tailed estimate), and a class
  // level that is the text NA.
  EXPECT_EQ(codes_seen, (std::set<std::string>{".", "._", ".I"}));
  EXPECT_TRUE(quoted_na_seen);
}

// The OUT= data set: every number column holds numbers and NA only; the
// copied .A of the input and the missing predictions of rows without x are
// NA; the class level NA stays a quoted text.
TEST_F(CsvOutputs, OutputDataSetWritesMissingNumbersAsNa) {
  ASSERT_EQ(status_, 0) << *output_;
  const std::vector<Record> r = records("na_scored.csv");
  ASSERT_EQ(r.size(), 15u);
  std::map<std::string, size_t> at;
  for (size_t j = 0; j < r[0].size(); ++j) at[r[0][j].text] = j;
  for (const char* name : {"g", "x", "y", "Predicted", "Residual"}) {
    ASSERT_TRUE(at.count(name)) << name;
  }
  for (size_t i = 1; i < r.size(); ++i) {
    for (const char* name : {"x", "y", "Predicted", "Residual"}) {
      const Field& f = r[i][at[name]];
      double v = 0;
      EXPECT_TRUE(f.text == "NA" || parse_number(f.text, &v)) << "row " << i << " " << name;
      EXPECT_FALSE(f.quoted) << "row " << i << " " << name;
    }
  }
  // Rows 7 (x .A), 8 (x .) and 9 (y .) of the data.
  EXPECT_EQ(r[7][at["x"]].text, "NA");
  EXPECT_EQ(r[8][at["x"]].text, "NA");
  EXPECT_EQ(r[7][at["Predicted"]].text, "NA");
  EXPECT_EQ(r[8][at["Predicted"]].text, "NA");
  EXPECT_EQ(r[9][at["y"]].text, "NA");
  EXPECT_EQ(r[9][at["Residual"]].text, "NA");
  double p = 0;
  EXPECT_TRUE(parse_number(r[9][at["Predicted"]].text, &p));
  EXPECT_EQ(r[5][at["g"]].text, "NA");
  EXPECT_TRUE(r[5][at["g"]].quoted);
}

// The second step reads the data set the first wrote: its NA values are
// missing values, so that 12 of the 14 observations are used.
TEST_F(CsvOutputs, QorReadsItsOwnDataSetBack) {
  ASSERT_EQ(status_, 0) << *output_;
  ASSERT_EQ(documents_->size(), 2u);
  const kelvorin_test::JsonDocumentView second(&(*documents_)[1]);
  const auto nobs = second.table("NObs");
  ASSERT_EQ(nobs.row_count(), 2u);
  EXPECT_EQ(nobs.number(0, "N"), 14);
  EXPECT_EQ(nobs.number(1, "N"), 12);
  EXPECT_NE(output_->find("The data set OUT.NA_SCORED has"), std::string::npos) << *output_;
}

// R's read.csv with its defaults, run once on the files of this program
// (the fixture and its script): every column qor writes as numbers is
// numeric in R, with NA where qor wrote NA and the same sum; the files are
// the same files.
TEST_F(CsvOutputs, RReadsEveryNumberColumnAsNumbers) {
  ASSERT_EQ(status_, 0) << *output_;
  const kelvorin_test::TextTable ref = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/csv_outputs/read_csv_outputs.csv");
  ASSERT_FALSE(ref.rows.empty());
  auto cell = [&](const std::vector<std::string>& row, const char* name) {
    const int c = ref.column(name);
    return c >= 0 && static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)]
                                                         : std::string();
  };
  const auto tables = tables_by_file(*documents_);
  std::set<std::string> files_r;
  size_t numeric_columns = 0;
  for (const auto& row : ref.rows) {
    const std::string file = cell(row, "file");
    files_r.insert(file);
    SCOPED_TRACE(file + ", column " + cell(row, "position"));
    const size_t j = static_cast<size_t>(std::stoi(cell(row, "position"))) - 1;
    const std::vector<Record> r = records(file);
    ASSERT_FALSE(r.empty());
    ASSERT_LT(j, r[0].size());
    // Whether qor writes the column as numbers: the document's column type
    // for a table, every value a number or NA for the data set.
    bool numbers = true;
    if (file.rfind("tables/", 0) == 0) {
      const auto it = tables.find(file.substr(7));
      ASSERT_NE(it, tables.end());
      if ((*it->second)["columns"].empty()) continue;
      numbers = number_type((*it->second)["columns"][j]["type"].get<std::string>());
    } else {
      for (size_t i = 1; i < r.size(); ++i) {
        double v = 0;
        numbers = numbers && (r[i][j].text == "NA" || parse_number(r[i][j].text, &v));
      }
    }
    if (!numbers) continue;
    ++numeric_columns;
    const std::string cls = cell(row, "class");
    EXPECT_TRUE(cls == "numeric" || cls == "integer" || cls == "logical") << cls;
    size_t na = 0;
    double sum = 0;
    for (size_t i = 1; i < r.size(); ++i) {
      double v = 0;
      if (r[i][j].text == "NA") {
        ++na;
      } else if (parse_number(r[i][j].text, &v)) {
        sum += v;
      }
    }
    EXPECT_EQ(std::to_string(na), cell(row, "na"));
    if (cls != "logical") {
      const double sum_r = std::stod(cell(row, "sum"));
      EXPECT_NEAR(sum, sum_r, 1e-9 * std::max(1.0, std::fabs(sum_r)));
    }
  }
  const std::vector<std::string> files = csv_files();
  EXPECT_EQ(files_r, std::set<std::string>(files.begin(), files.end()));
  EXPECT_GT(numeric_columns, 40u);
}

}  // namespace
