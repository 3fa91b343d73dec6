// The odds-ratio plot and the dynamics of its axes, grid, clusters and
// legend.
#include "diagplots/odds_ratio_plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "diagplots/diag_support.h"
#include "host/datasets.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/sort_request.h"

namespace {

using diag::message;
using diag::text;

// Limits used by orplot_axis_dynamics to move a legend from the right to the bottom. Both tests
// are strict, so a title of exactly 42 characters stays on the right.
constexpr int32_t kLongLegendTitle = 42;
constexpr int32_t kWideLegend = 32;

// An infinite value counts as not given, just like a missing one, so it never reaches an axis
// limit or the reference line.
bool present(double v) { return !missing::is_missing(v) && std::isfinite(v); }

void obj(PlotBuilder* b, const char* name, HostString* value) {
  plot_dyn_add_object(b, text(name), value);
}
void obj(PlotBuilder* b, const char* name, const char* value) { obj(b, name, text(value)); }
void num(PlotBuilder* b, const char* name, double value) {
  plot_dyn_add_number(b, text(name), value);
}
// The panel_ helpers fill a second set of dynamics, which the drawing routines empty with
// plot_numdyn_clear between graphs. The set filled by obj and num holds for the whole call, so a
// value that differs between panels must go through these helpers.
void panel_obj(PlotBuilder* b, const char* name, HostString* value) {
  plot_numdyn_add_object(b, text(name), value);
}
void panel_obj(PlotBuilder* b, const char* name, const char* value) {
  panel_obj(b, name, text(value));
}
void panel_num(PlotBuilder* b, const char* name, double value) {
  plot_numdyn_add(b, text(name), value);
}

// The dynamics every graph of the call shares.
void plot_dynamics(OddsRatioPlotRequest* r, PlotBuilder* b, bool common, int32_t panels) {
  obj(b, "_ORIENT",
      r->orientation == 1   ? "VERTICAL"
      : r->orientation == 2 ? "VERTICALBLOCK"
                            : "HORIZONTAL");
  // log_base 1 selects base e. A nonzero base other than 1, 2 and 10 still gives a LOG axis but
  // leaves _BASE undefined; 0 gives a linear axis.
  if (r->log_base == 1) obj(b, "_BASE", "E");
  if (r->log_base == 2) obj(b, "_BASE", "2");
  if (r->log_base == 10) obj(b, "_BASE", "10");
  obj(b, "_TYPE", r->log_base != 0 ? "LOG" : "LINEAR");
  // This is the starting value for _LASTPANEL: 1 when the only panel is also the last, 0 when more
  // follow. emit_panel and sorted_panels change it where a panel needs another value.
  b->setters->set_option_a(b, panels == 1 ? 1 : 0);
  const bool has_min = present(r->axis_min), has_max = present(r->axis_max);
  if (has_min && has_max) {
    // When both limits are given but not in rising order, both are dropped: 5 and 2 define neither
    // dynamic. A single given limit is passed on by itself.
    if (r->axis_min < r->axis_max) {
      num(b, "_ORMIN", r->axis_min);
      num(b, "_ORMAX", r->axis_max);
    }
  } else if (has_min) {
    num(b, "_ORMIN", r->axis_min);
  } else if (has_max) {
    num(b, "_ORMAX", r->axis_max);
  }
  if (present(r->reference_line)) num(b, "_REFLINE", r->reference_line);
  obj(b, "_LOWER", r->lower);
  obj(b, "_ODDSRATIO", r->odds_ratio);
  obj(b, "_UPPER", r->upper);
  obj(b, "_EFFECT", r->effect);
  const struct {
    const char* name;
    HostString* value;
  } texts[] = {{"_FOOTNOTE", r->footnote},
               {"_UNIT", r->unit},
               {"_AT", r->at},
               {"_EFFECT1", r->effects[0]},
               {"_EFFECT2", r->effects[1]},
               {"_EFFECT3", r->effects[2]},
               {"_EFFECT4", r->effects[3]},
               {"_EFFECTLABEL1", r->effect_labels[0]},
               {"_EFFECTLABEL2", r->effect_labels[1]},
               {"_EFFECTLABEL3", r->effect_labels[2]},
               {"_EFFECTLABEL4", r->effect_labels[3]},
               {"_COMMONODDSRATIO", r->common_odds_ratio},
               {"_COMMONEFFECT", r->common_effect},
               {"_TITLE2", r->title2}};
  // A text that was not given leaves its dynamic undefined instead of setting it to an empty
  // string.
  for (const auto& t : texts) {
    if (t.value != nullptr) obj(b, t.name, t.value);
  }
  if (r->title2_bold != 0) obj(b, "_TITLE2BOLD", "1");
  if (r->statistics != nullptr) obj(b, "_STATS", r->statistics);
  obj(b, "_ORLABEL",
      r->odds_ratio_label != nullptr ? r->odds_ratio_label : message(kMsgDiagOddsRatio));
  if (r->strata_text != nullptr) obj(b, "_STRATATEXT", r->strata_text);
  if (r->common_text != nullptr) obj(b, "_COMMONTEXT", r->common_text);
  if (common) {
    num(b, "_MARKERSIZE", 9);
    num(b, "_COMMONMARKERSIZE", 13);
  } else if (r->footnote != nullptr && r->title2 != nullptr) {
    num(b, "_MARKERSIZE", 9);
  }
  switch (r->limit_style) {
    case 0:
      obj(b, "_SERIF", "SERIF");
      obj(b, "_CLDISPLAY", "LINE");
      break;
    case 1:
      obj(b, "_SERIF", "NONE");
      obj(b, "_CLDISPLAY", "LINE");
      break;
    case 2:
      obj(b, "_SERIF", "NONE");
      obj(b, "_CLDISPLAY", "BAR");
      num(b, "_USESIZE", 1);
      // A size of 0 is reported and turned into -1, the automatic size. The change is made in the
      // request, because automatic_size tests the same field later for each graph.
      if (r->bar_size == 0) {
        wqMessageIssue(kMessageGroupFitPlots, kMsgDiagBarSize);
        r->bar_size = -1;
      }
      // An explicit size holds for every panel and is set once here; 0.5 gives a _COMMONSIZE of 3.
      // With -1 nothing is set, since the size then depends on the rows of each panel.
      if (r->bar_size > -1) {
        num(b, "_SIZE", r->bar_size);
        num(b, "_COMMONSIZE", 6 * r->bar_size);
      }
      break;
    case 3:
    case 4:
      obj(b, "_SERIF", r->limit_style == 3 ? "SERIF" : "NONE");
      obj(b, "_CLDISPLAY", "LINE");
      obj(b, "_CLIPCAP", "TRUE");
      break;
    default:
      break;
  }
  if (r->clip != 0) obj(b, "_CLIPCAP", "TRUE");
  if (r->offset_min != 0) num(b, "_OROFFMIN", 0);
  if (r->offset_max != 0) num(b, "_OROFFMAX", 0);
  if (r->effect_axis_label != nullptr) {
    obj(b, "_EFFECTAXISLABEL", r->effect_axis_label);
    // When labels are given per panel instead, _DISPLAYLABEL is left undefined here, as
    // orplot_axis_dynamics sets it panel by panel.
    obj(b, "_DISPLAYLABEL", "LABEL TICKVALUES");
  } else if (r->panel_effect_axis_labels == nullptr) {
    obj(b, "_DISPLAYLABEL", "TICKVALUES");
  }
  b->setters->set_graph_name(b, r->plot_name != nullptr ? r->plot_name : text("ORPlot"));
  if (r->grid != 0) {
    obj(b, "_GRIDPATTERN", "dot");
    obj(b, "_GRIDCOLOR", "GraphReference:ContrastColor");
  }
  if (r->display_missing != 0) num(b, "_DISPLAYMISSING", 1);
}

// _SIZE for m rows of an automatic bar size, and _COMMONSIZE with a common
// odds ratio.
void automatic_size(const OddsRatioPlotRequest* r, PlotBuilder* b, double m, bool common) {
  // Does nothing unless the limits are drawn as bars with the automatic size, so callers need not
  // test for that.
  if (r->limit_style != 2 || r->bar_size != -1) return;
  // The size grows with the number of rows up to a cap: 10 rows give about 0.18, 41 rows about
  // 0.74, and from 42 rows on it is 0.75.
  const double size = std::min(0.75, 7 * m / 386);
  panel_num(b, "_SIZE", size);
  if (common) panel_num(b, "_COMMONSIZE", 6 * size);
}

HostString* graph_template(const OddsRatioPlotRequest* r) {
  // The plot name given in the request also selects the template, so it has to name one under
  // "Graphics.".
  return r->plot_name != nullptr ? wqStringFormat("Graphics.%k", -1, r->plot_name)
                                 : text("Graphics.ORPlot");
}

constexpr int32_t kCopySortedCode = 459055;

// One call of the plot: the request, its builder, the panels and the labels.
struct Drawing {
  OddsRatioPlotRequest* r;
  PlotBuilder* b;
  OddsRatioPanels panels;
  // Rows without the common odds ratio, which orplot_draw has taken off the count beforehand.
  int32_t n;
  bool common;
  HostString* lab = nullptr;
  HostString* desc = nullptr;
  // Set by open_group and cleared by end_group, so that closing a group which is not open does
  // nothing.
  bool group_open = false;
};

void emit(const Drawing& d) { d.b->handlers->plot_emit_graph(d.b, graph_template(d.r)); }

void set_data(PlotBuilder* b, HostDataSet* ds) {
  // The setter takes an OutputObject pointer, so the data set goes through a cast. Callers pass
  // null once the graph is emitted, so the builder does not go on holding a data set that has been
  // released or closed.
  b->setters->set_data_object(b, reinterpret_cast<OutputObject*>(ds));
}

// A view of the registered odds ratios (method 708), all rows or those the
// options text keeps; null when none was made.
HostDataSet* open_view(const OddsRatioPlotRequest* r, HostString* options) {
  // The status of the call is not looked at: a view that was not made stays null, and callers
  // notice it through row_count.
  HostDataSet* view = nullptr;
  OutputAttribute a[] = {
      outattr::object(kKeyPlotWorkArea, r->data != nullptr ? r->data[0] : nullptr),
      outattr::string(kKeyDataSetOptions, options != nullptr ? options : text("")),
      outattr::address(kKeyDataSetSlot, &view)};
  diag::call(r->output, kMethodOpenView, 3, a);
  return view;
}

// Releases a view (method 494); its status.
int32_t release_view(const OddsRatioPlotRequest* r, HostDataSet** view) {
  // A null view counts as released, so the failure paths can call this without a test.
  if (*view == nullptr) return 0;
  OutputAttribute a[] = {outattr::address(kKeyDataSetSlot, view)};
  const int32_t status = diag::call(r->output, kMethodReleaseView, 1, a);
  *view = nullptr;
  return status;
}

// The rows of a data set, or -1 when they cannot be told.
int64_t row_count(HostDataSet* ds) {
  int64_t rows = 0;
  // Callers treat -1 like an empty data set by testing for rows <= 0, and in copy_rows it simply
  // gives a loop of no steps.
  if (ds == nullptr || wqDataSetAttr(ds, kAttrObservations, &rows) != 0) return -1;
  return rows;
}

// A new data set of the host named by eight characters; null when it cannot
// be made.
HostDataSet* create_data_set(const char (&name)[9]) {
  HostMemberRecord member{};
  // The parameter type admits only literals of exactly eight characters. The rest of the name
  // field is filled with blanks, not zeros, and the length is stored plus one, hence 9.
  std::memcpy(member.name, name, 8);
  std::memset(member.name + 8, ' ', sizeof member.name - 8);
  member.name_length_plus_one = 9;
  HostDataSet* ds = nullptr;
  if (wqDataSetCreate(&ds, &member, 8) != 0) return nullptr;
  return ds;
}

// Copies the rows of `from` that keep(i) accepts (i 0-based, in order) into
// `to`, with every variable of `from`; the number written.
template <class Keep>
int32_t copy_rows(HostDataSet* from, HostDataSet* to, Keep keep) {
  int32_t variables = 0;
  wqDataSetVarCount(from, &variables);
  wqGroup212Slot72(from);
  DataSetWriter* writer = nullptr;
  // Without a writer nothing is copied and the result is 0, the same as when no row is accepted.
  if (wqWriterCreate(to, variables, 0, &writer) != 0 || writer == nullptr) return 0;
  wqWriterAddAll(writer, from, 0, variables, 0);
  wqWriterEnd(writer);
  const int64_t rows = row_count(from);
  int32_t written = 0;
  for (int64_t i = 0; i < rows; ++i) {
    // Every row is read in sequence, also those that are not kept, so that i stays the row's
    // position. A read error ends the copy, and the result counts the rows written up to then.
    ReadControl in{};
    in.data_set = from;
    in.flags = kReadCountRows;
    in.operation = kReadOpNext;
    const int32_t read = from->read(&in);
    if (read != 0) {
      wqCursorStatus(&in, read, 1);
      break;
    }
    // keep runs while the row just read is current in `from`, so it may look at the row's values
    // as well as its position; sorted_panels does so for strata.
    if (!keep(i, rows)) continue;
    // Moves the current input row into the output row; it has to come before the write.
    wqWriterTransfer(writer, 0);
    ReadControl out{};
    out.data_set = to;
    const int32_t status = to->write != nullptr ? to->write(&out) : -1;
    if (status != 0) {
      wqCursorStatus(&out, status, 4);
      break;
    }
    ++written;
  }
  wqWriterFree(writer);
  wqDataSetMode(to, kModeAfterWrite);
  return written;
}

// The offsets, rows and size of a panel of `rows` rows when the odds ratios
// are not clustered: offsets 1/(2 rows) when it has more than one row.
void panel_spacing(const Drawing& d, int32_t rows, bool rows_dynamic) {
  if (d.r->cluster_variable != nullptr) return;
  // Five rows give offsets of 0.1 at both ends, half the distance between rows. A single row gets
  // no offsets.
  if (rows > 1) {
    panel_num(d.b, "_OFFSETMAX", 1.0 / (2.0 * rows));
    panel_num(d.b, "_OFFSETMIN", 1.0 / (2.0 * rows));
  }
  // With a common odds ratio the graph has a second row to hold it.
  if (rows_dynamic) panel_num(d.b, "_ROWS", d.common ? 2 : 1);
  automatic_size(d.r, d.b, rows, d.common);
}

// The offsets of panel [c, a) of the rows in order: the panel is laid out as
// one of P rows, its rows at the top.
void ordered_panel_spacing(const Drawing& d, int32_t c, int32_t a) {
  if (d.r->cluster_variable != nullptr) return;
  const double unit = d.panels.unit;
  if (a - c > 1) {
    // A short last panel keeps the row distance of a full one. With 10 rows per panel the unit is
    // 0.05; a panel of 4 rows gets offsets of 0.65 and 0.05, leaving 0.3 for three gaps of 0.1,
    // the same gap as in a full panel.
    panel_num(d.b, "_OFFSETMAX", ((d.panels.rows_per_panel - (a - c)) * 2 + 1) * unit);
    panel_num(d.b, "_OFFSETMIN", unit);
  }
  panel_num(d.b, "_ROWS", d.common ? 2 : 1);
  // Sized by the rows of a full panel rather than by a - c, so the bars are equally thick in every
  // panel.
  automatic_size(d.r, d.b, d.panels.rows_per_panel, d.common);
}

// The labels, last-panel value and graph of panel k of several.
void emit_panel(Drawing& d, int32_t k, int32_t rows_in_panel) {
  orplot_axis_dynamics(d.r, d.b, k);
  HostString* panel = wqStringFromMessageArgs(kMessageGroupFitPlots, kMsgFitPlotPanelNumber, k);
  d.b->setters->set_graph_label2(d.b, panel);
  d.b->setters->set_graph_label(d.b, wqStringFormat("%k: %k", -1, d.lab, panel));
  // The last of several panels is marked 1, or 2 when it holds a single row; the earlier ones keep
  // the 0 from plot_dynamics. The setter must run before _LASTPANEL is read from option_a.
  if (k == d.panels.panels && d.panels.panels > 1) {
    d.b->setters->set_option_a(d.b, rows_in_panel == 1 ? 2 : 1);
  }
  panel_num(d.b, "_LASTPANEL", d.b->option_a);
  emit(d);
}

void open_group(Drawing& d) {
  d.b->setters->open_group_labeled(
      d.b, d.r->group_name != nullptr ? d.r->group_name : text("OddsRatioPlot"), d.desc);
  d.group_open = true;
}

void end_group(Drawing& d) {
  if (!d.group_open) return;
  plot_end_group(d.b);
  d.group_open = false;
}

// The one graph of every row (also where a panel road cannot go on).
void one_graph(Drawing& d) {
  PlotBuilder* b = d.b;
  // A panel road that gave up may have left a data set or panel dynamics in the builder, so both
  // are cleared before anything is set.
  set_data(b, nullptr);
  plot_numdyn_clear(b);
  // With several panels planned all n rows go into this graph; with one planned panel first_end is
  // already its row count.
  const int32_t c = 0, a = d.panels.panels > 1 ? d.n : d.panels.first_end;
  b->setters->set_graph_label(b, d.lab);
  b->setters->set_graph_label2(b, d.desc);
  if (d.r->cluster_variable == nullptr) {
    if (a - c > 1) {
      panel_num(b, "_OFFSETMIN", 1.0 / (2.0 * (a - c)));
      panel_num(b, "_OFFSETMAX", 1.0 / (2.0 * (a - c)));
    }
    automatic_size(d.r, b, a - c, d.common);
  }
  panel_num(b, "_ROWS", d.common ? 2 : 1);
  // Panel 0 stands for a graph outside the panels: the cluster choice then comes from the
  // request's cluster variable and not from the per-panel entries.
  orplot_axis_dynamics(d.r, b, 0);
  panel_num(b, "_LASTPANEL", a - c == 1 ? 2 : 1);
  // The registered data themselves are bound as cell object 0, so this road needs neither a view
  // nor a copy and remains available when those fail.
  b->setters->set_cell_object(b, d.r->data != nullptr ? d.r->data[0] : nullptr, 0);
  emit(d);
}

// The stratum variable as a name a where clause may hold: a valid name of
// the host, else null (the plot then takes the one-graph road).
HostString* stratum_name(const OddsRatioPlotRequest* r) {
  HostString* s = r->stratum_variable;
  if (s == nullptr) return nullptr;
  char name[64];
  const int32_t length = wqStringLength(s);
  // The length must leave room in the buffer for a terminating zero, so 63 characters is the most
  // that is looked at before the name check.
  if (length <= 0 || length >= static_cast<int32_t>(sizeof name)) return nullptr;
  wqStringCopyOut(s, name, static_cast<int32_t>(sizeof name));
  return wqNameValidate(nullptr, name, length, 32) == 1 ? s : nullptr;
}

// Panels from views of the rows in data order; false when the plot must
// fall back to one graph.
bool panels_from_views(Drawing& d) {
  const OddsRatioPlotRequest* r = d.r;
  HostString* stratum = nullptr;
  // Checked before the group is opened, so this fallback has nothing to undo.
  if (r->strata != 0 && (stratum = stratum_name(r)) == nullptr) return false;
  open_group(d);
  int32_t c = 0, a = d.panels.first_end;
  for (int32_t k = 1; k <= d.panels.panels; ++k) {
    HostString* options = nullptr;
    if (r->strata != 0) {
      // Strata are numbered from 0 and panels from 1, so panel 1 takes the rows with stratum value
      // 0.
      options = wqStringFormat("where=(%k = %d)", -1, stratum, k - 1);
    } else if (!d.common) {
      // firstobs counts from 1 and obs is the number of the last row, not a count: c = 10 and a =
      // 20 give rows 11 to 20. With a common odds ratio no option is set, because its row at the
      // end of the data is needed in every panel.
      options = wqStringFormat("firstobs=%d obs=%d", -1, c + 1, a);
    }
    HostDataSet* view = open_view(r, options);
    const int64_t rows = row_count(view);
    // An empty view and one that could not be opened end alike: the builder is unbound, the group
    // closed, and orplot_draw draws one graph instead.
    if (rows <= 0) {
      release_view(r, &view);
      set_data(d.b, nullptr);
      end_group(d);
      return false;
    }
    HostDataSet* merged = nullptr;
    if (d.common) {
      merged = create_data_set("OUTMERGE");
      if (merged == nullptr) {
        release_view(r, &view);
        set_data(d.b, nullptr);
        end_group(d);
        return false;
      }
      // Keeps the rows of this panel and the last row of the view, which holds the common odds
      // ratio.
      copy_rows(view, merged,
                [&](int64_t i, int64_t total) { return (c <= i && i < a) || i == total - 1; });
    }
    set_data(d.b, merged != nullptr ? merged : view);
    if (r->strata != 0) {
      panel_spacing(d, static_cast<int32_t>(rows), true);
    } else {
      ordered_panel_spacing(d, c, a);
    }
    emit_panel(d, k, a - c);
    release_view(r, &view);
    if (merged != nullptr) wqDataSetClose(merged, 0);
    set_data(d.b, nullptr);
    plot_numdyn_clear(d.b);
    // The window moves on only without strata: 25 rows at 10 per panel give 0 to 10, 10 to 20 and
    // 20 to 25. With strata the where clause picks the rows and the window stays at all n.
    if (r->strata == 0) {
      c = a;
      a = std::min(d.n, a + d.panels.rows_per_panel);
    }
  }
  end_group(d);
  return true;
}

// Whole names of a data set's variables against a column name.
bool same_name(const VariableDescriptor& v, const HostString* column) {
  char name[64];
  const int32_t length = column != nullptr ? wqStringLength(column) : 0;
  if (length <= 0 || length >= static_cast<int32_t>(sizeof name) || v.name == nullptr ||
      v.name_length != length) {
    return false;
  }
  wqStringCopyOut(column, name, static_cast<int32_t>(sizeof name));
  for (int32_t i = 0; i < length; ++i) {
    // Case is ignored in the comparison. The cast to unsigned char is needed because toupper is
    // undefined for negative values, which a plain char may hold.
    if (std::toupper(static_cast<unsigned char>(v.name[i])) !=
        std::toupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// The sort keys: [common odds ratio,] [stratum,] [-1,] odds ratio; variable
// numbers of the view, a column it lacks left out.
int32_t sort_keys(const Drawing& d, HostDataSet* view, int32_t (&keys)[4]) {
  int32_t variables = 0;
  wqDataSetVarCount(view, &variables);
  int32_t odds = 0, stratum = 0, common = 0;
  // Variable numbers start at 1, so 0 can stand for "not found"; the first variable with a
  // matching name is taken.
  for (int32_t j = 1; j <= variables; ++j) {
    VariableDescriptor v{};
    if (wqVarDescribe(view, j, &v) != 0) continue;
    if (odds == 0 && same_name(v, d.r->odds_ratio)) odds = j;
    if (stratum == 0 && d.r->strata != 0 && same_name(v, d.r->stratum_variable)) stratum = j;
    if (common == 0 && d.common && same_name(v, d.r->common_odds_ratio)) common = j;
  }
  int32_t count = 0;
  // The common odds ratio leads the keys because sorted_panels takes the last sorted row as the
  // common one.
  if (common != 0) keys[count++] = common;
  if (stratum != 0) keys[count++] = stratum;
  if (odds != 0) {
    // The -1 is a marker placed directly before the key it applies to and is counted as an entry
    // of its own. With all of them present the four places of the array are used up.
    if (d.r->sort_mode == -1) keys[count++] = -1;
    keys[count++] = odds;
  }
  return count;
}

// The rows sorted by their odds ratios, in one graph or in panels; false
// when the plot must fall back to one graph.
bool sorted_panels(Drawing& d) {
  const OddsRatioPlotRequest* r = d.r;
  HostDataSet* view = open_view(r, nullptr);
  if (row_count(view) <= 0) {
    release_view(r, &view);
    return false;
  }
  int32_t keys[4] = {};
  const int32_t key_count = sort_keys(d, view, keys);
  HostDataSet* sorted = create_data_set("OUTSORTD");
  if (sorted == nullptr) {
    release_view(r, &view);
    return false;
  }
  HostDataSetSort request{};
  request.input = view;
  request.output = sorted;
  request.key_count = key_count;
  request.keys = keys;
  request.flags[0] = request.flags[1] = 1;
  const int32_t sort_status = wqGroup481Slot4(&request, 0, key_count, keys);
  // The view is released before either status is examined, so it is given back on the failure path
  // too. From here on only the sorted data set is read.
  const int32_t release_status = release_view(r, &view);
  // A failed sort is reported like a failed release: the rows are not in
  // order, so the plot falls back to one graph of the data in order.
  if (release_status != 0 || sort_status != 0) {
    wqDataSetClose(sorted, 0);
    // When both steps failed, the status of the release is the one reported.
    wqStatusReport(nullptr, release_status != 0 ? release_status : sort_status);
    return false;
  }

  if (d.panels.panels == 1) {
    wqDataSetMode(sorted, kModeBeforeRead);
    d.b->setters->set_graph_label(d.b, d.lab);
    d.b->setters->set_graph_label2(d.b, d.desc);
    const int32_t a = d.panels.first_end;
    panel_spacing(d, a, true);
    orplot_axis_dynamics(r, d.b, 0);
    // A single row needs the value 2; otherwise the 1 that plot_dynamics set for a one-panel plot
    // stands. It must be set before _LASTPANEL is taken from option_a.
    if (a == 1) d.b->setters->set_option_a(d.b, 2);
    panel_num(d.b, "_LASTPANEL", d.b->option_a);
    set_data(d.b, sorted);
    emit(d);
    plot_numdyn_clear(d.b);
    set_data(d.b, nullptr);
    wqDataSetClose(sorted, 0);
    return true;
  }

  open_group(d);
  // The group is already open here, so giving up has to close it as well as the sorted data set.
  if (wqGroup0Slot84(kCopySortedCode, "QORZCPY ", 2) < 0) {
    wqDataSetClose(sorted, 0);
    end_group(d);
    return false;
  }
  // Stays 0 when the variable is not found, and the test in the copy below then accepts no row.
  int32_t group_variable = 0;
  if (r->strata != 0) wqVarFind(sorted, "Group", 5, &group_variable, 0);
  int32_t c = 0, a = d.panels.first_end;
  for (int32_t k = 1; k <= d.panels.panels; ++k) {
    // Each panel reads the sorted data set from its start to its end, so it is put back into
    // reading mode before every copy.
    wqDataSetMode(sorted, kModeBeforeRead);
    HostDataSet* panel = create_data_set("OUTSORT2");
    if (panel == nullptr) {
      wqDataSetClose(sorted, 0);
      end_group(d);
      return false;
    }
    // With strata a row is chosen by its group value, again numbered from 0, and otherwise by its
    // position in the sorted order. The last row is added when it holds the common odds ratio.
    const int32_t written = copy_rows(sorted, panel, [&](int64_t i, int64_t total) {
      if (r->strata != 0) {
        double group = 0;
        return group_variable > 0 && wqVarValueNumber(sorted, group_variable, &group) == 0 &&
               group == k - 1;
      }
      return (c <= i && i < a) || (d.common && i == total - 1);
    });
    if (r->strata != 0) {
      panel_spacing(d, written, true);
    } else {
      ordered_panel_spacing(d, c, a);
    }
    set_data(d.b, panel);
    emit_panel(d, k, a - c);
    plot_numdyn_clear(d.b);
    set_data(d.b, nullptr);
    // The next panel creates a data set of the same name, so this one is closed first, after the
    // builder has let go of it.
    wqDataSetClose(panel, 0);
    if (r->strata == 0) {
      c = a;
      a = std::min(d.n, a + d.panels.rows_per_panel);
    }
  }
  end_group(d);
  wqDataSetClose(sorted, 0);
  return true;
}
}  // namespace

// Divides n rows into panels and writes the row count it settled on back into the request.
// orplot_draw compares that field with n to choose its road, so this must run before that
// comparison.
OddsRatioPanels orplot_panels(OddsRatioPlotRequest* r, int32_t n) {
  OddsRatioPanels p{};
  if (r->strata != 0) {
    // With strata there is one panel per stratum whatever was asked for. The 1 makes orplot_draw
    // take the panel road for unsorted data of more than one row.
    r->rows_per_panel = 1;
    p.panels = r->strata;
    p.rows_per_panel = n;
    p.first_end = n;
    p.unit = n == 1 ? 0 : 1.0 / (2.0 * n);
    return p;
  }
  const int32_t R = r->rows_per_panel;
  // A request of 0 means all rows in one panel. Without balancing the value is cut to n, while
  // with balancing it is kept as given.
  int32_t p0 = r->balance != 0 && R != 0 ? R : (R == 0 ? n : std::min(n, R));
  // Keeps the divisor below at 1 or more, also when n is 0 or the request is negative.
  if (p0 <= 0) p0 = std::max(n, 1);
  r->rows_per_panel = p0;
  p.panels = (n + p0 - 1) / p0;
  // Balancing keeps the number of panels but evens out their rows: 25 rows at 10 per panel make 3
  // panels, then 9 rows each, so 9, 9 and 7 instead of 10, 10 and 5.
  p.rows_per_panel = r->balance != 0 && p.panels > 0 ? (n + p.panels - 1) / p.panels : p0;
  p.first_end = std::min(n, p.rows_per_panel);
  p.unit = p.first_end == 1 ? 0 : 1.0 / (2.0 * p.first_end);
  return p;
}

void plot_end_group(PlotBuilder* b) { plot_group_close(b, &b->group); }

// k is the panel number from 1, or 0 for a graph that stands alone. Everything goes into the panel
// dynamics, so it has to be called again for each graph after they were cleared.
void orplot_axis_dynamics(const OddsRatioPlotRequest* r, PlotBuilder* b, int32_t k) {
  const bool per_panel = k >= 1;
  const int32_t panel = per_panel ? k - 1 : 0;
  // A per-panel flag overrides the request: a panel may be drawn without clusters although a
  // cluster variable is given.
  const bool cluster = per_panel && r->panel_cluster != nullptr ? r->panel_cluster[panel] != 0
                                                                : r->cluster_variable != nullptr;
  // This value goes to the Y grid of a horizontal plot and to the X grid with orientation 1;
  // orientation 2 uses it nowhere. It is off for clusters unless the ticks lie between them.
  const char* v = !cluster || r->ticks_between != 0 ? "auto_on" : "off";
  const char* first;
  const char* second;
  if (r->grid == 0) {
    first = r->orientation == 1 || r->orientation == 2 ? "auto_on" : v;
    second = r->orientation == 2 ? "auto_off" : r->orientation == 1 ? v : "auto_on";
  } else {
    first = r->orientation == 1 || r->orientation == 2 ? "auto_off" : v;
    second = r->orientation == 2 ? "auto_on" : r->orientation == 1 ? v : "auto_off";
  }
  panel_obj(b, "_YGRIDDISPLAY", first);
  panel_obj(b, "_XGRIDDISPLAY", second);

  // The effect axis label of panel k, when per-panel labels are given.
  auto axis_label = [&] {
    if (!per_panel || r->panel_effect_axis_labels == nullptr) return;
    HostString* label = r->panel_effect_axis_labels[panel];
    if (label != nullptr) {
      panel_obj(b, "_EFFECTAXISLABEL", label);
      panel_obj(b, "_DISPLAYLABEL", "LABEL TICKVALUES");
    } else {
      panel_obj(b, "_DISPLAYLABEL", "TICKVALUES");
    }
  };
  if (!cluster) {
    panel_obj(b, "_CLUSTER", "");
    panel_num(b, "_doClusterAndCommon", 0);
    panel_num(b, "_doCluster", 0);
    panel_obj(b, "_TICKTYPE", "MIDPOINT");
    axis_label();
    return;
  }
  panel_obj(b, "_CLUSTER", r->cluster_variable);
  panel_num(b, "_CLUSTERWIDTH", r->cluster_width);
  // Only one of the two switches is set to 1, depending on whether there is a common odds ratio.
  panel_num(b, r->common_odds_ratio != nullptr ? "_doClusterAndCommon" : "_doCluster", 1);

  // Per-panel entries: panel k's with strata, else the first.
  const int32_t entry = per_panel && r->strata != 0 ? panel : 0;
  const char* location = "RIGHT";
  if (r->legend_location == 1) {
    location = "RIGHT";
  } else if (r->legend_location == 2 || r->orientation == 1 || r->orientation == 2) {
    location = "BOTTOM";
  } else {
    HostString* title = nullptr;
    int32_t width = 0;
    if (r->legend_title != nullptr) {
      title = r->legend_title;
      width = r->panel_legend_width != nullptr ? r->panel_legend_width[0] : 0;
    } else if (r->panel_legend_titles != nullptr) {
      title = r->panel_legend_titles[entry];
      width = r->panel_legend_width != nullptr ? r->panel_legend_width[entry] : 0;
    }
    if (title != nullptr && (wqStringLength(title) > kLongLegendTitle || width > kWideLegend)) {
      location = "BOTTOM";
    }
  }
  panel_obj(b, "_LEGENDLOCATION", location);
  // With per-panel clusters only the per-panel titles are used; the request's single legend title
  // is not a fallback for them.
  if (r->panel_cluster != nullptr) {
    if (r->panel_legend_titles != nullptr && r->panel_legend_titles[entry] != nullptr) {
      panel_obj(b, "_LEGENDTITLE", r->panel_legend_titles[entry]);
    }
  } else if (r->legend_title != nullptr) {
    panel_obj(b, "_LEGENDTITLE", r->legend_title);
  }
  if (r->panel_cluster != nullptr) axis_label();
  if (r->ticks_between != 0) {
    panel_obj(b, "_TICKTYPE", "INBETWEEN");
    panel_obj(b, "_GRIDCOLOR", "GraphAxisLines:Color");
  } else {
    panel_obj(b, "_TICKTYPE", "MIDPOINT");
  }
}

void orplot_draw(OddsRatioPlotRequest* r) {
  if (r->odds_ratio_count == 0) return;
  const bool common = r->common_odds_ratio != nullptr;
  // The count in the request includes the row of the common odds ratio. It is taken off so that
  // panels are laid out over the other rows alone: a count of 11 with a common one gives n = 10.
  if (common) r->odds_ratio_count -= 1;
  const int32_t n = r->odds_ratio_count;
  const OddsRatioPanels panels = orplot_panels(r, n);

  PlotBuilder* b = plot_builder_create(r->template_root);
  if (b == nullptr) {
    wqMessageIssue(kMessageGroupFitPlots, kMsgDiagNoPlot);
    return;
  }
  b->setters->set_parent(b, r->output);
  b->setters->set_graph_title(b, r->title);
  Drawing d{r, b, panels, n, common};
  d.lab = wqStringFormat("%k %k", -1, message(kMsgFitPlotFitPrefix), r->title);
  d.desc = r->description != nullptr ? r->description : r->title;
  plot_dynamics(r, b, common, panels.panels);

  bool drawn = false;
  // Unsorted rows that fit in one panel need no view and go straight to one_graph. A sort is
  // always tried through sorted_panels, even for a single panel.
  if (r->sort_mode == 0 && r->rows_per_panel < n) {
    drawn = panels_from_views(d);
  } else if (r->sort_mode != 0) {
    drawn = sorted_panels(d);
  }
  // Both panel roads return false when they could not finish, so the one graph serves as the
  // fallback as well as the plain case.
  if (!drawn) one_graph(d);

  plot_numdyn_clear(b);
  plot_dyn_clear(b);
  plot_builder_destroy(b);
}
