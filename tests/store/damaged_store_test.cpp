// Stores whose records are well formed but hold counts or indexes no sound
// store holds, or whose entries point nowhere. A model fitted by KORVEL is
// stored, one int of one record (or an entry's parent, instance or kind, or
// the item a record belongs to) is changed through SQLite, and a QPO step
// reads the store: the step fails with a message naming the store and the
// member, without a crash, a hang or an allocation sized by the changed
// count.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "qorhost/step.h"
#include "qorhost/store/item_store_host.h"
#include "store/item_store_handle.h"
#include "tests/store/damage_models.h"
#include "tests/store/store_test_support.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_file.h"

namespace {

namespace fs = std::filesystem;

// Changes the int32 at byte `offset` of record `seq` of the entry at `path`
// (names below the root, joined by '/').
void alter_int(const std::string& file, const std::string& path, int seq, int offset,
               int32_t value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const int64_t id = kelvorin_test::store_entry_id(db, path);
  ASSERT_GE(id, 0) << path;
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT data FROM record WHERE entry = ?1 AND seq = ?2", -1, &q,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(q, 1, id);
  sqlite3_bind_int(q, 2, seq);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW) << path << " " << seq;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(q, 0));
  std::vector<uint8_t> data(bytes, bytes + sqlite3_column_bytes(q, 0));
  sqlite3_finalize(q);
  ASSERT_LE(static_cast<size_t>(offset) + 4, data.size()) << path;
  std::memcpy(data.data() + offset, &value, 4);
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE record SET data = ?3 WHERE entry = ?1 AND seq = ?2", -1,
                               &q, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(q, 1, id);
  sqlite3_bind_int(q, 2, seq);
  sqlite3_bind_blob(q, 3, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
  sqlite3_finalize(q);
  sqlite3_close(db);
}

// Runs `statement` on the store file with ?1 bound to the id of the entry at
// `path`: an entry or its records changed by hand.
void alter_entry(const std::string& file, const std::string& path, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const int64_t id = kelvorin_test::store_entry_id(db, path);
  ASSERT_GE(id, 0) << path;
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &q, nullptr), SQLITE_OK)
      << statement << ": " << sqlite3_errmsg(db);
  sqlite3_bind_int64(q, 1, id);
  EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << statement << ": " << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_changes(db), 1) << statement;
  sqlite3_finalize(q);
  sqlite3_close(db);
}

class DamagedStore : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = kelvorin_test::fresh_directory("damaged_store");
    qor::register_builtin_procedures();
    ASSERT_EQ(qor::assign_library(session(), "M", dir_), "");
    ASSERT_EQ(qor::assign_library(session(), "EXDATA", KELVORIN_SOURCE_DIR "/examples/data"), "");
    ASSERT_EQ(qor::run_program(session(),
                               "proc korvel data=exdata.toothgrowth store=m.sound noprint;"
                               "  class supp dose; model len = supp dose supp*dose; run;"),
              0);
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  // A copy of the sound store named `member`, its file.
  std::string copy_of_sound(std::string member) {
    for (char& c : member) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string file = dir_ + "/" + member + ".qis";
    fs::copy_file(dir_ + "/sound.qis", file, fs::copy_options::overwrite_existing);
    return file;
  }
  int read_with_qpo(const std::string& member) {
    return qor::run_program(
        session(), "proc qpo instore=m." + member + "; show all; show program(width=40); run;");
  }

  std::string dir_;
};

TEST_F(DamagedStore, TheSoundStoreReads) {
  EXPECT_EQ(read_with_qpo("sound"), 0);
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).empty());
}

struct Damage {
  const char* what;
  const char* path;  // the entry below the root
  int seq;
  int offset;  // of the int32 changed
  int32_t value;
  const char* member;  // as the message names it
  // Instead of an int: a statement that changes the entry at path (?1 its
  // id) or its records. The store's entries no longer form its tree: the
  // store is refused when it is opened, with a message whose problem names
  // the member.
  const char* entry_change = nullptr;
};

// Sizes: index, first column, column count, class rows, level count, ...;
// ZLEVMOD: int 1 the effect count, int 7 and 8 the text widths, int 13 the
// constructed-effect count.
const Damage kDamages[] = {
    {"an effect count of 1e8 (24 KB store, 20 GB asked)", "Model/ZLEVMOD", 0, 4, 100000000,
     "Model/ZLEVMOD"},
    {"a level text width that overflows the class text size", "Model/ZLEVMOD", 0, 28, INT_MAX,
     "Model/ZLEVMOD"},
    {"a label width that overflows the label buffer size", "Model/ZLEVMOD", 0, 32, INT_MAX,
     "Model/ZLEVMOD"},
    {"a constructed-effect count without constructed effects", "Model/ZLEVMOD", 0, 52, 5,
     "Model/ZLEVMOD"},
    {"an effect's column count of INT_MAX (a hang)", "Model/Effects/Intercept.0/Sizes", 0, 8,
     INT_MAX, "Model/Effects/Intercept.0/Sizes"},
    {"a column count beyond the effect's column table", "Model/Effects/dose.2/Sizes", 0, 8, 7,
     "Model/Effects/dose.2"},
    {"a level count beyond the effect's level table", "Model/Effects/dose.2/Sizes", 0, 16,
     100000000, "Model/Effects/dose.2"},
    {"a level count beyond the variable's level texts", "Classvars/dose.1/Levels", 0, 0, 100000000,
     "Classvars/dose.1"},
    {"a reference level outside the variable's levels", "Classvars/dose.1/Reference", 0, 0, 3,
     "Classvars/dose.1"},
    {"a response level count its variable does not have", "QPOInfo", 0, 4, 1000000000, "QPOInfo"},
    {"an effect's first column apart from the others", "Model/Effects/dose.2/Sizes", 0, 4, 9,
     "Model/Effects/dose.2/Sizes"},
    {"two entries for one effect, none for another", "Model/Effects/supp.1/Sizes", 0, 0, 2,
     "Model/Effects"},
    {"a classification member outside the model", "Model/Effects/supp*dose.3/varLists", 1, 8, 7,
     "Model/Effects/supp*dose.3/varLists"},
    {"a level count of an effect without classification", "Model/Effects/Intercept.0/Sizes", 0, 16,
     1000, "Model/Effects/Intercept.0/Sizes"},
    {"an entry whose parent is no entry", "Classvars/dose.1", 0, 0, 0,
     "its member dose.1 names a parent (entry 99999) that is no entry",
     "UPDATE entry SET parent = 99999 WHERE id = ?1"},
    {"an entry that is its own parent", "Model/Effects", 0, 0, 0,
     "its member Effects lies below no root", "UPDATE entry SET parent = id WHERE id = ?1"},
    {"an entry moved to instance -1", "Model/ZLEVMOD", 0, 0, 0,
     "its member Model/ZLEVMOD[-1] has an instance (-1)",
     "UPDATE entry SET instance = -1 WHERE id = ?1"},
    {"a directory below an item", "Model/Effects", 0, 0, 0,
     "its member Model/ZLEVMOD/Effects lies below an item",
     "UPDATE entry SET parent = (SELECT i.id FROM entry i WHERE i.name = 'ZLEVMOD') WHERE id = ?1"},
    {"an item made a directory", "Model/ZLEVMOD", 0, 0, 0,
     "its member Model/ZLEVMOD holds records but is no item",
     "UPDATE entry SET kind = 4 WHERE id = ?1"},
    {"an item's records moved to no entry", "QPOInfo", 0, 0, 0,
     "a record names an item (entry 99999) that is no entry",
     "UPDATE record SET entry = 99999 WHERE entry = ?1 AND seq = 0"},
};

TEST_F(DamagedStore, ACountOrIndexNoSoundStoreHoldsFailsTheStepNamingTheMember) {
  int n = 0;
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    const std::string member = "BAD" + std::to_string(++n);
    if (d.entry_change != nullptr) {
      alter_entry(copy_of_sound(member), d.path, d.entry_change);
      const size_t before = message_args(qor::kGroupHostStore, qor::kMsgStoreDamaged).size();
      EXPECT_EQ(read_with_qpo(member), 1);
      const auto args = message_args(qor::kGroupHostStore, qor::kMsgStoreDamaged);
      ASSERT_EQ(args.size(), before + 1);
      ASSERT_GE(args.back().size(), 3u);
      EXPECT_EQ(args.back()[0], "M." + member);
      EXPECT_NE(args.back()[2].find(d.member), std::string::npos) << args.back()[2];
      continue;
    }
    alter_int(copy_of_sound(member), d.path, d.seq, d.offset, d.value);
    const size_t before = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size();
    EXPECT_EQ(read_with_qpo(member), 1);
    const auto args = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
    ASSERT_EQ(args.size(), before + 1);
    ASSERT_GE(args.back().size(), 2u);
    EXPECT_EQ(args.back()[0], "M." + member);  // LIBRARY.MEMBER: the file m/bad<n>.qis
    EXPECT_EQ(args.back()[1], d.member);
  }
}

// The BY variables' Position items order the BY groups: one that is
// negative or repeats another's is named as damaged and fails the step, as
// the model's own counts do, rather than ordering the groups wrongly.
TEST_F(DamagedStore, AByVariablePositionNoStoreHoldsFailsTheStepNamingIt) {
  std::ifstream in(KELVORIN_SOURCE_DIR "/examples/data/toothgrowth.csv");
  std::string header;
  std::getline(in, header);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  std::stable_sort(rows.begin(), rows.end());  // by supp, then dose
  std::ofstream out(dir_ + "/tgby.csv");
  out << header << "\n";
  for (const std::string& r : rows) out << r << "\n";
  out.close();
  ASSERT_EQ(qor::run_program(session(),
                             "proc korvel data=m.tgby store=m.bysound noprint;"
                             "  by supp dose; model len = ; run;"),
            0);
  struct Case {
    const char* what;
    const char* path;
    int32_t value;
  };
  const Case cases[] = {
      {"a negative position", "ByVars/supp/Position", -1},
      {"a position another BY variable has", "ByVars/supp/Position", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string member = "BYBAD" + std::to_string(++n);
    const std::string file = dir_ + "/" + "bybad" + std::to_string(n) + ".qis";
    fs::copy_file(dir_ + "/bysound.qis", file, fs::copy_options::overwrite_existing);
    alter_int(file, c.path, 0, 0, c.value);
    const size_t before = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size();
    EXPECT_EQ(read_with_qpo(member), 1);
    const auto args = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
    ASSERT_EQ(args.size(), before + 1);
    ASSERT_GE(args.back().size(), 2u);
    EXPECT_EQ(args.back()[0], "M." + member);
    EXPECT_TRUE(args.back()[1] == "ByVars/supp/Position" ||
                args.back()[1] == "ByVars/dose/Position")
        << args.back()[1];
  }
  EXPECT_EQ(read_with_qpo("bysound"), 0);
}

// Stores that lack a member their model refers to: a variable an effect
// names, the response, the variable of a role the store keeps, a BY group, an
// effect's entry in a later BY group, or that give a code no model has. A
// model is fitted by KORVEL, the member is removed (or moved out of reach)
// through SQLite, and a QPO step runs a statement on the store: the step
// fails naming the store and what is missing, never crashes, reads freed
// memory or predicts from half a model; its SCORE writes no data set.
struct MissingMember {
  const char* what;
  const char* sound;  // lm, logit, by or offset
  std::function<void(const std::string& file)> damage;
  std::string statement;
  const char* member;   // as the message names it
  const char* problem;  // a text the message's problem holds
};

class ModelMembersMissing : public DamagedStore {
 protected:
  void SetUp() override {
    DamagedStore::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "REF", KELVORIN_REFERENCE_DIR "/korvel/programs"), "");
    const char* fits[] = {
        // A weighted linear model with continuous and classification effects.
        "proc korvel data=ref.mtcars_wlm store=m.lm noprint;"
        "  class am cyl; model mpg = wt hp am cyl; weight w; run;",
        // A logistic model: its effect plot has one response pass.
        "proc korvel data=ref.mtcars_wlm store=m.logit noprint;"
        "  class cyl; model vs = wt hp cyl / dist=binomial link=logit; run;",
        // Two BY groups.
        "proc korvel data=ref.warpbreaks_lm store=m.by noprint;"
        "  by wool; class tension; model breaks = tension; run;",
        // A Poisson rate with an offset.
        "proc korvel data=ref.seatbelts_offset store=m.offset noprint;"
        "  class law; model killed = petrol law / dist=poisson offset=logkms; run;",
    };
    for (const char* fit : fits) ASSERT_EQ(qor::run_program(session(), fit), 0) << fit;
  }
  // A copy of the sound store `sound` named `member`, its file.
  std::string copy_of(const std::string& sound, const std::string& member) {
    const std::string file = dir_ + "/" + member + ".qis";
    fs::copy_file(dir_ + "/" + sound + ".qis", file, fs::copy_options::overwrite_existing);
    return file;
  }
  void expect_each_named(std::span<const MissingMember> cases, const std::string& prefix);
};

// The statements of the cases: each reads every member it needs.
constexpr const char* kScoreLm = "score data=ref.mtcars_wlm out=m.scored predicted stderr;";
constexpr const char* kScoreBy = "score data=ref.warpbreaks_lm out=m.scored predicted;";
constexpr const char* kScoreOffset = "score data=ref.seatbelts_offset out=m.scored predicted;";
constexpr const char* kPlotLogit = "effectplot fit(x=wt);";

// Each case damages a copy of its sound store and runs its statement on it:
// the step ends with exit 1 and the damaged-store error naming the member,
// and writes no scored data.
void ModelMembersMissing::expect_each_named(std::span<const MissingMember> cases,
                                            const std::string& prefix) {
  int n = 0;
  for (const MissingMember& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = prefix + std::to_string(++n);
    std::string member = file;
    for (char& ch : member) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.damage(copy_of(c.sound, file));
    fs::remove(dir_ + "/scored.csv");
    const size_t before = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size();
    EXPECT_EQ(
        qor::run_program(session(), "proc qpo instore=m." + member + "; " + c.statement + " run;"),
        1);
    const auto args = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
    ASSERT_EQ(args.size(), before + 1);
    ASSERT_EQ(args.back().size(), 3u);
    EXPECT_EQ(args.back()[0], "M." + member);
    EXPECT_EQ(args.back()[1], c.member);
    EXPECT_NE(args.back()[2].find(c.problem), std::string::npos) << args.back()[2];
    EXPECT_FALSE(fs::exists(dir_ + "/scored.csv"));
  }
}

TEST_F(ModelMembersMissing, AMemberTheModelRefersToThatIsMissingFailsTheStepNamingIt) {
  using kelvorin_test::remove_store_entry;
  const auto unreachable = [](const char* path) {
    return [path](const std::string& f) {
      alter_entry(f, path, "UPDATE entry SET instance = 2 WHERE id = ?1");
    };
  };
  const auto removed = [](const char* path) {
    return [path](const std::string& f) { remove_store_entry(f, path); };
  };
  const std::string code = "code file='" + dir_ + "/scoring.txt';";
  const MissingMember cases[] = {
      {"the continuous variables' directory unfindable (SCORE)", "lm", unreachable("Contvars"),
       kScoreLm, "Contvars", "another instance"},
      {"the continuous variables' directory unfindable (CODE)", "lm", unreachable("Contvars"), code,
       "Contvars", "another instance"},
      {"the continuous variables' directory removed", "lm", removed("Contvars"), kScoreLm,
       "Model/Effects/wt.1/varLists", "continuous variable 0"},
      {"the responses' directory unfindable", "logit", unreachable("Depvars"), kPlotLogit,
       "Depvars", "another instance"},
      {"the response's attributes deleted", "logit",
       [](const std::string& f) {
         alter_entry(f, "Depvars/vs.0/VarInfo", "DELETE FROM record WHERE entry = ?1");
       },
       kPlotLogit, "Depvars/vs.0/VarInfo", "attributes"},
      {"the last continuous variable's entry removed (SCORE)", "lm", removed("Contvars/hp.1"),
       kScoreLm, "Model/Effects/hp.2/varLists", "continuous variable 1"},
      {"the last continuous variable's entry removed (EFFECTPLOT)", "logit",
       removed("Contvars/hp.1"), kPlotLogit, "Model/Effects/hp.2/varLists",
       "continuous variable 1"},
      {"the first continuous variable's entry removed", "lm", removed("Contvars/wt.0"), kScoreLm,
       "Contvars", "position 0"},
      {"a classification variable's entry removed", "lm", removed("Classvars/cyl.1"), kScoreLm,
       "Model/Effects/cyl.4/varLists", "classification variable"},
      {"the offset variable's entry removed", "offset", removed("Offsetvar/logkms"), kScoreOffset,
       "Offsetvar", "no variable"},
      {"the first BY group removed", "by", removed("By.1"), "lsmeans tension;", "By.1", "missing"},
      {"a code no model has for the distribution", "lm",
       [](const std::string& f) { alter_int(f, "Environment/Global", 0, 4, 99); }, kScoreLm,
       "Environment/Global", "distribution code (99)"},
      {"a code no model has for the link", "lm",
       [](const std::string& f) { alter_int(f, "Environment/Global", 0, 8, -7); }, kScoreLm,
       "Environment/Global", "link code (-7)"},
      // SCORE loads the second group's model while the first group's is in
      // use: the failed load must not free the levels of the first.
      {"the second BY group's effect entry removed", "by", removed("By.2/Model/Effects/tension.1"),
       kScoreBy, "Model/Effects", "effect tension"},
      {"the second BY group's classification variables removed", "by", removed("By.2/Classvars"),
       kScoreBy, "Classvars", "missing"},
      // A group's BY values and the first group's directory: without them
      // SCORE wrote no row and LSMEANS nothing, each without an error.
      {"the second BY group's formatted BY value deleted", "by",
       [](const std::string& f) {
         alter_entry(f, "By.2/ByValues/wool/Values",
                     "DELETE FROM record WHERE entry = ?1 AND seq = 1");
       },
       kScoreBy, "ByValues/wool/Values", "fewer"},
      {"the second BY group's BY variable removed from its values", "by",
       removed("By.2/ByValues/wool"), kScoreBy, "ByValues/wool", "missing"},
      {"the first BY group unfindable", "by", unreachable("By.1"), "lsmeans tension;", "By.1",
       "another instance"},
      // A later group keeps every member the first group has: without one
      // the statements gave warnings and no results, or took the degrees of
      // freedom as infinite, each with exit 0.
      {"the second BY group's fit statistics deleted", "by",
       [](const std::string& f) {
         alter_entry(f, "By.2/Model/FitInfo/FitStat", "DELETE FROM record WHERE entry = ?1");
       },
       "estimate 'L-H' tension 1 0 -1;", "Model/FitInfo/FitStat", "fewer"},
      {"the fit statistics deleted", "lm",
       [](const std::string& f) {
         alter_entry(f, "Model/FitInfo/FitStat", "DELETE FROM record WHERE entry = ?1");
       },
       "estimate 'am' am 1 -1;", "Model/FitInfo/FitStat", "fewer"},
      {"the estimates removed", "lm", removed("Model/FitInfo/Parameters"), kScoreLm,
       "Model/FitInfo/Parameters", "missing"},
      {"the second BY group's fit removed", "by", removed("By.2/Model/FitInfo"), kScoreBy,
       "Model/FitInfo", "BY group 1"},
      {"the second BY group's model removed", "by", removed("By.2/Model"), kScoreBy, "Model",
       "BY group 1"},
      {"the second BY group's response layout removed", "by", removed("By.2/QPOInfo"), kScoreBy,
       "QPOInfo", "missing"},
      {"the response layout removed", "offset", removed("QPOInfo"), kScoreOffset, "QPOInfo",
       "missing"},
      {"the second BY group's covariance removed", "by", removed("By.2/Model/FitInfo/Covariance"),
       "estimate 'L-H' tension 1 0 -1;", "Model/FitInfo/Covariance", "BY group 1"},
  };
  expect_each_named(cases, "gone");
  // The sound stores read, with the same statements; so does a store whose
  // procedure named no response (it keeps no Depvars).
  remove_store_entry(copy_of("logit", "noresponse"), "Depvars");
  EXPECT_EQ(qor::run_program(session(),
                             std::string("proc qpo instore=m.noresponse; ") + kPlotLogit + " run;"),
            0);
  const std::pair<const char*, std::string> sound[] = {
      {"lm", kScoreLm},           {"lm", code},    {"logit", kPlotLogit}, {"offset", kScoreOffset},
      {"by", "lsmeans tension;"}, {"by", kScoreBy}};
  for (const auto& [store, statement] : sound) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(qor::run_program(session(), std::string("proc qpo instore=m.") + store + "; " +
                                              statement + " run;"),
              0);
  }
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size(), std::size(cases));
}

// A BY group without its model directory, while another group holds one,
// is refused by every statement alike: passed over with a note, the group's
// results were lost while the step ended with exit 0.
TEST_F(ModelMembersMissing, EveryStatementRefusesAStoreWhoseBYGroupLacksItsModel) {
  const auto removed = [](const char* path) {
    return [path](const std::string& f) { kelvorin_test::remove_store_entry(f, path); };
  };
  const auto second = removed("By.2/Model");
  const std::string code = "code file='" + dir_ + "/scoring.txt';";
  const MissingMember cases[] = {
      {"LSMEANS", "by", second, "lsmeans tension / diff;", "Model", "BY group 1"},
      {"ESTIMATE", "by", second, "estimate 'L-H' tension 1 0 -1;", "Model", "BY group 1"},
      {"LSMESTIMATE", "by", second, "lsmestimate tension 1 -1 0;", "Model", "BY group 1"},
      {"TEST", "by", second, "test tension;", "Model", "BY group 1"},
      {"SLICE", "by", second, "slice tension;", "Model", "BY group 1"},
      {"SHOW", "by", second, "show all;", "Model", "BY group 1"},
      {"CODE", "by", second, code, "Model", "BY group 1"},
      {"EFFECTPLOT", "by", second, "effectplot;", "Model", "BY group 1"},
      {"SCORE", "by", second, kScoreBy, "Model", "BY group 1"},
      {"the first group's model (LSMEANS)", "by", removed("By.1/Model"), "lsmeans tension;",
       "Model", "BY group 2"},
  };
  expect_each_named(cases, "nomodel");
  EXPECT_FALSE(fs::exists(dir_ + "/scoring.txt"));
}

// Members a BY group's statements write rather than its fit: the
// estimability basis, and the effects' means of a model without continuous
// variables. A statement that fails in one group only, or a process killed
// during the last group's statements, leaves them in some groups and not in
// others. Such a store is sound: a group without them derives them again
// and gives what the whole store gives.
TEST_F(ModelMembersMissing, AMemberTheStatementsWriteMayBeMissingInSomeBYGroups) {
  ASSERT_EQ(qor::run_program(session(),
                             "proc korvel data=ref.warpbreaks_lm store=m.stated noprint;"
                             " by wool; class tension; model breaks = tension;"
                             " lsmeans tension; run;"),
            0);
  struct Made {
    std::string listing;
    std::string scored;
  };
  const auto read_without = [&](const std::vector<const char*>& paths) {
    const std::string file = copy_of("stated", "lost");
    for (const char* path : paths) kelvorin_test::remove_store_entry(file, path);
    fs::remove(dir_ + "/scored.csv");
    EXPECT_EQ(qor::run_program(session(),
                               "proc qpo instore=m.lost; lsmeans tension / diff;"
                               " estimate 'L-H' tension -1 1 0; show hermite;"
                               " effectplot interaction(x=tension); " +
                                   std::string(kScoreBy) + " run;"),
              0);
    return Made{qor::output::render_listing(*session().output().documents().back(), 120),
                kelvorin_test::read_file(dir_ + "/scored.csv")};
  };
  const Made whole = read_without({});
  ASSERT_NE(whole.listing.find("Hermite Matrix"), std::string::npos) << whole.listing;
  ASSERT_FALSE(whole.scored.empty());
  const std::vector<const char*> lost[] = {
      {"By.2/Model/FitInfo/Hermite"},
      {"By.1/Model/FitInfo/Hermite"},
      {"By.2/Model/EffectMeans"},
      {"By.1/Model/FitInfo/Hermite", "By.1/Model/EffectMeans"},
  };
  for (const auto& paths : lost) {
    SCOPED_TRACE(paths.front());
    const Made made = read_without(paths);
    EXPECT_EQ(made.listing, whole.listing);
    EXPECT_EQ(made.scored, whole.scored);
  }
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).empty());
}

// A store whose procedure named no response keeps no Depvars, and nothing
// in it tells that loss from a sound store: each statement says one true
// thing of it. CODE writes the code of a logistic model, whose predictions
// are named by their events; the code of a model whose predictions are
// named after the response, or that reads the response (RESIDUAL), is not
// written: an error says why, no file is left and no note claims one.
// EFFECTPLOT draws the logistic model's fit; for the other a warning says
// why it draws nothing.
TEST_F(ModelMembersMissing, AStoreWithoutItsResponseSaysOneTrueThingOfEachStatement) {
  const std::string code = dir_ + "/noresponse.txt";
  const struct {
    const char* sound;
    std::string statement;
    int status;
    bool code_written;
    int32_t message;  // the message that says why not, or 0
  } cases[] = {
      {"lm", "code file='" + code + "';", 1, false, kMsgCodeNoResponse},
      {"logit", "code file='" + code + "';", 0, true, 0},
      {"logit", "code file='" + code + "' residual;", 1, false, kMsgCodeNoResponse},
      {"lm", "effectplot fit(x=wt);", 0, false, kMsgEffectPlotNoResponse},
      {"logit", "effectplot fit(x=wt);", 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sound) + ": " + c.statement);
    kelvorin_test::remove_store_entry(copy_of(c.sound, "noresponse"), "Depvars");
    fs::remove(code);
    session().log().clear();
    EXPECT_EQ(
        qor::run_program(session(), "proc qpo instore=m.noresponse; " + c.statement + " run;"),
        c.status);
    std::string text;
    for (const std::string& line : log().lines()) text += line + "\n";
    EXPECT_EQ(fs::exists(code), c.code_written) << text;
    const bool coded = c.statement.rfind("code", 0) == 0;
    EXPECT_EQ(text.find("NOTE: The scoring code is written to the file " + code + ".") !=
                  std::string::npos,
              c.code_written)
        << text;
    EXPECT_EQ(text.find("NOTE: The QPO procedure wrote scoring code to " + code + ".") !=
                  std::string::npos,
              c.code_written)
        << text;
    EXPECT_EQ(text.find("NOTE: The QPO procedure wrote no scoring code to " + code + ".") !=
                  std::string::npos,
              coded && !c.code_written)
        << text;
    for (const int32_t number : {kMsgCodeNoResponse, kMsgEffectPlotNoResponse}) {
      EXPECT_EQ(message_args(kMessageGroupEngine, number).size(), number == c.message ? 1u : 0u)
          << number << "\n"
          << text;
    }
    if (c.message == kMsgEffectPlotNoResponse) {
      EXPECT_EQ(message_args(kMessageGroupEngine, c.message)[0], std::vector<std::string>{"1"});
    }
  }
}

// A BY group's model that fails to load, as SCORE loads one group after
// another while the first group's model is in use, leaves that model as it
// was: its levels where they were, in the read pool they live in.
TEST_F(ModelMembersMissing, AGroupWhoseModelFailsToLoadLeavesThePreviousGroupsModelWhole) {
  kelvorin_test::remove_store_entry(copy_of("by", "bygone"), "By.2/Model/Effects/tension.1");
  session().end_step();
  session().begin_step();
  EngineContext* ctx = start_engine();
  store_test::Arena a(ctx->engine_pool);
  ItemStoreHandle* in = store_test::open_input_store(ctx, "M.BYGONE", 1);
  ASSERT_NE(in, nullptr);
  VariableDescriptor wool{};
  wool.name = "wool";
  wool.name_length = 4;
  wool.type = kVarCharacter;
  wool.length = 1;
  wool.display_width = 1;
  VariableDescriptor* by[1] = {&wool};
  ctx->by_var_count = 1;
  ctx->by_vars = by;
  EngineMethodTable* m = ctx->methods;
  ASSERT_EQ(m->next_by_group(ctx), 0);
  ASSERT_EQ(m->store_section(ctx, 6), 0);  // environment
  ASSERT_EQ(m->store_section(ctx, 8), 0);  // model core
  // The reading procedure names the classification variable, as QPO does.
  ModelDescription* md = ctx->model->design->model;
  VariableDescriptor tension{};
  tension.name = "tension";
  tension.name_length = 7;
  md->class_var_count = 1;
  md->class_vars = a.make<ModelVariable>();
  md->class_vars[0].descriptor = &tension;
  ASSERT_EQ(m->store_section(ctx, 9), 0);  // the first group's levels
  const ModelVariable& v = md->class_vars[0];
  const ModelEffect& e = md->effects[1];
  ASSERT_EQ(v.level_count, 3);
  ASSERT_EQ(e.level_count, 3);
  const auto texts = [&]() {
    std::vector<std::string> out;
    for (int32_t l = 0; l < v.level_count; ++l) out.emplace_back(v.level_texts[l], v.format_width);
    return out;
  };
  const std::vector<std::string> levels = texts();
  const int32_t* table = e.level_table;
  const std::vector<int32_t> rows(table, table + e.level_count * e.class_count);
  HostPool* pool = in->read_pool;

  // The second group, as SCORE loads it: its directory in place of the
  // first's, the levels read again. Its effect entry is missing.
  wqItemStoreClose(in->by_dir, kStoreCloseItem);
  in->model_dir = nullptr;
  in->by_number = 2;
  ASSERT_EQ(wqItemStoreOpen(in->root, &in->by_dir, "By.2", 4, nullptr, kStoreKindDirectory,
                            kStoreAccessRead, nullptr),
            0);
  ASSERT_EQ(wqItemStoreOpen(in->by_dir, &in->model_dir, "Model", 5, &in->model_instance,
                            kStoreKindDirectory, kStoreAccessRead, nullptr),
            0);
  EXPECT_EQ(step_error([&] { store_read_model_effects(ctx); }), kHostErrorStoreOrFile);
  EXPECT_EQ(in->read_pool, pool);
  EXPECT_EQ(e.level_table, table);
  EXPECT_EQ(std::vector<int32_t>(e.level_table, e.level_table + e.level_count * e.class_count),
            rows);
  EXPECT_EQ(texts(), levels);
}

// Stores of a model with constructed effects and classification codings
// whose members the effects' kinds call for: a spline's knots, a
// multimember effect's level map, a polynomial's definition, an orthogonal
// coding's matrix, the raw values of a numeric classification variable, the
// column means and column table of an effect. A store that lacks one (in
// the first BY group, a later one, or without BY groups) fails the step
// naming it: never a result from another group's members or from none.
class ConstructedMembersMissing : public ModelMembersMissing {
 protected:
  void SetUp() override {
    ModelMembersMissing::SetUp();
    damage_models::write_parts_data(dir_);
    ASSERT_EQ(qor::run_program(session(), damage_models::parts_fit_by("cons")), 0);
    ASSERT_EQ(qor::run_program(session(), damage_models::parts_fit("consnob")), 0);
    ASSERT_EQ(qor::run_program(session(),
                               "proc korvel data=m.parts store=m.covby noprint; by g;"
                               " class c; model y = c x; run;"),
              0);
    ASSERT_EQ(qor::run_program(session(),
                               "proc korvel data=m.parts store=m.plain noprint;"
                               " class c(param=orthpoly) d n / param=ref;"
                               " model y = x c d n; run;"),
              0);
  }
};

TEST_F(ConstructedMembersMissing, AMemberAnEffectsKindCallsForThatIsMissingFailsTheStep) {
  using kelvorin_test::remove_store_entry;
  const auto removed = [](const char* path) {
    return [path](const std::string& f) { remove_store_entry(f, path); };
  };
  constexpr const char* kScore = "score data=m.parts out=m.scored predicted;";
  const std::string code = "code file='" + dir_ + "/scoring.txt';";
  const MissingMember cases[] = {
      {"the second group's orthogonal coding matrix", "cons",
       removed("By.2/Classvars/c.0/OrthoColMat"), kScore, "Classvars/c.0/OrthoColMat", "missing"},
      {"the second group's spline knots", "cons",
       removed("By.2/Model/EftVars/s.0/SplineControl/KnotsForVar"), kScore,
       "Model/EftVars/s.0/SplineControl/KnotsForVar", "missing"},
      {"the second group's multimember level map", "cons", removed("By.2/Model/EftVars/m.3/mmMap"),
       kScore, "Model/EftVars/m.3/mmMap", "missing"},
      {"the first group's multimember level map", "cons", removed("By.1/Model/EftVars/m.3/mmMap"),
       kScore, "Model/EftVars/m.3/mmMap", "missing"},
      {"the multimember level map without BY groups", "consnob", removed("Model/EftVars/m.3/mmMap"),
       kScore, "Model/EftVars/m.3/mmMap", "missing"},
      {"the second group's polynomial column means", "cons",
       removed("By.2/Model/Effects/z.2/Means"), "lsmeans c;", "Model/Effects/z.2/Means", "missing"},
      {"the second group's raw values of a numeric classification variable", "cons",
       removed("By.2/Classvars/n.2/True"), "lsmeans n;", "Classvars/n.2/True", "missing"},
      {"the raw values of a numeric classification variable", "plain",
       removed("Classvars/n.2/True"), "lsmeans n;", "Classvars/n.2/True", "missing"},
      {"a reference-coded effect's column table", "plain", removed("Model/Effects/d.3/LevelsAll"),
       code, "Model/Effects/d.3/LevelsAll", "missing"},
      {"a polynomial's definition", "consnob", removed("Model/EftVars/z.1/PolyControl"),
       "effectplot interaction(x=c sliceby=d);", "Model/EftVars/z.1/PolyControl", "missing"},
      {"a polynomial's term lists", "consnob", removed("Model/EftVars/z.1/PolyControl/Vectors"),
       "effectplot interaction(x=c sliceby=d);", "Model/EftVars/z.1/PolyControl/Vectors",
       "missing"},
      // The fit writes the effects' means of a model with continuous
      // variables in every group; LSMEANS holds the covariate at its mean.
      {"the second group's effect means", "covby", removed("By.2/Model/EffectMeans"), "lsmeans c;",
       "Model/EffectMeans", "BY group 1"},
  };
  expect_each_named(cases, "part");
  // The sound stores read with every statement of the cases.
  for (const char* store : {"cons", "consnob", "plain"}) {
    for (const std::string& statement : {std::string(kScore), std::string("lsmeans c n;"),
                                         std::string("effectplot interaction(x=c sliceby=d);")}) {
      SCOPED_TRACE(std::string(store) + ": " + statement);
      EXPECT_EQ(qor::run_program(session(), std::string("proc qpo instore=m.") + store + "; " +
                                                statement + " run;"),
                0);
    }
  }
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=m.plain; " + code + " run;"), 0);
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=m.covby; lsmeans c; run;"), 0);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size(), std::size(cases));
}

// The open file descriptors of this process.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A file whose pages fail SQLite's quick check (an input the qpo_store fuzz
// target found) is refused as damaged, and its connection and descriptor
// are closed although a statement of the check was still open.
TEST_F(DamagedStore, AFileThatFailsTheQuickCheckLeavesNoDescriptorOpen) {
  fs::copy_file(KELVORIN_SOURCE_DIR "/tests/fuzz/corpus/qpo_store/quick_check_fails.qis",
                dir_ + "/cut.qis", fs::copy_options::overwrite_existing);
  ASSERT_EQ(read_with_qpo("cut"), 1);
  const size_t damaged = log().find(qor::kGroupHostStore, qor::kMsgStoreDamaged).size();
  EXPECT_GE(damaged, 1u);
  const int before = open_descriptors();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_with_qpo("cut"), 1);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreDamaged).size(), damaged + 5);
}

}  // namespace
