// The module's binding to its host: without a bound host, a routine that needs
// the host stops with a message that names what needed it, instead of a trap.
#include <gtest/gtest.h>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/services.h"

namespace {

TEST(HostBindingDeathTest, AServiceCalledWithNoHostNamesTheService) {
  EXPECT_DEATH(
      {
        host_bind(nullptr, nullptr);
        wqTimerRead();
      },
      "kelvorin: host service wqTimerRead \\(group 30, slot 0\\) needs the host, but no host is "
      "bound");
}

TEST(HostBindingDeathTest, TheTaskAllocatorWithNoHostSaysSo) {
  EXPECT_DEATH(
      {
        host_bind(nullptr, nullptr);
        task_alloc(16, 0);
      },
      "kelvorin: the task allocator needs the host, but no host is bound");
}

TEST(HostBinding, UnboundModuleHasNoKernelAndNoFeatures) {
  host_bind(nullptr, nullptr);
  EXPECT_EQ(host_interface(), nullptr);
  EXPECT_EQ(module_kernel(), nullptr);
  EXPECT_EQ(module_processor_features(), 0u);
  EXPECT_EQ(host_current_task(), nullptr);
}

}  // namespace
