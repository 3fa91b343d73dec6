// Binding parsed model statements to the variables of a data set.
#include "qorhost/parser/model_binding.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "design/design_records.h"
#include "host/services.h"
#include "qorhost/ascii.h"
#include "qorhost/parser/parsed_lists.h"
#include "qorhost/parser/statement_table.h"

namespace qor {

namespace {

constexpr int32_t kClassSlot = 1;         // CLASS: the variables
constexpr int32_t kModelEffectsSlot = 2;  // MODEL: the effects as written
constexpr int32_t kEffectNameSlot = 1;
// Slots of an EFFECT statement that may hold variable names. The binding loop passes over an index
// the statement has no slot for and a slot that holds no name list.
constexpr int32_t kEffectVariableSlots[] = {3, 4, 23, 24, 25};

// Thrown by the helpers below at the first problem; bind_model_statements catches it and hands its
// text back in the error field of the result.
struct BindError {
  std::string text;
};

std::vector<std::string> slot_texts(const StatementOptionSlot& s) {
  return parser::list_slot_texts(s);
}

// An absent slot, one of another kind or a null list gives an empty vector, so callers compare
// their index with the size before they read an element.
std::vector<int32_t> slot_ints(const StatementOptionSlot& s) {
  std::vector<int32_t> out;
  if (s.present == 0 || s.kind != kSlotIntList || s.list == nullptr) return out;
  const auto* v = static_cast<const int32_t*>(s.list);
  out.assign(v, v + s.count);
  return out;
}

// The name sits in a fixed-width field padded with blanks: the whole field is taken and the
// trailing blanks are cut.
std::string slot_name(const StatementOptionSlot& s) {
  if (s.present == 0 || s.kind != kSlotName) return std::string();
  std::string n(s.name, sizeof s.name);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}

// The text is read up to its terminating zero; the slot's count plays no part.
std::string slot_text(const StatementOptionSlot& s) {
  if (s.present == 0 || s.kind != kSlotText || s.list == nullptr) return std::string();
  return std::string(static_cast<const char*>(s.list));
}

// The coding type of a PARAM= code; GLM is -1 (no coding type: one column
// per level); -2 for a code this binding does not know.
int32_t coding_type(const std::string& code) {
  struct Code {
    const char* code;
    int32_t type;
  };
  static constexpr Code kCodes[] = {
      {"GLM", -1}, {"EFFECT", 0},   {"ORTHEFF", 1}, {"REF", 2},     {"ORTHREF", 3},
      {"POLY", 4}, {"ORTHPOLY", 5}, {"ORDINAL", 7}, {"ORTHORD", 8},
  };
  // The comparison is exact, so a code has to arrive in upper case: "REF" gives 2, "ref" gives -2.
  for (const Code& c : kCodes) {
    if (code == c.code) return c.type;
  }
  return -2;
}

// The blank required after the keyword keeps a longer word that starts the same way from matching:
// "CLASS" does not match "CLASSX".
bool keyword_is(const StatementNode* node, const char* keyword) {
  const size_t n = std::strlen(keyword);
  return std::memcmp(node->keyword, keyword, n) == 0 && node->keyword[n] == ' ';
}

// Looks up variables and copies results into memory from the caller's allocator, because the
// statement slots and the returned settings keep pointers to them after the local vectors are
// gone. The allocator is held by reference and must outlive the binder.
class Binder {
 public:
  Binder(HostDataSet* ds, const parser::ZeroedAllocator& allocate) : ds_(ds), allocate_(allocate) {}

  // Gives the variable's number in the data set. Both a failed lookup and a number that is not
  // positive end the binding with an error.
  int32_t number(const std::string& name) {
    int32_t n = 0;
    if (wqVarFind(ds_, name.c_str(), static_cast<int32_t>(name.size()), &n, 0) != 0 || n <= 0) {
      throw BindError{"The variable " + name + " is not in the data set."};
    }
    return n;
  }

  void* need(size_t bytes) {
    // A request for zero bytes asks for one, so that a null pointer can be read as out of memory
    // and an empty list still gets a pointer of its own.
    void* p = allocate_(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw BindError{"Out of memory binding the model statements."};
    return p;
  }

  int32_t* ints(const std::vector<int32_t>& values) {
    auto* out = static_cast<int32_t*>(need(sizeof(int32_t) * values.size()));
    if (!values.empty()) std::memcpy(out, values.data(), sizeof(int32_t) * values.size());
    return out;
  }

  // Copies the characters without a terminator: the extra byte ends the string only because the
  // allocator hands out zeroed memory.
  const char* text(const std::string& t) {
    auto* out = static_cast<char*>(need(t.size() + 1));
    std::memcpy(out, t.data(), t.size());
    return out;
  }

  // Overwrites the slot in place. A slot that held names holds numbers afterwards, so its names
  // must be read before this call.
  void int_slot(StatementOptionSlot& s, const std::vector<int32_t>& values) {
    s.present = kSlotPresent;
    s.kind = kSlotIntList;
    s.count = static_cast<int32_t>(values.size());
    s.list = ints(values);
  }

 private:
  HostDataSet* ds_;
  const parser::ZeroedAllocator& allocate_;
};

// The level settings of the variables of one CLASS statement, one per name.
std::vector<ClassLevelSettings> class_settings(const StatementNode* node,
                                               const std::vector<std::string>& names, Binder& b) {
  using namespace parser;
  const StatementOptionSlot* o = node->options;
  // Kind 2 is a level in quotes, kept exactly as written with code -3. Any other kind is a
  // keyword, matched in any case: first gives -1, LAST gives -2, and another word is an error.
  auto reference = [&](ClassLevelSettings& c, int32_t kind, const std::string& text,
                       const std::string& name) {
    if (kind == 2) {
      c.reference_code = -3;
      c.reference_text = b.text(text);
      return;
    }
    const std::string word = upper_case(text);
    if (word == "FIRST") {
      c.reference_code = -1;
    } else if (word == "LAST") {
      c.reference_code = -2;
    } else {
      throw BindError{"REF=" + text + " of the CLASS variable " + name +
                      " is not a reference level: use REF=FIRST, REF=LAST or a level in quotes "
                      "(REF='level')."};
    }
  };
  auto coding = [&](ClassLevelSettings& c, const std::string& code, const std::string& name) {
    const int32_t type = coding_type(code);
    if (type == -2) {
      throw BindError{"PARAM=" + code + " of the CLASS variable " + name +
                      " is not a coding this procedure supports."};
    }
    c.param = code;
    c.glm = type == -1;
    // GLM's -1 is stored as 0, the same number as EFFECT; only the glm flag tells the two apart.
    c.coding = type < 0 ? 0 : type;
  };
  ClassLevelSettings all;
  const std::string param = slot_name(o[kClassParamSlot]);
  const StatementOptionSlot& ref = o[kClassRefSlot];
  const std::string all_ref_text = ref.kind == kSlotName ? slot_name(ref) : slot_text(ref);
  // The same kinds the reference lambda takes: 0 for no REF= on the statement, 1 for a bare word,
  // 2 for quoted text.
  const int32_t all_ref_kind = ref.present == 0 ? 0 : ref.kind == kSlotName ? 1 : 2;
  if (o[kClassOrderSlot].present != 0 && o[kClassOrderSlot].kind == kSlotNumber) {
    all.order = static_cast<int32_t>(o[kClassOrderSlot].value);
  }
  all.descending = (node->option_bits[kClassDescendingByte] & kClassDescendingMask) != 0 ? 1 : 0;

  // These lists run parallel to the names but may be shorter. A missing entry, an empty text or a
  // 0 means the variable has no setting of its own.
  const std::vector<std::string> params = slot_texts(o[kClassVarParamSlot]);
  const std::vector<int32_t> orders = slot_ints(o[kClassVarOrderSlot]);
  const std::vector<int32_t> descending = slot_ints(o[kClassVarDescendingSlot]);
  const std::vector<int32_t> ref_kinds = slot_ints(o[kClassVarRefKindSlot]);
  const std::vector<std::string> ref_texts = slot_texts(o[kClassVarRefTextSlot]);
  std::vector<ClassLevelSettings> out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each variable starts from the statement's settings and its own override them. With PARAM=REF
    // on the statement, a variable with its own EFFECT gets coding 0 and the others get 2. With no
    // PARAM= at all, param stays empty, which the error about mixed codings relies on to say "(the
    // default)".
    ClassLevelSettings c = all;
    const std::string own_param = i < params.size() ? params[i] : std::string();
    if (!own_param.empty()) {
      coding(c, own_param, names[i]);
    } else if (!param.empty()) {
      coding(c, param, names[i]);
    }
    if (i < orders.size() && orders[i] != 0) c.order = orders[i];
    // A variable's own flag can only turn descending on; a 0 leaves what the statement set.
    if (i < descending.size() && descending[i] != 0) c.descending = 1;
    if (i < ref_kinds.size() && ref_kinds[i] != 0) {
      reference(c, ref_kinds[i], i < ref_texts.size() ? ref_texts[i] : std::string(), names[i]);
    } else if (all_ref_kind != 0) {
      reference(c, all_ref_kind, all_ref_text, names[i]);
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Settings and model variables are matched by position, so class_vars must be in the order of
// binding.classes. The shorter of the two ends the loop, and a negative count is taken as 0.
void apply_class_settings(ModelDescription* m, const ModelBinding& binding) {
  const auto n = std::min<size_t>(static_cast<size_t>(std::max(m->class_var_count, 0)),
                                  binding.classes.size());
  for (size_t k = 0; k < n; ++k) {
    const ClassLevelSettings& c = binding.classes[k];
    ModelVariable& v = m->class_vars[k];
    v.param_type = c.coding;
    // Zero means not given: the order, direction and reference already in the model then stay as
    // they are.
    if (c.order != 0) v.order_code = c.order;
    if (c.descending != 0) v.descending = 1;
    if (c.reference_code != 0) {
      v.reference_code = c.reference_code;
      // The pointer is shared, not copied, so the memory the binding allocated must last as long
      // as the model uses it.
      v.reference_text = c.reference_code == -3 ? c.reference_text : nullptr;
      v.reference_text_length =
          c.reference_code == -3 ? static_cast<int32_t>(std::strlen(c.reference_text)) : 0;
    }
  }
}

// Works in two stages: the walk over the statements collects classes, constructed effects and the
// first MODEL, and only then are the MODEL effects resolved, so CLASS and EFFECT statements may
// also follow MODEL. Results go both into the statements' slots and into the returned binding.
ModelBinding bind_model_statements(StatementNode* first, HostDataSet* ds,
                                   const parser::ZeroedAllocator& allocate) {
  ModelBinding out;
  if (first == nullptr) return out;
  Binder b(ds, allocate);
  try {
    std::vector<int32_t> classes;
    std::vector<std::string> class_names;
    std::map<std::string, int32_t> class_index;   // upper-case name -> index
    std::map<std::string, int32_t> effect_index;  // upper-case EFFECT name -> its number
    int32_t effects = 0;
    for (StatementNode* node = first; node != nullptr; node = node->next) {
      if (keyword_is(node, "CLASS") && node->slot_count > kClassSlot) {
        const std::vector<std::string> names = slot_texts(node->options[kClassSlot]);
        const std::vector<ClassLevelSettings> settings = class_settings(node, names, b);
        for (size_t i = 0; i < names.size(); ++i) {
          const std::string key = upper_case(names[i]);
          // For the names a, b, A the index of a stays 0 and no third entry is added, which keeps
          // classes, class_names and out.classes parallel.
          if (class_index.count(key) != 0) {
            // A variable named again takes the settings given last.
            out.classes[static_cast<size_t>(class_index[key])] = settings[i];
            continue;
          }
          class_index[key] = static_cast<int32_t>(classes.size());
          classes.push_back(b.number(names[i]));
          class_names.push_back(names[i]);
          out.classes.push_back(settings[i]);
        }
      } else if (keyword_is(node, "EFFECT")) {
        const std::vector<std::string> name = slot_texts(node->options[kEffectNameSlot]);
        if (!name.empty()) {
          const std::string key = upper_case(name[0]);
          if (effect_index.count(key) != 0) {
            throw BindError{"The effect name " + name[0] + " is defined twice."};
          }
          effect_index[key] = effects;
        }
        // An EFFECT statement without a name is counted too, so a named one after it gets number
        // 1, its position among the EFFECT statements.
        ++effects;
        for (const int32_t k : kEffectVariableSlots) {
          if (k >= node->slot_count) continue;
          StatementOptionSlot& s = node->options[k];
          if (s.present == 0 || s.kind != kSlotNameList) continue;
          std::vector<int32_t> numbers;
          for (const std::string& v : slot_texts(s)) numbers.push_back(b.number(v));
          b.int_slot(s, numbers);
        }
      } else if (keyword_is(node, "MODEL") && out.model == nullptr) {
        out.model = node;
      }
    }
    std::vector<int32_t> continuous;
    std::map<std::string, int32_t> continuous_index;
    std::vector<EffectSpec*> specs;
    if (out.model != nullptr && out.model->slot_count > kModelEffectsSlot) {
      for (const std::string& text : slot_texts(out.model->options[kModelEffectsSlot])) {
        const parser::EffectMembers members = parser::split_effect_text(text);
        std::vector<int32_t> cont;
        std::vector<int32_t> crossed;
        std::vector<int32_t> nested;
        for (const std::string& name : members.crossed) {
          const std::string key = upper_case(name);
          // The order decides what a name means: a constructed effect first, then a CLASS
          // variable, and otherwise a continuous variable, which has to be in the data set.
          if (effect_index.count(key) != 0) {
            // Constructed effects share the crossed list with class indexes and are counted down
            // from the base: the first is the base itself, the second is the base minus 1.
            crossed.push_back(kEffectRefConstructedBase - effect_index[key]);
          } else if (class_index.count(key) != 0) {
            crossed.push_back(class_index[key]);
          } else {
            // A continuous variable is entered once, at its first use, and effects refer to its
            // position in that list. For the effects x and x*z the list is x, z, and their cont
            // lists are 0 and 0, 1.
            if (continuous_index.count(key) == 0) {
              const int32_t n = b.number(name);
              continuous_index[key] = static_cast<int32_t>(continuous.size());
              continuous.push_back(n);
            }
            cont.push_back(continuous_index[key]);
          }
        }
        for (const std::string& name : members.nested) {
          const auto found = class_index.find(upper_case(name));
          // Only a CLASS variable can nest: a constructed effect or a continuous variable fails
          // here.
          if (found == class_index.end()) {
            throw BindError{"The nesting variable " + name + " of the effect " + text +
                            " is not a classification variable."};
          }
          nested.push_back(found->second);
        }
        auto* written = static_cast<EffectSpec*>(b.need(sizeof(EffectSpec)));
        auto* name = static_cast<char*>(b.need(text.size() + 1));
        std::memcpy(name, text.data(), text.size());
        written->name = name;
        written->name_length = static_cast<int32_t>(text.size());
        written->cont_count = static_cast<int32_t>(cont.size());
        written->cont = b.ints(cont);
        written->crossed_count = static_cast<int32_t>(crossed.size());
        written->crossed = b.ints(crossed);
        written->nested_count = static_cast<int32_t>(nested.size());
        written->nested = b.ints(nested);
        written->carried = b.ints({});
        specs.push_back(written);
      }
      StatementOptionSlot& s = out.model->options[kBoundEffectsSlot];
      s.present = kSlotPresent;
      s.kind = kSlotEffectSpecs;
      s.count = static_cast<int32_t>(specs.size());
      // The slot keeps this array of pointers, so it is copied out of the local vector.
      auto* refs = static_cast<EffectSpec**>(b.need(sizeof(EffectSpec*) * specs.size()));
      if (!specs.empty()) std::memcpy(refs, specs.data(), sizeof(EffectSpec*) * specs.size());
      s.list = refs;
    }
    // GLM coding gives every level a column; the other codings are coded at
    // full rank, which holds for the whole model: they do not mix.
    const ClassLevelSettings* glm = nullptr;
    const ClassLevelSettings* coded = nullptr;
    size_t glm_at = 0;
    size_t coded_at = 0;
    for (size_t i = 0; i < out.classes.size(); ++i) {
      // The first variable of each group is remembered so that the error can name one of both.
      if (out.classes[i].glm && glm == nullptr) {
        glm = &out.classes[i];
        glm_at = i;
      }
      if (!out.classes[i].glm && coded == nullptr) {
        coded = &out.classes[i];
        coded_at = i;
      }
    }
    if (glm != nullptr && coded != nullptr) {
      auto name_of = [&](size_t k) { return class_names[k]; };
      throw BindError{"PARAM=GLM cannot be mixed with other codings: the CLASS variable " +
                      name_of(glm_at) + " has PARAM=GLM" +
                      (glm->param.empty() ? std::string(" (the default)") : std::string()) +
                      " and " + name_of(coded_at) + " has PARAM=" + coded->param +
                      ". Use PARAM=GLM for every CLASS variable or for none."};
    }
    // Without CLASS variables there is no coded one, and this stays false.
    out.full_rank = coded != nullptr;
    if (first->slot_count > kBoundClassSlot) {
      // Both lists go on the first statement of the chain, whatever its keyword. They hold data
      // set numbers, and the cont, crossed and nested indexes of the effects are positions in
      // them.
      b.int_slot(first->options[kBoundContinuousSlot], continuous);
      b.int_slot(first->options[kBoundClassSlot], classes);
    }
  } catch (const BindError& e) {
    // Slots bound before the failure keep their new contents, and the other fields of the result
    // may be only partly filled.
    out.error = e.text;
  }
  return out;
}

}  // namespace qor
