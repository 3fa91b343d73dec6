// PROC QPO INSTORE=LIB.MEMBER: runs post-fit statements on a stored model. It
// starts the engine and opens the stores (which clears both store slots),
// then builds its own handle of the input store, places it in the fitted
// model's input slot, gives the model a design record it owns, and walks the
// stored BY groups, running the step's statements on each; at the end it
// terminates the engine.
//
// Its input is named by INSTORE=, never by STORE= or ITEMSTORE=: the engine
// makes an output store from any option of those names, which would write
// over the model being read. For the same reason QPO never asks for the store
// sections that make an output store (2 and 14): they would clear the input
// slot again.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "host/item_records.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "host/statements.h"
#include "host/step_abort.h"
#include "host/store_records.h"
#include "qorhost/data/data_host.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/session.h"
#include "qorhost/store/item_store_host.h"

namespace qor {

namespace {

// The widest stored length a BY variable's descriptor takes.
constexpr int32_t kCharWidthMaxStored = 32767;

const StatementOption* find_instore(const HostTask* task) {
  for (auto* o = static_cast<const StatementOption*>(task->procedure_options); o != nullptr;
       o = o->next) {
    if (std::memcmp(o->name, "INSTORE ", 8) == 0) return o;
  }
  return nullptr;
}

// Zeroed memory from the task pool; without memory the step ends out of
// memory.
template <class T>
T* zeroed(Session& s, size_t count = 1) {
  return static_cast<T*>(task_zeroed(s, static_cast<int64_t>(sizeof(T) * count)));
}

// A descriptor of a stored variable from its directory's VarInfo item; the
// name is the given text. Null when the directory has no readable VarInfo.
VariableDescriptor* stored_descriptor(Session& s, void* var_dir, const char* name,
                                      int32_t name_length) {
  VarInfoRecord rec{};
  int32_t n = 0;
  bool have = false;
  void* item = nullptr;
  if (wqItemStoreOpen(var_dir, &item, "VarInfo", 7, nullptr, 16, 1, nullptr) == 0) {
    have = wqItemStoreRead(item, "i", &n) == 0 && n == 112 &&
           wqItemStoreRead(item, "*b", 112, &rec) == 0;
    wqItemStoreClose(item, 0);
  }
  if (!have) return nullptr;
  auto* d = zeroed<VariableDescriptor>(s);
  auto* text = zeroed<char>(s, static_cast<size_t>(name_length) + 1);
  std::memcpy(text, name, static_cast<size_t>(name_length));
  d->name = text;
  d->name_length = static_cast<int16_t>(name_length);
  d->type = rec.type == kVarCharacter ? kVarCharacter : kVarNumeric;
  d->length = std::clamp(rec.storage_length, 1, kCharWidthMaxStored);
  d->display_width = std::clamp(rec.length, 1, kCharWidthMaxStored);
  d->format_flag = rec.format_flag_a;
  // The format's name, so that data read with the model are formatted (and
  // compared) as the model's were.
  d->format_name_length = static_cast<int16_t>(rec.format_flag_b);
  const int32_t format_length = std::clamp(rec.format_name_length, 0, 32);
  if (format_length > 0) {
    auto* format = zeroed<char>(s, 33);
    std::memset(format, ' ', 32);
    std::memcpy(format, rec.format_name, static_cast<size_t>(format_length));
    d->format_name = format;
  }
  d->format_width = static_cast<int16_t>(std::clamp<int32_t>(rec.format_width, 0, 32767));
  d->format_extra = rec.format_extra;
  d->var_number = rec.number;
  return d;
}

// Names a member of the store that is damaged or missing (505/15) and ends
// the step (1020), as the engine does for the members it reads.
[[noreturn]] void store_damaged(const ItemStoreHandle* h, const std::string& member,
                                const std::string& problem) {
  wqMessageIssue(kMessageGroupEngine, kMsgStoredMemberDamaged, h->name_length, h->full_name,
                 static_cast<int32_t>(member.size()), member.c_str(),
                 static_cast<int32_t>(problem.size()), problem.c_str());
  throw boundary::StepAbort{kHostErrorStoreOrFile};
}

// An entry's name as a member path takes it.
std::string entry_text(const StoreDirEntry& e) {
  return std::string(e.name,
                     static_cast<size_t>(std::min<int32_t>(e.name_length, kStoreEntryNameMax)));
}

// What a member the engine opens as its first instance, and the store holds
// only as another, is said to be.
constexpr const char* kOtherInstanceOnly = "is there only as another instance than its first";
// What a missing member the model refers to is said to be.
constexpr const char* kMissingForModel = "is missing, yet the model refers to it";

// Opens the directory `name` of the store's layout below parent, which the
// engine writes as the first instance of its name: false when it is not
// there. One that is there only as another instance has lost its place (the
// store is damaged), rather than never been written.
bool open_layout_dir(const ItemStoreHandle* h, void* parent, const char* name, void** dir) {
  *dir = nullptr;
  int32_t instance = 1;
  const int32_t status =
      parent == nullptr
          ? kStoreStatusNoMember
          : wqItemStoreOpen(parent, dir, name, static_cast<int32_t>(std::strlen(name)), &instance,
                            kStoreKindDirectory, kStoreAccessRead, nullptr);
  if (status == kStoreStatusNoInstance) store_damaged(h, name, kOtherInstanceOnly);
  if (status != 0) *dir = nullptr;
  return status == 0;
}
// What a variable's entry whose attributes do not read is said to hold.
constexpr const char* kNoAttributes = "holds no readable attributes of its variable";

// Reads the stored BY variables (ByVars: per variable Position and VarInfo)
// into descriptors in the order of their positions; the names are the
// directory names. A Position that does not read, is negative or
// repeats another orders the BY groups wrongly: the store is named as
// damaged (505/15) and the step ends (1020).
std::vector<VariableDescriptor*> read_by_vars(Session& s, const ItemStoreHandle* h) {
  std::vector<VariableDescriptor*> vars;
  void* dir = nullptr;
  if (wqItemStoreOpen(h->root, &dir, "ByVars", 6, nullptr, 4, 1, nullptr) != 0) return vars;
  std::vector<std::pair<int64_t, VariableDescriptor*>> found;
  std::vector<int32_t> positions;
  std::string damaged;
  StoreDirEntry e;
  while (damaged.empty() && wqItemStoreListNext(dir, &e) == 0) {
    void* var_dir = nullptr;
    if (wqItemStoreOpen(dir, &var_dir, e.name, e.name_length, nullptr, 4, 1, nullptr) != 0) {
      continue;
    }
    int64_t position = static_cast<int64_t>(found.size());
    void* item = nullptr;
    if (wqItemStoreOpen(var_dir, &item, "Position", 8, nullptr, 16, 1, nullptr) == 0) {
      int32_t p = -1;
      if (wqItemStoreRead(item, "i", &p) != 0 || p < 0 ||
          std::find(positions.begin(), positions.end(), p) != positions.end()) {
        damaged =
            "ByVars/" + std::string(e.name, std::min<size_t>(e.name_length, 512)) + "/Position";
      }
      positions.push_back(p);
      position = p;
      wqItemStoreClose(item, 0);
    }
    VariableDescriptor* d =
        damaged.empty() ? stored_descriptor(s, var_dir, e.name, e.name_length) : nullptr;
    wqItemStoreClose(var_dir, 0);
    if (d != nullptr) found.emplace_back(position, d);
  }
  wqItemStoreClose(dir, 0);
  if (!damaged.empty()) store_damaged(h, damaged, "gives a position no stored BY variable has");
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [position, d] : found) vars.push_back(d);
  return vars;
}

// SCORE's DATA= data sets that hold every stored BY variable are read in
// BY groups: runs of equal BY values in data order (as BY ... NOTSORTED
// groups them), so that SCORE's pass over them can go back to the start of
// a group and on to the next. A data set that lacks one of them is left as
// it is (SCORE says which).
void group_scored_data(Session& s, const std::vector<VariableDescriptor*>& by) {
  constexpr int32_t kScoreDataSlot = 2;
  const HostTask* task = s.main_task();
  for (StatementNode* n = task != nullptr && task->statements != nullptr ? task->statements->first
                                                                         : nullptr;
       n != nullptr; n = n->next) {
    if (std::memcmp(n->keyword, "SCORE", 5) != 0 || n->slot_count <= kScoreDataSlot) continue;
    const StatementOptionSlot& slot = n->options[kScoreDataSlot];
    if (slot.present == 0 || slot.kind != kSlotDataSetHandle || slot.list == nullptr) continue;
    auto* ds = static_cast<DataSetObject*>(slot.list);
    std::vector<std::string> words;
    for (const VariableDescriptor* d : by) {
      std::string name(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
      if (ds->find(name) == 0) {
        words.clear();
        break;
      }
      words.push_back(std::move(name));
    }
    if (words.empty()) continue;
    words.emplace_back("NOTSORTED");
    set_by_variables(ds, words);
  }
}

// The descriptor of a variable the store lists as an entry "NAME.i" of the
// directory dir (dir_path below the BY group or the root), and its position
// i (at most six digits) in *position. The model refers to every variable it
// lists: an entry of another form, or one whose attributes (VarInfo) do not
// read, is damage.
VariableDescriptor* listed_descriptor(Session& s, const ItemStoreHandle* h, void* dir,
                                      const std::string& dir_path, const StoreDirEntry& e,
                                      int32_t* position) {
  const int32_t length = std::min<int32_t>(e.name_length, kStoreEntryNameMax);
  int32_t dot = length - 1;
  while (dot > 0 && e.name[dot] != '.') --dot;
  *position = 0;
  bool digits = dot > 0 && dot + 1 < length && length - dot <= 7;
  for (int32_t k = dot + 1; digits && k < length; ++k) {
    digits = e.name[k] >= '0' && e.name[k] <= '9';
    if (digits) *position = *position * 10 + (e.name[k] - '0');
  }
  const std::string member = dir_path + "/" + entry_text(e);
  if (!digits) store_damaged(h, member, "is not named after a variable and its position");
  void* var_dir = nullptr;
  if (wqItemStoreOpen(dir, &var_dir, e.name, e.name_length, nullptr, kStoreKindDirectory,
                      kStoreAccessRead, nullptr) != 0) {
    store_damaged(h, member, "is not a directory of a variable");
  }
  VariableDescriptor* d = stored_descriptor(s, var_dir, e.name, dot);
  wqItemStoreClose(var_dir, 0);
  if (d == nullptr) store_damaged(h, member + "/VarInfo", kNoAttributes);
  return d;
}

// The variables a directory lists as entries "NAME.i", by position: every
// position from 0 up has its one entry. A directory that is not there lists
// none.
std::vector<VariableDescriptor*> listed_variables(Session& s, const ItemStoreHandle* h,
                                                  void* parent, const char* dir_name) {
  std::vector<VariableDescriptor*> vars;
  void* dir = nullptr;
  if (!open_layout_dir(h, parent, dir_name, &dir)) return vars;
  std::vector<std::pair<int32_t, VariableDescriptor*>> found;
  {
    // The directory is closed also when a damaged entry ends the step.
    struct Closer {
      void* dir;
      ~Closer() { wqItemStoreClose(dir, 0); }
    } closer{dir};
    StoreDirEntry e;
    while (wqItemStoreListNext(dir, &e) == 0) {
      int32_t position = 0;
      VariableDescriptor* d = listed_descriptor(s, h, dir, dir_name, e, &position);
      found.emplace_back(position, d);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i].first != static_cast<int32_t>(i)) {
      // A gap: the variable at position i is missing (or a position repeats).
      store_damaged(h, dir_name,
                    "has no entry for the variable at position " + std::to_string(i) +
                        (i > 0 && found[i].first == found[i - 1].first
                             ? " (position " + std::to_string(found[i].first) + " repeats)"
                             : std::string()));
    }
    vars.push_back(found[i].second);
  }
  return vars;
}

// The variables of the stored model, as the procedure that reads the model
// names them to the engine: one entry "NAME.i" per variable in the given
// directory (Classvars of the BY group's directory, Contvars of the store),
// i its position. The engine's store sections then read each variable's
// levels and coding, and check that every variable an effect names is there.
void read_model_vars(Session& s, const ItemStoreHandle* h, void* parent, const char* dir_name,
                     int32_t* count, ModelVariable** vars) {
  const std::vector<VariableDescriptor*> found = listed_variables(s, h, parent, dir_name);
  *count = static_cast<int32_t>(found.size());
  *vars = found.empty() ? nullptr : zeroed<ModelVariable>(s, found.size());
  for (size_t i = 0; i < found.size(); ++i) (*vars)[i].descriptor = found[i];
}

void read_class_vars(Session& s, const ItemStoreHandle* h, ModelDescription* m) {
  read_model_vars(s, h, h->by_dir, "Classvars", &m->class_var_count, &m->class_vars);
}

// The continuous variables, which the store keeps once for every BY group.
// Scoring reads them from the data it scores.
void read_cont_vars(Session& s, const ItemStoreHandle* h, ModelDescription* m) {
  read_model_vars(s, h, h->root, "Contvars", &m->cont_var_count, &m->cont_vars);
}

// The stored attributes of the continuous variables -- among them the centre
// and half range of each, which effect plots span -- through the engine's
// reader of the stored member (code 10), as the fitting procedure's model
// has them.
bool read_cont_attributes(EngineContext* ctx, const ModelDescription* m) {
  if (m->cont_var_count == 0) return true;
  ItemRequest request{};
  request.op = kItemOpLoad;
  request.code = kMemberContVars;
  return ctx->methods->item_request(ctx, &request) == 0;
}

// The role variables of the stored model, as the procedure that reads the
// model names them to the engine: the responses (Depvars, one entry
// "NAME.i" per response, i its position) and the offset, trials, weight and
// frequency variables (one entry each). Each gets a descriptor from its
// VarInfo; the statements that read data (SCORE) bind them by name to the
// data they read, and the scoring code names its variables after the
// response. A store that holds none leaves the design without them (a
// procedure need not name its response); but a role directory the store
// holds names its variable, and every entry there must read: one that does
// not is damage.
void read_role_vars(Session& s, const ItemStoreHandle* h, DesignState* design) {
  const std::vector<VariableDescriptor*> responses = listed_variables(s, h, h->root, "Depvars");
  if (!responses.empty()) {
    design->responses = zeroed<ModelVariable>(s, responses.size());
    design->response_count = static_cast<int32_t>(responses.size());
    for (size_t i = 0; i < responses.size(); ++i) design->responses[i].descriptor = responses[i];
  }
  const std::pair<const char*, ModelVariable**> roles[] = {{"Offsetvar", &design->offset_var},
                                                           {"Trialvar", &design->trials_var},
                                                           {"Weightvar", &design->weight_vars},
                                                           {"Freqvar", &design->freq_var}};
  for (const auto& [name, slot] : roles) {
    void* dir = nullptr;
    if (!open_layout_dir(h, h->root, name, &dir)) continue;
    StoreDirEntry e;
    const bool listed = wqItemStoreListNext(dir, &e) == 0;
    void* var_dir = nullptr;
    const bool opened =
        listed && wqItemStoreOpen(dir, &var_dir, e.name, e.name_length, nullptr,
                                  kStoreKindDirectory, kStoreAccessRead, nullptr) == 0;
    VariableDescriptor* d = nullptr;
    if (opened) {
      const int32_t length = std::min<int32_t>(e.name_length, kStoreEntryNameMax);
      d = stored_descriptor(s, var_dir, e.name, length);
      wqItemStoreClose(var_dir, 0);
    }
    wqItemStoreClose(dir, 0);
    if (!listed) store_damaged(h, name, "holds no variable");
    if (!opened)
      store_damaged(h, std::string(name) + "/" + entry_text(e), "is not a directory of a variable");
    if (d == nullptr) {
      store_damaged(h, std::string(name) + "/" + entry_text(e) + "/VarInfo", kNoAttributes);
    }
    *slot = zeroed<ModelVariable>(s);
    (*slot)->descriptor = d;
  }
  if (design->weight_vars != nullptr) design->weight_count = 1;
}

// The BY groups of a store with BY variables: By.1 to By.K, K at least 1,
// none left out. The groups are walked in turn until one is not there, so a
// missing group would end the walk early, in silence. The root is listed
// through a handle of its own: the listing of h->root is SHOW's.
void check_by_groups(const ItemStoreHandle* h) {
  if (h->by_var_count <= 0) return;
  void* root = nullptr;
  if (wqItemStoreOpen(nullptr, &root, h->full_name, h->name_length, nullptr, kStoreKindRoot,
                      kStoreAccessRead, nullptr) != 0) {
    return;  // the store was open a moment ago: the walk finds what it finds
  }
  std::vector<int64_t> groups;
  StoreDirEntry e;
  while (wqItemStoreListNext(root, &e) == 0) {
    // The names the walk opens: "By." and a number without leading zeros.
    const std::string name = entry_text(e);
    if (e.kind != kStoreKindDirectory || name.size() < 4 || name.size() > 12 ||
        name.compare(0, 3, "By.") != 0 || name[3] == '0' ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    // The walk opens each group's first instance: a group there only as
    // another instance would end it as a missing one does.
    if (e.instance != 1) {
      wqItemStoreClose(root, kStoreCloseItem);
      store_damaged(h, name, kOtherInstanceOnly);
    }
    groups.push_back(std::stoll(name.substr(3)));
  }
  wqItemStoreClose(root, kStoreCloseItem);
  std::sort(groups.begin(), groups.end());
  int64_t expected = 1;
  for (size_t i = 0; i < groups.size() && groups[i] == expected; ++i) ++expected;
  const bool later = !groups.empty() && groups.back() >= expected;
  if (groups.empty() || later) {
    store_damaged(h, "By." + std::to_string(expected),
                  groups.empty() ? "is missing: the store has BY variables but no BY group"
                                 : "is missing, while later BY groups are there");
  }
}

class QpoProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{
        {"INSTORE", "PLOTS", "FADJUST"},
        {"PERFORMANCE", "TEST", "LSMEANS", "SLICE", "LSMESTIMATE", "ESTIMATE", "SCORE",
         "EFFECTPLOT", "CODE", "SHOW"},
        "Reads a stored model from an item store and runs the post-fit statements on each of "
        "its BY groups; SHOW alone lists what the store holds.",
        {{"INSTORE",
          "the item store to read (required to run statements): the file `member.qis` in "
          "the library's folder; a store in WORK lasts only for the run that wrote it"},
         {"PLOTS",
          "accepted; draws nothing: a stored model keeps no observations, which the "
          "fit diagnostics and fit plots are drawn from"}}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    Session& s = run.session;
    EngineContext* ctx = engine_start(run, "QPO");
    if (ctx == nullptr) {
      return;
    }
    open_statement_data_sets(s);
    const StatementOption* instore = find_instore(s.main_task());
    // The fit diagnostics and fit plots are drawn from the observations of
    // the fit, which a stored model does not keep.
    if (procedure_fit_plots(static_cast<const StatementOption*>(s.main_task()->procedure_options),
                            false) != 0) {
      s.issue_message(kGroupHost, kMsgProcedureNote,
                      "PLOTS= draws nothing here: a stored model keeps no observations, and the "
                      "fit diagnostics and fit plots are drawn from the observations of the fit.");
    }
    // Open stores first: it clears both store slots, and with no STORE=
    // option it makes no output store.
    ctx->methods->open_stores(ctx, -1, 0);
    if (instore == nullptr) {
      // Without a stored model read there is nothing to run the statements on.
      if (!run.step.statements.empty()) {
        run.session.issue_message(kGroupHost, kMsgNoModelForStatements, "QPO");
      }
    } else {
      try {
        if (!read_model(run, ctx, instore)) run.failed = true;
      } catch (const boundary::StepAbort&) {
        // The engine still ends its work before the step ends, and the
        // outputs of the statements that finished are written (the end of
        // the step keeps them when a statement of the last BY group ended
        // it).
        engine_stop(ctx);
        close_statement_data_sets(s);
        throw;
      }
    }
    engine_stop(ctx);
    close_statement_data_sets(s);
  }

 private:
  // Builds the input handle, opens the store, reads the step's variables and
  // walks the store's BY groups.
  static bool read_model(StepRun& run, EngineContext* ctx, const StatementOption* option) {
    Session& s = run.session;
    ItemStoreHandle* h = input_handle(s, option);
    if (h == nullptr || !open_store(s, h)) return false;
    read_step_variables(s, ctx, h);
    GroupWalk walk(s, ctx, h);
    walk.describe_store();
    return walk.run_groups();
  }

  // The handle of the store INSTORE= names, not yet open; null when the
  // option names no member (or one longer than 32 characters).
  static ItemStoreHandle* input_handle(Session& s, const StatementOption* option) {
    const auto* member = static_cast<const CountedText*>(option->values->entry[1].ref);
    const auto* library = static_cast<const CountedText*>(option->values->entry[6].ref);
    if (member == nullptr || member->length <= 0 || member->length > 32) return nullptr;
    auto* h = zeroed<ItemStoreHandle>(s);
    std::memset(h->library, ' ', sizeof h->library);
    if (library != nullptr && library->length > 0) {
      std::memcpy(h->library, library->text, std::min<size_t>(library->length, 8));
    } else {
      wqDefaultLibraryGet(h->library);
    }
    int32_t lib = 8;
    while (lib > 0 && h->library[lib - 1] == ' ') --lib;
    h->member_length = member->length;
    std::memcpy(h->member, member->text, static_cast<size_t>(member->length));
    std::memcpy(h->full_name, h->library, static_cast<size_t>(lib));
    h->full_name[lib] = '.';
    std::memcpy(h->full_name + lib + 1, member->text, static_cast<size_t>(member->length));
    h->name_length = lib + 1 + member->length;
    std::memset(h->selected, 0xFF, sizeof h->selected);
    h->selected[0] &= 0x7F;  // member codes 1 to 27
    h->scratch = zeroed<char>(s, 1024);
    h->scratch_size = 1024;
    h->model_instance = 1;
    // The first stored model of each BY group: a store that keeps one model
    // per group directory ("Group%d") is read from Group1, one without them
    // from the BY group itself (the readers fall back to it).
    h->group_number = 1;
    return h;
  }

  // Opens the store for reading. False after the message of a store that
  // is not there or holds no model.
  static bool open_store(Session& s, ItemStoreHandle* h) {
    StoreOpenInfo info{};
    const int32_t status =
        wqItemStoreOpen(nullptr, &h->root, h->full_name, h->name_length, nullptr, 1, 1, &info);
    const std::string name(h->full_name, static_cast<size_t>(h->name_length));
    if (status != 0) {
      const ItemStoreFile file = item_store_file(s, name);
      std::error_code ec;
      if (status == kStoreStatusNoMember && !file.file.empty() &&
          !std::filesystem::exists(file.file, ec)) {
        // No file of that name: the name is misspelled, or the store was
        // written to another library or to the WORK of another run.
        const std::string work_hint =
            file.library == "WORK"
                ? " WORK is a new folder in each run and is removed when the run ends: a store "
                  "written to WORK by an earlier run is gone (store the model in a library "
                  "given with --library NAME=DIR to read it in a later run)."
                : "";
        s.issue_message(kGroupHost, kMsgQpoStoreNoFile, name.c_str(), file.file.c_str(),
                        work_hint.c_str());
      } else {
        s.issue_message(kGroupHost, kMsgQpoStoreNotFound, name.c_str());
      }
      return false;
    }
    if (info.tag == nullptr || info.tag_length < 6 || info.tag[2] != 0 || info.tag[3] != 5) {
      s.issue_message(kGroupHost, kMsgQpoNotAModel, name.c_str());
      wqItemStoreClose(h->root, 1);
      h->root = nullptr;
      return false;
    }
    h->open_mode = 1;
    h->by_dir = nullptr;
    return true;
  }

  // The store's BY variables (the engine's and the scored data's), the
  // model's input store and the procedure's own design record with the role
  // variables, and the check that the stored BY groups are numbered without
  // a gap.
  static void read_step_variables(Session& s, EngineContext* ctx, ItemStoreHandle* h) {
    std::vector<VariableDescriptor*> by = read_by_vars(s, h);
    h->by_var_count = static_cast<int32_t>(by.size());
    if (!by.empty()) {
      auto* numbers = zeroed<int32_t>(s, by.size());
      auto* vars = zeroed<VariableDescriptor*>(s, by.size());
      for (size_t i = 0; i < by.size(); ++i) {
        numbers[i] = static_cast<int32_t>(i + 1);
        vars[i] = by[i];
      }
      h->by_var_numbers = numbers;
      ctx->by_var_count = h->by_var_count;
      ctx->by_vars = vars;
    }
    if (!by.empty()) group_scored_data(s, by);

    FittedModel* model = ctx->model;
    model->in_store = h;
    // The procedure's own design record: the model as read from the store.
    model->design = zeroed<DesignState>(s);
    read_role_vars(s, h, model->design);
    check_by_groups(h);
  }

  // Whether the log took a line since the given one.
  static bool said_something(const Session& s, size_t first_line) {
    // Any line counts: a statement that switched its kind off with a note
    // (one not available yet, say) has said why.
    return s.log().lines().size() > first_line;
  }

  // The statements' status of a statement that skipped the group.
  static constexpr int32_t kStatementSkipped = 11;
  // Store sections QPO asks for.
  static constexpr int32_t kSectionInStoreInfo = 1;
  static constexpr int32_t kSectionEnvironment = 6;
  static constexpr int32_t kSectionModelCore = 8;
  static constexpr int32_t kSectionModelEffects = 9;
  static constexpr int32_t kSectionByVarInfo = 10;
  static constexpr int32_t kSectionByBuffers = 12;
  static constexpr int32_t kSectionProgram = 13;
  static constexpr int32_t kSectionReadVariables = 15;

  struct ShowRequests {
    bool any = false;            // the step has a SHOW statement
    bool program = false;        // one asks for the program listing (or for all)
    bool program_named = false;  // one names PROGRAM
  };
  // Whether the store holds stored BY group number (its directory "By.n").
  static bool holds_group(void* root, int32_t number) {
    const std::string name = "By." + std::to_string(number);
    void* dir = nullptr;
    if (wqItemStoreOpen(root, &dir, name.c_str(), static_cast<int32_t>(name.size()), nullptr,
                        kStoreKindDirectory, kStoreAccessRead, nullptr) != 0) {
      return false;
    }
    wqItemStoreClose(dir, kStoreCloseItem);
    return true;
  }
  // Whether the store's root holds an item of that name.
  static bool holds_item(void* root, const char* name) {
    void* item = nullptr;
    if (wqItemStoreOpen(root, &item, name, static_cast<int32_t>(std::strlen(name)), nullptr,
                        kStoreKindItem, kStoreAccessRead, nullptr) != 0) {
      return false;
    }
    wqItemStoreClose(item, kStoreCloseKeep);
    return true;
  }
  static ShowRequests show_requests(const HostTask* task) {
    ShowRequests out;
    if (task == nullptr || task->statements == nullptr) return out;
    for (const StatementNode* n = task->statements->first; n != nullptr; n = n->next) {
      if (std::memcmp(n->keyword, "SHOW", 4) != 0) continue;
      out.any = true;
      if (statement_bit(*n, show_opt::kProgram) || statement_bit(*n, show_opt::kAll))
        out.program = true;
      if (statement_bit(*n, show_opt::kProgram)) out.program_named = true;
    }
    return out;
  }

  // The BY groups of an opened store: SHOW's description of the store, then
  // each group read and its statements run.
  class GroupWalk {
   public:
    GroupWalk(Session& s, EngineContext* ctx, ItemStoreHandle* h)
        : s_(s),
          ctx_(ctx),
          h_(h),
          m_(ctx->methods),
          model_(ctx->model),
          name_(h->full_name, static_cast<size_t>(h->name_length)),
          show_(show_requests(s.main_task())) {}

    // SHOW describes the store: which BY groups it holds and the program
    // that made it, before the groups.
    void describe_store() {
      if (show_.program) show_section(kSectionProgram);
      // The listing says nothing of a store without a program (it lists the
      // program with everything else); SHOW PROGRAM itself is told why it
      // lists nothing.
      if (show_.program_named && !holds_item(h_->root, "Program")) {
        s_.issue_message(kGroupHost, kMsgQpoNoProgram, name_.c_str());
      }
      if (show_.any && h_->by_var_count > 0) {
        show_section(kSectionByBuffers);
        show_section(kSectionByVarInfo);
      }
    }

    // Every stored BY group; a store without BY variables is one group.
    // False when a section or group failed.
    bool run_groups() {
      for (;;) {
        // A group whose pools cannot be made again ends the step there.
        const int32_t r = m_->next_by_group(ctx_);
        if (h_->by_dir == nullptr) break;
        if (r == 0 && !run_group()) return false;
        if (h_->by_var_count == 0) {
          m_->next_by_group(ctx_);
          break;
        }
      }
      return all_read_;
    }

   private:
    // A section SHOW asked for that cannot be read (and says nothing) fails
    // the step with a word rather than leave its table out in silence.
    void show_section(int32_t section) {
      const size_t first_line = s_.log().lines().size();
      if (m_->store_section(ctx_, section) != 0 && !said_something(s_, first_line)) {
        s_.issue_message(kGroupHost, kMsgProcedureError,
                         ("QPO: a section of " + name_ + " could not be shown.").c_str());
        all_read_ = false;
      }
    }

    // The group's settings, model and item set; the members come through
    // the engine's item requests as the statements need them.
    bool read_group() {
      if (m_->store_section(ctx_, kSectionEnvironment) != 0 ||
          m_->store_section(ctx_, kSectionModelCore) != 0) {
        return false;
      }
      read_class_vars(s_, h_, model_->design->model);
      read_cont_vars(s_, h_, model_->design->model);
      return m_->store_section(ctx_, kSectionModelEffects) == 0 &&
             read_cont_attributes(ctx_, model_->design->model) &&
             m_->store_section(ctx_, kSectionReadVariables) == 0;
    }

    // The group the engine is at: read, described once, and its statements
    // run. False when the statements' effects cannot be bound to its model,
    // which ends the walk.
    bool run_group() {
      const size_t errors = s_.log().error_count();
      const int64_t failed_bytes = s_.pools().failed_bytes();
      const bool read = read_group();
      if (show_.any && !described_) {
        show_section(kSectionInStoreInfo);
        described_ = true;
      }
      if (!read) {
        report_unread_group(errors, failed_bytes);
        return true;
      }
      if (!bind_statement_effects(s_, model_->design->model, h_->model_specs)) return false;
      run_statements(failed_bytes);
      return true;
    }

    // Runs the group's statements. Statements that end with a status but
    // say nothing (a pool the statement processing could not make) fail the
    // step with a word.
    void run_statements(int64_t failed_bytes) {
      if (h_->by_var_count == 0 || !holds_group(h_->root, h_->by_number + 1)) {
        s_.last_group_begins();
      }
      const size_t first_line = s_.log().lines().size();
      const int32_t status = m_->run_statements(ctx_, nullptr);
      // 11 is a statement that skipped this group (SCORE matched every
      // stored group in the first group's one pass), not a failure.
      if (status != 0 && status != kStatementSkipped && !said_something(s_, first_line)) {
        s_.issue_message(kGroupHost, kMsgProcedureError,
                         ("QPO: the statements" + which_group() + " could not be run" +
                          why(failed_bytes) + " (status " + std::to_string(status) + ").")
                             .c_str());
        all_read_ = false;
      }
    }

    // A group that cannot be read runs no statement: the step says so (unless
    // an error since the group began said it) and fails.
    void report_unread_group(size_t errors, int64_t failed_bytes) {
      if (s_.log().error_count() == errors) {
        const std::string group = which_group();
        s_.issue_message(
            kGroupHost, kMsgProcedureError,
            ("QPO: the stored model" + group + " in " + name_ + " could not be read" +
             why(failed_bytes) +
             (group.empty() ? "; no statement was run." : "; the group's statements are not run."))
                .c_str());
      }
      all_read_ = false;
    }

    // What a failure of the group says: which group, and why when the
    // memory asked for since the group began could not be had.
    std::string which_group() const {
      return h_->by_var_count > 0 ? " of BY group " + std::to_string(h_->by_number) : "";
    }
    std::string why(int64_t failed_bytes) const {
      return s_.pools().failed_bytes() != failed_bytes ? ": out of memory" : "";
    }

    Session& s_;
    EngineContext* ctx_;
    ItemStoreHandle* h_;
    EngineMethodTable* m_;
    FittedModel* model_;
    const std::string name_;
    const ShowRequests show_;
    bool all_read_ = true;
    bool described_ = false;
  };
};

}  // namespace

void register_qpo_procedure() {
  register_procedure("QPO", [] { return std::make_unique<QpoProcedure>(); });
}

}  // namespace qor
