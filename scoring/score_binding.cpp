#include "scoring/score_binding.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/kernel/memory.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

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

// A format's name with its width and the point ("$7.", "BEST12."), or its
// name and the point without a width.
struct FormatText {
  char text[48];
  int32_t length;
};
FormatText format_text(const FormatName& f, int32_t width) {
  FormatText t{};
  const int n = width > 0 ? std::snprintf(t.text, sizeof t.text, "%.*s%d.", f.length, f.text, width)
                          : std::snprintf(t.text, sizeof t.text, "%.*s.", f.length, f.text);
  t.length = std::clamp(n, 0, static_cast<int>(sizeof t.text) - 1);
  return t;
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
  auto* d = engine_alloc_record<VariableDescriptor>(ctx, w->pool, kAllocZeroedShort);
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
      wqMessageIssue(kMessageGroupLevelTexts, kMsgVariableTypeDiffers, name_length(d), d->name);
    }
    return kAttributesTypeDiffers;
  }
  (*role)->descriptor = d;
  return 0;
}

// A variable's descriptor for the run: the scored data set's when found; the
// model's own while it is not found (the binding then fails); none when no
// effect reads it (a CLASS variable outside the model): the model's own
// descriptor would read whatever variable stands at its fitted position in
// the scored data set, and a value there that is no level of it, or no
// variable there at all, would leave the row unscored.
VariableDescriptor* unless_unused(VariableDescriptor* found, uint8_t used,
                                  VariableDescriptor* model) {
  if (found != nullptr) return found;
  return used != 0 ? model : nullptr;
}

// The references of one model to the scored data set's variables: how many
// there are and how many were found and fit.
struct References {
  int32_t made = 0;
  int32_t found = 0;
  bool all() const { return found == made; }
};

// Keeps the name of a model variable the scored data set lacks for the
// message that names them; once the room is used up the list ends in "...".
void keep_absent_name(EngineContext* ctx, ScoreWork* w, const VariableDescriptor* m) {
  if (w->absent_names == nullptr) {
    w->absent_names =
        static_cast<char*>(engine_alloc(ctx, w->pool, kAbsentNamesSize, kAllocZeroedShort));
    w->absent_names_length = 0;
  }
  std::string_view list(w->absent_names, static_cast<size_t>(w->absent_names_length));
  if (list.ends_with("...")) return;
  const std::string_view separator = list.empty() ? "" : ", ";
  const std::string_view name(m->name, static_cast<size_t>(std::max<int16_t>(m->name_length, 0)));
  // Room is kept for a last ", ...".
  const bool fits = list.size() + separator.size() + name.size() + 5 <= kAbsentNamesSize;
  char* end = w->absent_names + list.size();
  end = std::copy(separator.begin(), separator.end(), end);
  if (fits) {
    end = std::copy(name.begin(), name.end(), end);
  } else {
    end = std::copy_n("...", 3, end);
  }
  w->absent_names_length = static_cast<int32_t>(end - w->absent_names);
}

// Looks up each variable of vars (count of them) that the model's effects
// use (marks) in the scored data set: classification variables compared in
// full, continuous ones by type. A found variable's descriptor goes to
// found[i]; a variable with found[i] already set (the main model found it
// under the same name) is not looked up again. Only another type ends the
// binding (1008, variables-missing set): a format that differs has been
// reported, and the variable is read with the model's format so that its
// values find the levels they were fitted with.
int32_t bind_list(EngineContext* ctx, ScoreWork* w, ModelVariable* vars, int32_t count,
                  const uint8_t* marks, bool classification, VariableDescriptor** found,
                  References* refs) {
  for (int32_t i = 0; i < count; ++i) {
    const VariableDescriptor* m = vars[i].descriptor;
    if (marks[i] == 0 || m == nullptr) continue;
    ++refs->made;
    if (found[i] != nullptr) {
      ++refs->found;
      continue;
    }
    VariableDescriptor* d = find_in(ctx, w, m);
    if (d == nullptr) {
      keep_absent_name(ctx, w, m);
      continue;
    }
    const int32_t r = compare_variable_attributes(m, d, !classification, w->scored);
    if (r == kAttributesTypeDiffers) {
      w->variables_missing = 1;
      return r;
    }
    if (r == kAttributesFormatDiffers) take_model_format(m, d, w->scored);
    found[i] = d;
    ++refs->found;
  }
  return 0;
}

// The index of the variable named as d among vars (count of them) that the
// marks select, or -1.
int32_t marked_variable_named(const ModelVariable* vars, int32_t count, const uint8_t* marks,
                              const VariableDescriptor* d) {
  for (int32_t i = 0; d != nullptr && i < count; ++i) {
    const VariableDescriptor* v = vars[i].descriptor;
    if (marks[i] != 0 && v != nullptr && v->name_length == d->name_length &&
        strncasecmp(v->name, d->name, static_cast<size_t>(d->name_length)) == 0) {
      return i;
    }
  }
  return -1;
}

// The zero part's variables found in the scored data set, per
// classification and per continuous variable (null: not used or not found),
// and for each the main model's variable of the same name and kind that the
// main binding looked up (-1 when none).
struct ZeroPartFinds {
  const ModelDescription* model = nullptr;
  VariableDescriptor** cls = nullptr;
  VariableDescriptor** cont = nullptr;
  int32_t* cls_main = nullptr;
  int32_t* cont_main = nullptr;
};

// Sets where each zero-part variable takes its value: from the design when
// the design reads the main model's variable of that name (from_design), else
// from the zero part's own reader, made here over the scored data set.
void zero_part_reader(EngineContext* ctx, ScoreWork* w, const ZeroPartFinds& z, bool from_design) {
  const ModelDescription* zm = z.model;
  const int32_t nl = zm->class_var_count, nc = zm->cont_var_count;
  w->zi_class_sources = static_cast<ZeroPartSource*>(
      engine_alloc(ctx, w->pool, int64_t{sizeof(ZeroPartSource)} * (nl + 1), kAllocZeroedShort));
  w->zi_cont_sources = static_cast<ZeroPartSource*>(
      engine_alloc(ctx, w->pool, int64_t{sizeof(ZeroPartSource)} * (nc + 1), kAllocZeroedShort));
  int32_t size = 0, fields = 0;
  // Each field starts at a multiple of 8 bytes.
  const auto place = [&](ZeroPartSource* src, VariableDescriptor* d, int32_t main, int32_t width) {
    *src = ZeroPartSource{-1, -1, 0};
    if (d == nullptr) return;
    if (from_design && main >= 0) {
      src->main_index = main;
      return;
    }
    src->offset = size;
    src->width = width;
    size += (width + 7) / 8 * 8;
    ++fields;
  };
  for (int32_t v = 0; v < nl; ++v) {
    // The formatted value as wide as the data set writes it, so that a
    // value longer than the zero part's level texts matches none of them.
    const VariableDescriptor* d = z.cls[v];
    const int32_t width = d != nullptr ? std::max<int32_t>(zm->class_vars[v].format_width,
                                                           descriptor_formatted_width(*d))
                                       : 0;
    place(&w->zi_class_sources[v], z.cls[v], z.cls_main[v], std::max(width, 1));
  }
  for (int32_t v = 0; v < nc; ++v) place(&w->zi_cont_sources[v], z.cont[v], z.cont_main[v], 8);
  if (fields == 0) return;
  if (w->zi_record == nullptr || w->zi_record_size < size) {
    w->zi_record = static_cast<char*>(engine_alloc(ctx, w->pool, size, kAllocZeroedShort));
    w->zi_record_size = size;
  }
  DataSetReader* reader = nullptr;
  if (wqReaderCreate(w->scored, fields, &reader) != 0 || reader == nullptr) return;
  for (int32_t v = 0; v < nl; ++v) {
    const ZeroPartSource& src = w->zi_class_sources[v];
    if (src.offset < 0) continue;
    wqReaderAddVar(reader, z.cls[v]->var_number, src.offset, 0, src.width, kReaderFormatted,
                   nullptr, nullptr);
  }
  for (int32_t v = 0; v < nc; ++v) {
    const ZeroPartSource& src = w->zi_cont_sources[v];
    if (src.offset < 0) continue;
    wqReaderAddVar(reader, z.cont[v]->var_number, src.offset, 0, src.width, kReaderRaw, nullptr,
                   nullptr);
  }
  wqReaderEnd(reader);
  w->zi_reader = reader;
}

// Closes the zero part's reader and forgets where its variables were.
void zero_part_release(ScoreWork* w) {
  if (w->zi_reader != nullptr) wqReaderClose(w->zi_reader);
  w->zi_reader = nullptr;
  w->zi_class_sources = nullptr;
  w->zi_cont_sources = nullptr;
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
    wqMessageIssue(kMessageGroupLevelTexts, kMsgVariableTypeDiffers, name_length(m), m->name);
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
      wqMessageIssue(kMessageGroupLevelTexts, kMsgVariableFormatNotFound, name_length(m), m->name,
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
    wqMessageIssue(kMessageGroupEngine, kMsgFormatWidthsDiffer, fd.length, fd.text, dw, dd,
                   name_length(d), d->name, fm.length, fm.text, mw, md);
  } else if (m_wd) {
    wqMessageIssue(kMessageGroupEngine, kMsgFormatModelWidthDiffers, fd.length, fd.text,
                   name_length(d), d->name, fm.length, fm.text, mw, md);
  } else if (d_wd) {
    wqMessageIssue(kMessageGroupEngine, kMsgFormatDataWidthDiffers, fd.length, fd.text, dw, dd,
                   name_length(d), d->name, fm.length, fm.text);
  } else {
    // A character variable whose format differs from the model's only by
    // being narrower shows every one of its values whole, as the model's
    // format would: no value can name another level, and nothing is said.
    if (d->type == kVarCharacter && named_alike(fm, fd) && dw <= mw &&
        m->format_extra == d->format_extra) {
      return kAttributesFit;
    }
    // The formats named with their widths: a name alone ("$") may be the
    // same on both sides.
    const FormatText dt = format_text(fd, dw);
    const FormatText mt = format_text(fm, mw);
    wqMessageIssue(kMessageGroupLevelTexts, kMsgFormatOtherInModel, dt.length, dt.text,
                   name_length(d), d->name, mt.length, mt.text);
  }
  return kAttributesFormatDiffers;
}

int32_t score_bind_variables(EngineContext* ctx, ScoreWork* w, DesignState* s, int32_t mode) {
  ModelDescription* m = s->model;
  zero_part_release(w);
  if (mode == 1) {
    close_readers(s);
    s->longer_values_unmatched = 0;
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

  // What a binding before this one (another BY group's model) found says
  // nothing about this one.
  w->variables_missing = 0;
  w->zi_only = 0;
  w->absent_names_length = 0;
  const int32_t nc = m->class_var_count, nn = m->cont_var_count;
  auto* used_class = static_cast<uint8_t*>(engine_alloc(ctx, w->pool, nc + 1, kAllocZeroedShort));
  auto* used_cont = static_cast<uint8_t*>(engine_alloc(ctx, w->pool, nn + 1, kAllocZeroedShort));
  mark_used(m, used_class, used_cont);
  auto* found_class = static_cast<VariableDescriptor**>(
      engine_alloc(ctx, w->pool, int64_t{8} * (nc + 1), kAllocZeroedShort));
  auto* found_cont = static_cast<VariableDescriptor**>(
      engine_alloc(ctx, w->pool, int64_t{8} * (nn + 1), kAllocZeroedShort));
  References main;
  int32_t r = bind_list(ctx, w, m->class_vars, nc, used_class, true, found_class, &main);
  if (r == 0) r = bind_list(ctx, w, m->cont_vars, nn, used_cont, false, found_cont, &main);
  if (r != 0) return r;
  const int32_t response = ctx->analysis != nullptr ? ctx->analysis->response_var : -1;
  for (int32_t i = 0; i < nc; ++i) {
    if (i == response && used_class[i] == 0 && m->class_vars[i].descriptor != nullptr) {
      w->new_class[i] = bind_response_class(ctx, w, m->class_vars[i].descriptor);
      continue;
    }
    w->new_class[i] = unless_unused(found_class[i], used_class[i], m->class_vars[i].descriptor);
  }
  for (int32_t i = 0; i < nn; ++i) {
    w->new_cont[i] = unless_unused(found_cont[i], used_cont[i], m->cont_vars[i].descriptor);
  }

  // The zero-inflation model's variables: a variable the main model also
  // reads under that name is the one the main binding found (it is not
  // looked up or reported twice); the others are looked up here.
  const ZeroInflationModel* zi = ctx->model != nullptr ? ctx->model->zi_model : nullptr;
  ZeroPartFinds z;
  References zero;
  if (ctx->zero_inflated != 0 && zi != nullptr && zi->zi_description != nullptr) {
    const ModelDescription* zm = zi->zi_description;
    const int32_t zl = zm->class_var_count, zc = zm->cont_var_count;
    z.model = zm;
    auto* zused_class =
        static_cast<uint8_t*>(engine_alloc(ctx, w->pool, zl + 1, kAllocZeroedShort));
    auto* zused_cont = static_cast<uint8_t*>(engine_alloc(ctx, w->pool, zc + 1, kAllocZeroedShort));
    mark_used(zm, zused_class, zused_cont);
    z.cls = static_cast<VariableDescriptor**>(
        engine_alloc(ctx, w->pool, int64_t{8} * (zl + 1), kAllocZeroedShort));
    z.cont = static_cast<VariableDescriptor**>(
        engine_alloc(ctx, w->pool, int64_t{8} * (zc + 1), kAllocZeroedShort));
    z.cls_main =
        static_cast<int32_t*>(engine_alloc(ctx, w->pool, int64_t{4} * (zl + 1), kAllocZeroedShort));
    z.cont_main =
        static_cast<int32_t*>(engine_alloc(ctx, w->pool, int64_t{4} * (zc + 1), kAllocZeroedShort));
    for (int32_t v = 0; v < zl; ++v) {
      z.cls_main[v] =
          marked_variable_named(m->class_vars, nc, used_class, zm->class_vars[v].descriptor);
      if (z.cls_main[v] >= 0) z.cls[v] = found_class[z.cls_main[v]];
    }
    for (int32_t v = 0; v < zc; ++v) {
      z.cont_main[v] =
          marked_variable_named(m->cont_vars, nn, used_cont, zm->cont_vars[v].descriptor);
      if (z.cont_main[v] >= 0) z.cont[v] = found_cont[z.cont_main[v]];
    }
    r = bind_list(ctx, w, zm->class_vars, zl, zused_class, true, z.cls, &zero);
    if (r == 0) r = bind_list(ctx, w, zm->cont_vars, zc, zused_cont, false, z.cont, &zero);
    if (r != 0) return r;
  }

  // Only the zero part found: PZero can still be computed, from the zero
  // part's own reading of every one of its variables.
  if (!main.all() && z.model != nullptr && zero.all() && score_defined(w, kScorePZero)) {
    w->zi_only = 1;
    zero_part_reader(ctx, w, z, false);
  }
  if (!main.all() || !zero.all()) {
    w->variables_missing = 1;
    return -1;
  }
  if (z.model != nullptr) zero_part_reader(ctx, w, z, true);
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
        wqMessageIssue(kMessageGroupLevelTexts, kMsgVariableTypeDiffers, name_length(d), d->name);
      }
      // Without it the residual is missing; the design reads no response.
      s->response_count = 0;
      s->responses = nullptr;
    }
  }

  // Role variables.
  ModelVariable* weight = s->weight_vars;
  r = bind_role(ctx, w, &weight, false);
  if (r != 0) return r;
  s->weight_vars = weight;
  if (weight == nullptr) s->weight_count = 0;
  r = bind_role(ctx, w, &s->freq_var, false);
  // NOOFFSET: every model the statement scores, each BY group's too, goes
  // without the offset that putting the model's variables back restored.
  if (w->offset_dropped != 0) s->offset_var = nullptr;
  if (r == 0) r = bind_role(ctx, w, &s->offset_var, false);
  if (r == 0) r = bind_role(ctx, w, &s->trials_var, true);
  if (r != 0) return r;

  // A value of the scored data longer than its variable's level width names
  // no level: the readers, bound again, read such values whole.
  close_readers(s);
  s->longer_values_unmatched = 1;
  s->source->data_set = w->scored;
  return 0;
}
