// Result scales: an estimate of the linear predictor reported on the scale of
// the response mean (the inverse link), exponentiated (odds and rate
// ratios), as category probabilities of a generalized-logit model, and as
// the mean of a zero-inflated model. Each runs after the inference kernel on
// the same record and fills its mean-scale or exponentiated fields from the
// linear-scale results. Nothing is reported: failures show as missing
// values or ".I".
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/inference_record.h"

// The mean scale (mu, its standard error by the delta method, and the
// inverse-linked limits in increasing order, or as the link's direction
// rules say); want_mean = 0 clears the mean and exponentiated results.
void infer_ilink_scale(EngineContext* ctx, InferenceRecord* r, uint8_t want_mean,
                       uint8_t want_limits);

// The exponentiated estimate and limits (and the adjusted limits with
// want_adjusted).
void infer_exp_scale(EngineContext* ctx, InferenceRecord* r, uint8_t want_adjusted);

// The K - 1 probabilities of the non-reference categories and their linear
// predictors, from the record's K - 1 rows of L; category_cov receives
// L V L'. 1 on success, 0 when a linear predictor exceeds ln of the largest
// double.
int32_t infer_glogit_probabilities(EngineContext* ctx, InferenceRecord* r, double* probabilities,
                                   double* eta);

// Mean-scale results of non-reference category j (0-based), ok being the
// result of infer_glogit_probabilities; work holds K - 1 values.
void infer_glogit_probability_limits(EngineContext* ctx, InferenceRecord* r, int32_t ok, int32_t j,
                                     const double* probabilities, double* work);

// The zero-inflation probability at the zero part's design row (nothing
// without a row).
void infer_zi_probability(EngineContext* ctx, InferenceRecord* r, const double* zi_row);

// The mean-scale results replaced by those of the zero-inflated mean
// (1 - zi_prob) mu (nothing without a row).
void infer_zi_adjust(EngineContext* ctx, InferenceRecord* r, const double* zi_row);
