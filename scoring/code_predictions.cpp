// The predicted values of the scoring program: the inverse links that turn
// the linear predictors into means or level probabilities, the most likely
// level of a multinomial response, the zero-inflation probability, and the
// residual and error outputs of a binomial or single response; then the
// classification outputs of a multinomial response.
#include <cmath>
#include <cstring>

#include "engine/kernel/pool.h"
#include "host/services.h"
#include "numeric/links.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

// A later level must lead by more than this to replace the current best, so 0.3 followed by 0.3 +
// 1e-9 keeps the first level and rounding noise cannot decide a tie.
constexpr double kMaxLevelMargin = 1e-8;

// A null model counts as having no intercept.
bool has_intercept(const ModelDescription* m) {
  return m != nullptr && (m->coding_flags & kCodingNoIntercept) == 0;
}

// A generated name as the (length, text) pair of "%*v", with its first
// letter set (0 keeps it).
struct Name {
  int32_t length;
  const char* text;
};
// The letter is written into the record itself and the result points at that same text. A later
// call with another letter therefore changes what an earlier Name of the same record shows, so
// take the name again just before it is printed.
Name name_of(CodeNameRecord* r, char first) {
  if (first != 0) r->area[0] = first;
  return {static_cast<int32_t>(r->buffer.length), r->area};
}

// A model variable's trimmed name.
Name variable_name(const ModelVariable* v) {
  if (v == nullptr || v->descriptor == nullptr || v->descriptor->name == nullptr) return {0, ""};
  // Trailing blanks are dropped from the length only, the text is untouched: "AGE  " with length 5
  // gives 3.
  int32_t n = v->descriptor->name_length;
  while (n > 0 && v->descriptor->name[n - 1] == ' ') --n;
  return {n, v->descriptor->name};
}

// Each call needs a matching outdent of the same three columns, or the rest of the generated
// program stays shifted.
void indent(CodeOptions* o) { zcodind(o, 3); }
void outdent(CodeOptions* o) { zcodind(o, -3); }

// The logit inverse link into "<prefix><index>", its exponential argument
// kept at or below 0 on both paths; _TEMP holds the linear predictor (set by
// the caller).
void logistic_lines(CodeOptions* o, const char* prefix, int32_t index) {
  // Both paths take exp of a value at or below 0, or very near it, so nothing overflows. For _TEMP
  // = -2 the result is 0.1353 / 1.1353 = 0.119; for 0 the second path gives 1 / (1 + 1) = 0.5; for
  // 800 it uses exp(-800), where exp(800) would exceed a double.
  wqLinePrintf("if (_TEMP < 0) then do;");
  wqLinePrintf("   _TEMP = exp(_TEMP);");
  wqLinePrintf("   %s%i = _TEMP / (1 + _TEMP);", prefix, index);
  wqLinePrintf("end;");
  wqLinePrintf("else %s%i = 1 / (1 + exp(-_TEMP));", prefix, index);
  // Tells write_program to add the closing "drop _TEMP;" line.
  o->temp_used = 1;
}

// The single-response inverse link of the identity, log, reciprocal and power links, applied in
// place to the variable "<prefix><index>" (the linear predictor _LP0, or a
// level probability of a binomial or cumulative response).
void inverse_link_in_place(const CodeOptions* o, int32_t link, double power, const char* prefix,
                           int32_t index) {
  switch (link) {
    case kLinkLog:
      wqLinePrintf("%s%i = exp(%s%i);", prefix, index, prefix, index);
      break;
    case kLinkReciprocal:
      // Predictors within 1E-10 of zero give a missing value instead of a division by almost
      // nothing. A predictor of 0.5 gives 2, and negative ones are inverted as well.
      wqLinePrintf("if abs(%s%i) > 1E-10 then %s%i = 1  / %s%i;", prefix, index, prefix, index,
                   prefix, index);
      wqLinePrintf("else %s%i = .;", prefix, index);
      break;
    case kLinkPowerMinusTwo:
      // Here the test is one-sided because the square root needs a positive argument: 0.25 gives 1
      // / 0.5 = 2, while zero and negative predictors give a missing value.
      wqLinePrintf("if %s%i > 1E-20 then %s%i = 1  / sqrt(%s%i);", prefix, index, prefix, index,
                   prefix, index);
      wqLinePrintf("else %s%i = .;", prefix, index);
      break;
    case kLinkPower:
      // Power 0 stands for the log link, so the inverse is exp. The general form below would
      // divide by the power.
      if (power == 0.0) {
        wqLinePrintf("%s%i = exp(%s%i);", prefix, index, prefix, index);
      } else {
        // With power 2 a predictor of 9 becomes 9 ** (1 / 2) = 3. The power is printed as a number
        // into the generated code.
        wqLinePrintf("%s%i = %s%i ** (1 / %-*.*f);", prefix, index, prefix, index, o->number_width,
                     o->format_code, power);
      }
      break;
    default:  // the identity, and any other
      break;
  }
}

// These are the links whose inverse is written by inverse_link_in_place. For a link outside this
// list and the cases of its caller, first_level_probabilities writes no line.
bool link_without_probability_form(int32_t link) {
  return link == kLinkIdentity || link == kLinkLog || link == kLinkReciprocal ||
         link == kLinkPowerMinusTwo || link == kLinkPower;
}

// Cumulative and binary responses: the probabilities of the first levels from the
// intercepts a (m of them; none: the linear predictor alone).
void first_level_probabilities(EngineContext* ctx, CodeOptions* o, int32_t m, const double* a) {
  const int32_t w = o->number_width;
  const int32_t c = o->format_code;
  const int32_t link = ctx->link;
  // Without intercepts only _P0 is written, straight from _LP0.
  if (m == 0) {
    switch (link) {
      case kLinkLogit:
      case kLinkCumulativeLogit:
        wqLinePrintf("_TEMP = _LP0;");
        logistic_lines(o, "_P", 0);
        return;
      case kLinkProbit:
      case kLinkCumulativeProbit:
        wqLinePrintf("_P0 = probnorm(_LP0);");
        return;
      case kLinkCloglog:
      case kLinkCumulativeCloglog:
        wqLinePrintf("_P0 = 1 - exp(-exp(((_LP0))));");
        return;
      case kLinkLoglog:
      case kLinkCumulativeLoglog:
        wqLinePrintf("_P0 = exp(-exp(-(_LP0)));");
        return;
      default:
        break;
    }
    // The links without a probability form of their own: the mean by the
    // single-response inverse link of the linear predictor.
    if (link_without_probability_form(link)) {
      // The inverse link works in place, so the predictor has to be copied into _P0 first.
      wqLinePrintf("_P0 = _LP0;");
      inverse_link_in_place(o, link, ctx->link_power, "_P", 0);
    }
    return;
  }
  for (int32_t j = 0; j < m; ++j) {
    // Without estimates an intercept of 0 is written, which keeps the generated line valid.
    const double aj = a != nullptr ? a[j] : 0.0;
    switch (link) {
      case kLinkLogit:
      case kLinkCumulativeLogit:
        // _TEMP is loaded again for every level because logistic_lines overwrites it when it is
        // negative. With _LP0 = 0 and intercepts -1 and 1 the results are 0.269 and 0.731, which
        // are still cumulative values when the response is cumulative.
        wqLinePrintf("_TEMP = %-*.*f  + _LP0;", w, c, aj);
        logistic_lines(o, "_P", j);
        break;
      case kLinkProbit:
      case kLinkCumulativeProbit:
        wqLinePrintf("_P%i = probnorm((%-*.*f) + _LP0);", j, w, c, aj);
        break;
      case kLinkCloglog:
      case kLinkCumulativeCloglog:
        // The intercept is set in parentheses so that a negative number stays valid next to the
        // operators. An argument of 0 gives 1 - exp(-1) = 0.632.
        wqLinePrintf("_P%i = 1 - exp(-exp(((%-*.*f) + _LP0)));", j, w, c, aj);
        break;
      case kLinkLoglog:
      case kLinkCumulativeLoglog:
        wqLinePrintf("_P%i = exp(-exp(-((%-*.*f) + _LP0)));", j, w, c, aj);
        break;
      default:
        if (link_without_probability_form(link)) {
          // Two lines per level: the shifted predictor goes into the variable, then the link is
          // undone in that same variable.
          wqLinePrintf("_P%i = (%-*.*f) + _LP0;", j, w, c, aj);
          inverse_link_in_place(o, link, ctx->link_power, "_P", j);
        }
        break;
    }
  }
}

// Cumulative and generalized-logit responses: the level probabilities into the
// predicted-value names and the most likely level (ties to the first).
void most_likely_level(EngineContext* ctx, CodeWriterWork* work, int32_t K) {
  CodeOptions* o = work->options;
  Name p = name_of(&o->name_records[0], 'P');
  wqLinePrintf("%w%*v%w = _P0;", p.length, p.text);
  // The first level starts as the best one, so the loop begins at 1. The _P values must be final
  // level probabilities by now; 0.2, 0.5, 0.3 ends with _MAXP = 0.5 and _IY = 2.
  wqLinePrintf("_MAXP = _P0;");
  wqLinePrintf("_IY = 1;");
  for (int32_t i = 1; i < K; ++i) {
    p = name_of(&o->name_records[i], 'P');
    wqLinePrintf("%w%*v%w = _P%i;", p.length, p.text, i);
    wqLinePrintf("if (_P%i >  _MAXP + %g) then do;", i, kMaxLevelMargin);
    wqLinePrintf("   _MAXP = _P%i;", i);
    // _IY counts levels from 1 while the _P variables count from 0.
    wqLinePrintf("   _IY = %i;", i + 1);
    wqLinePrintf("end;");
  }
  code_write_class_outputs(ctx, work, K);
}

void skip_label_line(const CodeOptions* o) {
  wqLinePrintf("%*v:", static_cast<int32_t>(o->skip_label_length), o->skip_label);
}

// A binomial response's two probabilities, residual and error.
void binomial_outputs(EngineContext* ctx, CodeOptions* o) {
  // A letter of 0 leaves the names as they were generated. The two records are separate, so both
  // names stay valid together.
  const Name first = name_of(&o->name_records[0], 0);
  const Name second = name_of(&o->name_records[1], 0);
  wqLinePrintf("%w%*v%w = _P0;", first.length, first.text);
  wqLinePrintf("%w%*v%w = _P1;", second.length, second.text);
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  // The response is picked by the statement's label counter. With no design or no responses the
  // name is empty.
  const Name y = variable_name(design != nullptr && design->responses != nullptr
                                   ? &design->responses[ctx->code_label_counter]
                                   : nullptr);
  const ModelVariable* trials_var = design != nullptr ? design->trials_var : nullptr;
  const Name t = variable_name(trials_var);
  const bool residual = o->residual != 0;
  const bool error = o->error != 0;
  if (residual || error) {
    if (trials_var != nullptr) {
      // A zero trials count is caught with the missing values, since the else part divides by it.
      wqLinePrintf("if missing(%w%*v%w) or missing(%w%*v%w) or %w%*v%w=0 then do;", y.length,
                   y.text, t.length, t.text, t.length, t.text);
    } else {
      wqLinePrintf("if missing(%w%*v%w) then do;", y.length, y.text);
    }
    if (residual) wqLinePrintf("   Residual = .;");
    if (error) wqLinePrintf("   Error = .;");
    wqLinePrintf("end;");
    wqLinePrintf("else do;");
    if (trials_var != nullptr) {
      // With events/trials input the observed value is the proportion: 3 events in 10 trials give
      // 0.3, and with _P0 = 0.25 the residual is 0.05.
      wqLinePrintf("   _TEMP= %w%*v%w / %w%*v%w;", y.length, y.text, t.length, t.text);
      if (residual) wqLinePrintf("   Residual = _TEMP - _P0;");
      // Cross-entropy of the observed proportion against the two probabilities. For 0.3 and _P0 =
      // 0.25 it is 0.3 * 1.386 + 0.7 * 0.288 = 0.617.
      if (error) wqLinePrintf("   Error = -(_TEMP * log(_P0) + (1 - _TEMP) * log(_P1));");
      o->temp_used = 1;
    } else {
      if (residual) wqLinePrintf("   Residual = %w%*v%w  - _P0;", y.length, y.text);
      if (error) wqLinePrintf("   Error = %w%*v%w * log(_P0 / _P1);", y.length, y.text);
    }
    wqLinePrintf("end;");
  }
  // Without averages the label stands here, after the normal outputs and before the missing-value
  // block, so an observation that jumped falls into that block. With averages branch_cumulative
  // has already written the label ahead of the outputs.
  if (o->skip_label_used != 0 && o->averages == 0) skip_label_line(o);
  wqLinePrintf("if _PQT_BAD=1");
  wqLinePrintf(" then do;");
  indent(o);
  // A flagged observation skipped the computation, so every requested output is set to missing
  // explicitly.
  wqLinePrintf("%w%*v%w = .;", first.length, first.text);
  wqLinePrintf("%w%*v%w = .;", second.length, second.text);
  if (residual) wqLinePrintf("Residual = .;");
  if (error) wqLinePrintf("Error = .;");
  outdent(o);
  wqLinePrintf("end;");
}

void branch_cumulative(EngineContext* ctx, CodeWriterWork* work, bool intercept) {
  CodeOptions* o = work->options;
  const AnalysisState* as = ctx->analysis;
  const bool binary = ctx->distribution == distribution::kBinomial;
  // A binomial response has two probabilities whatever the level count in the analysis state. The
  // state is read without a test; write_program has checked it before this point.
  const int32_t K = binary ? 2 : as->response_levels;
  // A cumulative response has one intercept per level except the last, so 4 levels give 3.
  // Otherwise there is one intercept or none, and the remaining probability follows as a
  // complement.
  const int32_t m = as->response_kind == kResponseCumulative ? K - 1 : (intercept ? 1 : 0);
  // 1. The drop list.
  wqTextPrintf(binary ? "drop" : "drop _MAXP _IY");
  for (int32_t i = 0; i < K; ++i) wqTextPrintf("%w _P%i", i);
  wqLinePrintf(";");
  // 2. The first levels.
  first_level_probabilities(ctx, o, m, as->parameters);
  // 3. Level probabilities from cumulative ones.
  if (K > 1) wqLinePrintf("_P%i = 1.0 - _P%i;", K - 1, K - 2);
  if (!binary) {
    // This must run from the top down, because each line subtracts a lower value that is still
    // cumulative. For 0.1, 0.4, 0.8 the last level is 0.2, then _P2 = 0.8 - 0.4 = 0.4 and _P1 =
    // 0.4 - 0.1 = 0.3. Going up, _P2 would subtract the already reduced 0.3.
    for (int32_t u = K - 2; u >= 1; --u) wqLinePrintf("_P%i = _P%i - _P%i;", u, u, u - 1);
  }
  // 4. The skip label of the averages.
  if (o->averages != 0) skip_label_line(o);
  if (binary) {
    binomial_outputs(ctx, o);
  } else {
    most_likely_level(ctx, work, K);
  }
}

// Writes the normalized exponentials of the K - 1 predictors, with the last level as reference at
// predictor 0. All terms are scaled by the largest one so that exp cannot overflow.
void branch_generalized_logit(EngineContext* ctx, CodeWriterWork* work, bool intercept) {
  CodeOptions* o = work->options;
  const int32_t K = ctx->analysis->response_levels;
  const double* a = ctx->analysis->parameters;
  wqTextPrintf("drop _LPMAX _MAXP _IY");
  for (int32_t i = 0; i < K; ++i) wqTextPrintf(" _P%i", i);
  wqLinePrintf(";");
  // The start value 0 is the reference level's own predictor, so the maximum covers all K levels.
  wqLinePrintf("_LPMAX= 0;");
  for (int32_t j = 0; j < K - 1; ++j) {
    if (intercept) {
      // The intercept has to be added before the comparison below, which needs the complete
      // predictor.
      wqLinePrintf("_LP%i = %*.*f + _LP%i;", j, o->number_width, o->format_code,
                   a != nullptr ? a[j] : 0.0, j);
    }
    wqLinePrintf("if _LPMAX < _LP%i then _LPMAX = _LP%i;", j, j);
  }
  // After subtracting the maximum every exponent is at or below 0, and the exponentials lie
  // between 0 and 1.
  for (int32_t j = 0; j < K - 1; ++j) wqLinePrintf("_LP%i = exp(_LP%i - _LPMAX);", j, j);
  // _LPMAX changes its meaning here, from the maximum to the scaled term of the reference level.
  // It must follow the loop above, which still needs the maximum.
  wqLinePrintf("_LPMAX = exp(-_LPMAX);");
  // The last probability first holds the reciprocal of the sum. For predictors log 2 and 0 with
  // three levels the scaled terms are 1, 0.5 and reference 0.5, so it is 1 / 2 = 0.5.
  wqTextPrintf("_P%i = 1 / (_LPMAX", K - 1);
  for (int32_t j = 0; j < K - 1; ++j) wqTextPrintf("%w + _LP%i", j);
  wqLinePrintf(");");
  for (int32_t j = 0; j < K - 1; ++j) wqLinePrintf("_P%i = _LP%i * _P%i;", j, j, K - 1);
  // Must come last, since the lines before it multiply by the reciprocal that this one replaces.
  // The example ends as 0.5, 0.25 and 0.25.
  wqLinePrintf("_P%i = _LPMAX * _P%i;", K - 1, K - 1);
  // The averages block jumps here with the _P variables already filled, so the label must stand
  // before they are copied to the outputs.
  if (o->averages != 0) skip_label_line(o);
  most_likely_level(ctx, work, K);
}

// _LP0 is reused throughout: linear predictor first, then the mean, then the mean reduced by zero
// inflation. The order of the steps is therefore fixed.
void branch_single(EngineContext* ctx, CodeWriterWork* work, bool intercept) {
  CodeOptions* o = work->options;
  const int32_t w = o->number_width;
  const int32_t c = o->format_code;
  // 1. The intercept.
  if (ctx->separate_intercepts == 0 && intercept) {
    const double* a = ctx->analysis->parameters;
    wqLinePrintf("_LP0 = _LP0 + %*.*f;", w, c, a != nullptr ? a[0] : 0.0);
  }
  // 2. The inverse link.
  switch (ctx->link) {
    case kLinkLogit:
    case kLinkCumulativeLogit:
      wqLinePrintf("_TEMP = _LP0;");
      // Prefix "_LP" with index 0 writes the result back into _LP0. This works because _TEMP holds
      // the copy of the predictor.
      logistic_lines(o, "_LP", 0);
      break;
    case kLinkProbit:
    case kLinkCumulativeProbit:
      wqLinePrintf("_LP0 = probnorm(_LP0);");
      break;
    case kLinkCloglog:
    case kLinkCumulativeCloglog:
      wqLinePrintf("_LP0 = 1 - exp(-exp(_LP0));");
      break;
    case kLinkLoglog:
    case kLinkCumulativeLoglog:
      wqLinePrintf("_LP0 = exp(-exp(-_LP0));");
      break;
    default:
      inverse_link_in_place(o, ctx->link, ctx->link_power, "_LP", 0);
      break;
  }
  // 3. Zero inflation.
  if (ctx->zero_inflated != 0) {
    const ZeroInflationModel* zi = ctx->model != nullptr ? ctx->model->zi_model : nullptr;
    switch (zi != nullptr ? zi->zi_link : 0) {
      case kLinkLogit:
        wqLinePrintf("pZero = _zLP0;");
        wqLinePrintf("if (pZero < 0) then do;");
        wqLinePrintf("   pZero = exp(pZero);");
        // On the negative path pZero already holds its exponential, so this line completes p / (1
        // + p) without calling exp again.
        wqLinePrintf("   pZero = pZero / (1 + pZero);");
        wqLinePrintf("end;");
        wqLinePrintf("else pZero = 1 / (1 + exp(-pZero));");
        break;
      case kLinkCloglog:
        wqLinePrintf("pZero = 1 - exp(-exp(_zLP0));");
        break;
      case kLinkProbit:
        wqLinePrintf("pZero = probnorm(_zLP0);");
        break;
      default:
        break;
    }
    // The mean is scaled by the chance of not being an excess zero: a mean of 4 with pZero = 0.25
    // becomes 3.
    wqLinePrintf("_LP0 = _LP0 * (1-pZero);");
  }
  // 4. The skip label.
  if (o->skip_label_used != 0) {
    // The label follows the inverse link and the zero inflation, so the averages block can put a
    // mean on the response scale into _LP0 and jump past both.
    wqLinePrintf("%w%*v%w:", static_cast<int32_t>(o->skip_label_length), o->skip_label);
  }
  CodeNameRecord* r = &o->name_records[0];
  // 5. The linear predictor as the output.
  if (ctx->predict_linear != 0) {
    const Name n = name_of(r, 0);
    wqLinePrintf("if _PQT_BAD=1 then %w%*v%w = .;", n.length, n.text);
    wqLinePrintf("else %w%*v%w = _LP0;", n.length, n.text);
    // Residual and error lines are not written in this mode.
    return;
  }
  // 6. The predicted value, residual and error.
  const bool residual = o->residual != 0;
  const bool error = o->error != 0;
  // Each call changes the first letter of the shared record, so the name reads as that output from
  // then on.
  const auto set_missing = [&](char first) {
    const Name n = name_of(r, first);
    wqLinePrintf("%w%*v%w = .;", n.length, n.text);
  };
  // With averages an unusable observation has received the mean and is scored like the others.
  // Without them it gets missing outputs, and the else block opened here stays open until the end
  // of the function.
  if (o->averages == 0) {
    wqTextPrintf("if _PQT_BAD=1");
    wqLinePrintf(" then do;");
    indent(o);
    set_missing('P');
    if (residual) set_missing('R');
    if (error) set_missing('E');
    outdent(o);
    wqLinePrintf("end;");
    wqLinePrintf("else do;");
    indent(o);
  }
  Name n = name_of(r, 'P');
  wqLinePrintf("%w%*v%w = _LP0;", n.length, n.text);
  if (residual || error) {
    wqLinePrintf("drop _R;");
    // A missing response makes residual and error missing but leaves the predicted value written
    // above.
    wqTextPrintf("if (_Y = .)");
    wqLinePrintf(" then do;");
    indent(o);
    if (error) set_missing('E');
    if (residual) set_missing('R');
    outdent(o);
    wqLinePrintf("end;");
    wqLinePrintf("else do;");
    indent(o);
    wqLinePrintf("_R = _Y - _LP0;");
    if (error) {
      // Taken again because set_missing has switched the record to another letter.
      n = name_of(r, 'E');
      if (ctx->distribution == distribution::kPoisson) {
        // The Poisson deviance term needs its own form at _Y = 0, where log(0) is undefined and
        // the limit is 2 * mean.
        wqLinePrintf("if _Y=0 then %w%*v%w = 2*_LP0;", n.length, n.text);
        wqLinePrintf("else do;");
        indent(o);
        // For _Y = 2 and a mean of 1 this gives 2 * (2 * 0.693 + 1 - 2) = 0.773.
        wqLinePrintf("%w%*v%w = 2*(_Y*log(_Y/_LP0)+_LP0-_Y);", n.length, n.text);
        outdent(o);
        wqLinePrintf("end;");
      } else {
        wqLinePrintf("%w%*v%w = _R*_R;", n.length, n.text);
      }
    }
    if (residual) {
      n = name_of(r, 'R');
      wqLinePrintf("%w%*v%w = _R;", n.length, n.text);
    }
    outdent(o);
    wqLinePrintf("end;");
  }
  // Closes the else block under the same condition that opened it; the two tests must stay alike.
  if (o->averages == 0) {
    outdent(o);
    wqLinePrintf("end;");
  }
}

}  // namespace

// Expects the predictors already written into the program and the name records still present. It
// uses those records up, so it can run once per set of names, and it returns 0 on every path.
int32_t code_write_predictions(EngineContext* ctx, CodeWriterWork* work) {
  CodeOptions* o = work->options;
  const bool intercept = has_intercept(code_main_model(ctx));
  // Ends a line that still has text on it, so that the heading starts on a line of its own.
  if (o->lineptr != nullptr && o->lineptr->length > 0) wqLineEnd(nullptr);
  wqLinePrintf("*** Predicted values;");
  const int32_t d = ctx->distribution;
  // These distributions yield a probability per level; the others yield one mean. The generalized
  // logit needs its own branch because it has a separate predictor for each level but the last.
  const bool levels =
      d == distribution::kBinomial || d == distribution::kBinary || d == distribution::kMultinomial;
  if (levels && ctx->link != kLinkGeneralizedLogit) {
    branch_cumulative(ctx, work, intercept);
  } else if (levels) {
    branch_generalized_logit(ctx, work, intercept);
  } else {
    branch_single(ctx, work, intercept);
  }
  // E. The names are used up.
  if (o->name_records != nullptr) {
    pool_free(work->pool, o->name_records);
    o->name_records = nullptr;
    // Cleared together with the records so that neither pointer is followed after the release.
    o->response_record = nullptr;
  }
  return 0;
}
