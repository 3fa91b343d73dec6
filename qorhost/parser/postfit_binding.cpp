// Binding the effect lists of post-fit statements to a model's effects.
#include "qorhost/parser/postfit_binding.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qorhost/ascii.h"
#include "qorhost/parser/parsed_lists.h"
#include "qorhost/parser/statement_table.h"

namespace qor {

namespace {

// The index a statement puts in a crossed list for a name the model does not
// have: no classification variable has it, and it lies above every
// constructed reference, so no model effect's EffectSpec holds it.
constexpr int32_t kUnknownMember = -1;

bool same_name(const std::string& upper, const char* name, int32_t length) {
  if (name == nullptr || length < 0 || static_cast<size_t>(length) != upper.size()) return false;
  for (int32_t i = 0; i < length; ++i) {
    if (ascii_upper(name[i]) != upper[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// A name as a model variable or descriptor gives it: blank-padded names end
// at their first blank.
int32_t name_length(const char* name, int32_t length) {
  if (name == nullptr) return 0;
  int32_t n = length >= 0 ? length : static_cast<int32_t>(std::strlen(name));
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  return n;
}

std::optional<int32_t> variable_index(const std::string& upper, const ModelVariable* vars,
                                      int32_t count) {
  for (int32_t i = 0; vars != nullptr && i < count; ++i) {
    const VariableDescriptor* d = vars[i].descriptor;
    if (d != nullptr && same_name(upper, d->name, name_length(d->name, d->name_length))) return i;
  }
  return std::nullopt;
}

// The record of a constructed effect by its name or, failing that, by the
// name of the EFFECT statement that made it (a split polynomial's records
// are named by their terms; the statement's name is its first record's).
std::optional<int32_t> constructed_index(const std::string& upper, const ModelDescription* m) {
  for (int32_t k = 0; m->constructed != nullptr && k < m->constructed_count; ++k) {
    const ConstructedEffectVar& c = m->constructed[k];
    if (same_name(upper, c.name, name_length(c.name, c.nameLength))) return k;
  }
  for (int32_t k = 0; m->constructed != nullptr && k < m->constructed_count; ++k) {
    const ConstructedEffectVar& c = m->constructed[k];
    if (c.isGroupHead != 0 &&
        same_name(upper, c.primaryName, name_length(c.primaryName, c.primaryNameLength))) {
      return k;
    }
  }
  return std::nullopt;
}

// A model effect's EffectSpec names a constructed effect by the number of
// the EFFECT statement that made it, the effect's own members by record: a
// statement's first record stands for the statement (the statements before
// it are the first records before it); any other record keeps its number.
int32_t statement_reference(int32_t ref, const ModelDescription* m) {
  const int32_t k = kEffectRefConstructedBase - ref;
  if (ref > kEffectRefConstructedBase || m->constructed == nullptr || k >= m->constructed_count ||
      m->constructed[k].isGroupHead == 0) {
    return ref;
  }
  int32_t statements = 0;
  for (int32_t j = 0; j < k; ++j) statements += m->constructed[j].isGroupHead != 0 ? 1 : 0;
  return kEffectRefConstructedBase - statements;
}

std::vector<int32_t> sorted(const int32_t* list, int32_t count) {
  std::vector<int32_t> v;
  if (list != nullptr && count > 0) v.assign(list, list + count);
  std::sort(v.begin(), v.end());
  return v;
}

// Whether a model effect's EffectSpec has the members of the written one,
// in any order.
bool same_members(const EffectSpec& model, const std::vector<int32_t>& cont,
                  const std::vector<int32_t>& crossed, const std::vector<int32_t>& nested) {
  return sorted(model.cont, model.cont_count) == cont &&
         sorted(model.crossed, model.crossed_count) == crossed &&
         sorted(model.nested, model.nested_count) == nested;
}

class SpecMaker {
 public:
  explicit SpecMaker(const parser::ZeroedAllocator& allocate) : allocate_(allocate) {}

  void* need(size_t bytes) {
    void* p = allocate_(bytes == 0 ? 1 : bytes);
    if (p == nullptr) failed_ = true;
    return p;
  }

  int32_t* ints(const int32_t* values, int32_t count) {
    auto* out =
        static_cast<int32_t*>(need(sizeof(int32_t) * static_cast<size_t>(std::max(count, 0))));
    if (out != nullptr && values != nullptr && count > 0) {
      std::memcpy(out, values, sizeof(int32_t) * static_cast<size_t>(count));
    }
    return out;
  }

  EffectSpec* make(const char* name, int32_t length, const std::vector<int32_t>& cont,
                   const std::vector<int32_t>& crossed, const std::vector<int32_t>& nested) {
    auto* spec = static_cast<EffectSpec*>(need(sizeof(EffectSpec)));
    auto* text = static_cast<char*>(need(static_cast<size_t>(length) + 1));
    if (spec == nullptr || text == nullptr) return nullptr;
    std::memcpy(text, name, static_cast<size_t>(length));
    spec->name = text;
    spec->name_length = length;
    spec->cont_count = static_cast<int32_t>(cont.size());
    spec->cont = ints(cont.data(), spec->cont_count);
    spec->crossed_count = static_cast<int32_t>(crossed.size());
    spec->crossed = ints(crossed.data(), spec->crossed_count);
    spec->nested_count = static_cast<int32_t>(nested.size());
    spec->nested = ints(nested.data(), spec->nested_count);
    spec->carried = ints(nullptr, 0);
    return failed_ ? nullptr : spec;
  }

  // A copy of a model effect's EffectSpec, in statement memory.
  EffectSpec* copy(const EffectSpec& from, const char* name, int32_t length) {
    auto* spec = static_cast<EffectSpec*>(need(sizeof(EffectSpec)));
    auto* text = static_cast<char*>(need(static_cast<size_t>(length) + 1));
    if (spec == nullptr || text == nullptr) return nullptr;
    *spec = from;
    std::memcpy(text, name, static_cast<size_t>(length));
    spec->name = text;
    spec->name_length = length;
    spec->cont = ints(from.cont, from.cont_count);
    spec->crossed = ints(from.crossed, from.crossed_count);
    spec->nested = ints(from.nested, from.nested_count);
    spec->carried = ints(from.carried, from.carried_count);
    return failed_ ? nullptr : spec;
  }

  bool failed() const { return failed_; }

 private:
  const parser::ZeroedAllocator& allocate_;
  bool failed_ = false;
};

// The members of a model effect, from its own member lists, for an effect
// that has no EffectSpec: continuous members; classification members
// (constructed members as constructed references) crossed and nested, or all
// as one list when the effect does not tell them apart.
struct EffectMemberSets {
  std::vector<int32_t> cont;
  std::vector<int32_t> crossed;
  std::vector<int32_t> nested;
  bool split = true;
};

EffectMemberSets member_sets(const ModelEffect& e) {
  EffectMemberSets out;
  out.cont = sorted(e.cont_members, e.cont_member_count);
  if (e.crossed_members != nullptr || e.nested_members != nullptr) {
    out.crossed = sorted(e.crossed_members, e.crossed_count);
    out.nested = sorted(e.nested_members, e.nested_count);
  } else {
    out.crossed = sorted(e.class_members, e.class_count);
    out.split = false;
  }
  for (int32_t k = 0; e.constructed_members != nullptr && k < e.constructed_count; ++k) {
    out.crossed.push_back(kEffectRefConstructedBase - e.constructed_members[k]);
  }
  std::sort(out.crossed.begin(), out.crossed.end());
  return out;
}

// Whether the effect is one of those a split polynomial's terms make (a
// term, or a term crossed with other members): one of its constructed
// members is a term's record of a polynomial split into several.
bool holds_polynomial_term(const ModelEffect& e, const ModelDescription* m) {
  for (int32_t k = 0; e.constructed_members != nullptr && k < e.constructed_count; ++k) {
    const int32_t c = e.constructed_members[k];
    if (m->constructed == nullptr || c < 0 || c >= m->constructed_count) continue;
    const ConstructedEffectVar& ce = m->constructed[c];
    if (ce.kind == kConstructedPolynomial && ce.split != 0 && ce.groupSize > 1) return true;
  }
  return false;
}

// The model effect that a text names as one term of a split polynomial: an
// effect the terms make whose own name (the parameter table's) is the
// text. None when the text is also the name of a whole effect, of an EFFECT
// statement or of an effect without constructed members, which keep their
// meaning.
std::optional<int32_t> polynomial_term(const std::string& upper, const ModelDescription* m) {
  if (m == nullptr || m->effects == nullptr) return std::nullopt;
  std::optional<int32_t> found;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    const bool term = holds_polynomial_term(effect, m);
    if (effect.base_name != nullptr &&
        same_name(upper, effect.base_name, name_length(effect.base_name, -1))) {
      return std::nullopt;
    }
    if (!same_name(upper, effect.name, name_length(effect.name, -1))) continue;
    if (!term) return std::nullopt;
    if (!found) found = e;
  }
  for (int32_t k = 0; found && m->constructed != nullptr && k < m->constructed_count; ++k) {
    const ConstructedEffectVar& c = m->constructed[k];
    if (c.isGroupHead != 0 &&
        same_name(upper, c.primaryName, name_length(c.primaryName, c.primaryNameLength))) {
      return std::nullopt;
    }
  }
  return found;
}

EffectSpec* bind_text(const std::string& written, const ModelDescription* m,
                      EffectSpec* const* stored, SpecMaker& make) {
  const std::string text = trim(written);
  const std::string upper = upper_case(text);
  const auto text_length = static_cast<int32_t>(text.size());
  // An effect without members (the intercept) matches by its name, in the
  // model's own spelling.
  for (int32_t e = 0; m != nullptr && m->effects != nullptr && e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    const EffectSpec* spec = effect.spec != nullptr ? effect.spec : stored ? stored[e] : nullptr;
    if (spec != nullptr && spec->cont_count + spec->crossed_count + spec->nested_count > 0) {
      continue;
    }
    if (spec == nullptr &&
        effect.cont_member_count + effect.class_count + effect.constructed_count > 0) {
      continue;
    }
    // Statements find an effect without an EffectSpec by its base name.
    const char* name = effect.base_name != nullptr ? effect.base_name : effect.name;
    const int32_t n = name_length(name, -1);
    if (!same_name(upper, name, n)) continue;
    return spec != nullptr ? make.copy(*spec, name, n) : make.make(name, n, {}, {}, {});
  }

  // A term of a split polynomial named as the parameter table names it
  // (Height, Girth*Height, Girth^2) is that effect alone: its EffectSpec
  // carries the effect's name and its members, the term's own record among
  // them (not the EFFECT statement, which stands for every term).
  if (const auto e = polynomial_term(upper, m)) {
    const ModelEffect& effect = m->effects[*e];
    const EffectMemberSets sets = member_sets(effect);
    return make.make(effect.name, name_length(effect.name, -1), sets.cont, sets.crossed,
                     sets.nested);
  }

  const parser::EffectMembers members = parser::split_effect_text(text);
  std::vector<int32_t> cont;
  std::vector<int32_t> crossed;
  std::vector<int32_t> nested;
  bool known = m != nullptr && !members.crossed.empty();
  for (const std::string& name : members.crossed) {
    if (!known) break;
    const std::string key = upper_case(name);
    if (const auto k = constructed_index(key, m)) {
      crossed.push_back(kEffectRefConstructedBase - *k);
    } else if (const auto c = variable_index(key, m->class_vars, m->class_var_count)) {
      crossed.push_back(*c);
    } else if (const auto x = variable_index(key, m->cont_vars, m->cont_var_count)) {
      cont.push_back(*x);
    } else {
      known = false;
    }
  }
  for (const std::string& name : members.nested) {
    if (!known) break;
    const auto c = variable_index(upper_case(name), m->class_vars, m->class_var_count);
    if (c) {
      nested.push_back(*c);
    } else {
      known = false;
    }
  }
  if (!known) return make.make(text.data(), text_length, {}, {kUnknownMember}, {});

  const std::vector<int32_t> cont_set = sorted(cont.data(), static_cast<int32_t>(cont.size()));
  const std::vector<int32_t> crossed_set =
      sorted(crossed.data(), static_cast<int32_t>(crossed.size()));
  const std::vector<int32_t> nested_set =
      sorted(nested.data(), static_cast<int32_t>(nested.size()));
  std::vector<int32_t> classes = crossed_set;
  classes.insert(classes.end(), nested_set.begin(), nested_set.end());
  std::sort(classes.begin(), classes.end());
  std::vector<int32_t> crossed_statements = crossed_set;
  for (int32_t& ref : crossed_statements) ref = statement_reference(ref, m);
  std::sort(crossed_statements.begin(), crossed_statements.end());
  for (int32_t e = 0; m->effects != nullptr && e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    const EffectSpec* spec = effect.spec != nullptr ? effect.spec : stored ? stored[e] : nullptr;
    if (spec != nullptr) {
      if (!same_members(*spec, cont_set, crossed_statements, nested_set)) continue;
      if (effect.spec == nullptr) {
        // Found through the stored EffectSpec of an effect that has none of
        // its own: the statement finds it by its name.
        const char* name = effect.base_name != nullptr ? effect.base_name : effect.name;
        return make.copy(*spec, name, name_length(name, -1));
      }
      const bool named = spec->name != nullptr && spec->name_length > 0;
      return make.copy(*spec, named ? spec->name : text.data(),
                       named ? spec->name_length : text_length);
    }
    // An effect read without its EffectSpec: the statement finds it by
    // its name, so the EffectSpec carries that name.
    const EffectMemberSets sets = member_sets(effect);
    const bool same = sets.cont == cont_set &&
                      (sets.split ? sets.crossed == crossed_set && sets.nested == nested_set
                                  : sets.crossed == classes);
    if (!same) continue;
    const char* name = effect.base_name != nullptr ? effect.base_name : effect.name;
    return make.make(name, name_length(name, -1), cont, crossed, nested);
  }
  // Known members that form no effect of the model: the EffectSpec in the
  // order written; it matches nothing, and the statement names it.
  return make.make(text.data(), text_length, cont, crossed, nested);
}

bool is_postfit(const StatementNode* node) {
  return node->options != nullptr && node->slot_count > parser::kStampSlot &&
         node->options[parser::kStampSlot].present != 0 &&
         node->options[parser::kStampSlot].value == kStatementStamp;
}

}  // namespace

EffectSpec* bind_effect_text(const std::string& text, const ModelDescription* model,
                             EffectSpec* const* stored_specs,
                             const parser::ZeroedAllocator& allocate) {
  SpecMaker make(allocate);
  return bind_text(text, model, stored_specs, make);
}

bool bind_postfit_statements(StatementNode* first, const ModelDescription* model,
                             EffectSpec* const* stored_specs,
                             const parser::ZeroedAllocator& allocate) {
  SpecMaker make(allocate);
  for (StatementNode* node = first; node != nullptr; node = node->next) {
    if (!is_postfit(node)) continue;
    for (int32_t k = 0; k < node->slot_count; ++k) {
      StatementOptionSlot& slot = node->options[k];
      if (slot.present == 0 || slot.kind != kSlotEffectList) continue;
      const std::vector<std::string> texts = parser::list_slot_texts(slot);
      auto* refs = static_cast<EffectSpec**>(make.need(sizeof(EffectSpec*) * texts.size()));
      if (refs == nullptr) return false;
      for (size_t i = 0; i < texts.size(); ++i) {
        refs[i] = bind_text(texts[i], model, stored_specs, make);
        if (refs[i] == nullptr) return false;
      }
      slot.kind = kSlotEffectSpecs;
      slot.count = static_cast<int32_t>(texts.size());
      slot.list = refs;
    }
  }
  return !make.failed();
}

}  // namespace qor
