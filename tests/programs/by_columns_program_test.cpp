// tests/programs/by_columns.qor end to end: every table of a BY group of
// KORVEL, its own and the post-fit ones, begins with the group's BY columns
// in the JSON document, in the CSV files of --csv and in the listing, so
// that the groups' rows can be told apart in each of them. Plot data keep
// their columns (the graphs read them by name), as QPO's do.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/json_tables.h"

namespace {

using nlohmann::json;

void collect(const json& items, std::vector<const json*>* tables) {
  for (const json& item : items) {
    if (item["type"] == "group") collect(item["items"], tables);
    if (item["type"] == "table" || item["type"] == "plot_data") tables->push_back(&item);
  }
}

class ByColumns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(kelvorin_test::fresh_directory("by_columns"));
    const auto result = kelvorin_test::run_command(
        std::string("(") + QOR_BINARY + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --csv " + *dir_ + "/tables --json " + *dir_ + "/doc.json " +
        KELVORIN_SOURCE_DIR + "/tests/programs/by_columns.qor 2>/dev/null)");
    status_ = result.status;
    listing_ = new std::string(result.output);
    documents_ =
        new json(result.status == 0 ? kelvorin_test::read_json_documents(*dir_ + "/doc.json")
                                    : json::array());
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete listing_;
    delete documents_;
  }

  static inline std::string* dir_ = nullptr;
  static inline int status_ = -1;
  static inline std::string* listing_ = nullptr;
  static inline json* documents_ = nullptr;
};

// In the document and in each table's CSV file: the BY variable's column
// first, holding the value its BY line names in every row.
TEST_F(ByColumns, EveryTableOfAGroupBeginsWithItsByColumns) {
  ASSERT_EQ(status_, 0) << *listing_;
  ASSERT_EQ(documents_->size(), 2u);
  const char* by_names[] = {"am", "Month"};
  const size_t groups[] = {2, 5};
  for (size_t d = 0; d < 2; ++d) {
    const json& doc = (*documents_)[d];
    std::vector<const json*> tables;
    collect(doc["items"], &tables);
    std::map<std::string, int> used;
    std::map<std::string, size_t> per_group;
    for (const json* t : tables) {
      // The CSV file of the table, named as --csv names it.
      std::string base = std::to_string(d + 1) + ".KORVEL." + (*t)["path"].get<std::string>();
      const int n = ++used[base];
      if (n > 1) base += "." + std::to_string(n);
      const std::string by_line = (*t)["by_line"];
      SCOPED_TRACE(base + " (" + by_line + ")");
      ASSERT_EQ(by_line.rfind(std::string(by_names[d]) + "=", 0), 0u);
      const std::string value = by_line.substr(by_line.find('=') + 1);
      const json& columns = (*t)["columns"];
      if ((*t)["type"] == "plot_data") {
        EXPECT_NE(columns[0]["name"], by_names[d]);
        continue;
      }
      ++per_group[by_line];
      ASSERT_FALSE(columns.empty());
      EXPECT_EQ(columns[0]["name"], by_names[d]);
      EXPECT_EQ(columns[0]["template"], "ByVar");
      EXPECT_EQ(columns[0]["type"], d == 0 ? "character" : "double");
      const kelvorin_test::CsvTable csv =
          kelvorin_test::read_csv_table(*dir_ + "/tables/" + base + ".csv");
      ASSERT_FALSE(csv.names.empty());
      EXPECT_EQ(csv.names[0], by_names[d]);
      ASSERT_EQ(csv.rows.size(), (*t)["rows"].size());
      for (size_t i = 0; i < csv.rows.size(); ++i) {
        const json& v = (*t)["rows"][i][0];
        EXPECT_EQ(v.is_string() ? v.get<std::string>() : std::to_string(v.get<int>()), value);
        EXPECT_EQ(csv.rows[i][0], value);
      }
    }
    EXPECT_EQ(per_group.size(), groups[d]);
    // Model information, class levels (the first program), observations,
    // parameter estimates, fit statistics and the post-fit tables.
    for (const auto& [group, count] : per_group) EXPECT_EQ(count, d == 0 ? 7u : 5u) << group;
  }
}

// The listing shows the column too: the parameter estimates of a group
// begin with its BY value.
TEST_F(ByColumns, ListingShowsTheByColumns) {
  ASSERT_EQ(status_, 0) << *listing_;
  EXPECT_NE(listing_->find("am      Parameter  DF"), std::string::npos) << *listing_;
  EXPECT_NE(listing_->find("manual  Intercept   1"), std::string::npos);
  EXPECT_NE(listing_->find("Month  Parameter  DF"), std::string::npos);
  EXPECT_NE(listing_->find("    5  Intercept   1"), std::string::npos);
}

}  // namespace
