// Binding the effect lists of post-fit statements: KORVEL (the model it builds)
// and QPO (the stored model) give the same EffectSpec lists, numbered as the
// model's own effects; members written in another order take the model
// effect's EffectSpec; a name the model does not have gives a
// EffectSpec that matches no model effect and keeps its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "host/statements.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/postfit_binding.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string list_text(const int32_t* v, int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n; ++i) out += (i == 0 ? "" : ",") + std::to_string(v[i]);
  return out;
}

std::string spec_text(const EffectSpec& s) {
  return std::string(s.name, static_cast<size_t>(s.name_length)) + "[" +
         list_text(s.cont, s.cont_count) + "|" + list_text(s.crossed, s.crossed_count) + "|" +
         list_text(s.nested, s.nested_count) + "]";
}

// Every bound effect-list slot of the post-fit statements: "KEYWORD/slot" ->
// the EffectSpecs, in order.
using Bound = std::map<std::string, std::vector<std::string>>;

Bound describe(const StatementNode* first) {
  Bound out;
  int32_t n = 0;
  for (const StatementNode* node = first; node != nullptr; node = node->next, ++n) {
    if (node->slot_count < 2 || node->options[1].value != kStatementStamp) continue;
    std::string keyword(node->keyword, sizeof node->keyword);
    keyword.erase(keyword.find(' '));
    for (int32_t k = 0; k < node->slot_count; ++k) {
      const StatementOptionSlot& slot = node->options[k];
      if (slot.present == 0) continue;
      EXPECT_NE(slot.kind, kSlotEffectList) << keyword << " slot " << k << " left unbound";
      if (slot.kind != kSlotEffectSpecs) continue;
      std::vector<std::string>& specs =
          out[std::to_string(n) + " " + keyword + "/" + std::to_string(k)];
      const auto* refs = static_cast<EffectSpec* const*>(slot.list);
      for (int32_t i = 0; i < slot.count; ++i) specs.push_back(spec_text(*refs[i]));
    }
  }
  return out;
}

// The model effects' EffectSpecs, by effect name.
std::map<std::string, std::string> model_specs(const ModelDescription* m) {
  std::map<std::string, std::string> out;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    if (m->effects[e].spec != nullptr) out[m->effects[e].name] = spec_text(*m->effects[e].spec);
  }
  return out;
}

class PostfitBinding : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("kvbind-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "slib", dir_.string()), "");
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
    qor::set_binding_observer([this](const StatementNode* first, const ModelDescription* m) {
      bound_.push_back(describe(first));
      models_.push_back(model_specs(m));
    });
  }
  void TearDown() override {
    qor::set_binding_observer(nullptr);
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::vector<Bound> bound_;
  std::vector<std::map<std::string, std::string>> models_;
};

constexpr const char* kStatements =
    "test tension*wool nosuch wool;\n"
    "estimate 'L-H' intercept 1 tension 1 0 -1, 'AB' tension*wool 1 -1;\n"
    "lsmeans tension wool*tension wool*nosuch;\n"
    "lsmestimate tension 'L-M' 1 -1 0;\n";

TEST_F(PostfitBinding, KorvelAndQpoBindTheSameSpecificationsAsTheModelsEffects) {
  // The model is stored by a step of its own: the steps with the effect
  // nosuch end with errors, and a step with errors keeps no store.
  const std::string program =
      "proc korvel data=ref.warpbreaks_lm store=slib.wb; class wool tension;"
      " model breaks = wool tension wool*tension;\nrun;\n"
      "proc korvel data=ref.warpbreaks_lm; class wool tension;"
      " model breaks = wool tension wool*tension;\n" +
      std::string(kStatements) + "run;\nproc qpo instore=slib.wb;\n" + kStatements + "run;\n";
  qor::run_program(session(), program);
  ASSERT_EQ(bound_.size(), 3u) << "both KORVEL steps and QPO each bind once";

  // The model's effects: wool is classification variable 0, tension 1.
  const auto& model = models_[1];
  ASSERT_EQ(model.at("wool"), "wool[|0|]");
  ASSERT_EQ(model.at("tension"), "tension[|1|]");
  ASSERT_EQ(model.at("wool*tension"), "wool*tension[|0,1|]");

  const Bound& korvel = bound_[1];
  const std::string interaction = model.at("wool*tension");
  const std::string unknown = "nosuch[|-1|]";
  EXPECT_EQ(korvel.at("2 TEST/2"),
            (std::vector<std::string>{interaction, unknown, model.at("wool")}));
  EXPECT_EQ(korvel.at("3 ESTIMATE/6"),
            (std::vector<std::string>{"Intercept[||]", model.at("tension"), interaction}));
  EXPECT_EQ(korvel.at("4 LSMEANS/6"),
            (std::vector<std::string>{model.at("tension"), interaction, "wool*nosuch[|-1|]"}));
  EXPECT_EQ(korvel.at("5 LSMESTIMATE/6"), (std::vector<std::string>{model.at("tension")}));

  // QPO's statements are the same four; only their places in the step differ.
  std::vector<std::vector<std::string>> a;
  std::vector<std::vector<std::string>> b;
  for (const auto& [key, specs] : korvel) a.push_back(specs);
  for (const auto& [key, specs] : bound_[2]) b.push_back(specs);
  EXPECT_EQ(a, b);
}

// A name that is a variable of the data but not of the model, and members
// that form no effect of the model, match nothing: the EffectSpec keeps
// the text as written for the statement's message.
TEST_F(PostfitBinding, EffectsTheModelDoesNotHaveMatchNothing) {
  qor::run_program(session(),
                   "proc korvel data=ref.warpbreaks_lm; class wool tension;"
                   " model breaks = wool tension;\n"
                   "test wool*tension breaks;\nrun;\n");
  ASSERT_EQ(bound_.size(), 1u);
  EXPECT_EQ(bound_[0].at("2 TEST/2"),
            (std::vector<std::string>{"wool*tension[|0,1|]", "breaks[|-1|]"}));
  EXPECT_EQ(models_[0].count("wool*tension"), 0u);
}

}  // namespace

namespace {

// A model read without its effects' EffectSpecs: the statement's
// EffectSpec takes the effect's own name, by which the statements find it,
// whatever the order of the members written.
TEST(PostfitBindingUnit, EffectsWithoutSpecificationsAreFoundByTheirMembers) {
  VariableDescriptor wool{};
  wool.name = const_cast<char*>("wool");
  wool.name_length = 4;
  VariableDescriptor tension{};
  tension.name = const_cast<char*>("tension");
  tension.name_length = 7;
  VariableDescriptor x{};
  x.name = const_cast<char*>("x");
  x.name_length = 1;
  ModelVariable classes[2]{};
  classes[0].descriptor = &wool;
  classes[1].descriptor = &tension;
  ModelVariable conts[1]{};
  conts[0].descriptor = &x;
  int32_t both[] = {0, 1};
  int32_t zero[] = {0};
  ModelEffect effects[3]{};
  effects[0].name = const_cast<char*>("Intercept");
  effects[1].name = const_cast<char*>("wool*tension");
  effects[1].class_count = 2;
  effects[1].class_members = both;
  effects[2].name = const_cast<char*>("x*wool");
  effects[2].cont_member_count = 1;
  effects[2].cont_members = zero;
  effects[2].class_count = 1;
  effects[2].class_members = zero;
  ModelDescription m{};
  m.class_var_count = 2;
  m.class_vars = classes;
  m.cont_var_count = 1;
  m.cont_vars = conts;
  m.effect_count = 3;
  m.effects = effects;

  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  const qor::parser::ZeroedAllocator allocate = [&blocks](size_t n) -> void* {
    blocks.push_back(std::make_unique<unsigned char[]>(n));
    std::memset(blocks.back().get(), 0, n);
    return blocks.back().get();
  };
  const struct {
    const char* written;
    const char* bound;
  } cases[] = {
      {"TENSION*wool", "wool*tension[|1,0|]"}, {"wool*x", "x*wool[0|0|]"},
      {"intercept", "Intercept[||]"},          {"wool", "wool[|0|]"},
      {"wool*nosuch", "wool*nosuch[|-1|]"},
  };
  for (const auto& c : cases) {
    const EffectSpec* spec = qor::bind_effect_text(c.written, &m, nullptr, allocate);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec_text(*spec), c.bound) << c.written;
  }
}

}  // namespace
