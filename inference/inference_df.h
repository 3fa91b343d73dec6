// Denominator degrees of freedom computed from the covariance-parameter data
// of a random-effects fit, for the rows of L in an InferenceRecord: the
// Satterthwaite method and the Kenward-Roger method (which also gives the
// scale of the F statistic).
//
// Common step, for a row x of p values: g_k = x' G_k x over the m derivative
// matrices G_k of the parameter covariance, and v(x) = g' W g with W the
// asymptotic covariance of the covariance parameters.
//
// Both end with the same clamp of a computed df: above df_max it becomes
// df_max, below 1 it becomes 1. A df of 0 marks a degenerate case (no
// variance of the variance, rank 0, no usable direction) and stays 0, so the
// kernel reports a missing p-value and missing limits for it; a df that
// cannot be computed (not a number) is such a case too.
#pragma once

#include "inference/inference_record.h"

// Satterthwaite df of the record's row_count rows; reads variance_packed
// (L V L' as the kernel formed it). 0 when the record has no df data.
double infer_df_satterthwaite(const InferenceRecord* r);

// Kenward-Roger df of the record's rows; sets f_scale (0 for one row, for
// rank 0 and whenever the scale is not defined). 0 when the record has no
// df data.
double infer_df_kenward_roger(InferenceRecord* r);
