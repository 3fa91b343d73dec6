// Kernel requests forwarded to the host's kernel interface.
#include <cmath>
#include <cstring>

#include "engine/kernel/kernel_requests.h"
#include "host/platform.h"
#include "host/status.h"
#include "tests/support/host_fixture.h"

namespace {

using kelvorin_test::HostFixture;

// Checks the kernel request wrappers by setting up the fixture session, calling a wrapper and
// comparing both its result and what the session recorded. Clock, processor entry and task objects
// are changed through the session, so steps inside a test build on the ones before them. Waits and
// messages are kept in lists that grow during a test, which is why later checks count earlier
// calls too.
class KernelRequests : public HostFixture {};

TEST_F(KernelRequests, ClockIsTheHostClock) {
  session().fix_clock(1234.5);
  EXPECT_EQ(kernel_clock_seconds(), 1234.5);
  // The second argument is a step added between readings: the first reading gives 10.0 itself, the
  // next 10.25.
  session().fix_clock(10.0, 0.25);
  EXPECT_EQ(kernel_clock_seconds(), 10.0);
  EXPECT_EQ(kernel_clock_seconds(), 10.25);
  session().fix_clock(std::nullopt);
  const double t = kernel_clock_seconds();
  EXPECT_GT(t, 1.6e9);  // seconds since 1970, after 2020
}

TEST_F(KernelRequests, SystemInfoCarriesTheProcessorEntry) {
  KernelSystemInfo info;
  // The non-zero fill keeps a field from looking cleared merely because the buffer began as zeros.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(kernel_system_info(&info), 0);
  ASSERT_NE(info.processor, nullptr);
  EXPECT_EQ(info.processor->status, 0u);
  uint32_t regs[4];
  platform_cpuid(1, regs);
  // cpuid returns EAX, EBX, ECX, EDX in that order, so index 2 is ECX. The whole word is compared
  // before the session overrides the RDRAND bit.
  EXPECT_EQ(info.processor->cpuid1_ecx, regs[2]);

  session().set_rdrand_offered(false);
  ASSERT_EQ(kernel_system_info(&info), 0);
  EXPECT_EQ(info.processor->cpuid1_ecx & kCpuidEcxRdrand, 0u);
  session().set_rdrand_offered(true);
  ASSERT_EQ(kernel_system_info(&info), 0);
  EXPECT_NE(info.processor->cpuid1_ecx & kCpuidEcxRdrand, 0u);
}

TEST_F(KernelRequests, InfoRecordAbortAndRecovery) {
  KernelInfoRecord rec{};
  ASSERT_EQ(kernel_info_record(&rec), 0);
  EXPECT_EQ(rec.words[0], sizeof rec);
  EXPECT_NE(rec.words[5], 0u);

  // Reading zero first shows that the later 1 comes from this one abort call.
  EXPECT_EQ(session().abort_requests(), 0);
  EXPECT_EQ(kernel_abort_task(), 0);
  EXPECT_EQ(session().abort_requests(), 1);
  EXPECT_EQ(kernel_longjmp_recover(), 0);
}

TEST_F(KernelRequests, WaitGoesToTheGivenTaskElseCurrentElseDefault) {
  int32_t index = -1;
  void* events[3] = {nullptr, nullptr, nullptr};
  // A task object of its own is called directly.
  struct Own {
    static int32_t wait(KernelTaskObject* t, int32_t count, void* const*, int32_t, int32_t,
                        int32_t* index) {
      // identity starts at zero, so 2 afterwards proves that the count arrived and that the call
      // was made exactly once.
      t->identity += static_cast<uint64_t>(count);
      *index = 1;
      return 7;
    }
  };
  static const KernelTaskTable own_table = {&Own::wait};
  KernelTaskObject own{};
  own.table = &own_table;
  EXPECT_EQ(kernel_wait_events(&own, 2, events, 0, -1, &index), 7);
  EXPECT_EQ(own.identity, 2u);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(session().task_waits().empty());

  // NULL and the kernel interface itself mean the current task object.
  EXPECT_EQ(kernel_wait_events(nullptr, 2, events, 1, 100, &index), 0);
  EXPECT_EQ(kernel_wait_events(session().kernel(), 1, events, 1, 100, &index), 0);
  // The session keeps each wait's event count, so the differing counts 2 and 1 show that both
  // calls arrived, and in which order.
  EXPECT_EQ(session().task_waits(), (std::vector<int32_t>{2, 1}));

  // Without a current task the default one serves.
  session().set_kernel_tasks(false, true);
  EXPECT_EQ(kernel_wait_events(nullptr, 3, events, 1, 100, &index), 0);
  EXPECT_EQ(session().task_waits().back(), 3);

  // With neither: 0x803fc009 and nothing is called.
  session().set_kernel_tasks(false, false);
  const size_t calls = session().task_waits().size();
  EXPECT_EQ(kernel_wait_events(nullptr, 1, events, 1, 100, &index), kStatusNoTaskObject);
  EXPECT_EQ(kernel_wait_events(session().kernel(), 1, events, 1, 100, &index), kStatusNoTaskObject);
  EXPECT_EQ(session().task_waits().size(), calls);
  session().set_kernel_tasks(true, true);
}

TEST_F(KernelRequests, MessageServiceForwardsArguments) {
  WqMessageService* ms = kernel_message_service();
  ASSERT_NE(ms, nullptr);
  // The precision 3 is taken from the arguments and cuts "wide text" to "wid"; %20g
  // right-justifies 2.5 in 20 characters.
  EXPECT_EQ(msgsvc_print(ms, 0, u"   %3i: %8x  %hs %.*S|%20g|%lli", 0, 7, 0xbeefu, "narrow", 3,
                         u"wide text", 2.5, -12345678901ll),
            0);
  ASSERT_EQ(session().kernel_messages().size(), 1u);
  const auto& line = session().kernel_messages().back();
  EXPECT_FALSE(line.issued);
  EXPECT_EQ(line.text, "     7:     beef  narrow wid|                 2.5|-12345678901");

  char16_t buf[24];
  int32_t length = -1;
  // The room is 24 char16_t units, not bytes, and the returned length leaves out the terminator.
  EXPECT_EQ(msgsvc_write_formatted(ms, u"%lli", 0, buf, 24, &length, -7ll), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::u16string(buf), u"-7");

  EXPECT_EQ(msgsvc_issue(ms, 3, 0x8c7fe81au, 2.5, u"MTHYBRID"), 0);
  const auto issued = session().kernel_issued(0x8c7fe81au);
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].level, 3);
  ASSERT_EQ(issued[0].args.size(), 2u);
  EXPECT_EQ(issued[0].args[0].real, 2.5);
  EXPECT_EQ(issued[0].args[1].text, "MTHYBRID");
  // The status has its top bit set, so the cast turns it into the negative number the log is
  // searched for.
  EXPECT_EQ(log().count(qor::kGroupKernelStatus, static_cast<int32_t>(0x8c7fe81au)), 1u);

  // Without a message service nothing is printed or issued.
  EXPECT_EQ(msgsvc_print(nullptr, 0, u"x", 0), 0);
  EXPECT_EQ(msgsvc_issue(nullptr, 4, 0x8c7fe81au, 1.0, u"X"), 0);
  // The two entries are the earlier print and issue; formatting into a buffer added none, nor did
  // the NULL calls.
  EXPECT_EQ(session().kernel_messages().size(), 2u);
}

}  // namespace
