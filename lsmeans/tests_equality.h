// The joint test that the LS-means of an effect (or of one slice) are all
// equal: the LSMeansTests (SliceTests) table.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// Builds the hypothesis rows (reference minus each other LS-mean, or with
// test_flag every pairwise difference; estimable ones only), runs the joint
// F and chi-square test and writes one row per response block. A single
// LS-mean of LSMEANS is tested against zero; of a slice, nothing is tested.
// Returns 0. Two builds (AVX and generic) picked from the processor-feature
// word; the _build form forces one.
int32_t lsmeans_tests_equality(EngineContext* ctx, EstimateWork* work);
int32_t lsmeans_tests_equality_build(EngineContext* ctx, EstimateWork* work, int32_t avx);
