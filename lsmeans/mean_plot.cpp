// The mean plot: the LS-means of an effect against its levels, as one series
// (single layout), one series per level combination of a slice effect
// (sliced layout), or one graph per level combination of a panel effect
// (paneled layout, all in the output group "LSMeanPlots").
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/float_order.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/object_call.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "inference/lrows.h"
#include "lsmeans/lsm_plots.h"

namespace {

constexpr int32_t kG = kMessageGroupLevelTexts;

bool is_missing(double x) { return missing::is_missing(x); }

void* alloc(HostPool* pool, int64_t size) {
  void* p = pool_alloc(pool, size > 0 ? size : 1, kAllocZeroedShort);
  if (p == nullptr) engine_out_of_memory_without_context();
  return p;
}

int32_t name_len(const ModelEffect* e) {
  return e != nullptr && e->name != nullptr
             ? text_trimmed_length(e->name, static_cast<int32_t>(std::strlen(e->name)))
             : 0;
}

bool has_member(const ModelEffect* e, int32_t v) {
  if (e == nullptr) return false;
  for (int32_t i = 0; i < e->class_count; ++i) {
    if (e->class_members[i] == v) return true;
  }
  return false;
}

int32_t levels_of(const ModelDescription* md, int32_t v) {
  return md != nullptr && v >= 0 && v < md->class_var_count ? md->class_vars[v].level_count : 1;
}

// The checks of a slice (panel) effect: the effect to use, or null when it
// is dropped; *stop set when the plot cannot be made.
ModelEffect* check_sub_effect(const MeanPlotOptions* o, ModelEffect* s, bool panel, bool* stop) {
  const ModelEffect* e = o->effect;
  const int32_t elen = name_len(e);
  const int32_t slen = name_len(s);
  bool unusable = false;
  if (s->cont_member_count > 0) {
    wqMessageIssue(kG, panel ? kMsgMeanPlotPanelContinuous : kMsgMeanPlotSliceContinuous, elen,
                   e->name, slen, s->name);
    unusable = true;
  } else {
    bool found = true;
    if (e->constructed_count > 0) {
      int32_t number = -1;
      int32_t count = 0;
      found = s->spec != nullptr &&
              effect_find_by_spec(s->spec, o->model, nullptr, &number, &count) != 0;
    }
    if (!found || effect_compare_containment(e, s) != 1) {
      wqMessageIssue(kG, kMsgMeanPlotNotContained, slen, s->name, elen, e->name,
                     panel ? "paneled" : "sliced");
      unusable = true;
    }
  }
  if (s->class_count == 0) {
    if (o->lenient_members != 0) {
      wqMessageIssue(kG, panel ? kMsgMeanPlotPanelNoClassDropped : kMsgMeanPlotSliceNoClassDropped,
                     elen, e->name, slen, s->name);
      if (unusable) *stop = true;
    } else {
      wqMessageIssue(kG, panel ? kMsgMeanPlotPanelNoClass : kMsgMeanPlotSliceNoClass, elen, e->name,
                     slen, s->name);
      *stop = true;
    }
    return nullptr;
  }
  if (unusable) *stop = true;
  return s;
}

// Drops the joining of the means (and the band, for limits) when the slice
// effect holds a member of the first crossed group of a nested effect.
void check_nested_join(MeanPlotOptions* o, const ModelEffect* E, const ModelEffect* S) {
  if (S == nullptr || E->nested_count <= 0 || (o->show_band == 0 && o->join_means == 0)) return;
  bool first_group = false;
  for (int32_t i = 0; i < E->crossed_count; ++i) {
    first_group = first_group || has_member(S, E->crossed_members[i]);
  }
  if (!first_group) return;
  wqMessageIssue(kG, kMsgMeanPlotNotJoined, name_len(S), S->name, name_len(E), E->name);
  o->join_means = 0;
  if (o->show_band != 0) {
    o->show_band = 0;
    o->show_limits = 1;
  }
}

// One mean plot while it is made: the effect and its slice and panel
// effects, the grid of its levels (positions along the axis, groups of the
// slice effect, panels of the panel effect), their labels and the values
// the data object's columns are bound to.
struct MeanPlot {
  LsmPlotCall* c;
  LsmPlotRequest* q;
  MeanPlotOptions* o;
  const ModelEffect* E;
  const ModelDescription* md;
  HostPool* pool;
  int32_t n;  // LS-means
  const double* est;
  bool limits;     // confidence limits are shown and there are some
  ModelEffect* S;  // the slice effect, or null
  ModelEffect* P;  // the panel effect, or null
  int32_t elen;
  // The effect as the titles and labels name it: the request's name, which
  // names a slice's means after the effect ("A*B (A a1)"), else E's.
  const char* title_name;
  int32_t title_len;

  // Masks over E's classification members: the axis, the slice and the
  // panel members (-1 elsewhere), the last two as strides.
  int32_t* x_mask;
  int32_t* s_mask;
  int32_t* p_mask;
  int32_t groups = 1;
  int32_t panels = 1;
  int32_t x_product = 1;
  int32_t x_members = 0;
  bool single;
  int32_t positions;
  PlotLevelEntry* pos_entries;
  PlotLevelEntry* group_entries;
  PlotLevelEntry* panel_entries;
  std::vector<int32_t> pos_of;
  std::vector<int32_t> group_of;
  std::vector<int32_t> panel_of;
  std::vector<int32_t> order;  // the single layout's order of the levels

  HostString* level_label;
  int32_t level_width = 1;
  int32_t group_width = 1;
  char* group_text;
  char* level_text;
  int32_t index = 1;
  int32_t position = 1;
  HostString* clstr;
  HostString* cl_tail;
  int32_t slen;
  const char* sname;
  double trans;
  HostString* legend_title;
  HostString* slice_label;

  void make_masks();
  void place_levels();
  void level_limits(int32_t l, double* lower, double* upper) const;
  bool make_level_label();
  void prepare_columns();
  void define();
  void graph(HostString* label, HostString* title, HostString* title_dyn, bool view, double vmin,
             double vmax);
  void fill(int32_t panel);
  void emit_groups(bool panel_rows);
  void draw_single();
  void draw_sliced();
  void draw_paneled();
};

void set_text(char* buf, int32_t width, const char* text, int32_t length) {
  std::memset(buf, ' ', static_cast<size_t>(width));
  if (text != nullptr && length > 0) {
    std::memcpy(buf, text, static_cast<size_t>(std::min(length, width)));
  }
}

void MeanPlot::make_masks() {
  const int32_t m = E->class_count;
  x_mask = static_cast<int32_t*>(alloc(pool, 4 * int64_t{m}));
  s_mask = static_cast<int32_t*>(alloc(pool, 4 * int64_t{m}));
  p_mask = static_cast<int32_t*>(alloc(pool, 4 * int64_t{m}));
  for (int32_t i = 0; i < m; ++i) {
    const int32_t v = E->class_members[i];
    x_mask[i] = v;
    s_mask[i] = -1;
    p_mask[i] = -1;
    if (S != nullptr && has_member(S, v)) {
      x_mask[i] = -1;
      s_mask[i] = v;
      groups *= levels_of(md, v);
    }
    if (P != nullptr && has_member(P, v)) {
      x_mask[i] = -1;
      p_mask[i] = v;
      panels *= levels_of(md, v);
    }
    if (x_mask[i] >= 0) {
      ++x_members;
      x_product *= levels_of(md, v);
    }
  }
  level_strides(md, E, s_mask);
  level_strides(md, E, p_mask);
  single = S == nullptr && P == nullptr;
  positions = n;
  if (!single) {
    positions = x_product;
    if (E->constructed_count > 0) {
      int32_t combos = 1;
      for (int32_t i = 0; i < m; ++i) combos *= levels_of(md, E->class_members[i]);
      positions *= std::max(n / std::max(combos, 1), 1);
    }
  }
}

// The labels of the positions, groups and panels, and each level's place
// among them (the single layout: its order, by estimate when asked).
void MeanPlot::place_levels() {
  const int32_t m = E->class_count;
  const int32_t G = x_members > 0 ? x_product : 0;
  pos_entries = static_cast<PlotLevelEntry*>(
      alloc(pool, int64_t{std::max(positions, 1)} * int64_t{sizeof(PlotLevelEntry)}));
  group_entries =
      static_cast<PlotLevelEntry*>(alloc(pool, int64_t{groups} * int64_t{sizeof(PlotLevelEntry)}));
  panel_entries =
      static_cast<PlotLevelEntry*>(alloc(pool, int64_t{panels} * int64_t{sizeof(PlotLevelEntry)}));
  pos_of.assign(static_cast<size_t>(n), 0);
  group_of.assign(static_cast<size_t>(n), 0);
  panel_of.assign(static_cast<size_t>(n), 0);
  order.resize(static_cast<size_t>(n));
  if (single) {
    for (int32_t k = 0; k < n; ++k) order[static_cast<size_t>(k)] = k;
    if (o->order_mode != 0) {
      std::sort(order.begin(), order.end(),
                [&](int32_t a, int32_t b) { return compare_with_missing(est[a], est[b]) < 0; });
      if (o->order_mode == 2) std::reverse(order.begin(), order.end());
    }
    for (int32_t k = 0; k < n; ++k) {
      level_label_build(md, &pos_entries[k], order[static_cast<size_t>(k)], E, x_mask, 1, pool);
    }
    return;
  }
  auto* x_strides = static_cast<int32_t*>(alloc(pool, 4 * int64_t{m}));
  std::memcpy(x_strides, x_mask, 4 * static_cast<size_t>(m));
  level_strides(md, E, x_strides);
  std::vector<char> pos_seen(static_cast<size_t>(positions), 0);
  std::vector<char> group_seen(static_cast<size_t>(groups), 0);
  std::vector<char> panel_seen(static_cast<size_t>(panels), 0);
  for (int32_t l = 0; l < n; ++l) {
    int32_t constructed = 0;
    int32_t p = level_position(l, E, x_strides, &constructed);
    if (E->constructed_count > 0) p = G > 0 ? p + G * constructed : constructed;
    p = std::clamp(p, 0, positions - 1);
    const int32_t g = std::clamp(level_position(l, E, s_mask, nullptr), 0, groups - 1);
    const int32_t pn = std::clamp(level_position(l, E, p_mask, nullptr), 0, panels - 1);
    pos_of[static_cast<size_t>(l)] = p;
    group_of[static_cast<size_t>(l)] = g;
    panel_of[static_cast<size_t>(l)] = pn;
    if (pos_seen[static_cast<size_t>(p)] == 0) {
      pos_seen[static_cast<size_t>(p)] = 1;
      level_label_build(md, &pos_entries[p], l, E, x_mask, 1, pool);
    }
    if (group_seen[static_cast<size_t>(g)] == 0) {
      group_seen[static_cast<size_t>(g)] = 1;
      level_label_build(md, &group_entries[g], l, E, s_mask, 0, pool);
    }
    if (panel_seen[static_cast<size_t>(pn)] == 0) {
      panel_seen[static_cast<size_t>(pn)] = 1;
      level_label_build(md, &panel_entries[pn], l, E, p_mask, 0, pool);
    }
  }
}

// The limits of level l: from the request's pairs or from the utility
// table; missing without limits.
void MeanPlot::level_limits(int32_t l, double* lower, double* upper) const {
  const double dot = missing::ordinary();
  *lower = dot;
  *upper = dot;
  if (!limits) return;
  if (q->limit_pairs != nullptr) {
    *lower = q->limit_pairs[2 * l];
    *upper = q->limit_pairs[2 * l + 1];
    return;
  }
  double pair[2] = {dot, dot};
  if (wqUtilFileSeek(q->utility_table, 8.0 * n + 16.0 * l) >= 0 &&
      wqUtilFileRead(q->utility_table, pair, 16) >= 0) {
    *lower = pair[0];
    *upper = pair[1];
  }
}

// The Level column's label: the effect's name, or the names of the members
// along the axis; false (noted) when no member is left to label them.
bool MeanPlot::make_level_label() {
  if (single) {
    level_label = wqStringFromText(E->name, elen);
    return true;
  }
  std::string names;
  for (int32_t i = 0; i < E->constructed_count; ++i) {
    const int32_t ce = E->constructed_members[i];
    if (md != nullptr && ce >= 0 && ce < md->constructed_count) {
      const ConstructedEffectVar& v = md->constructed[ce];
      if (!names.empty()) names += ' ';
      names.append(v.name != nullptr ? v.name : "", static_cast<size_t>(std::max(v.nameLength, 0)));
    }
  }
  for (int32_t i = 0; i < E->class_count; ++i) {
    if (x_mask[i] < 0 || md == nullptr) continue;
    const VariableDescriptor* d = md->class_vars[x_mask[i]].descriptor;
    if (d == nullptr || d->name == nullptr) continue;
    if (!names.empty()) names += ' ';
    names.append(d->name, static_cast<size_t>(text_trimmed_length(d->name, d->name_length)));
  }
  if (names.empty()) {
    wqMessageIssue(kG, kMsgMeanPlotNoLevelLabel, elen, E->name);
    return false;
  }
  level_label = wqStringFromText(names.data(), static_cast<int32_t>(names.size()));
  return true;
}

// The widths of the text columns, their buffers and the texts the graph
// shares.
void MeanPlot::prepare_columns() {
  for (int32_t k = 0; k < std::max(positions, 1); ++k) {
    level_width = std::max(level_width, pos_entries[k].label_length);
  }
  if (S != nullptr) {
    for (int32_t g = 0; g < groups; ++g) {
      group_width = std::max(group_width, group_entries[g].label_length);
    }
  }
  group_text = static_cast<char*>(alloc(pool, group_width + 1));
  level_text = static_cast<char*>(alloc(pool, level_width + 1));
  const double pct = (1.0 - q->alpha) * 100.0;
  clstr = limits ? wqStringFromMessageArgs(kG, kMsgPlotConfidenceLimits, pct) : nullptr;
  cl_tail = limits ? wqStringFromMessageArgs(kG, kMsgPlotWithConfidenceLimits, pct) : nullptr;
  slen = S != nullptr ? name_len(S) : 0;
  sname = S != nullptr ? S->name : "";
  trans = single ? 0.5 : std::max(0.0, 1.0 - 0.9 / groups);
  legend_title = wqStringFromText(single ? " " : sname, single ? 1 : slen);
  slice_label = S != nullptr ? wqStringFromText(S->name, slen) : nullptr;
}

// Creates "MeanPlotData" with its columns and registers it.
void MeanPlot::define() {
  PhantomDataContext* ph = c->phantom;
  double* row = c->row;
  plotdata_create(ph, kMsgPlotMeanData, "MeanPlotData");
  plotdata_define_column(ph, kPlotColumnText, group_width, group_text,
                         S != nullptr ? 0 : kMsgPlotGroup, slice_label, "Group");
  plotdata_define_column(ph, kPlotColumnInt, 0, &index, kMsgPlotIndex, nullptr, "Index");
  plotdata_define_column(ph, kPlotColumnInt, 0, &position, kMsgPlotPosition, nullptr, "Position");
  plotdata_define_column(ph, kPlotColumnText, level_width, level_text, 0, level_label, "Level");
  plotdata_define_column(ph, kPlotColumnDouble, 0, &row[0], kMsgPlotPoint, nullptr, "mean");
  if (limits) {
    plotdata_define_column(ph, kPlotColumnDouble, 0, &row[1], kMsgPlotLowerLimit, nullptr, "lcl");
    plotdata_define_column(ph, kPlotColumnDouble, 0, &row[2], kMsgPlotUpperLimit, nullptr, "ucl");
  }
  lsm_plot_end_columns(c);
  plotdata_register(ph, "Stat.Graphics.Phantom.MeanPlotData", &q->graph_data);
}

// The graph "MeanPlot" with its dynamics; view gives the shared vertical
// range of the paneled plots.
void MeanPlot::graph(HostString* label, HostString* title, HostString* title_dyn, bool view,
                     double vmin, double vmax) {
  if (limits) label = wqStringFormat("%k %k.", -1, label, cl_tail);
  LsmDynamic d[12];
  int32_t k = 0;
  d[k++] = {"_Title", kAttrString, 0, 0.0, title_dyn};
  d[k++] = {"_Ylabel", kAttrString, 0, 0.0, c->axis_label};
  d[k++] = {"_Slabel", kAttrString, 0, 0.0, c->short_label};
  d[k++] = {"_LegTitle", kAttrString, 0, 0.0, legend_title};
  d[k++] = {"_Legend", kAttrInt, single ? 0 : 1, 0.0, nullptr};
  d[k++] = {"_climits", kAttrInt, o->show_limits, 0.0, nullptr};
  d[k++] = {"_cband", kAttrInt, o->show_band, 0.0, nullptr};
  d[k++] = {"_Lines", kAttrInt, o->join_means, 0.0, nullptr};
  d[k++] = {"_trans", kAttrDouble, 0, trans, nullptr};
  d[k++] = {"_clstr", kAttrString, 0, 0.0, clstr};
  if (view) {
    d[k++] = {"_VIEWMIN", kAttrDouble, 0, vmin, nullptr};
    d[k++] = {"_VIEWMAX", kAttrDouble, 0, vmax, nullptr};
  }
  lsm_plot_make_graph(c, "MeanPlot", label, title, d, k);
}

// Sliced and paneled: the value arrays of a group, made on first use, with
// the levels of one panel (every level for panel -1).
void MeanPlot::fill(int32_t panel) {
  const double dot = missing::ordinary();
  for (int32_t l = 0; l < n; ++l) {
    if (panel >= 0 && panel_of[static_cast<size_t>(l)] != panel) continue;
    PlotLevelEntry& ge = group_entries[group_of[static_cast<size_t>(l)]];
    if (ge.values == nullptr) {
      ge.values = static_cast<double*>(alloc(pool, 8 * int64_t{positions}));
      for (int32_t p = 0; p < positions; ++p) ge.values[p] = dot;
      if (limits) {
        ge.lower = static_cast<double*>(alloc(pool, 16 * int64_t{positions}));
        ge.upper = ge.lower + positions;
        for (int32_t p = 0; p < 2 * positions; ++p) ge.lower[p] = dot;
      }
    }
    const int32_t p = pos_of[static_cast<size_t>(l)];
    ge.values[p] = est[l];
    if (limits) level_limits(l, &ge.lower[p], &ge.upper[p]);
  }
}

// The rows of every group; a group without a value gives one empty row.
// A panel's rows name every position and free the arrays for the next.
void MeanPlot::emit_groups(bool panel_rows) {
  const double dot = missing::ordinary();
  double* row = c->row;
  for (int32_t g = 0; g < groups; ++g) {
    PlotLevelEntry& ge = group_entries[g];
    index = g + 1;
    if (S != nullptr) {
      set_text(group_text, group_width, ge.label, ge.label_length);
    } else {
      set_text(group_text, group_width, "1", 1);
    }
    bool any = false;
    for (int32_t p = 0; p < positions; ++p) {
      if (panel_rows) {
        set_text(level_text, level_width, pos_entries[p].label, pos_entries[p].label_length);
      }
      if (ge.values == nullptr) continue;
      if (!panel_rows) {
        set_text(level_text, level_width, pos_entries[p].label, pos_entries[p].label_length);
      }
      position = p + 1;
      row[0] = ge.values[p];
      row[1] = limits ? ge.lower[p] : dot;
      row[2] = limits ? ge.upper[p] : dot;
      if (is_missing(row[0])) {
        row[1] = row[2] = dot;
      } else {
        any = true;
      }
      lsm_plot_emit_row(c);
    }
    if (!any) {
      row[0] = row[1] = row[2] = dot;
      if (panel_rows) {
        set_text(level_text, level_width, nullptr, 0);
        position = 1;
      }
      lsm_plot_emit_row(c);
    }
    if (panel_rows) {
      ge.values = ge.lower = ge.upper = nullptr;
    }
  }
}

// One series of the levels in their order.
void MeanPlot::draw_single() {
  double* row = c->row;
  define();
  index = 1;
  set_text(group_text, group_width, "1", 1);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t l = order[static_cast<size_t>(k)];
    position = k + 1;
    row[0] = est[l];
    level_limits(l, &row[1], &row[2]);
    set_text(level_text, level_width, pos_entries[k].label, pos_entries[k].label_length);
    lsm_plot_emit_row(c);
  }
  lsm_plot_close_publish(c);
  graph(wqStringFromMessageArgs(kG, kMsgMeanPlotLabel, q->response_name_length, q->response_name,
                                title_len, title_name),
        wqStringFromMessageArgs(kG, kMsgMeanPlotShortTitle, title_len, title_name),
        wqStringFromMessageArgs(kG, kMsgMeanPlotTitle, title_len, title_name), false, 0.0, 0.0);
}

// One series per level combination of the slice effect.
void MeanPlot::draw_sliced() {
  fill(-1);
  define();
  emit_groups(false);
  lsm_plot_close_publish(c);
  graph(
      wqStringFromMessageArgs(kG, kMsgMeanPlotSlicedLabel, q->response_name_length,
                              q->response_name, title_len, title_name, slen, sname),
      wqStringFromMessageArgs(kG, kMsgMeanPlotSlicedShortTitle, title_len, title_name, slen, sname),
      wqStringFromMessageArgs(kG, kMsgMeanPlotTitle, title_len, title_name), false, 0.0, 0.0);
}

// One graph per level combination of the panel effect, all on the shared
// vertical range, in the output group "LSMeanPlots".
void MeanPlot::draw_paneled() {
  const double dot = missing::ordinary();
  double vmin = dot;
  double vmax = dot;
  for (int32_t l = 0; l < n; ++l) {
    double lo = est[l];
    double hi = est[l];
    if (limits) level_limits(l, &lo, &hi);
    if (!is_missing(lo)) vmin = is_missing(vmin) ? lo : std::min(vmin, lo);
    if (!is_missing(hi)) vmax = is_missing(vmax) ? hi : std::max(vmax, hi);
  }
  OutputObject* group = q->output_group;
  const bool own_group = group == nullptr;
  if (own_group) {
    OutputAttribute a[] = {
        outattr::object(kKeyChild, nullptr),
        outattr::string(kKeyName, wqStringFromText("LSMeanPlots", 11)),
        outattr::string(kKeyLabel, lsm_plot_message(kMsgPlotMeanPlots)),
        outattr::pair(kKeyGroupOption, 0, 0),
    };
    status_check_or_abort(object_call_method(q->output, nullptr, kMethodOpenGroup, 4, a));
    group = static_cast<OutputObject*>(outattr::pointer_value(a[0]));
    q->output_group = group;
  }
  // The host nests what is made while the group is open under it.
  const int32_t plen = name_len(P);
  const int32_t rlen = q->response_name_length;
  const char* rname = q->response_name;
  for (int32_t pn = 0; pn < panels; ++pn) {
    fill(pn);
    define();
    emit_groups(true);
    lsm_plot_close_publish(c);
    const PlotLevelEntry& pe = panel_entries[pn];
    HostString* title_dyn =
        wqStringFromMessageArgs(kG, kMsgMeanPlotPanelTitle, title_len, title_name, plen, P->name,
                                pe.label_length, pe.label);
    if (S != nullptr) {
      graph(wqStringFromMessageArgs(kG, kMsgMeanPlotPanelLabel, rlen, rname, title_len, title_name,
                                    slen, sname, plen, P->name, pe.label_length, pe.label),
            wqStringFromMessageArgs(kG, kMsgMeanPlotPanelShortTitle, title_len, title_name, slen,
                                    sname, plen, P->name, pe.label_length, pe.label),
            title_dyn, true, vmin, vmax);
    } else {
      // A panel effect without a slice effect: one group per panel.
      graph(title_dyn, title_dyn, title_dyn, true, vmin, vmax);
    }
  }
  if (own_group && group != nullptr) {
    status_check_or_abort(object_end(group));
    q->output_group = nullptr;
  }
}

}  // namespace

int32_t lsmeans_mean_plot(LsmPlotCall* c) {
  LsmPlotRequest* q = c->request;
  MeanPlotOptions* o = q->mean_options;
  if (o == nullptr || o->effect == nullptr) return 4;
  MeanPlot mp{};
  mp.c = c;
  mp.q = q;
  mp.o = o;
  mp.E = o->effect;
  mp.md = o->model;
  mp.pool = c->pool;
  mp.n = q->count;
  mp.est = c->estimates;
  mp.limits =
      (o->show_limits != 0 || o->show_band != 0) && (q->limit_pairs != nullptr || c->read_table);

  // The dimensions: one takes no slice effect, two no panel effect.
  const ModelEffect* E = mp.E;
  const int32_t dims = E->class_count + (E->constructed_count > 0 ? 1 : 0);
  mp.S = dims <= 1 ? nullptr : o->slice_by;
  mp.P = dims <= 2 ? nullptr : o->plot_by;
  bool stop = false;
  if (mp.S != nullptr) mp.S = check_sub_effect(o, mp.S, false, &stop);
  if (stop) return 4;
  if (mp.P != nullptr) mp.P = check_sub_effect(o, mp.P, true, &stop);
  if (stop) return 4;
  mp.elen = name_len(E);
  const bool named = q->effect_name != nullptr && q->effect_name_length > 0;
  mp.title_name = named ? q->effect_name : E->name;
  mp.title_len = named ? q->effect_name_length : mp.elen;
  check_nested_join(o, E, mp.S);

  mp.make_masks();
  mp.place_levels();
  if (!mp.make_level_label()) return 0;
  mp.prepare_columns();
  if (mp.single) {
    mp.draw_single();
  } else if (mp.P == nullptr) {
    mp.draw_sliced();
  } else {
    mp.draw_paneled();
  }
  return 0;
}
