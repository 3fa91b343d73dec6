// Binding parsed model statements to the variables of a data set.
#include "qorhost/parser/model_binding.h"

#include <cstring>
#include <map>
#include <vector>

#include "design/design_records.h"
#include "host/parsed_names.h"
#include "host/services.h"
#include "qorhost/ascii.h"

namespace qor {

namespace {

constexpr int32_t kClassSlot = 1;         // CLASS: the variables
constexpr int32_t kModelEffectsSlot = 2;  // MODEL: the effects as written
constexpr int32_t kEffectNameSlot = 1;
constexpr int32_t kEffectVariableSlots[] = {3, 4, 23, 24, 25};

struct BindError {
  std::string text;
};

std::vector<std::string> slot_texts(const StatementOptionSlot& s) {
  std::vector<std::string> out;
  if (s.present == 0) return out;
  for (auto* chunk = static_cast<const ParsedNameList*>(s.list); chunk != nullptr;
       chunk = chunk->next) {
    const uint8_t* p = chunk->names;
    for (auto i = static_cast<int32_t>(out.size()); i <= chunk->last_index; ++i) {
      const uint8_t length = *p++;
      out.emplace_back(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return out;
}

bool keyword_is(const StatementNode* node, const char* keyword) {
  const size_t n = std::strlen(keyword);
  return std::memcmp(node->keyword, keyword, n) == 0 && node->keyword[n] == ' ';
}

class Binder {
 public:
  Binder(HostDataSet* ds, const parser::ZeroedAllocator& allocate) : ds_(ds), allocate_(allocate) {}

  int32_t number(const std::string& name) {
    int32_t n = 0;
    if (wqVarFind(ds_, name.c_str(), static_cast<int32_t>(name.size()), &n, 0) != 0 || n <= 0) {
      throw BindError{"The variable " + name + " is not in the data set."};
    }
    return n;
  }

  void* need(size_t bytes) {
    void* p = allocate_(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw BindError{"Out of memory binding the model statements."};
    return p;
  }

  int32_t* ints(const std::vector<int32_t>& values) {
    auto* out = static_cast<int32_t*>(need(sizeof(int32_t) * values.size()));
    if (!values.empty()) std::memcpy(out, values.data(), sizeof(int32_t) * values.size());
    return out;
  }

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

// The members of one effect text: "A*B*x(C D)".
struct Members {
  std::vector<std::string> crossed;
  std::vector<std::string> nested;
};

Members split_effect(const std::string& text) {
  Members m;
  std::string current;
  bool inside = false;
  const auto flush = [&] {
    if (current.empty()) return;
    (inside ? m.nested : m.crossed).push_back(current);
    current.clear();
  };
  for (char ch : text) {
    if (ch == '*' || ch == ' ' || ch == '(' || ch == ')') {
      flush();
      if (ch == '(') inside = true;
      if (ch == ')') inside = false;
    } else {
      current += ch;
    }
  }
  flush();
  return m;
}

}  // namespace

ModelBinding bind_model_statements(StatementNode* first, HostDataSet* ds,
                                   const parser::ZeroedAllocator& allocate) {
  ModelBinding out;
  if (first == nullptr) return out;
  Binder b(ds, allocate);
  try {
    std::vector<int32_t> classes;
    std::map<std::string, int32_t> class_index;   // upper-case name -> index
    std::map<std::string, int32_t> effect_index;  // upper-case EFFECT name -> its number
    int32_t effects = 0;
    for (StatementNode* node = first; node != nullptr; node = node->next) {
      if (keyword_is(node, "CLASS") && node->slot_count > kClassSlot) {
        for (const std::string& name : slot_texts(node->options[kClassSlot])) {
          const std::string key = upper_case(name);
          if (class_index.count(key) != 0) continue;
          class_index[key] = static_cast<int32_t>(classes.size());
          classes.push_back(b.number(name));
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
        const Members members = split_effect(text);
        std::vector<int32_t> cont;
        std::vector<int32_t> crossed;
        std::vector<int32_t> nested;
        for (const std::string& name : members.crossed) {
          const std::string key = upper_case(name);
          if (effect_index.count(key) != 0) {
            crossed.push_back(kEffectRefConstructedBase - effect_index[key]);
          } else if (class_index.count(key) != 0) {
            crossed.push_back(class_index[key]);
          } else {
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
      auto* refs = static_cast<EffectSpec**>(b.need(sizeof(EffectSpec*) * specs.size()));
      if (!specs.empty()) std::memcpy(refs, specs.data(), sizeof(EffectSpec*) * specs.size());
      s.list = refs;
    }
    if (first->slot_count > kBoundClassSlot) {
      b.int_slot(first->options[kBoundContinuousSlot], continuous);
      b.int_slot(first->options[kBoundClassSlot], classes);
    }
  } catch (const BindError& e) {
    out.error = e.text;
  }
  return out;
}

}  // namespace qor
