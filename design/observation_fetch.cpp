// The observation fetch: reads the current observation into the model, maps
// classification values to levels, standardizes continuous values, works out
// lag levels and effect level tuples, and tells what the observation can serve.
#include <cstring>

#include "design/class_value_memo.h"
#include "design/constructed.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/vector.h"
#include "host/missing.h"
#include "host/services.h"

namespace {

// Reads one observation into the design state and returns bits that say which uses it cannot
// serve. The values arrive through the memo or the fetch entry; class levels, lag levels,
// standardized values, effect products and level indices are then worked out in that order, since
// later steps read what earlier ones stored. A usage mask kept in the model can limit the work to
// the items in use. design_effect_usable reads the same levels and inputs and adds to the same
// flags.
bool not_finite(double v) { return missing::is_missing(v); }

// One character per item, set to '0' and without a terminating zero, so the mask must be indexed
// and not treated as a C string. No items give null.
char* mask_text(HostPool* pool, int32_t n) {
  if (n <= 0) return nullptr;
  char* t = static_cast<char*>(design_alloc(pool, n, true));
  std::memset(t, '0', static_cast<size_t>(n));
  return t;
}

// The current lag level of one LAG effect.
void lag_current_level(DesignState* s, ConstructedEffectVar* ce) {
  if (ce->lag != nullptr) ce->lag->currentLevel = ce_lag_lookup(s, ce->lag);
}

}  // namespace

// Built on the first call and kept in the model; later calls return the same mask even if the
// effects have changed since.
ModelUsageMask* design_usage_mask(DesignState* s) {
  ModelDescription* m = s->model;
  if (m->usage_mask != nullptr) return m->usage_mask;
  HostPool* pool = s->source->pool;
  auto* mask = static_cast<ModelUsageMask*>(design_alloc(pool, sizeof(ModelUsageMask), true));
  mask->effects = mask_text(pool, m->effect_count);
  mask->constructed = mask_text(pool, m->constructed_count);
  mask->continuous = mask_text(pool, m->cont_var_count);
  mask->classification = mask_text(pool, m->class_var_count);
  mask->active = '0';
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    mask->effects[j] = '1';
    for (int32_t k = 0; k < e.cont_member_count; ++k) mask->continuous[e.cont_members[k]] = '1';
    for (int32_t k = 0; k < e.class_count; ++k) mask->classification[e.class_members[k]] = '1';
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      const int32_t c = e.constructed_members[k];
      mask->constructed[c] = '1';
      const ConstructedEffectVar& ce = m->constructed[c];
      for (int32_t i = 0; i < ce.classCount; ++i) mask->classification[ce.classMembers[i]] = '1';
      for (int32_t i = 0; i < ce.numericCount; ++i) mask->continuous[ce.numericMembers[i]] = '1';
      if (ce.kind == kConstructedLag && ce.lag != nullptr) {
        for (int32_t i = 0; i < ce.lag->keyCount; ++i) {
          mask->classification[ce.lag->keyVariables[i]] = '1';
        }
        if (ce.lag->periodVariable != 0) mask->classification[ce.lag->periodVariable] = '1';
      }
    }
  }
  // A classification variable that is also a response is marked too, matched by variable number.
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    const VariableDescriptor* d = m->class_vars[i].descriptor;
    if (d == nullptr) continue;
    for (int32_t r = 0; r < s->response_count; ++r) {
      const VariableDescriptor* rd = s->responses[r].descriptor;
      if (rd != nullptr && rd->var_number == d->var_number) mask->classification[i] = '1';
    }
  }
  m->usage_mask = mask;
  return mask;
}

// Returns the level whose text equals the first format_width bytes of text, or -1. The text is
// justified in place unless texts are kept as stored, and sorted_texts must be in byte order for
// the halving to work.
int32_t level_find_sorted(ObservationSource* /*source*/, ModelVariable* v, char* text) {
  const int32_t width = v->format_width;
  if (v->texts_as_stored == 0) {
    text_justify(text, width, 'l', nullptr, nullptr);
  }
  // The order of memcmp, compared in place: level texts are short, and a
  // call per comparison costs more than the comparison.
  const auto cmp = [&](int32_t i) {
    const auto* a = reinterpret_cast<const unsigned char*>(text);
    const auto* b = reinterpret_cast<const unsigned char*>(v->sorted_texts[i]);
    for (int32_t k = 0; k < width; ++k) {
      if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    }
    return 0;
  };
  int32_t lo = 0;
  int32_t hi = v->level_count - 1;
  if (v->level_count >= 7) {
    // Halving stops at six candidates or fewer, which are then compared in turn. With 20 levels
    // the range goes from 0-19 to 9-19 for a text above entry 9, then to 9-14 if it is below entry
    // 14. Taking mid itself as the new bound cannot stall, since mid lies strictly inside a range
    // this wide.
    while (hi - lo > 5) {
      const int32_t mid = (lo + hi) / 2;
      const int r = cmp(mid);
      if (r == 0) return v->sorted_levels[mid];
      if (r < 0)
        hi = mid;
      else
        lo = mid;
    }
  }
  for (int32_t i = lo; i <= hi; ++i) {
    if (cmp(i) == 0) return v->sorted_levels[i];
  }
  return -1;
}

int32_t observation_level(DesignState* s, int32_t i, char* text) {
  const int32_t level = level_find_sorted(s->source, &s->model->class_vars[i], text);
  // A value cut to the level width could equal a level by its first characters alone, so the match
  // is withdrawn when the whole value turns out to be longer.
  return level >= 0 && observation_value_longer(s, i) ? -1 : level;
}

uint32_t design_fetch_observation(DesignState* s, double* responses, double* weight,
                                  double* frequency) {
  ModelDescription* m = s->model;
  ObservationSource* src = s->source;
  if (s->fetch_entry == nullptr) {
    HostTask* task = host_current_task();
    wqThunkCreate(reinterpret_cast<void*>(&fetch_observation_fields),
                  reinterpret_cast<void**>(&s->fetch_entry),
                  task != nullptr ? task->task_pool : nullptr, host_module_handle());
  }
  const ModelUsageMask* mask = m->usage_mask;
  // Through the memo, the values met before are neither formatted nor looked
  // up again, and the levels are known once the observation is read.
  const bool levels_known = class_value_memo_fetch(s, mask, responses, weight, frequency);
  if (!levels_known) {
    s->fetch_entry(s, kDesignFetchCode, s->inputs, s->class_texts, responses, weight, frequency);
  }
  uint32_t flags = 0;
  bool effect_unusable = false;
  const bool full_rank = (m->coding_flags & kCodingFullRank) != 0;
  int32_t* relevance = nullptr;

  // Classification levels.
  if (m->class_var_count != 0) {
    if (s->class_relevance != nullptr) {
      relevance = static_cast<int32_t*>(
          design_alloc(src->pool, 4 * static_cast<int64_t>(m->class_var_count), true));
      s->class_relevance(relevance, m->relevance_context);
    }
    for (int32_t i = 0; i < m->class_var_count; ++i) {
      ModelVariable* v = &m->class_vars[i];
      if (v->descriptor == nullptr ||
          !design_in_use(mask, mask ? mask->classification : nullptr, i)) {
        continue;
      }
      if (!levels_known) s->levels[i] = observation_level(s, i, s->class_texts[i]);
      if (s->levels[i] != -1) continue;
      if (relevance != nullptr && relevance[i] == 0) continue;
      // The slots hold addresses within s->levels, so comparing pointers tells whether this
      // variable is a response. Its unmatched value spoils the response but does not by itself
      // rule out the design row.
      bool is_response = false;
      for (int32_t r = 0; r < s->response_count && s->response_level_slots != nullptr; ++r) {
        if (s->response_level_slots[r] == &s->levels[i]) is_response = true;
      }
      if (is_response) {
        flags |= kObsResponseUnusable;
        continue;
      }
      flags |= kObsUnmatchedClass | kObsNoDesignRow;
      // Kept in a local until the end: kObsEffectUnusable in flags would make design_effect_usable
      // return 0 at once, and the check of the effects below may still withdraw the verdict.
      if (full_rank) {
        const ModelUsageMask* um = design_usage_mask(s);
        // The call may just have built the mask, so the checks that follow go by it instead of the
        // null pointer read at the start.
        mask = m->usage_mask;
        if (um->classification != nullptr && um->classification[i] == '1') effect_unusable = true;
      }
    }
  }

  // Lag levels.
  if (m->has_lag != 0) {
    for (int32_t c = 0; c < m->constructed_count; ++c) {
      ConstructedEffectVar* ce = &m->constructed[c];
      if (ce->kind != kConstructedLag ||
          !design_in_use(mask, mask ? mask->constructed : nullptr, c)) {
        continue;
      }
      lag_current_level(s, ce);
      if (ce->lag != nullptr && ce->lag->currentLevel == -1) flags |= kObsNoDesignRow;
    }
  }

  // An unmatched value only prevents the design row when an effect in use
  // needs it.
  if ((flags & kObsNoDesignRow) != 0 && m->constructed_count > 0) {
    // The mark is cleared if the effects in use pass. A kConstructedMM effect over members with
    // levels 3 and -1 can pass, as one matched member is enough, while a plain class member at -1
    // fails. kObsUnmatchedClass stays set in either case.
    bool all_pass = true;
    for (int32_t j = 0; j < m->effect_count && all_pass; ++j) {
      if (!design_in_use(mask, mask ? mask->effects : nullptr, j)) continue;
      const ModelEffect& e = m->effects[j];
      bool pass = e.constructed_count == 0 || design_effect_usable(&flags, s, m, j) == 1;
      for (int32_t k = 0; pass && k < e.class_count; ++k) {
        if (s->levels[e.class_members[k]] == -1) pass = false;
      }
      all_pass = pass;
    }
    if (all_pass) {
      flags &= ~kObsNoDesignRow;
      effect_unusable = false;
    }
  }

  // Continuous values.
  for (int32_t i = 0; i < m->cont_var_count; ++i) {
    const ModelVariable* v = &m->cont_vars[i];
    if (v->descriptor == nullptr || !design_in_use(mask, mask ? mask->continuous : nullptr, i)) {
      continue;
    }
    double& x = s->inputs[i];
    if (not_finite(x)) {
      flags |= kObsMissingContinuous | kObsNoDesignRow;
    } else if ((m->coding_flags & kCodingNoStandardize) == 0) {
      // Overwrites the input, so the products below use the standardized value: 65 with centre 50
      // and scale 10 becomes 1.5. A scale of zero or less gives 0.0 instead of dividing.
      x = v->scale > 0 ? (x - v->centre) / v->scale : 0.0;
    }
  }

  // Role values.
  if (s->offset_var != nullptr && not_finite(s->offset_var->value)) flags |= kObsNoDesignRow;
  if (s->censor_var != nullptr && not_finite(s->censor_var->value)) flags |= kObsResponseUnusable;
  if (responses != nullptr && vec_any_nan(responses, s->response_count) != 0) {
    flags |= kObsResponseUnusable;
  }
  if (s->trials_var != nullptr && not_finite(s->trials_var->value)) flags |= kObsResponseUnusable;
  const bool zero_ok = (m->weight_flags & kWeightZeroUsable) != 0;
  // Zero is unusable unless the model has kWeightZeroUsable; negative and missing values are
  // unusable in both cases. The frequency goes through the same test.
  const auto unusable = [&](double v) { return not_finite(v) || (zero_ok ? v < 0 : v <= 0); };
  if (weight != nullptr && s->weight_vars != nullptr && unusable(*weight))
    flags |= kObsWeightUnusable;
  if (frequency != nullptr && s->freq_var != nullptr && unusable(*frequency)) {
    flags |= kObsWeightUnusable;
  }

  // Effects: usability and the product of the continuous members.
  for (int32_t j = 0; j < m->effect_count; ++j) {
    if (!design_in_use(mask, mask ? mask->effects : nullptr, j)) continue;
    const ModelEffect& e = m->effects[j];
    if (e.constructed_count > 0) design_effect_usable(&flags, s, m, j);
    // Starting from 1.0 gives an effect without continuous members the product 1. Inputs 2.0 and
    // 1.5 give 3.0; one missing input makes the product missing for good and marks the effect
    // unusable.
    double p = 1.0;
    for (int32_t k = 0; k < e.cont_member_count; ++k) {
      const int32_t c = e.cont_members[k];
      if (m->cont_vars[c].descriptor == nullptr) continue;
      const double x = s->inputs[c];
      p = (not_finite(p) || not_finite(x)) ? missing::ordinary() : p * x;
      if (not_finite(p)) {
        p = missing::ordinary();
        flags |= kObsEffectUnusable;
      }
    }
    m->effect_state[j].product = p;
  }

  // Level tuples of indicator coding.
  if (!full_rank) {
    for (int32_t j = 0; j < m->effect_count; ++j) {
      if (!design_in_use(mask, mask ? mask->effects : nullptr, j)) continue;
      const ModelEffect& e = m->effects[j];
      // An effect without columns keeps index -1. Valid indices lie below level_count, so with 6
      // levels an index of 6 or more has no place among the effect's levels.
      int32_t idx = -1;
      if (e.column_count != 0) {
        idx = design_level_index(&e, s->levels);
        if (idx >= e.level_count) flags |= kObsNoDesignRow | kObsEffectUnusable;
      }
      m->effect_state[j].level_index = idx;
    }
  }

  if (effect_unusable) flags |= kObsEffectUnusable;
  if (relevance != nullptr) pool_free(src->pool, relevance);
  return flags;
}

// Returns 1 if the effect can be computed for this observation, else 0. Class levels and lag
// levels must already be set. If kObsEffectUnusable is on at entry it returns at once and leaves
// members_all_missing as it was.
int32_t design_effect_usable(uint32_t* flags, DesignState* s, ModelDescription* m, int32_t effect) {
  if ((*flags & kObsEffectUnusable) != 0) return 0;
  ModelEffect& e = m->effects[effect];
  e.members_all_missing = 0;
  const auto unusable = [&] {
    *flags |= kObsEffectUnusable | kObsNoDesignRow;
    return 0;
  };
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    const ConstructedEffectVar& ce = m->constructed[e.constructed_members[k]];
    switch (ce.kind) {
      case kConstructedMM: {
        const bool weighted = ce.numericCount > 0;
        bool any_level = false;
        double sum = 0.0;
        for (int32_t i = 0; i < ce.classCount; ++i) {
          // Weights pair with class members by position. A member without a level is skipped
          // together with its weight, so a missing weight matters for matched members alone.
          if (s->levels[ce.classMembers[i]] < 0) continue;
          any_level = true;
          if (weighted && i < ce.numericCount) {
            const double wv = s->inputs[ce.numericMembers[i]];
            if (not_finite(wv)) return unusable();
            sum += wv;
          }
        }
        if (!any_level) {
          // With no member matched the effect is unusable, unless zeroIfAllMissing is set; then it
          // stays usable and the fact is recorded in the flags and the effect.
          if (ce.zeroIfAllMissing == 0) return unusable();
          *flags |= kObsMembersAllMissing;
          e.members_all_missing = 1;
        } else if (ce.sumToOne != 0 && weighted && (not_finite(sum) || sum == 0.0)) {
          // Weights cannot be scaled to sum to one when their total is zero, as for 1 and -1.
          return unusable();
        }
        break;
      }
      case kConstructedCollection:
        for (int32_t i = 0; i < ce.classCount; ++i) {
          if (s->levels[ce.classMembers[i]] == -1) return unusable();
        }
        for (int32_t i = 0; i < ce.numericCount; ++i) {
          if (not_finite(s->inputs[ce.numericMembers[i]])) return unusable();
        }
        break;
      case kConstructedSpline:
      case kConstructedPolynomial:
        for (int32_t i = 0; i < ce.numericCount; ++i) {
          if (not_finite(s->inputs[ce.numericMembers[i]])) return unusable();
        }
        break;
      case kConstructedLag:
        if (m->has_lag != 0 && ce.lag != nullptr && ce.lag->currentLevel == -1) return unusable();
        break;
      default:
        break;
    }
  }
  return 1;
}
