// A stream whose uniform routine replays a script of values, for tests that
// follow one draw of a variate routine step by step; and real streams on the
// default method with a fixed seed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "random/samplers.h"
#include "random/stream.h"
#include "tests/random/rng_fixture.h"

namespace rng_test {

class ScriptedStream {
 public:
  ScriptedStream() {
    s_ = block_.stream();
    apply_stream_settings(s_);  // no descriptor: empty caches, ready
    s_->uniform = &ScriptedStream::draw;
    s_->state = this;
  }
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;

  // Replaces the values still to come.
  void script(std::vector<double> values) {
    values_ = std::move(values);
    next_ = 0;
  }
  // Values drawn since the last script.
  size_t used() const { return next_; }
  RngStream* stream() { return s_; }
  operator RngStream*() { return s_; }

 private:
  static double draw(void* self) {
    auto* me = static_cast<ScriptedStream*>(self);
    if (me->next_ >= me->values_.size()) {
      ADD_FAILURE() << "the script ran out of uniforms";
      ++me->next_;
      return 0.5;
    }
    return me->values_[me->next_++];
  }

  StreamBlock block_;
  RngStream* s_;
  std::vector<double> values_;
  size_t next_ = 0;
};

// A stream on the default method (MTHYBRID), opened with this seed.
struct SeededStream {
  StreamBlock block;
  explicit SeededStream(uint64_t seed) {
    block.stream()->seed = seed;
    open_random_stream(block.stream());
  }
  RngStream* stream() { return block.stream(); }
  operator RngStream*() { return block.stream(); }
};

// A sampler stream, zeroed, with its seed option, initialised.
struct SeededSamplers {
  RngSamplerStream block{};
  explicit SeededSamplers(double seed_option) {
    block.stream.seed_option = seed_option;
    EXPECT_EQ(rng_stream_init_samplers(&block), 0);
  }
  RngStream* stream() { return &block.stream; }
  operator RngStream*() { return &block.stream; }
};

}  // namespace rng_test
