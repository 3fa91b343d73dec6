// Support routines of the constructed-effect definitions. Variable arrays grow
// by a new block from the host's default pool (the old records are copied and
// the old block given back); descriptors are described by the host.
#include "modelbuild/definitions.h"

#include <cmath>
#include <cstring>

#include "design/design.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"

namespace {

HostPool* default_pool() { return host_interface()->default_pool; }

ModelVariable* grow(ModelVariable* old, int32_t count, int32_t added) {
  auto* fresh = static_cast<ModelVariable*>(design_alloc(
      default_pool(), static_cast<int64_t>(sizeof(ModelVariable)) * (count + added), true));
  if (old != nullptr && count > 0) {
    std::memcpy(fresh, old, sizeof(ModelVariable) * static_cast<size_t>(count));
  }
  if (old != nullptr) pool_free(default_pool(), old);
  return fresh;
}

VariableDescriptor* describe(HostDataSet* ds, int32_t number) {
  auto* d = static_cast<VariableDescriptor*>(
      design_alloc(default_pool(), sizeof(VariableDescriptor), true));
  wqVarDescribe(ds, number, d);
  return d;
}

}  // namespace

int32_t binomial_capped(int32_t a, int32_t k) {
  if (k == 0 || k == a) return 1;
  if (k == 1 || k == a - 1) return a;
  if (k > a / 2) k = a - k;
  double r = static_cast<double>(a) / k;
  for (int32_t a1 = a - 1, k1 = k - 1; k1 > 0; --a1, --k1) {
    if (r / k1 > static_cast<double>(kCountCap / a1)) return kCountCap;
    r = (r / k1) * a1;
  }
  return static_cast<int32_t>(std::floor(r + 0.5));
}

int32_t class_var_index(const ModelDescription* m, int32_t number) {
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    const VariableDescriptor* d = m->class_vars[i].descriptor;
    if (d != nullptr && d->var_number == number) return i;
  }
  return -1;
}

int32_t class_var_any(const ModelDescription* m, int32_t count, const int32_t* numbers) {
  for (int32_t i = 0; i < count; ++i) {
    if (class_var_index(m, numbers[i]) >= 0) return 1;
  }
  return 0;
}

int32_t definition_formatted_width(const ModelDescription* m, const VariableDescriptor& d) {
  const int32_t setting = m->formatted_width_setting;
  if (setting == 0) return 16;
  if (setting != -1) return setting;
  if (d.format_name_length != 0 || d.informat_name_length != 0) return d.format_width;
  if (d.type == kVarCharacter) return d.display_width;
  return 12;
}

void class_var_append(HostDataSet* ds, ModelDescription* m, int32_t /*count*/,
                      const int32_t* number) {
  if (number == nullptr || *number <= 0 || class_var_index(m, *number) >= 0) return;
  m->class_vars = grow(m->class_vars, m->class_var_count, 1);
  ModelVariable& v = m->class_vars[m->class_var_count];
  v.descriptor = describe(ds, *number);
  v.format_width = definition_formatted_width(m, *v.descriptor);
  v.formatted_offset = m->total_formatted_width;
  m->total_formatted_width += v.format_width;
  if (v.format_width > m->largest_formatted_width) m->largest_formatted_width = v.format_width;
  ++m->class_var_count;
}

int32_t cont_vars_append(HostDataSet* ds, ModelDescription* m, int32_t count, int32_t* numbers,
                         int32_t* indices) {
  int32_t absent = 0;
  int32_t out = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (numbers[i] <= 0) continue;
    int32_t found = -1;
    for (int32_t c = 0; c < m->cont_var_count; ++c) {
      const VariableDescriptor* d = m->cont_vars[c].descriptor;
      if (d != nullptr && d->var_number == numbers[i]) {
        found = c;
        break;
      }
    }
    if (found >= 0) {
      indices[out++] = found;
      numbers[i] = 0;
    } else {
      indices[out++] = m->cont_var_count + absent++;
    }
  }
  if (absent == 0) return 0;
  const int32_t first = m->cont_var_count;
  m->cont_vars = grow(m->cont_vars, m->cont_var_count, absent);
  m->cont_var_count += absent;
  int32_t result = 0;
  int32_t next = first;
  for (int32_t i = 0; i < count; ++i) {
    if (numbers[i] <= 0) continue;
    VariableDescriptor* d = describe(ds, numbers[i]);
    m->cont_vars[next].descriptor = d;
    if (d->type == kVarNumeric) {
      numbers[i] = 0;
      ++next;
    } else {
      result = 1;
    }
  }
  return result;
}

int32_t int_list_dedupe(int32_t* list, int32_t count) {
  if (count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] == -1) continue;
    for (int32_t j = i + 1; j < count; ++j) {
      if (list[j] == list[i]) list[j] = -1;
    }
  }
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] != -1) list[n++] = list[i];
  }
  return n;
}

int32_t effect_spec_equal(const EffectSpec* a, const EffectSpec* b) {
  if (a == nullptr || b == nullptr) return 0;
  const auto same = [](int32_t na, const int32_t* la, int32_t nb, const int32_t* lb) {
    if (na != nb) return false;
    for (int32_t i = 0; i < na; ++i) {
      if (la[i] != lb[i]) return false;
    }
    return true;
  };
  return same(a->cont_count, a->cont, b->cont_count, b->cont) &&
                 same(a->crossed_count, a->crossed, b->crossed_count, b->crossed) &&
                 same(a->nested_count, a->nested, b->nested_count, b->nested) &&
                 same(a->carried_count, a->carried, b->carried_count, b->carried)
             ? 1
             : 0;
}

int32_t ce_interaction_check(ModelDescription* m, int32_t quiet, int32_t skip) {
  if (skip != 0) return 0;
  const auto fail = [&](int32_t group, int32_t number) {
    if (quiet == 0) wqMessageIssue(group, number);
    return 1;
  };
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    if (e.constructed_count > 1) {
      for (int32_t k = 0; k < e.constructed_count; ++k) {
        const int32_t kind = m->constructed[e.constructed_members[k]].kind;
        if (kind != kConstructedSpline && kind != kConstructedPolynomial) {
          return fail(kMessageGroupConstructed, kMsgConstructedNotCombinable);
        }
      }
    } else if (e.constructed_count == 1) {
      const ConstructedEffectVar& ce = m->constructed[e.constructed_members[0]];
      const bool others = e.cont_member_count > 0 || e.class_count > 0;
      switch (ce.kind) {
        case kConstructedCollection:
        case kConstructedSpline:
        case kConstructedPolynomial:
          break;
        case kConstructedLag:
          if (others) return fail(kMessageGroupConstructed, kMsgLagCrossed);
          break;
        case kConstructedMM:
          if (ce.crossingBarred != 0 && others) {
            return fail(kMessageGroupConstructed, kMsgMultimemberCrossed);
          }
          break;
        default:
          return fail(kMessageGroupModelBuild, kMsgConstructedKindUnknown);
      }
    }
  }
  return 0;
}
