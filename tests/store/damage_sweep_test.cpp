// The damage sweep: stores of a few models (BY groups; a spline, a
// polynomial, classification variables of the orthogonal polynomial and
// reference codings, a numeric classification variable, a multimember
// effect; an offset; a weight) lose one entry with everything below it, or
// one record, in turn, and a QPO step runs SCORE, CODE, LSMEANS, ESTIMATE
// and EFFECTPLOT on each. Each step ends either with exit 1 and an error
// that names the store, or with the outputs of the sound store; never with a
// signal, a sanitizer's report, or other numbers.
//
// make test runs a deterministic sample of the damages (every k-th, about a
// minute in all); KELVORIN_FULL_FAULT_SWEEP=1 runs every one.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "qorhost/step.h"
#include "tests/store/damage_models.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_file.h"

namespace {

namespace fs = std::filesystem;

// One damage: an entry removed with its subtree, or one record of an item.
struct Damage {
  std::string path;  // below the store's root
  int seq = -1;      // the record, or -1 for the entry
};

// Every entry and every record of a store file, in the order of their ids.
std::vector<Damage> damages_of(const std::string& file) {
  std::vector<Damage> out;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << file;
    return out;
  }
  const char* sql =
      "WITH RECURSIVE t(id, path) AS ("
      " SELECT e.id, e.name FROM entry e JOIN entry r ON e.parent = r.id WHERE r.parent IS NULL"
      " UNION ALL SELECT e.id, t.path || '/' || e.name FROM entry e JOIN t ON e.parent = t.id)"
      " SELECT t.path, -1, t.id FROM t"
      " UNION ALL SELECT t.path, r.seq, t.id FROM t JOIN record r ON r.entry = t.id"
      " ORDER BY 3, 2";
  sqlite3_stmt* q = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(q) == SQLITE_ROW) {
    out.push_back(
        {reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), sqlite3_column_int(q, 1)});
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
  return out;
}

void apply(const std::string& file, const Damage& d) {
  if (d.seq < 0) {
    kelvorin_test::remove_store_entry(file, d.path);
    return;
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const int64_t id = kelvorin_test::store_entry_id(db, d.path);
  const std::string sql = "DELETE FROM record WHERE entry = " + std::to_string(id) +
                          " AND seq = " + std::to_string(d.seq);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Members whose loss nothing in the store can tell, and why: the step runs
// as with a sound store of another model, so the outputs may differ.
struct Untold {
  const char* path;  // the damaged member; a trailing '*' matches any below
  const char* reason;
};
const Untold kUntold[] = {
    {"Depvars*",
     "a store whose procedure named no response keeps no Depvars: without it the model reads"
     " as such a store's (no response name for CODE and SCORE)"},
    {"Offsetvar*",
     "no other record names the offset variable: without it the model reads as one fitted"
     " without an offset (its scores and plots are those of such a model)"},
    {"By.2",
     "the store keeps no count of its BY groups: without its last group it reads as a"
     " store of one group fewer"},
    {"Model/FitInfo/Covariance*",
     "without BY groups nothing tells the covariance was kept: the statements that need it"
     " say it is not available in the store"},
    {"Model/FitInfo/XpX*",
     "as the covariance: ESTIMATE says the estimability basis is not"
     " available in the store"},
    {"Model/FitInfo/SVYFitStats*",
     "a store written before it was kept reads its survey statistic as 1"},
};

// Whether the loss of the member at path is one nothing in the store tells.
bool untold(const std::string& path) {
  for (const Untold& u : kUntold) {
    const std::string p = u.path;
    if (p.back() == '*' ? path.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0 : path == p) {
      return true;
    }
  }
  return false;
}

// Whether an error of the log names the damaged store.
bool names_the_store(const std::string& lines) {
  for (size_t at = lines.find("ERROR: "); at != std::string::npos;
       at = lines.find("ERROR: ", at + 1)) {
    const size_t end = lines.find('\n', at);
    if (lines.substr(at, end - at).find("M.DAMAGED") != std::string::npos) return true;
  }
  return false;
}

// A model of the sweep: its fit and the QPO statements run on its store.
struct SweptModel {
  const char* store;
  std::string fit;
  std::string statements;
};

class DamageSweep : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = kelvorin_test::fresh_directory("damage_sweep");
    qor::register_builtin_procedures();
    ASSERT_EQ(qor::assign_library(session(), "M", dir_), "");
    ASSERT_EQ(qor::assign_library(session(), "REF", KELVORIN_REFERENCE_DIR "/korvel/programs"), "");
    damage_models::write_parts_data(dir_);
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }

  // What a step made: exit status, its listing, and its two files.
  struct Made {
    int status = 0;
    std::string listing;
    std::string scored;
    std::string code;
  };
  Made run(const std::string& statements) {
    fs::remove(dir_ + "/scored.csv");
    fs::remove(dir_ + "/scoring.txt");
    Made m;
    m.status = qor::run_program(session(), "proc qpo instore=m.damaged; " + statements + " run;");
    const auto& documents = session().output().documents();
    if (!documents.empty()) m.listing = qor::output::render_listing(*documents.back(), 120);
    m.scored = kelvorin_test::read_file(dir_ + "/scored.csv");
    m.code = kelvorin_test::read_file(dir_ + "/scoring.txt");
    return m;
  }

  // The lines logged since line `first`.
  std::string log_since(size_t first) const {
    std::string text;
    const auto& lines = log().lines();
    for (size_t i = first; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
  }

  // Sweeps the model's store: every damage (or every stride-th, from an
  // offset that differs per model) against the sound store's outputs.
  void sweep(const SweptModel& model, size_t sampled) {
    ASSERT_EQ(qor::run_program(session(), model.fit), 0) << model.fit;
    const std::string sound = dir_ + "/" + model.store + ".qis";
    const std::string damaged = dir_ + "/damaged.qis";
    fs::copy_file(sound, damaged, fs::copy_options::overwrite_existing);
    const Made normal = run(model.statements);
    ASSERT_EQ(normal.status, 0) << log_since(0);
    const std::vector<Damage> all = damages_of(sound);
    ASSERT_GT(all.size(), 20u);
    const bool full = std::getenv("KELVORIN_FULL_FAULT_SWEEP") != nullptr;
    const size_t stride = full ? 1 : std::max<size_t>(1, all.size() / sampled);
    size_t swept = 0;
    for (size_t i = stride / 2; i < all.size(); i += stride) {
      const Damage& d = all[i];
      const std::string what = d.path + (d.seq >= 0 ? " record " + std::to_string(d.seq) : "");
      SCOPED_TRACE(std::string(model.store) + ": " + what);
      fs::copy_file(sound, damaged, fs::copy_options::overwrite_existing);
      apply(damaged, d);
      const size_t first = log().lines().size();
      const Made now = run(model.statements);
      ++swept;
      const std::string lines = log_since(first);
      if (untold(d.path)) {
        EXPECT_LE(now.status, 1) << lines;
        continue;
      }
      if (now.status != 0) {
        EXPECT_EQ(now.status, 1) << lines;
        EXPECT_TRUE(names_the_store(lines)) << lines;
        // A statement before the failing one keeps what it wrote.
        EXPECT_TRUE(now.scored.empty() || now.scored == normal.scored) << lines;
        continue;
      }
      EXPECT_TRUE(now.listing == normal.listing) << "other output\n" << lines;
      EXPECT_TRUE(now.scored == normal.scored) << "other scores\n" << lines;
      EXPECT_TRUE(now.code == normal.code) << "other code\n" << lines;
    }
    EXPECT_GT(swept, 0u);
  }

  std::string dir_;
};

constexpr const char* kScore = " score data=m.parts out=m.scored predicted;";

TEST_F(DamageSweep, AStoreWithConstructedEffectsAndBYGroups) {
  sweep({"cons", damage_models::parts_fit_by("cons"),
         std::string(kScore) + " lsmeans c d n / cl; estimate 'k1-k2' d 1 -1;"
                               " effectplot interaction(x=c sliceby=d);"},
        250);
}

TEST_F(DamageSweep, AStoreOfClassificationCodingsWithBYGroups) {
  sweep({"plain",
         "proc korvel data=m.parts store=m.plain noprint; by g;"
         " class c(param=orthpoly) d n / param=ref; model y = x c d n; weight w; run;",
         std::string(kScore) + " code file='" + dir_ +
             "/scoring.txt'; lsmeans c d / cl; estimate 'k1-k2' d 1 -1;"
             " effectplot fit(x=x);"},
        200);
}

TEST_F(DamageSweep, AStoreOfAPoissonRateWithAnOffset) {
  sweep({"offset",
         "proc korvel data=ref.seatbelts_offset store=m.offset noprint;"
         " class law; model killed = petrol law / dist=poisson offset=logkms; run;",
         " score data=ref.seatbelts_offset out=m.scored predicted; code file='" + dir_ +
             "/scoring.txt'; lsmeans law / cl; estimate 'law' law 1 -1;"
             " effectplot fit(x=petrol) / rate;"},
        200);
}

}  // namespace
