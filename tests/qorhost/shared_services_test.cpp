// The host services the post-fit statements share: catalogue texts as they
// stand and formatted into a buffer, the texts of a parsed list, formatting
// into a text, task log lines with their level, formatted line output, and
// the kernel's thread settings by number.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "host/services.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/step.h"
#include "tests/support/host_fixture.h"

namespace {

// Each test calls the services directly and checks their return codes, output parameters and
// buffers, or the lines that reach the fixture's log. The session behind the fixture is the shared
// state: options set on it are what the kernel values and the engine's graphics setting are then
// read from, so each option is set before the call or program that should see it.
class SharedServices : public kelvorin_test::HostFixture {};

TEST_F(SharedServices, CatalogueTextsAsTheyStandAndFormatted) {
  const char* text = nullptr;
  int32_t length = -1;
  ASSERT_EQ(wqMessageTextGet(kMessageGroupEngine, kMsgStatementNotAvailable, &text, &length), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)),
            "The %*s statement is not available yet; statements of its kind are skipped.");
  // The text and length still hold the message found above, so these checks show that a failed
  // lookup clears both.
  EXPECT_EQ(wqMessageTextGet(kMessageGroupEngine, 99999, &text, &length), -1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);

  char buffer[128];
  const std::string whole =
      "The ESTIMATE statement is not available yet; statements of its kind "
      "are skipped.";
  // The number before a text is how many of its characters %*s takes, not a least width as in
  // printf. The result counts the characters without the terminator.
  EXPECT_EQ(wqMessageFormat(buffer, sizeof buffer, kMessageGroupEngine, kMsgStatementNotAvailable,
                            8, "ESTIMATE"),
            static_cast<int32_t>(whole.size()));
  EXPECT_EQ(std::string(buffer), whole);
  // A buffer too small takes what fits, terminated.
  char small[8];
  // Eight bytes hold seven characters and the terminator. The result is the 7 written, not the
  // full length that snprintf would return.
  EXPECT_EQ(wqMessageFormatAlt(nullptr, small, sizeof small, kMessageGroupEngine,
                               kMsgStatementNotAvailable, 8, "ESTIMATE"),
            7);
  EXPECT_STREQ(small, "The EST");
  // Five of the eight letters are taken, and the three dots make 8.
  EXPECT_EQ(wqFormatToText(buffer, sizeof buffer, "%*s...", 5, "abcdefgh"), 8);
  EXPECT_STREQ(buffer, "abcde...");
}

TEST_F(SharedServices, TextsOfAParsedListByIndex) {
  // A list long enough to take several chunks of the parser's chain.
  std::vector<std::string> names;
  std::string text;
  for (int i = 0; i < 60; ++i) {
    names.push_back("effect_number_" + std::to_string(i));
    text += " " + names.back();
  }
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  // The blocks own the memory handed to the parser and must outlive the reads of the list below.
  const qor::parser::ZeroedAllocator allocate = [&blocks](size_t n) -> void* {
    blocks.push_back(std::make_unique<unsigned char[]>(n));
    std::memset(blocks.back().get(), 0, n);
    return blocks.back().get();
  };
  const auto parsed = qor::parser::parse_statement("TEST", text, 1, allocate);
  ASSERT_NE(parsed.node, nullptr);
  const void* list = parsed.node->options[2].list;
  ASSERT_EQ(wqTextListCount(list), 60);
  for (int32_t i = 0; i < 60; ++i) {
    int32_t length = 0;
    const char* item = wqTextListItem(list, i, &length);
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(std::string(item, static_cast<size_t>(length)), names[static_cast<size_t>(i)]);
  }
  // Valid indexes are 0 to 59. Starting from 5 shows that the call past the end sets the length to
  // 0.
  int32_t length = 5;
  EXPECT_EQ(wqTextListItem(list, 60, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(wqTextListCount(nullptr), 0);
}

TEST_F(SharedServices, TaskLinesAndLineOutputReachTheLog) {
  // %2z sets the level and takes no argument, so 3 goes to %d.
  wqTaskPrintf("%2z The grid has %d hosts.", 3);
  wqTaskPrintfAlt("%s", "a plain line");
  EXPECT_EQ(wqOutputRefresh(nullptr), 0);
  wqOutputSelect(nullptr, -1);
  // Both calls add to one line, which wqLineEndAlt ends: "x: ", then "  2.5" and "   10", each
  // padded to five.
  wqTextPrintfTo(nullptr, "x: %5g", 2.5);
  wqTextPrintfTo(nullptr, "%5g", 10.0);
  wqLineEndAlt();
  wqOutputSelect(nullptr, 0);
  const auto& lines = log().lines();
  // Guards the subtractions below, which would wrap round on a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "WARNING: The grid has 3 hosts.");
  EXPECT_EQ(lines[lines.size() - 2], "a plain line");
  EXPECT_EQ(lines[lines.size() - 1], "x:   2.5   10");
}

TEST_F(SharedServices, KernelThreadSettingsByNumber) {
  int64_t v = -1;
  session().set_option("THREADS", "NO");
  session().set_option("CPUCOUNT", "3");
  ASSERT_EQ(wqKernelValueGetByNumber(svc::kKernelValueThreads, &v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(wqKernelValueGetByNumber(svc::kKernelValueCpuCount, &v), 0);
  EXPECT_EQ(v, 3);
  session().set_option("THREADS", "1");
  ASSERT_EQ(wqKernelValueGetByNumber(svc::kKernelValueThreads, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_LT(wqKernelValueGetByNumber(4000, &v), 0);
}

}  // namespace

namespace {

// The procedures give the engine the host's graphics setting: on by default,
// off with GRAPHICS=OFF (or NO, 0).
TEST_F(SharedServices, TheEngineTakesTheGraphicsSettingOfTheHost) {
  std::vector<int> seen;
  // The registered factory refers to the local vector, so this procedure may run only while the
  // test does.
  qor::register_procedure("GRAPHICSPROBE", [&seen] {
    return std::make_unique<kelvorin_test::FunctionProcedure>(
        qor::ProcedureSyntax{}, [&seen](qor::StepRun& run) {
          EngineContext* ctx = qor::engine_start(run, "GRAPHICSPROBE");
          // A failure here leaves only the lambda; the run then adds no entry, and the final
          // comparison fails too.
          ASSERT_NE(ctx, nullptr);
          seen.push_back(ctx->graphics);
          qor::engine_stop(ctx);
        });
  });
  qor::run_program(session(), "proc graphicsprobe; run;");
  for (const char* off : {"OFF", "no", "0"}) {
    session().set_option("GRAPHICS", off);
    qor::run_program(session(), "proc graphicsprobe; run;");
  }
  session().set_option("GRAPHICS", "ON");
  qor::run_program(session(), "proc graphicsprobe; run;");
  // One entry per run: the default, the three off values, then ON.
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 0, 0, 1}));
}

}  // namespace
