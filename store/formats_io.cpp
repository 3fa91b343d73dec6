// The "_formats_" directory of the store root: the definitions of the user
// formats the classification variables use, saved and loaded by the host's
// format streams. The engine names the formats and hands the host a store
// location; what an entry holds is the host's.
#include <cstdio>
#include <cstring>

#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/object_call.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "store/store_io.h"

namespace {

// Saves the user formats of a model's classification variables under the output store's root and
// loads them back from an input store. One entry point serves both directions by mode: writing
// walks the class variables and gives each format a stream object of its own, while reading opens
// one stream and feeds it the directory's entries in turn. Negative statuses from creating,
// querying, saving, loading or ending an object go to status_check_or_abort. A write that fails is
// reported as 5, a read as 2.
constexpr uint32_t kFormatNotSelectableMask = 0x803FFFFFu;
constexpr uint32_t kFormatNotSelectable = 0x1222B5u;

// The mask drops bits 22 to 30 and keeps the sign and the low 22 bits, so 0x5222B5 matches just as
// 0x1222B5 does.
bool cannot_select(int32_t status) {
  return status < 0 ||
         (static_cast<uint32_t>(status) & kFormatNotSelectableMask) == kFormatNotSelectable;
}

// Creates a child object of the given category and kind under parent.
OutputObject* create_child(OutputObject* parent, const char* category, const char* kind) {
  OutputAttribute a[] = {
      outattr::text(kKeyCategory, category, static_cast<int64_t>(std::strlen(category))),
      outattr::text(kKeyKind, kind, static_cast<int64_t>(std::strlen(kind))),
      outattr::object(kKeyChild, nullptr),
  };
  // The third attribute goes in empty and holds the new child after the call, so its place in the
  // array must agree with the a[2] read below.
  const int32_t status = object_call_method(parent, nullptr, kMethodCreate, 3, a);
  if (status < 0) status_check_or_abort(status);
  return static_cast<OutputObject*>(outattr::pointer_value(a[2]));
}

// Null counts as already ended and gives 0, so callers can pass an object that was not created. A
// positive status is handed back for the caller to judge.
int32_t end_object(OutputObject* object) {
  if (object == nullptr) return 0;
  const int32_t status = object_end(object);
  if (status < 0) status_check_or_abort(status);
  return status;
}

}  // namespace

int32_t store_io_formats(EngineContext* ctx, const ModelDescription* model, int32_t mode) {
  OutputObject* parent = ctx->caller != nullptr ? ctx->caller->output : nullptr;
  HostTask* task = host_current_task();
  HostTaskPool* task_pool = task != nullptr ? task->task_pool : nullptr;
  if (mode == kStoreModeWrite) {
    // Set before the checks, so the flag also stands when the write then returns 5.
    ctx->formats_written = 1;
    ItemStoreHandle* h = ctx->model != nullptr ? ctx->model->out_store : nullptr;
    if (h == nullptr) return 5;
    if (st_ensure_mode(h, kStoreModeWrite) != 0) return 5;
    if (model == nullptr) model = store_current_model(ctx);
    if (model == nullptr) return 5;
    // With no output object there is nothing to hang a stream on; a write treats this as success,
    // whereas a read returns 2.
    if (parent == nullptr) return 0;
    int32_t result = 0;
    for (int32_t i = 0; i < model->class_var_count; ++i) {
      const VariableDescriptor* d = model->class_vars[i].descriptor;
      if (d == nullptr || !descriptor_has_format(*d) || d->format_number == 0) continue;
      // One stream object per format, ended when the format is done.
      OutputObject* stream = create_child(parent, "Format", "Stream");
      if (stream == nullptr) break;
      const char* name = wqFormatNameGet(task_pool, d->format_number);
      const int32_t length = name != nullptr ? text_trimmed_length(name, 32) : 0;
      OutputAttribute select[] = {outattr::text(kKeyName, name, length)};
      const int32_t status = object_call_method(stream, nullptr, kMethodFormatSelect, 1, select);
      if (cannot_select(status)) {
        end_object(stream);
        break;  // a format that cannot be selected ends the saving quietly
      }
      result = status > 0 ? 5 : 0;
      // The host answers in the second value of the pair; anything but 0 there means the selected
      // format is skipped, though its stream is still ended below.
      OutputAttribute query[] = {outattr::pair(kKeyFormatNoSave, 0, 0)};
      const int32_t q = object_query_attributes(stream, 1, query);
      if (q < 0) status_check_or_abort(q);
      if (outattr::second_int(query[0]) == 0) {
        char path[50];
        // The prefix takes 10 characters and the name at most 32, so with the terminator 43 of the
        // 50 bytes are used and n is the full path length.
        const int n = std::snprintf(path, sizeof path, "_formats_\\%.*s", length, name);
        OutputAttribute save[] = {outattr::object(kKeyStoreHandle, h->root),
                                  outattr::text(kKeyName, path, n)};
        const int32_t s = object_call_method(stream, nullptr, kMethodFormatSave, 2, save);
        if (s < 0) status_check_or_abort(s);
      }
      if (end_object(stream) != 0) result = 5;
    }
    return result;
  }

  // A store set for reading on the context takes precedence over the model's input store.
  ItemStoreHandle* h = ctx->read_store != nullptr
                           ? ctx->read_store
                           : (ctx->model != nullptr ? ctx->model->in_store : nullptr);
  if (h == nullptr || parent == nullptr) return 2;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  StoreItem* formats = nullptr;
  // A store without this directory has no user formats to load, which is a normal result.
  if (st_open(h->root, &formats, "_formats_", kStoreKindDirectory, kStoreAccessRead) != 0) {
    return 0;
  }
  OutputObject* stream = create_child(parent, "Format", "Stream");
  StoreDirEntry entry{};
  int32_t status = 0;
  for (;;) {
    status = wqItemStoreRead(formats, "D", &entry);
    if (status != 0) break;
    OutputAttribute load[] = {
        outattr::object(kKeyStoreHandle, formats),
        outattr::text(kKeyName, entry.name, entry.name_length),
        outattr::integer(kKeyEntryNumber, entry.instance),
        outattr::pointer(kKeyLineList, kAttrAddress,
                         task_pool != nullptr ? task_pool->title_lines : nullptr),
    };
    const int32_t s =
        stream != nullptr ? object_call_method(stream, nullptr, kMethodFormatLoad, 4, load) : 0;
    if (s < 0) status_check_or_abort(s);
    wqMessageIssue(kMessageGroupEngine, kMsgFormatLoaded, static_cast<int32_t>(entry.name_length),
                   entry.name, h->name_length, h->full_name);
  }
  int32_t result = 0;
  OutputObject* document = nullptr;
  // The loop ends on any nonzero status. This comparison, under the same mask as above, tells a
  // listing that simply ran out from a real read failure.
  if ((static_cast<uint32_t>(status) & kFormatNotSelectableMask) ==
      (static_cast<uint32_t>(kStatusNoFurtherEntry) & kFormatNotSelectableMask)) {
    document = create_child(parent, "RVT", "DOCUMENT");
  } else {
    store_status_rule(h, status);
    result = 2;
  }
  st_close(formats, 0);
  if (end_object(stream) != 0) result = 2;
  if (end_object(document) != 0) result = 2;
  return result;
}
