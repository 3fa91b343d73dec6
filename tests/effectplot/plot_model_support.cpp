/*
 * Turns plain lists of variables and effects into the linked model, design, fit and analysis
 * records that the plot routines read through raw pointers. Variables are described before
 * effects, because an effect's size is the product of the level counts of its classification
 * members. The public records are filled last, when the vectors they point into have their final
 * size. Texts, descriptors and member lists sit in deques, whose elements stay in place while more
 * are appended.
 */
#include "tests/effectplot/plot_model_support.h"

#include <algorithm>

namespace kelvorin_test {

PlotModel::PlotModel(const std::vector<PlotVar>& cont, const std::vector<PlotVar>& cls,
                     const std::vector<PlotEffect>& effects)
    : cont_(cont.size()), cls_(cls.size()), effects_(effects.size()) {
  // Numbers run on from 10 over the continuous variables, the classification variables and the
  // response, so no two variables of a model share one.
  int32_t number = 10;
  const auto describe = [&](const PlotVar& v) {
    VariableDescriptor d{};
    d.name = text_.emplace_back(v.name).c_str();
    d.name_length = static_cast<int16_t>(v.name.size());
    if (!v.label.empty()) {
      d.label = text_.emplace_back(v.label).c_str();
      d.label_length = static_cast<int16_t>(v.label.size());
    }
    d.var_number = number++;
    d.type = kVarNumeric;
    return &descriptors_.emplace_back(d);
  };
  for (size_t i = 0; i < cont.size(); ++i) {
    cont_[i].descriptor = describe(cont[i]);
    cont_[i].centre = (cont[i].lo + cont[i].hi) / 2;
    cont_[i].scale = (cont[i].hi - cont[i].lo) / 2;
  }
  for (size_t j = 0; j < cls.size(); ++j) {
    ModelVariable& v = cls_[j];
    v.descriptor = describe(cls[j]);
    // Every level text is padded with blanks to the longest one, so one format width serves them
    // all: "one" beside "three" is stored with two blanks after it.
    size_t width = 1;
    for (const auto& t : cls[j].levels) width = std::max(width, t.size());
    auto& pointers = level_pointers_.emplace_back();
    for (const auto& t : cls[j].levels) {
      std::string padded = t;
      padded.resize(width, ' ');
      pointers.push_back(text_.emplace_back(padded).data());
    }
    v.level_texts = pointers.data();
    v.level_count = static_cast<int32_t>(cls[j].levels.size());
    v.format_width = static_cast<int32_t>(width);
    v.reference_level = cls[j].reference >= 0 ? cls[j].reference : v.level_count - 1;
  }
  for (size_t e = 0; e < effects.size(); ++e) {
    const PlotEffect& p = effects[e];
    ModelEffect& m = effects_[e];
    m.name = text_.emplace_back(p.name).data();
    auto& c = members_.emplace_back(p.cont);
    m.cont_member_count = static_cast<int32_t>(c.size());
    m.cont_members = c.empty() ? nullptr : c.data();
    auto& k = members_.emplace_back(p.cls);
    m.class_count = static_cast<int32_t>(k.size());
    m.class_members = k.empty() ? nullptr : k.data();
    // One member list serves both views: its first p.nested entries are the nested members and the
    // rest are the crossed ones.
    m.nested_count = p.nested;
    m.nested_members = m.class_members;
    m.crossed_count = m.class_count - p.nested;
    m.crossed_members = k.empty() ? nullptr : k.data() + p.nested;
    int32_t levels = 1;
    for (const int32_t j : p.cls) levels *= cls_[static_cast<size_t>(j)].level_count;
    m.level_count = p.cls.empty() ? 0 : levels;
    m.column_count = p.cls.empty() ? 1 : levels;
  }
  model.cont_var_count = static_cast<int32_t>(cont_.size());
  model.cont_vars = cont_.data();
  model.class_var_count = static_cast<int32_t>(cls_.size());
  model.class_vars = cls_.data();
  model.effect_count = static_cast<int32_t>(effects_.size());
  model.effects = effects_.data();
  model.column_count = 1;
  for (const auto& e : effects_) model.column_count += e.column_count;
  // The extra element keeps the pointer non-null for a model without variables of that type.
  design_levels_.assign(cls_.size() + 1, 0);
  inputs_.assign(cont_.size() + 1, 0.0);
  source.data_set = reinterpret_cast<HostDataSet*>(&source);  // any non-null data set
  design.source = &source;
  design.model = &model;
  design.response_count = 1;
  design.levels = design_levels_.data();
  design.inputs = inputs_.data();
  response.descriptor = &descriptors_.emplace_back(*describe(PlotVar{"resp"}));
  design.responses = &response;
  fitted.design = &design;
  analysis.parm_count = model.column_count;
  analysis.response_var = -1;
}

}  // namespace kelvorin_test
