// Element 1 of a stored fit information is sigma^2, the error variance. The
// stores of host QOR 1.0 (its VersionInfo says so) kept the root mean square
// error there: they read back as sigma^2 too, and only they are squared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/store_file.h"
#include "tests/support/stored_model.h"

namespace {

class FitScaleStore : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("fitscale_");
  }

  // Rewrites one record of the item named `item` (the only one so named):
  // edit receives its bytes.
  void rewrite(const std::string& item, int64_t seq, void (*edit)(std::vector<uint8_t>&)) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/fit.qis").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT r.entry, r.data FROM record r JOIN entry e ON e.id = "
                                 "r.entry WHERE e.name = ?1 AND r.seq = ?2",
                                 -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(q, 1, item.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, seq);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW) << item;
    const int64_t entry = sqlite3_column_int64(q, 0);
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(q, 1));
    std::vector<uint8_t> data(bytes, bytes + sqlite3_column_bytes(q, 1));
    EXPECT_NE(sqlite3_step(q), SQLITE_ROW) << "one " << item << " only";
    sqlite3_finalize(q);
    edit(data);
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE record SET data = ?1 WHERE entry = ?2 AND seq = ?3",
                                 -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(q, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, entry);
    sqlite3_bind_int64(q, 3, seq);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);
  }

  // The stored error variance as SHOW describes it.
  double shown_variance() {
    EXPECT_EQ(qor::run_program(session(), "proc qpo instore=lab.fit; show fitstats; run;"), 0);
    const auto t = kelvorin_test::captured_document(session()).table("FitStatistics");
    for (size_t r = 0; r < t.row_count(); ++r) {
      if (t.text(r, "Descr") == "Error Variance") return t.number(r, "Value");
    }
    ADD_FAILURE() << "no Error Variance";
    return NAN;
  }
};

// Element 1 of FitStat's record of 24 doubles.
void root_of_element_one(std::vector<uint8_t>& data) {
  double v = 0;
  ASSERT_GE(data.size(), 16u);
  std::memcpy(&v, data.data() + 8, 8);
  v = std::sqrt(v);
  std::memcpy(data.data() + 8, &v, 8);
}

// The host's version text, the second record of VersionInfo: "QOR 1.1"
// made "QOR 1.0".
void written_by_one_zero(std::vector<uint8_t>& data) {
  const std::string now = "QOR 1.1";
  ASSERT_GE(data.size(), now.size());
  ASSERT_EQ(std::memcmp(data.data() + data.size() - now.size(), now.data(), now.size()), 0);
  data[data.size() - 1] = '0';
}

TEST_F(FitScaleStore, ElementOneReadsAsSigmaSquaredFromEveryStore) {
  const auto groups = kelvorin_test::read_by_am_reference();
  const double mse = groups.at(0).mse;
  kelvorin_test::store_linear_model(session(), "LAB", dir_, "FIT", groups, false);
  session().end_step();
  session().begin_step();
  EXPECT_NEAR(shown_variance(), mse, 1e-12 * mse);

  // A store of QOR 1.0: the root there, read back squared.
  rewrite("FitStat", 0, root_of_element_one);
  rewrite("VersionInfo", 1, written_by_one_zero);
  EXPECT_NEAR(shown_variance(), mse, 1e-12 * mse);

  // A root in another host's store is what that store says.
  rewrite("VersionInfo", 1, [](std::vector<uint8_t>& data) { data[data.size() - 1] = '2'; });
  EXPECT_NEAR(shown_variance(), std::sqrt(mse), 1e-12 * mse);
}

}  // namespace
