// The kernels of one processor build, for routines that exist in a generic
// and an AVX build themselves: the body of such a routine is a template over
// one of these structs, always inlined into two entry points (the AVX one
// compiled for AVX), and the public routine picks one from the
// processor-feature word.
#pragma once

#include <cstdint>

#include "engine/kernel/cpu.h"
#include "engine/kernel/vector.h"
#include "numeric/vector_kernels.h"

struct GenericKernels {
  static constexpr auto sum = &vec_sum_generic;
  static constexpr auto max_abs_strided = &vec_max_abs_strided_generic;
  static constexpr auto norm2_scaled = &vec_norm2_scaled_generic;
  static constexpr auto scale = &vec_scale_generic;
  static constexpr auto row_dot = &packed_row_dot_generic;
  static constexpr auto rows_dot = &packed_rows_dot_generic;
};

struct AvxKernels {
  static constexpr auto sum = &vec_sum_avx;
  static constexpr auto max_abs_strided = &vec_max_abs_strided_avx;
  static constexpr auto norm2_scaled = &vec_norm2_scaled_avx;
  static constexpr auto scale = &vec_scale_avx;
  static constexpr auto row_dot = &packed_row_dot_avx;
  static constexpr auto rows_dot = &packed_rows_dot_avx;
};

// Defines the public routine `name` and its two builds from the always-inlined
// template `body`: name(params) calls body<AvxKernels>(args) compiled for AVX
// when the processor-feature word says so, else body<GenericKernels>(args).
#define KELVORIN_TWO_BUILDS(result, name, body, params, args)                                      \
  static result name##_generic params { return body<GenericKernels> args; }                        \
  __attribute__((target("avx"))) static result name##_avx params { return body<AvxKernels> args; } \
  result name params { return cpu_use_avx() ? name##_avx args : name##_generic args; }
