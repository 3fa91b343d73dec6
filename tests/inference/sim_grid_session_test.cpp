// Grid options and child-session output: the number parse of grid options,
// which options count with and without a grid host, the thread fallback to
// the host's settings, a remote-shell command kept as text only; the child
// session's lines in the log (printed as text, never as formats), the level
// of "name: text" lines, the refresh line, long and non-ASCII lines in
// chunks, and a session that refuses the sink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/binding.h"
#include "inference/grid_session.h"
#include "tests/support/host_fixture.h"

namespace {

// Exercises how grid options become a GridOptionsRecord and how a child session's output becomes
// log lines, with options set on the fixture's session and a scripted child session in place of a
// real one. The option tests set options and call read(), which fills a record with the help of
// the pool that lives from SetUp to TearDown. The output tests note the log's length, pass a
// session to runSessionCode and compare the lines added. That call registers a sink, runs the
// session, whose script feeds the sink's callbacks, and then removes the sink.
class GridSession : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    NamedPoolParams params{};
    KernelInterface* k = module_kernel();
    pool_ = k->named_pool_create(k, &params, 0, "grid test pool");
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    // The pool goes before the base fixture is torn down, so text a test read from a record must
    // not be used after this point.
    pool_->table->destroy(pool_);
    HostFixture::TearDown();
  }
  GridOptionsRecord read() {
    GridOptionsRecord r;
    // Filling the record with 0xAB makes a field the reader leaves unset show up as a non-null
    // pointer or a non-zero number instead of passing for a cleared one.
    std::memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(readGridOptions(nullptr, pool_, &r), 0);
    EXPECT_EQ(r.size, 192u);
    EXPECT_EQ(r.reserved2, 0);
    return r;
  }
  // The length decides where the text ends, not a terminator. A null pointer also gives empty
  // text, so tests that need an option to be absent compare the pointer itself with nullptr.
  static std::u16string text(const char16_t* p, int64_t n) {
    return p == nullptr ? u"" : std::u16string(p, static_cast<size_t>(n));
  }
  // Log lines added since the mark.
  std::vector<std::string> lines_since(size_t mark) const {
    const auto& all = log().lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
  }
  NamedPool* pool_ = nullptr;
};

TEST_F(GridSession, NumberParse) {
  // Hex digits count by value even in base 10: "80a0" is 8*1000 + 0*100 + 10*10 + 0 = 8100 and
  // "ff" is 15*10 + 15 = 165. An x switches to base 16 and keeps the value so far, so "8x0" is
  // 8*16 + 0 = 128. A space ends the number, while another stray character or a value above
  // 2147483647 gives 0.
  const std::pair<std::u16string, int32_t> rows[] = {
      {u"8080", 8080},    {u"80a0", 8100},
      {u"8x0", 128},      {u"0x1F", 31},
      {u"0x1f", 31},      {u"12G", 0},
      {u"ff", 165},       {u"-5", 0},
      {u"12 34", 12},     {u"2147483647", 2147483647},
      {u"2147483648", 0}, {u"99999999999999999999", 0},
      {u"0xFFFFFFFF", 0}, {u"", 0},
  };
  for (const auto& [input, expected] : rows) {
    std::u16string t = input;
    EXPECT_EQ(grid_number_parse(t.data(), static_cast<int64_t>(t.size())), expected)
        << std::string(input.begin(), input.end());
  }
}

TEST_F(GridSession, GridHostOnlyWithItsPortAndCounts) {
  session().set_option("OSENV.GRIDHOST", "node7");
  session().set_option("OSENV.GRIDPORT", "80a0");
  session().set_option("OSENV.GRIDINSTALLLOC", "/opt/grid");
  session().set_option("OSENV.GRIDPROCESSES", "4");
  session().set_option("OSENV.GRIDTHREADS", "0x3");
  const GridOptionsRecord r = read();
  EXPECT_EQ(text(r.host, r.host_length), u"node7");
  EXPECT_EQ(r.port, 8100);
  EXPECT_EQ(r.remote_shell, nullptr);
  EXPECT_EQ(r.remote_shell_length, 0);
  EXPECT_EQ(text(r.install_location, r.install_location_length), u"/opt/grid");
  EXPECT_EQ(r.host_count, 4);
  EXPECT_EQ(r.threads_per_host, 3);

  // The master and its port win over host and port.
  session().set_option("OSENV.GRIDMASTER", "head");
  // GRIDHOST and GRIDPORT are still set from above, so this read shows precedence and not just a
  // second way to name the host.
  session().set_option("OSENV.GRIDMASTERPORT", "8x0");
  const GridOptionsRecord m = read();
  EXPECT_EQ(text(m.host, m.host_length), u"head");
  EXPECT_EQ(m.port, 128);
}

// Port, shell command and host count are set but must come back empty, because they count only
// beside a grid host. The thread number then follows the host: CPUCOUNT 3 with THREADS on, 0 with
// THREADS off.
TEST_F(GridSession, WithoutAGridHostTheThreadsComeFromTheHostSettings) {
  session().set_option("OSENV.GRIDPORT", "8080");
  session().set_option("OSENV.GRIDRSHCOMMAND", "rsh");
  session().set_option("OSENV.GRIDHOSTS", "5");
  session().set_option("THREADS", "1");
  session().set_option("CPUCOUNT", "3");
  GridOptionsRecord r = read();
  EXPECT_EQ(r.host, nullptr);
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(r.remote_shell, nullptr);
  EXPECT_EQ(r.install_location, nullptr);
  EXPECT_EQ(r.host_count, 0);
  EXPECT_EQ(r.threads_per_host, 3);
  session().set_option("THREADS", "0");
  r = read();
  EXPECT_EQ(r.threads_per_host, 0);
  // A grid host with a host count of 0 falls back the same way.
  session().set_option("OSENV.GRIDHOST", "node7");
  // "12G" parses to 0, so the host is present but its count is not usable.
  session().set_option("OSENV.GRIDHOSTS", "12G");
  session().set_option("THREADS", "1");
  r = read();
  EXPECT_EQ(r.host_count, 0);
  EXPECT_EQ(r.threads_per_host, 3);
}

TEST_F(GridSession, TheRemoteShellCommandIsTextAndNeverRun) {
  // The process id keeps test runs at the same time from sharing a marker. A leftover file is
  // removed first, since it would look as if the command had run.
  const std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("grid_rsh_marker_" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  const std::string command = "touch " + marker.string();
  session().set_option("OSENV.GRIDHOST", "node7");
  session().set_option("OSENV.GRIDRSHCOMMAND", command);
  const GridOptionsRecord r = read();
  EXPECT_EQ(text(r.remote_shell, r.remote_shell_length),
            std::u16string(command.begin(), command.end()));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A child session that delivers scripted lines into its sink.
struct Line {
  // Chooses the callback: wtext goes to wide_text together with type, ntext to narrow_text, which
  // takes no type.
  bool wide;
  std::u16string wtext;
  std::string ntext;
  int32_t type;
};
// Records what the code under test does to the session. sets counts refused registrations too, and
// sink holds the last one accepted, null once removed.
struct ScriptedSession {
  ChildSession session{};
  std::vector<Line> lines;
  bool refuse = false;
  int32_t sets = 0;
  int32_t runs = 0;
  SessionLogSink* sink = nullptr;
};
// The scripted session behind a session object: its address sits in the
// object's first reserved bytes.
ScriptedSession* scripted(ChildSession* s) {
  ScriptedSession* me = nullptr;
  // Copying the bytes avoids reading a pointer through a byte field that may not be aligned for
  // one. The result is valid only for sessions built by make_session.
  std::memcpy(&me, s->reserved0, sizeof me);
  return me;
}

uint8_t has_output(ChildSession* s, ChildSession*, int32_t) {
  return scripted(s)->lines.empty() ? 0 : 1;
}
// Counts the call before any check, so a refusal is still seen in sets. A null sink is accepted
// and means removal; a non-null one must carry the expected tag. A return of 1 refuses and leaves
// the earlier sink in place.
int32_t set_sink(ChildSession* s, int32_t mode, int32_t, SessionLogSink* sink, int32_t, int32_t,
                 int32_t, int32_t, int32_t) {
  ScriptedSession* me = scripted(s);
  ++me->sets;
  if (mode != kSessionSinkMode || me->refuse) return 1;
  if (sink != nullptr && sink->tag != kSessionSinkTag) return 1;
  me->sink = sink;
  return 0;
}
// Uses the sink without a null check, so with lines to deliver it relies on set_sink having
// accepted one first.
int32_t run(ChildSession* s) {
  ScriptedSession* me = scripted(s);
  ++me->runs;
  for (const Line& l : me->lines) {
    if (l.wide) {
      me->sink->wide_text(me->sink, l.wtext.data(), static_cast<int64_t>(l.wtext.size()), l.type);
    } else {
      me->sink->narrow_text(me->sink, l.ntext.data(), static_cast<int64_t>(l.ntext.size()));
    }
  }
  return 0;
}
std::unique_ptr<ScriptedSession> make_session(std::vector<Line> lines) {
  auto s = std::make_unique<ScriptedSession>();
  s->session.run = &run;
  s->session.has_output = &has_output;
  s->session.set_sink = &set_sink;
  ScriptedSession* me = s.get();
  // The stored address is that of the heap object, so moving the unique_ptr is harmless, but a
  // copied ScriptedSession would still lead back to the original.
  std::memcpy(s->session.reserved0, &me, sizeof me);
  s->lines = std::move(lines);
  return s;
}

// Ten lines go in and eight come out: the bare "PROC:" and the line ending in eight \5 characters
// print nothing. Types 2, 3 and 4 turn a leading name into ERROR, WARNING and NOTE, but a line
// without a colon keeps its text whatever its type.
TEST_F(GridSession, SessionLinesArePrintedAsText) {
  auto s = make_session({
      {true, u"PROC: something failed", "", 2},
      {true, u"PROC: take care", "", 3},
      {true, u"PROC: for your information", "", 4},
      {true, u"no colon here", "", 2},
      {true, u"plain: line type 1", "", 1},
      {true, u"PROC:", "", 2},  // nothing left after the name: no line
      {true, u"%s%n%d", "", 0},
      {false, u"", "%s%n narrow", 0},
      {true, u"%2zwatch out", "", 0},
      {true, u"before\5\5\5\5\5\5\5\5", "", 0},
  });
  const size_t mark = log().lines().size();
  EXPECT_EQ(runSessionCode(nullptr, &s->session, kSinkFlagFormats | kSinkFlagStripName), 0);
  EXPECT_EQ(lines_since(mark), (std::vector<std::string>{
                                   "ERROR: something failed",
                                   "WARNING: take care",
                                   "NOTE: for your information",
                                   "no colon here",
                                   "plain: line type 1",
                                   "%s%n%d",
                                   "%s%n narrow",
                                   "WARNING: watch out",
                               }));
  EXPECT_EQ(s->runs, 1);
  EXPECT_EQ(s->sets, 2);  // registered, then removed
  // Two calls alone would not prove removal; the null shows that the second one cleared the sink.
  EXPECT_EQ(s->sink, nullptr);

  // Without flag bit 0 a leading directive is text too.
  auto plain = make_session({{true, u"%2zwatch out", "", 0}});
  const size_t mark2 = log().lines().size();
  EXPECT_EQ(runSessionCode(nullptr, &plain->session, 0), 0);
  EXPECT_EQ(lines_since(mark2), (std::vector<std::string>{"%2zwatch out"}));
}

TEST_F(GridSession, LongNonAsciiLinesComeInWholeChunks) {
  // 6000 three-byte characters: two chunks of at most 5460 units.
  const std::u16string wide(6000, u'\u4e2d');
  std::string utf8;
  for (int i = 0; i < 6000; ++i) utf8 += "\xe4\xb8\xad";
  // A surrogate pair across the first chunk's end stays whole.
  std::u16string pair(5459, u'a');
  pair += u"\U0001F600";
  pair += u"b";
  auto s = make_session({{true, wide, "", 0}, {true, pair, "", 0}});
  const size_t mark = log().lines().size();
  EXPECT_EQ(runSessionCode(nullptr, &s->session, kSinkFlagFormats), 0);
  const std::vector<std::string> got = lines_since(mark);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].size(), 5460u * 3);
  EXPECT_EQ(got[0] + got[1], utf8);
  EXPECT_EQ(got[2], std::string(5459, 'a'));
  // The literal is in two parts because a b right after \x80 would be read as another hex digit.
  EXPECT_EQ(got[3],
            "\xf0\x9f\x98\x80"
            "b");
}

// The sink is zeroed apart from its tag and the callback is called directly, with no session. The
// accented letter becomes one question mark, and so does the surrogate pair, although it takes two
// units. A length of 0 succeeds without adding a line.
TEST_F(GridSession, WithoutATranscoderOnlyAsciiIsKept) {
  SessionLogSink sink{};
  sink.tag = kSessionSinkTag;
  const std::u16string line = u"caf\u00e9 \U0001F600!";
  const size_t mark = log().lines().size();
  EXPECT_EQ(session_log_wide_text(&sink, line.data(), static_cast<int64_t>(line.size()), 0), 0);
  EXPECT_EQ(session_log_wide_text(&sink, line.data(), 0, 0), 0);
  EXPECT_EQ(lines_since(mark), (std::vector<std::string>{"caf? ?!"}));
}

TEST_F(GridSession, ARefusedSinkForwardsNothing) {
  auto s = make_session({{true, u"never shown", "", 0}});
  s->refuse = true;
  const size_t mark = log().lines().size();
  // The refusal has its own return value and must come before the run, as a session run without
  // its sink would have nowhere to send its lines.
  EXPECT_EQ(runSessionCode(nullptr, &s->session, kSinkFlagFormats), kSessionSinkRefused);
  EXPECT_EQ(s->runs, 0);
  EXPECT_TRUE(lines_since(mark).empty());
  // No output: the session is not touched.
  auto empty = make_session({});
  EXPECT_EQ(runSessionCode(nullptr, &empty->session, kSinkFlagFormats), 0);
  EXPECT_EQ(empty->sets, 0);
  // A null session counts as nothing to do and returns 0, like one without output.
  EXPECT_EQ(runSessionCode(nullptr, nullptr, 1), 0);
}

}  // namespace
