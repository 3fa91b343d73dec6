// The inference record: inference on one linear combination of the parameters
// or on a set of rows. Fields in record order; the record owns none of the
// arrays it points to.
#pragma once

#include <cstdint>

struct InferenceRecord {
  int32_t row_count;         // q, the number of L rows; 0 nothing to estimate, 1 a single estimate
  int32_t param_count;       // p, the number of model parameters (columns of L)
  double* l_rows;            // the q rows of L, row after row, p values each
  double* covariance;        // packed lower triangle of the parameter covariance V, or null
  double* estimates;         // the parameter vector b (p values)
  uint8_t aux_flag;          // a reset also clears the five auxiliary doubles
  double aux[5];             // not read by the inference routines
  uint8_t use_t;             // single estimate, t reference with a finite df_den
  uint8_t use_z;             // single estimate, normal reference
  uint8_t also_chisq;        // joint test: also the chi-square statistic and its p-value
  uint8_t want_limits;       // compute confidence limits
  uint8_t want_pred_limits;  // compute the second limits from scale_var and pred_weight
  int32_t df_method;         // 0 none, 1 Kenward-Roger, 2 Satterthwaite
  int32_t kr_cov_param_count;  // m, the covariance parameters of the fit
  int32_t kr_packed_size;      // elements of one packed p x p matrix
  double* kr_w;                // packed m x m covariance W of the covariance parameters
  double** kr_first_der;       // m packed p x p derivatives of the parameter covariance
  void* kr_second_der;         // second derivatives of the fit; carried, not read
  double* kr_work_square;      // p x p work matrix
  double* kr_work;             // two packed p x p work areas after kr_covariance
  double* kr_work_vec;         // m-element work vector, or null
  double* kr_covariance;       // packed p x p covariance the Kenward-Roger df use
  int32_t quantile_count;      // sample quantiles in each quantile array
  int32_t sides;               // 0 two-sided; -1 upper bound only; 1 lower bound only
  double df_max;               // upper bound of computed df: the error df
  uint8_t* singular_marks;     // q pivot marks of the joint test's sweep
  char level_text[16];         // blank-padded text (a response level in scoring)
  uint8_t row_skipped;         // scoring: the observation is not usable
  double df_num;               // numerator df: q, replaced by the rank in a joint test
  double df_den;               // denominator df; missing (".I" or ".") means infinite
  double alpha;                // 1 - confidence level; 0.05 when not inside (0, 1)
  double f_scale;              // Kenward-Roger scale of F; 0 none
  double tolerance;            // singularity tolerance
  double scale_var;            // residual variance of the second limits
  double quantile_prob;        // probability of the limit quantile
  double pred_weight;          // weight of the second limits
  double* work;                // caller's work area, at least 2q values
  double dmu_deta;             // d mu / d eta at the estimate
  double test_value;           // null value of a single estimate
  double* category_probs;
  double* gradient;
  double* category_cov;     // packed covariance of generalized-logit linear predictors
  double* test_values;      // joint test: q null values; null = all zero
  double* estimate_vec;     // caller's q values: L b minus the null values
  double* variance_packed;  // caller's q(q+1)/2 values: L V L' (swept by a joint test)
  double estimate;
  double linear_predictor;
  double residual;
  double mu;
  double exp_estimate;
  double std_err;
  double std_err_mu;
  double std_err_exp;
  double chisq_stat;
  double t_stat;
  double t_value;
  double f_value;
  double chisq_value;
  double chibarsq;
  double p_value;
  double p_t;
  double p_f;
  double p_chibarsq;
  double adj_p;
  double p_chisq;
  double lower;
  double lower_pred;
  double lower_pred_mu;
  double adj_lower;
  double lower_mu;
  double adj_lower_mu;
  double lower_exp;
  double adj_lower_exp;
  double upper;
  double upper_pred;
  double adj_upper;
  double upper_mu;
  double upper_pred_mu;
  double adj_upper_mu;
  double upper_exp;
  double adj_upper_exp;
  double offset;  // offset added to a single estimate
  double* quantiles;
  double* quantiles_exp;
  double* quantiles_mu;
  double* quantiles_aux;
  double zi_prob;         // zero-inflation probability
  uint8_t f_adjust_mode;  // 0 none; 1 F and df_den converted (df_den + 1 - r); 2 F times the factor
  double f_adjust_factor;  // factor of f_adjust_mode (1.0 by default)
  // Joint test: set when rows that depend on the others have test values that
  // are not the same combination of the others' test values, so that no
  // parameter vector meets them all; the test's results are then missing.
  uint8_t test_values_contradict;
  // Set (never cleared by a reset of the results) when limits asked for at a
  // usable alpha are missing because their quantile, or a limit itself, lies
  // beyond the largest double: a tiny ALPHA with few degrees of freedom.
  uint8_t limits_beyond_range;
};
