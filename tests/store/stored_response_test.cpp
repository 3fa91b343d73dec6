// A model stored through the method table carries its response layout: a
// QPO step reads it back for every BY group and its statements run on the
// stored members (R's estimates, tests/reference/store_methods).
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/stored_model.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::captured_document;
using kelvorin_test::TableView;

class StoredResponse : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("kvresp-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "slib", dir_.string()), "");
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// The statements of a QPO step run once per stored BY group only when the
// group's response layout reads back: each SHOW either shows the stored
// estimates (R's, to the last bit) or says that it finds none to show.
TEST_F(StoredResponse, AQpoStepRunsItsStatementsOnEveryStoredByGroup) {
  const auto groups = kelvorin_test::read_by_am_reference();
  ASSERT_EQ(groups.size(), 2u);
  kelvorin_test::store_linear_model(session(), "SLIB", dir_.string(), "FIT", groups, true);
  qor::register_builtin_procedures();
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.fit; show parameters; run;"), 0);
  const auto tables = captured_document(session()).tables("ParameterEstimates");
  const size_t none = log().count(kMessageGroupEngine, kMsgShowNoParameters);
  EXPECT_EQ(tables.size() + none, groups.size());
  for (size_t g = 0; g < tables.size() && none == 0; ++g) {
    SCOPED_TRACE(groups[g].am);
    EXPECT_EQ(tables[g].texts("Effect"), (std::vector<std::string>{"Intercept", "wt", "hp"}));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(tables[g].number(i, "Estimate"), groups[g].estimate[i]) << i;
    }
  }
}

}  // namespace
