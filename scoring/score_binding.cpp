#include "scoring/score_binding.h"

#include <cstring>

#include "engine/kernel/memory.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kPoolZeroed = 0x3006;
constexpr int32_t kMsgTypeDiffers = 291;
constexpr int32_t kMsgFormatNotInModel = 288;
constexpr int32_t kMsgFormatOther = 289;
constexpr int32_t kMsgFormatNotFound = 292;
constexpr int32_t kMsgFormatBothWd = 884;
constexpr int32_t kMsgFormatModelWd = 883;
constexpr int32_t kMsgFormatDataWd = 882;

// A format's name without its trailing blanks: from the descriptor, else
// from the host by number; empty when it has none.
struct FormatName {
  const char* text = "";
  int32_t length = 0;
};
FormatName format_name_of(const VariableDescriptor* d) {
  FormatName f;
  const char* t = d->format_name;
  if (t == nullptr && d->format_number != 0) {
    HostTask* task = host_current_task();
    t = wqFormatNameGet(task != nullptr ? task->task_pool : nullptr, d->format_number);
  }
  if (t == nullptr) return f;
  int32_t n = d->format_name_length > 0 && d->format_name_length <= 32 ? d->format_name_length : 32;
  while (n > 0 && t[n - 1] == ' ') --n;
  f.text = t;
  f.length = n;
  return f;
}

bool named_alike(const FormatName& a, const FormatName& b) {
  return a.length == b.length && std::memcmp(a.text, b.text, static_cast<size_t>(a.length)) == 0;
}

int32_t name_length(const VariableDescriptor* d) { return d->name_length; }

// Gives the data-set variable the model variable's format through the host;
// d then describes it with that format.
bool take_model_format(const VariableDescriptor* m, VariableDescriptor* d, HostDataSet* ds) {
  if (ds == nullptr) return false;
  FormatName f = format_name_of(m);
  if (!descriptor_has_format(*m)) return false;
  // A plain number format w.d carries no name.
  if (f.length == 0) f = FormatName{"F", 1};
  VariableDescriptor described{};
  if (wqVarDescribeByName(ds, d->var_number, f.text, f.length, m->format_width, m->format_decimals,
                          &described) != 0) {
    return false;
  }
  *d = described;
  return true;
}

// One variable of the model found by name in the scored data set and
// described there: the new descriptor (from the run's pool), or null when
// the data set lacks it.
VariableDescriptor* find_in(EngineContext* ctx, ScoreWork* w, const VariableDescriptor* m) {
  if (m == nullptr || m->name == nullptr) return nullptr;
  int32_t number = 0;
  if (wqVarFind(w->scored, m->name, m->name_length, &number, 0) != 0 || number == 0) {
    return nullptr;
  }
  auto* d = engine_alloc_record<VariableDescriptor>(ctx, w->pool, kPoolZeroed);
  if (wqVarDescribe(w->scored, number, d) != 0) return nullptr;
  wqVarsRequest(w->scored, kRequestFormatted, &number, 1);
  return d;
}

// The variables the model's effects read, as marks per classification and
// continuous variable.
void mark_used(const ModelDescription* m, uint8_t* cls, uint8_t* cont) {
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    for (int32_t k = 0; k < e.class_count; ++k) cls[e.class_members[k]] = 1;
    for (int32_t k = 0; k < e.cont_member_count; ++k) cont[e.cont_members[k]] = 1;
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      const ConstructedEffectVar& ce = m->constructed[e.constructed_members[k]];
      for (int32_t i = 0; i < ce.classCount; ++i) cls[ce.classMembers[i]] = 1;
      for (int32_t i = 0; i < ce.numericCount; ++i) cont[ce.numericMembers[i]] = 1;
      if (ce.kind == kConstructedLag && ce.lag != nullptr) {
        for (int32_t i = 0; i < ce.lag->keyCount; ++i) cls[ce.lag->keyVariables[i]] = 1;
        if (ce.lag->periodVariable != 0) cls[ce.lag->periodVariable] = 1;
      }
    }
  }
}

// The response's classification variable when no effect reads it (the
// observed level of a multi-level response): the scored data set's variable
// of its name, read with the model's format so that its values find the
// fitted levels; none when the data set lacks it or has it with another
// type (the response block reports the type), so that no observation has an
// observed level. The model's own descriptor would read the variable at the
// fitted data set's position, which in the scored data set may be another
// variable or none.
VariableDescriptor* bind_response_class(EngineContext* ctx, ScoreWork* w,
                                        const VariableDescriptor* m) {
  VariableDescriptor* d = find_in(ctx, w, m);
  if (d == nullptr || d->type != m->type) return nullptr;
  if (compare_variable_attributes(m, d, false, w->scored) == kAttributesFormatDiffers) {
    take_model_format(m, d, w->scored);
  }
  return d;
}

// A role variable: bound to the scored data set's, or cleared for the run
// when the data set lacks it. 1008 for another type.
int32_t bind_role(EngineContext* ctx, ScoreWork* w, ModelVariable** role, bool report) {
  if (*role == nullptr || (*role)->descriptor == nullptr) return 0;
  VariableDescriptor* d = find_in(ctx, w, (*role)->descriptor);
  if (d == nullptr) {
    *role = nullptr;
    return 0;
  }
  if (d->type != (*role)->descriptor->type) {
    if (report) {
      wqMessageIssue(kMessageGroupLevelTexts, kMsgTypeDiffers, name_length(d), d->name);
    }
    return kAttributesTypeDiffers;
  }
  (*role)->descriptor = d;
  return 0;
}

void close_readers(DesignState* s) {
  ObservationSource* src = s->source;
  if (src == nullptr) return;
  if (src->class_reader != nullptr) wqReaderClose(src->class_reader);
  if (src->plain_reader != nullptr) wqReaderClose(src->plain_reader);
  src->class_reader = nullptr;
  src->plain_reader = nullptr;
}

}  // namespace

int32_t compare_variable_attributes(const VariableDescriptor* m, VariableDescriptor* d,
                                    bool type_only, HostDataSet* data_set) {
  if (m->type != d->type) {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgTypeDiffers, name_length(m), m->name);
    return kAttributesTypeDiffers;
  }
  if (type_only) return kAttributesFit;
  const FormatName fm = format_name_of(m);
  const FormatName fd = format_name_of(d);
  const bool m_has = descriptor_has_format(*m);
  const bool d_has = descriptor_has_format(*d);
  if (!d_has && !m_has) return kAttributesFit;
  if (!d_has) {
    if (!take_model_format(m, d, data_set)) {
      wqMessageIssue(kMessageGroupLevelTexts, kMsgFormatNotFound, name_length(m), m->name,
                     fm.length, fm.text);
    }
    return kAttributesFit;
  }
  if (!m_has) {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgFormatNotInModel, fd.length, fd.text,
                   name_length(d), d->name);
    return kAttributesFormatDiffers;
  }
  const int32_t mw = m->format_width, md = m->format_decimals;
  const int32_t dw = d->format_width, dd = d->format_decimals;
  if (md == dd && mw == dw && m->format_extra == d->format_extra && named_alike(fm, fd)) {
    return kAttributesFit;
  }
  const bool m_wd = md > 0 && mw > 0;
  const bool d_wd = dd > 0 && dw > 0;
  if (m_wd && d_wd) {
    wqMessageIssue(kMessageGroupEngine, kMsgFormatBothWd, fd.length, fd.text, dw, dd,
                   name_length(d), d->name, fm.length, fm.text, mw, md);
  } else if (m_wd) {
    wqMessageIssue(kMessageGroupEngine, kMsgFormatModelWd, fd.length, fd.text, name_length(d),
                   d->name, fm.length, fm.text, mw, md);
  } else if (d_wd) {
    wqMessageIssue(kMessageGroupEngine, kMsgFormatDataWd, fd.length, fd.text, dw, dd,
                   name_length(d), d->name, fm.length, fm.text);
  } else {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgFormatOther, fd.length, fd.text, name_length(d),
                   d->name, fm.length, fm.text);
  }
  return kAttributesFormatDiffers;
}

int32_t score_bind_variables(EngineContext* ctx, ScoreWork* w, DesignState* s, int32_t mode) {
  ModelDescription* m = s->model;
  if (mode == 1) {
    close_readers(s);
    for (int32_t i = 0; w->replaced != 0 && i < m->class_var_count; ++i) {
      m->class_vars[i].descriptor = w->saved_class[i];
    }
    for (int32_t i = 0; w->replaced != 0 && i < m->cont_var_count; ++i) {
      m->cont_vars[i].descriptor = w->saved_cont[i];
    }
    w->replaced = 0;
    s->weight_vars = w->saved_weight;
    s->weight_count = w->saved_weight_count;
    s->freq_var = w->saved_freq;
    s->trials_var = w->saved_trials;
    s->offset_var = w->saved_offset;
    s->responses = w->saved_responses;
    s->response_count = w->saved_response_count;
    const ModelVariable* roles[4] = {s->weight_vars, s->freq_var, s->trials_var, s->offset_var};
    for (int32_t k = 0; k < 4; ++k) {
      if (roles[k] != nullptr)
        const_cast<ModelVariable*>(roles[k])->descriptor = w->saved_role_descriptors[k];
    }
    if (s->responses != nullptr && s->response_count > 0) {
      s->responses[0].descriptor = w->saved_response_descriptor;
    }
    if (s->source != nullptr) s->source->data_set = w->saved_source;
    return 0;
  }

  const int32_t nc = m->class_var_count, nn = m->cont_var_count;
  auto* used_class = static_cast<uint8_t*>(engine_alloc(ctx, w->pool, nc + 1, kPoolZeroed));
  auto* used_cont = static_cast<uint8_t*>(engine_alloc(ctx, w->pool, nn + 1, kPoolZeroed));
  mark_used(m, used_class, used_cont);
  const int32_t response = ctx->analysis != nullptr ? ctx->analysis->response_var : -1;
  int32_t references = 0, found = 0;
  for (int32_t i = 0; i < nc; ++i) {
    w->new_class[i] = m->class_vars[i].descriptor;
    if (i == response && used_class[i] == 0 && m->class_vars[i].descriptor != nullptr) {
      w->new_class[i] = bind_response_class(ctx, w, m->class_vars[i].descriptor);
      continue;
    }
    if (used_class[i] == 0 || m->class_vars[i].descriptor == nullptr) continue;
    ++references;
    VariableDescriptor* d = find_in(ctx, w, m->class_vars[i].descriptor);
    if (d == nullptr) continue;
    const int32_t r = compare_variable_attributes(m->class_vars[i].descriptor, d, false, w->scored);
    // Only another type ends the binding: a format that differs has been
    // reported, and the variable is read with the model's format so that its
    // values find the levels they were fitted with.
    if (r == kAttributesTypeDiffers) {
      w->variables_missing = 1;
      return r;
    }
    if (r == kAttributesFormatDiffers) take_model_format(m->class_vars[i].descriptor, d, w->scored);
    w->new_class[i] = d;
    ++found;
  }
  for (int32_t i = 0; i < nn; ++i) {
    w->new_cont[i] = m->cont_vars[i].descriptor;
    if (used_cont[i] == 0 || m->cont_vars[i].descriptor == nullptr) continue;
    ++references;
    VariableDescriptor* d = find_in(ctx, w, m->cont_vars[i].descriptor);
    if (d == nullptr) continue;
    const int32_t r = compare_variable_attributes(m->cont_vars[i].descriptor, d, true, w->scored);
    if (r != kAttributesFit) {
      w->variables_missing = 1;
      return r;
    }
    w->new_cont[i] = d;
    ++found;
  }
  if (found != references) {
    w->variables_missing = 1;
    return -1;
  }
  for (int32_t i = 0; i < nc; ++i) m->class_vars[i].descriptor = w->new_class[i];
  for (int32_t i = 0; i < nn; ++i) m->cont_vars[i].descriptor = w->new_cont[i];
  w->replaced = 1;

  // The response: read when the data set has it, with the same type.
  if (s->responses != nullptr && s->response_count > 0 && s->responses[0].descriptor != nullptr) {
    VariableDescriptor* d = find_in(ctx, w, s->responses[0].descriptor);
    if (d != nullptr && d->type == s->responses[0].descriptor->type) {
      s->responses[0].descriptor = d;
    } else {
      if (d != nullptr) {
        wqMessageIssue(kMessageGroupLevelTexts, kMsgTypeDiffers, name_length(d), d->name);
      }
      // Without it the residual is missing; the design reads no response.
      s->response_count = 0;
      s->responses = nullptr;
    }
  }

  // Role variables.
  ModelVariable* weight = s->weight_vars;
  int32_t r = bind_role(ctx, w, &weight, false);
  if (r != 0) return r;
  s->weight_vars = weight;
  if (weight == nullptr) s->weight_count = 0;
  r = bind_role(ctx, w, &s->freq_var, false);
  if (r == 0) r = bind_role(ctx, w, &s->offset_var, false);
  if (r == 0) r = bind_role(ctx, w, &s->trials_var, true);
  if (r != 0) return r;

  close_readers(s);
  s->source->data_set = w->scored;
  return 0;
}
