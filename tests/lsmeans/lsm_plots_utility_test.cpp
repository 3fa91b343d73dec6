// The comparison plots' utility files failing: the plot requests open
// WORK.UTDIFF, write the LS-means into it and copy each comparison's limits
// from the differences' table. When opening UTDIFF, positioning it, or
// positioning the comparison table fails, the failure is reported to the
// host and no plot is made; the step's tables are unharmed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/binding.h"
#include "host/services.h"
#include "qorhost/output/document.h"
#include "qorhost/output/output_system.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"

namespace kelvorin_test {
namespace {

using Open = int32_t (*)(void**, const HostMemberRecord*);
using Seek = int32_t (*)(void*, double);

// The failure armed: which call fails.
enum class Fail { None, OpenUtdiff, SeekUtdiff, SeekComparisons };
Fail g_fail = Fail::None;
Open g_open = nullptr;
Seek g_seek = nullptr;
void* g_utdiff = nullptr;
int g_failures = 0;

int32_t open_stub(void** file, const HostMemberRecord* m) {
  const bool utdiff = m != nullptr && std::memcmp(m->name, "UTDIFF", 6) == 0;
  if (utdiff && g_fail == Fail::OpenUtdiff) {
    ++g_failures;
    return 7;
  }
  const int32_t r = g_open(file, m);
  if (utdiff && r == 0) g_utdiff = *file;
  return r;
}

int32_t seek_stub(void* file, double position) {
  if (g_utdiff != nullptr && file == g_utdiff && g_fail == Fail::SeekUtdiff) {
    ++g_failures;
    return -1;
  }
  // The first positioning of another file while UTDIFF is open is the
  // comparison table's.
  if (g_utdiff != nullptr && file != g_utdiff && g_fail == Fail::SeekComparisons &&
      g_failures == 0) {
    ++g_failures;
    return -1;
  }
  return g_seek(file, position);
}

class LsmPlotUtilityFiles : public HostFixture {
 protected:
  void TearDown() override {
    restore();
    HostFixture::TearDown();
  }
  void** slots() {
    return const_cast<void**>(host_interface()->services->groups[svc::kGroupUtilityFiles]);
  }
  void arm(Fail fail) {
    void** s = slots();
    g_open = reinterpret_cast<Open>(s[svc::UtilFileOpen.slot]);
    g_seek = reinterpret_cast<Seek>(s[svc::UtilFileSeek.slot]);
    s[svc::UtilFileOpen.slot] = reinterpret_cast<void*>(&open_stub);
    s[svc::UtilFileSeek.slot] = reinterpret_cast<void*>(&seek_stub);
    g_fail = fail;
    g_utdiff = nullptr;
    g_failures = 0;
  }
  void restore() {
    if (g_open == nullptr) return;
    void** s = slots();
    s[svc::UtilFileOpen.slot] = reinterpret_cast<void*>(g_open);
    s[svc::UtilFileSeek.slot] = reinterpret_cast<void*>(g_seek);
    g_open = nullptr;
    g_seek = nullptr;
    g_fail = Fail::None;
  }
};

TEST_F(LsmPlotUtilityFiles, FailuresAreReportedAndMakeNoPlot) {
  struct Case {
    Fail fail;
    const char* what;
  };
  const Case cases[] = {
      {Fail::None, "no failure"},
      {Fail::OpenUtdiff, "opening UTDIFF"},
      {Fail::SeekUtdiff, "positioning UTDIFF"},
      {Fail::SeekComparisons, "positioning the comparison table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t reports_before = log().statuses().size();
    const int failed =
        run_korvel_fit(session(), "REF", std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs",
                       "proc korvel data=ref.warpbreaks_lm; class wool tension(order=data);"
                       " model breaks = wool tension wool*tension;"
                       " lsmeans tension / diff adjust=tukey plots=diffplot; run;",
                       [&](EngineContext*) { arm(c.fail); });
    restore();
    EXPECT_EQ(failed, 0);
    const qor::output::Document* doc = session().output().current();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->tables("LSMeans").size(), 1u);
    EXPECT_EQ(doc->tables("Diffs").size(), 1u);
    const bool fails = c.fail != Fail::None;
    EXPECT_EQ(g_failures, fails ? 1 : 0);
    EXPECT_EQ(doc->tables("DiffPlotData").size(), fails ? 0u : 1u);
    size_t graphs = 0;
    for (const auto* g : doc->nodes(qor::output::Node::Kind::Graph)) {
      graphs += g->name == "DiffPlot" ? 1 : 0;
    }
    EXPECT_EQ(graphs, fails ? 0u : 1u);
    EXPECT_EQ(log().statuses().size() - reports_before, fails ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kelvorin_test
