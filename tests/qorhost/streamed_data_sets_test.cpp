// Output data sets written to their files as their observations come (a
// statement's OUT=): the same bytes as a data set held in memory and written
// at close, nothing kept in memory, the target replaced only at close, no
// file left by a data set that is never closed, write failures ending the
// step, and no reading of rows that are in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "host/services.h"
#include "host/sort_request.h"
#include "host/step_abort.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using Writing = qor::DataHost::Writing;

// A numeric variable of eight bytes named name.
VariableDescriptor numeric_variable(const char* name) {
  VariableDescriptor d{};
  wqVarDescInit(&d);
  d.name = name;
  d.name_length = static_cast<int32_t>(std::strlen(name));
  d.type = kVarNumeric;
  d.length = 8;
  return d;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of a directory whose names start with a point: temporary files.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] == '.') names.push_back(name);
  }
  return names;
}

class StreamedDataSets : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = kelvorin_test::fresh_directory(
        std::string("streamed_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qor::assign_library(session(), "LAB", dir_.string()), "");
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  void write(const std::string& member, const std::string& text) {
    std::ofstream(dir_ / (member + ".csv"), std::ios::binary) << text;
  }
  HostDataSet* open(const std::string& member) {
    HostDataSet* ds = nullptr;
    EXPECT_EQ(wqDataSetOpen(&ds, "LAB", 3, member.c_str(), static_cast<int32_t>(member.size()), 0),
              0);
    return ds;
  }
  // An output data set of LAB: held in memory (as the module's own
  // wqDataSetCreate makes it) or written as its observations come.
  HostDataSet* create(const std::string& member, Writing writing) {
    if (writing == Writing::AtClose) {
      HostMemberRecord m{};
      std::memcpy(m.library, "LAB     ", 8);
      std::memset(m.name, ' ', sizeof m.name);
      std::memcpy(m.name, member.data(), member.size());
      m.name_length_plus_one = static_cast<int16_t>(member.size() + 1);
      HostDataSet* ds = nullptr;
      EXPECT_EQ(wqDataSetCreate(&ds, &m, 8), 0);
      return ds;
    }
    return &qor::data_host(session()).create("LAB", member, writing)->header;
  }
  static qor::DataSetObject* object(HostDataSet* ds) {
    return reinterpret_cast<qor::DataSetObject*>(ds);
  }
  static int64_t observations(HostDataSet* ds) {
    int64_t n = -1;
    EXPECT_EQ(wqDataSetAttr(ds, kAttrObservations, &n), 0);
    return n;
  }

  // SCORE's way of writing: every variable of `in`, then a number P and a
  // text T of width 8 bound to the writer, one transfer and one call of the
  // output's write function per observation of `in`. After each
  // observation, `check` sees the output.
  template <class Check>
  void copy_scored(HostDataSet* in, HostDataSet* out, Check&& check) {
    int32_t variables = 0;
    ASSERT_EQ(wqDataSetVarCount(in, &variables), 0);
    DataSetWriter* w = nullptr;
    ASSERT_EQ(wqWriterCreate(out, variables + 2, 0, &w), 0);
    ASSERT_EQ(wqWriterAddAll(w, in, 0, variables, 0), 0);
    double p = 0.0;
    char t[8];
    VariableDescriptor d = numeric_variable("P");
    ASSERT_EQ(wqWriterAddVar(w, &d, 0, &p, 0, 0, 0), 0);
    d.name = "T";
    d.type = kVarCharacter;
    d.length = 8;
    ASSERT_EQ(wqWriterAddVar(w, &d, 0, t, 0, 0, 0), 0);
    ASSERT_EQ(wqWriterEnd(w), 0);
    ASSERT_EQ(wqDataSetReadStart(in, kReadStartCode), 0);
    ReadControl rc{in, nullptr, nullptr, 0, 0};
    // Bound texts with a comma, a quote, blanks, or nothing at all.
    const char* texts[] = {"a,b     ", "say \"x\" ", "  lead  ", "        ", "plain   "};
    int64_t i = 0;
    while (wqCursorRead(&rc, kReadOpNext) == 0) {
      p = i % 3 == 2 ? missing::ordinary() : 0.25 * static_cast<double>(i) - 1.0;
      std::memcpy(t, texts[i % 5], 8);
      ASSERT_EQ(wqWriterTransfer(w, 0), 0);
      ReadControl written{out, nullptr, nullptr, 0, 0};
      ASSERT_EQ(out->write(&written), 0);
      ++i;
      check(i);
    }
    ASSERT_EQ(wqWriterFree(w), 0);
  }

  fs::path dir_;
};

// Numbers in their shortest text, every kind of missing value, texts that
// need quotes or keep blanks, a row of empty values, a data set with no
// observation (the header row alone): the file written as the observations
// come is the file written at close, byte for byte. Nothing written stays in
// memory, and the observation count counts what is in the file.
TEST_F(StreamedDataSets, FilesAreTheBytesOfTheDataSetWrittenAtClose) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"numbers", "x,y\n0.1,10\n-2.5,1e300\n1e-07,-0\n3.14159265358979,123456789012\n"},
      {"missing", "x,y\n.,._\n.A,.Z\nNA,1\n"},
      {"texts",
       "s,n\n\"a,b\",1\n\"say \"\"hi\"\"\",2\n\" lead\",3\n\"\ttab\",4\n\"\",5\nplain,6\n"},
      {"empty", "id,name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.text);
    HostDataSet* in = open(c.name);
    const std::string held_name = std::string(c.name) + "_held";
    const std::string streamed_name = std::string(c.name) + "_streamed";
    HostDataSet* held = create(held_name, Writing::AtClose);
    HostDataSet* streamed = create(streamed_name, Writing::AsWritten);
    copy_scored(in, held, [](int64_t) {});
    copy_scored(in, streamed, [&](int64_t written) {
      EXPECT_EQ(observations(streamed), written);
      EXPECT_EQ(object(streamed)->rows.size(), 0u);
      EXPECT_EQ(object(streamed)->texts.size(), 0u);
      EXPECT_EQ(hidden_files(dir_).size(), 1u);
    });
    EXPECT_EQ(observations(streamed), observations(held));
    EXPECT_EQ(observations(held), object(in)->row_count);
    ASSERT_EQ(wqDataSetClose(held, 0), 0);
    ASSERT_EQ(wqDataSetClose(streamed, 0), 0);
    const std::string want = file_text(dir_ / (held_name + ".csv"));
    EXPECT_EQ(file_text(dir_ / (streamed_name + ".csv")), want);
    EXPECT_TRUE(hidden_files(dir_).empty());
    ASSERT_EQ(wqDataSetClose(in, 0), 0);
  }
  // The held form itself, for one case: missing values of every code are
  // NA.
  EXPECT_EQ(file_text(dir_ / "missing_held.csv"),
            "x,y,P,T\nNA,NA,-1,\"a,b\"\nNA,NA,-0.75,\"say \"\"x\"\"\"\nNA,1,NA,\"  lead\"\n");
  EXPECT_EQ(file_text(dir_ / "empty_streamed.csv"), "id,name,P,T\n");
}

// A target of the same name keeps its text (and its permissions) while the
// observations go to a temporary file beside it; close replaces it.
TEST_F(StreamedDataSets, AnExistingFileIsReplacedOnlyAtClose) {
  write("in", "a\n1\n2\n3\n");
  write("out", "old,text\n9,9\n");
  ASSERT_EQ(::chmod((dir_ / "out.csv").c_str(), 0640), 0);
  HostDataSet* in = open("in");
  HostDataSet* out = create("out", Writing::AsWritten);
  copy_scored(in, out, [&](int64_t) {
    EXPECT_EQ(file_text(dir_ / "out.csv"), "old,text\n9,9\n");
    const std::vector<std::string> temporary = hidden_files(dir_);
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_EQ(temporary[0].rfind(".out.csv.", 0), 0u) << temporary[0];
  });
  ASSERT_EQ(wqDataSetClose(out, 0), 0);
  EXPECT_EQ(file_text(dir_ / "out.csv"),
            "a,P,T\n1,-1,\"a,b\"\n2,-0.75,\"say \"\"x\"\"\"\n3,NA,\"  lead\"\n");
  EXPECT_EQ(fs::status(dir_ / "out.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(hidden_files(dir_).empty());
}

// A data set never closed (its step ended in an error) leaves neither its
// file nor a temporary file: the step's end removes it, and so does the
// object going away (at the end of its session).
TEST_F(StreamedDataSets, ADataSetNeverClosedLeavesNoFile) {
  write("in", "a\n1\n2\n");
  write("kept", "old\n1\n");
  HostDataSet* in = open("in");
  HostDataSet* out = create("kept", Writing::AsWritten);
  HostDataSet* fresh = create("fresh", Writing::AsWritten);
  copy_scored(in, out, [](int64_t) {});
  copy_scored(in, fresh, [](int64_t) {});
  EXPECT_EQ(hidden_files(dir_).size(), 2u);
  qor::data_host_end_step(session());
  EXPECT_TRUE(hidden_files(dir_).empty());
  EXPECT_EQ(file_text(dir_ / "kept.csv"), "old\n1\n");
  EXPECT_FALSE(fs::exists(dir_ / "fresh.csv"));
  // Closed after its step: nothing is written.
  EXPECT_EQ(wqDataSetClose(out, 0), 0);
  EXPECT_EQ(file_text(dir_ / "kept.csv"), "old\n1\n");

  // The file of a data set that goes away uncommitted (the session ends).
  {
    qor::WholeFile file;
    ASSERT_TRUE(file.start((dir_ / "gone.csv").string()));
    ASSERT_TRUE(file.append("x\n1\n"));
    EXPECT_EQ(hidden_files(dir_).size(), 1u);
  }
  EXPECT_TRUE(hidden_files(dir_).empty());
  EXPECT_FALSE(fs::exists(dir_ / "gone.csv"));
}

// Rows a host writer put in memory itself come first, in their order, then
// those of the write function; a data set that got only such rows is
// written whole at close.
TEST_F(StreamedDataSets, RowsHeldInMemoryAreWrittenFirst) {
  for (const bool through_write : {true, false}) {
    SCOPED_TRACE(through_write);
    qor::DataSetObject* ds = qor::data_host(session()).create("LAB", "mixed", Writing::AsWritten);
    ds->add_column("n", kVarNumeric, 8);
    ds->add_column("s", kVarCharacter, 4);
    for (int i = 1; i <= 2; ++i) {
      ds->rows.resize(ds->rows.size() + static_cast<size_t>(ds->record_length));
      char* record = ds->row(ds->row_count++);
      const double v = i;
      std::memcpy(record, &v, sizeof v);
      ds->put_text(record + 8, i == 1 ? "x,y" : "z");
    }
    if (through_write) {
      ds->staged.assign(16, 0);
      const double v = 3;
      std::memcpy(ds->staged.data(), &v, sizeof v);
      ds->put_text(ds->staged.data() + 8, "w");
      ds->staged_ready = true;
      ReadControl rc{&ds->header, nullptr, nullptr, 0, 0};
      ASSERT_EQ(ds->header.write(&rc), 0);
      EXPECT_EQ(ds->row_count, 0);
      EXPECT_EQ(ds->observations(), 3);
    }
    ASSERT_EQ(wqDataSetClose(&ds->header, 0), 0);
    EXPECT_EQ(file_text(dir_ / "mixed.csv"),
              std::string("n,s\n1,\"x,y\"\n2,z\n") + (through_write ? "3,w\n" : ""));
  }
}

// The library's directory gone before the first observation: the write
// function ends the step (3/6); gone after it: the close does. Nothing is
// left behind either way.
TEST_F(StreamedDataSets, AFailedWriteEndsTheStep) {
  const fs::path data = kelvorin_test::fresh_directory("streamed_failure_data");
  std::ofstream(data / "in.csv") << "a\n1\n2\n";
  ASSERT_EQ(qor::assign_library(session(), "DATA", data.string()), "");
  HostDataSet* in = nullptr;
  ASSERT_EQ(wqDataSetOpen(&in, "DATA", 4, "in", 2, 0), 0);
  for (const bool before_first : {true, false}) {
    SCOPED_TRACE(before_first);
    const size_t said = message_args(qor::kGroupHostData, qor::kMsgDataWriteFailed).size();
    const fs::path lib = kelvorin_test::fresh_directory("streamed_failure_lib");
    ASSERT_EQ(qor::assign_library(session(), "GONE", lib.string()), "");
    qor::DataSetObject* out = qor::data_host(session()).create("GONE", "o", Writing::AsWritten);
    HostDataSet* header = &out->header;
    DataSetWriter* w = nullptr;
    ASSERT_EQ(wqWriterCreate(header, 1, 0, &w), 0);
    ASSERT_EQ(wqWriterAddAll(w, in, 0, 1, 0), 0);
    ASSERT_EQ(wqWriterEnd(w), 0);
    ASSERT_EQ(wqDataSetReadStart(in, kReadStartCode), 0);
    ReadControl rc{in, nullptr, nullptr, 0, 0};
    ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
    ASSERT_EQ(wqWriterTransfer(w, 0), 0);
    ReadControl written{header, nullptr, nullptr, 0, 0};
    if (before_first) {
      fs::remove_all(lib);
      EXPECT_EQ(step_error([&] { header->write(&written); }), qor::kErrorDataSet);
    } else {
      ASSERT_EQ(header->write(&written), 0);
      fs::remove_all(lib);
      EXPECT_EQ(step_error([&] { wqDataSetClose(header, 0); }), qor::kErrorDataSet);
    }
    const auto args = message_args(qor::kGroupHostData, qor::kMsgDataWriteFailed);
    ASSERT_EQ(args.size(), said + 1);
    EXPECT_EQ(args.back()[0], "GONE.O");
    EXPECT_EQ(args.back()[1], (lib / "o.csv").string());
    EXPECT_FALSE(fs::exists(lib));
    ASSERT_EQ(wqWriterFree(w), 0);
    qor::data_host_end_step(session());
  }
  fs::remove_all(data);
}

// The rows of a data set written as they come are in its file: reading it,
// sorting it or giving it to a graph is refused rather than done on no rows,
// and no variable joins it once it has observations (its header row is
// written; a held data set's records would lack the cell).
TEST_F(StreamedDataSets, RowsInTheFileAreNotReadAndVariablesComeFirst) {
  write("in", "a\n1\n2\n");
  HostDataSet* in = open("in");
  HostDataSet* held = create("held", Writing::AtClose);
  HostDataSet* streamed = create("streamed", Writing::AsWritten);
  copy_scored(in, held, [](int64_t) {});
  copy_scored(in, streamed, [](int64_t) {});
  ReadControl rc{streamed, nullptr, nullptr, kReadCountRows, kReadOpNext};
  ASSERT_EQ(wqDataSetReadStart(streamed, kReadStartCode), 0);
  EXPECT_EQ(wqCursorRead(&rc, kReadOpNext), -1);
  EXPECT_EQ(rc.row, nullptr);
  EXPECT_EQ(streamed->read(&rc), -1);
  // The held one reads back its two rows.
  ReadControl back{held, nullptr, nullptr, 0, 0};
  ASSERT_EQ(wqDataSetReadStart(held, kReadStartCode), 0);
  EXPECT_EQ(wqCursorRead(&back, kReadOpNext), 0);
  EXPECT_EQ(wqCursorRead(&back, kReadOpNext), 0);
  EXPECT_EQ(wqCursorRead(&back, kReadOpNext), 1);

  HostDataSet* sorted = create("sorted", Writing::AtClose);
  HostDataSetSort request{};
  request.input = streamed;
  request.output = sorted;
  const int32_t keys[] = {1};
  EXPECT_EQ(wqGroup481Slot4(&request, 0, 1, keys), -1);
  request.input = held;
  EXPECT_EQ(wqGroup481Slot4(&request, 0, 1, keys), 0);
  EXPECT_EQ(observations(sorted), 2);

  for (HostDataSet* out : {held, streamed}) {
    DataSetWriter* w = nullptr;
    ASSERT_EQ(wqWriterCreate(out, 1, 0, &w), 0);
    VariableDescriptor d = numeric_variable("late");
    double v = 0;
    EXPECT_EQ(wqWriterAddVar(w, &d, 0, &v, 0, 0, 0), -1);
    // Variables it already has are passed over, as before.
    EXPECT_EQ(wqWriterAddAll(w, in, 0, 1, 0), 0);
    ASSERT_EQ(wqWriterFree(w), 0);
  }
  ASSERT_EQ(wqDataSetClose(streamed, 0), 0);
  ASSERT_EQ(wqDataSetClose(held, 0), 0);
  EXPECT_EQ(file_text(dir_ / "streamed.csv"), file_text(dir_ / "held.csv"));
}

// End to end: the OUT= of a SCORE statement that fails (its data hold cyl as
// a number) is not written, and a file of its name is left as it was; the
// OUT= of the SCORE statement that finished before it is written, as it is
// in a step that ends normally.
TEST_F(StreamedDataSets, ScoreOutOfAFailedStatementIsNotWritten) {
  qor::register_builtin_procedures();
  ASSERT_EQ(qor::assign_library(session(), "REF",
                                std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
            "");
  write("numcyl", "mpg,wt,cyl\n21,2.62,6\n22.8,2.32,4\n");
  write("scored", "old\n1\n");
  write("other", "old\n1\n");
  const std::string fit = "proc korvel data=ref.mtcars_wlm; class cyl; model mpg = wt cyl;\n";
  const auto scored_whole = [&] {
    const std::string text = file_text(dir_ / "scored.csv");
    EXPECT_EQ(text.substr(0, text.find('\n')), "mpg,wt,hp,cyl,am,vs,w,f,Predicted");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
    EXPECT_TRUE(hidden_files(dir_).empty());
  };
  const size_t errors = log().error_count();
  qor::run_program(session(), fit +
                                  "score out=lab.scored predicted;\n"
                                  "score data=lab.numcyl out=lab.other predicted;\nrun;\n");
  EXPECT_GT(log().error_count(), errors);
  EXPECT_EQ(file_text(dir_ / "other.csv"), "old\n1\n");
  scored_whole();

  write("scored", "old\n1\n");
  qor::run_program(session(), fit + "score out=lab.scored predicted;\nrun;\n");
  scored_whole();
}

}  // namespace
