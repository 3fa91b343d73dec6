// The registry of scoring-code destinations and the end-of-procedure notes
// on them.
#include <algorithm>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "engine/kernel/text_case.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "scoring/code_records.h"
#include "scoring/code_report.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kKindPrint = 1;
// Kind 0 is the only kind that leads to the catalog tree. Registration sends every nonzero kind to
// the file tree when which is 0, and marking treats a kind that is neither 0 nor 1 as a file.
constexpr int32_t kKindLog = 0;
constexpr int32_t kMessageOwnedElsewhere = 913;
// Limit of the name copy in code_report_destinations. The copy has no terminator, so each use
// passes its length.
constexpr int32_t kNameSize = 32;

// The key description of every registry tree: one text key at offset 16.
constexpr AvlTreeAttributes kTreeAttributes{1, 16, kAvlElementText, 1};

// The reference into the context stores a new tree on first use. When creation fails the slot
// stays null, so the caller must test the result and a later call tries again.
AvlTree* tree_of(EngineContext* ctx, int32_t slot) {
  AvlTree*& tree = ctx->code_destinations[slot];
  if (tree == nullptr)
    tree = ctx->avl_extension->ops->create(ctx->avl_extension, &kTreeAttributes, nullptr);
  return tree;
}

// The probe lives on the stack and carries just the key and its length, which is enough because
// the trees are keyed on that text alone.
CodeDestinationEntry* find(AvlTree* tree, const char* key, int32_t length) {
  CodeDestinationEntry probe{};
  probe.key = key;
  probe.key_length = length;
  return static_cast<CodeDestinationEntry*>(tree->ops->find(tree, &probe));
}

}  // namespace

int32_t code_statement_ordinal(const EngineContext* ctx) {
  const AnalysisState* as = ctx->analysis;
  return as != nullptr ? as->stmt_count[kStmtCountIndex[kKindCode]] : 0;
}

// Returns 1 when the destination may be written, 0 when this same statement already holds it, and
// -1 on failure or when another statement owns it. The key text left in the options is what
// code_mark_destination later searches with.
int32_t code_register_destination(EngineContext* ctx, CodeWriterWork* work, const char* key,
                                  int32_t key_length, int32_t which) {
  CodeOptions* o = work->options;
  // 1. The tree extension.
  if (ctx->avl_extension == nullptr) {
    KernelInterface* kernel = module_kernel();
    ctx->avl_extension =
        static_cast<AvlTreeExtension*>(kernel->extension_load(kernel, kAvlExtensionName, 6));
    if (ctx->avl_extension == nullptr) return -1;
  }
  // 2. The key and the tree.
  int32_t slot = 0;
  char ordinal[16];
  if (which == 0) {
    slot = o->destination_kind != kKindLog ? kCodeTreeFile : kCodeTreeCatalog;
  } else {
    // For print and log output the caller's key is replaced by the statement ordinal, so ordinal
    // 12 becomes the key "12" of length 2.
    key_length = int_to_text(code_statement_ordinal(ctx), ordinal);
    key = ordinal;
    slot = which == 2 ? kCodeTreePrint : kCodeTreeLog;
  }
  // The extra zeroed byte terminates the text. This copy belongs to the work pool and serves the
  // options, not the tree.
  auto* copy = static_cast<char*>(engine_alloc(ctx, work->pool, key_length + 1, kAllocZeroed));
  std::memcpy(copy, key, static_cast<size_t>(key_length));
  o->key_text = copy;
  o->key_length = key_length;
  // 3. The tree, 4. the key found.
  AvlTree* tree = tree_of(ctx, slot);
  if (tree == nullptr) return -1;
  if (const CodeDestinationEntry* found = find(tree, copy, key_length); found != nullptr) {
    if (found->statement == work->node) return 0;
    // A log key held by another statement is no conflict: the first entry stays and nothing is
    // inserted.
    if (slot == kCodeTreeLog) return 1;
    // The message depends on the statement count, but the call fails in either case.
    if (ctx->code_statement_count == 1) {
      wqMessageIssue(kMessageGroupEngine, kMessageOwnedElsewhere,
                     o->destination_kind != kKindLog ? "file" : "catalog");
    }
    return -1;
  }
  // 5. A new node of the statement.
  auto* entry = engine_alloc_record<CodeDestinationEntry>(ctx, ctx->named_pool, kAllocZeroed);
  // The entry stays in a tree held by the context, so its key gets its own copy in the named pool
  // rather than pointing into the work pool.
  auto* text = static_cast<char*>(engine_alloc(ctx, ctx->named_pool, key_length + 1, kAllocZeroed));
  std::memcpy(text, key, static_cast<size_t>(key_length));
  entry->key = text;
  entry->key_length = key_length;
  entry->statement = work->node;
  if (tree->ops->insert(tree, entry) == nullptr) return -1;
  return 1;
}

void code_mark_destination(EngineContext* ctx, CodeWriterWork* work, int32_t result) {
  const CodeOptions* o = work->options;
  if (o == nullptr || o->key_text == nullptr) return;
  // Stays -1 for kind 0 without a catalog, which leaves nothing to mark.
  int32_t slot = -1;
  if (o->destination_kind == kKindPrint) {
    slot = kCodeTreePrint;
  } else if (o->destination_kind != kKindLog) {
    slot = kCodeTreeFile;
  } else if (o->catalog_given != 0) {
    slot = kCodeTreeCatalog;
  }
  if (slot < 0 || ctx->code_destinations[slot] == nullptr) return;
  CodeDestinationEntry* node = find(ctx->code_destinations[slot], o->key_text, o->key_length);
  // An entry owned by another statement keeps its state. A result of 0 counts as written, anything
  // else as not written.
  if (node != nullptr && node->statement == work->node) node->written = result == 0 ? 1 : 0;
}

void code_report_destinations(EngineContext* ctx) {
  const CallerInfo* caller = ctx->caller;
  if (caller == nullptr || caller->procedure_name_length <= 0) return;
  // 1. A CODE statement of the step with a file or a catalog entry.
  bool found = false;
  for (const StatementNode* n = stmt_list_first(); n != nullptr && !found; n = n->next) {
    if (std::memcmp(n->keyword, "CODE", 4) != 0) continue;
    const StatementOptionSlot* file = stmt_slot(n, code_opt::kFileSlot);
    const StatementOptionSlot* catalog = stmt_slot(n, code_opt::kCatalogSlot);
    // The two options are tested by different fields: the file by its kind, the catalog by its
    // presence.
    found = (file != nullptr && file->kind != 0) || (catalog != nullptr && catalog->present != 0);
  }
  if (!found) return;
  // 2. The procedure's name, upper case.
  char name[kNameSize];
  // A longer name is cut, so 40 characters are reported as the first 32.
  const int32_t length = std::min<int32_t>(caller->procedure_name_length, kNameSize);
  std::memcpy(name, caller->procedure_name, static_cast<size_t>(length));
  text_upcase_in_place(name, length);
  // 3. The notes.
  const auto walk = [&](AvlTree* tree, int32_t written, int32_t not_written) {
    if (tree == nullptr) return;
    for (void* p = tree->ops->first(tree); p != nullptr; p = tree->ops->next(tree, p)) {
      const auto* e = static_cast<const CodeDestinationEntry*>(p);
      // The written flag starts at zero, so an entry that was never marked gets the not-written
      // note.
      wqMessageIssue(kMessageGroupEngine, e->written != 0 ? written : not_written, length, name,
                     e->key_length, e->key);
    }
  };
  walk(ctx->code_destinations[kCodeTreeFile], kMsgCodeWrittenToFile, kMsgCodeNotWrittenToFile);
  walk(ctx->code_destinations[kCodeTreeCatalog], kMsgCodeWrittenToEntry, kMsgCodeNotWrittenToEntry);
  bool any = false;
  // Print and log trees count here too, so the last note appears only when no tree at all was
  // created.
  for (const AvlTree* t : ctx->code_destinations) any = any || t != nullptr;
  if (!any) wqMessageIssue(kMessageGroupEngine, kMsgCodeNoDestination, length, name);
}
