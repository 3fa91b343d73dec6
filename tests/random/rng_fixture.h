// A host session for the random-number tests: the library's options start
// unset, RDRAND and the clock can be scripted, and reports are read back by
// their kernel status codes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform.h"
#include "random/descriptor.h"
#include "random/mt32_core.h"
#include "random/stream.h"
#include "tests/support/host_fixture.h"

namespace rng_test {

// Values the RDRAND reads return while a test scripts them; the last one
// repeats.
struct ScriptedRandom {
  std::vector<uint64_t> values;
  size_t next = 0;
  size_t reads = 0;
  static uint64_t read(void* self) {
    auto* s = static_cast<ScriptedRandom*>(self);
    ++s->reads;
    const uint64_t v = s->values.empty() ? 0 : s->values[std::min(s->next, s->values.size() - 1)];
    ++s->next;
    return v;
  }
};

class RngFixture : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    for (const char* k : {"OSENV.QOR_RNG_METHOD", "OSENV.QOR_RNG_SEVERITY",
                          "OSENV.QOR_RNG_MESSAGES", "OSENV.QOR_RNG_NOTE_LIMIT",
                          "OSENV.QOR_RNG_ERROR_LIMIT", "OSENV.QOR_WQNR_DEBUG", "wqbug.RNGSEED"}) {
      session().erase_option(k);
    }
  }
  void TearDown() override {
    platform_rdrand_source(nullptr, nullptr);
    HostFixture::TearDown();
  }

  // Scripts the processor's RDRAND: offered, with these values.
  void script_rdrand(std::vector<uint64_t> values) {
    scripted_.values = std::move(values);
    scripted_.next = 0;
    scripted_.reads = 0;
    session().set_rdrand_offered(true);
    platform_rdrand_source(&ScriptedRandom::read, &scripted_);
  }
  // No RDRAND on this processor; any read of the instruction is counted.
  void no_rdrand() {
    session().set_rdrand_offered(false);
    script_rdrand({});
    session().set_rdrand_offered(false);
  }
  size_t rdrand_reads() const { return scripted_.reads; }

  // Reports issued under a code, and all reports issued.
  size_t issued(uint32_t code) const { return session_const().kernel_issued(code).size(); }
  std::vector<qor::Session::KernelMessage> issued_list(uint32_t code) const {
    return session_const().kernel_issued(code);
  }
  std::vector<std::string> printed() const {
    std::vector<std::string> out;
    for (const auto& m : session_const().kernel_messages()) {
      if (!m.issued) out.push_back(m.text);
    }
    return out;
  }

  void set_option(const char* key, const std::string& value) { session().set_option(key, value); }

  const qor::Session& session_const() const { return const_cast<RngFixture*>(this)->session(); }

 private:
  ScriptedRandom scripted_;
};

// A stream with its state area, zeroed, as a creator makes one.
struct StreamBlock {
  alignas(16) uint8_t bytes[1000 + kRngStateAreaBytes] = {};
  RngStream* stream() { return reinterpret_cast<RngStream*>(bytes); }
  StreamBlock() {
    RngStream* s = stream();
    void* area = bytes + 1000;
    s->state = area;
    s->state_area[0] = area;
    s->state_area[1] = area;
    s->count = 1;
  }
};

// std::mt19937 loaded with a Mersenne state through its stream operator.
inline std::mt19937 mt19937_loaded(const Mt32State& st) {
  std::stringstream ss;
  for (uint32_t w : st.words) ss << w << ' ';
  ss << st.index;
  std::mt19937 g;
  ss >> g;
  return g;
}

// The lines of a reference table, without comments.
inline std::vector<std::string> reference_lines(const std::string& name) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/random/" + name);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

}  // namespace rng_test
