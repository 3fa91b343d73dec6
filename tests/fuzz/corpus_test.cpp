// Runs every file of tests/fuzz/corpus/NAME/ through the fuzz target NAME, so
// that what fuzzing found once stays covered by the ordinary test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace kelvorin_fuzz {

namespace {
// Targets register from static initializers in other source files, whose order across files is
// unspecified. A function-local static is built on first call, so the map exists whichever target
// registers first.
std::map<std::string, TargetFn>& targets() {
  static std::map<std::string, TargetFn> all;
  return all;
}
}  // namespace

bool register_target(const char* name, TargetFn target) {
  // A second registration under the same name replaces the first without notice.
  targets()[name] = target;
  return true;
}

namespace {

const std::filesystem::path kCorpusRoot =
    std::filesystem::path(KELVORIN_SOURCE_DIR) / "tests" / "fuzz" / "corpus";

TEST(FuzzCorpus, EveryTargetHasACorpus) {
  // With no target linked in, the loops in both tests would pass without checking anything.
  ASSERT_FALSE(targets().empty());
  for (const auto& [name, target] : targets()) {
    EXPECT_TRUE(std::filesystem::is_directory(kCorpusRoot / name)) << name;
  }
}

TEST(FuzzCorpus, EveryInputRunsThroughItsTarget) {
  for (const auto& [name, target] : targets()) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpusRoot / name)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // directory_iterator gives no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << name;
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      // An empty corpus file reaches the target with size 0 and a data pointer that may be null.
      EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
  }
}

}  // namespace
}  // namespace kelvorin_fuzz
