// The CODE statement: reads its options, opens the destination (the log, the
// print file, a file or a catalog entry) through the host's output route,
// has the writer put the program there, and puts the route, the output
// settings, the fileref and the MISSING option back as they were, also when
// the writer fails or the step ends on a host error on the way.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/text_case.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "scoring/code_records.h"
#include "scoring/code_report.h"
#include "scoring/code_statement.h"
#include "scoring/code_writer.h"
#include "scoring/statement_entries.h"
#include "store/analysis_state.h"
#include "store/by_groups.h"

namespace {

// The codes play two roles. 4 and 11 are results: after 4 the program is still written, after 11
// it is not. 1012, 1020 and 2000 are raised into ctx->worst_status, and code_run_statement turns a
// returned 1020 into 11 before its own caller sees it.
constexpr int32_t kStatusWarning = 4;
constexpr int32_t kStatusFailed = 11;
constexpr int32_t kStatusHostError = 1020;
constexpr int32_t kStatusRefused = 1012;
constexpr int32_t kStatusBothDestinations = 2000;
constexpr int32_t kPoolWriter = 0x5004;
constexpr int32_t kZeroInflationMember = 26;

constexpr uint8_t kKindLog = 0;
constexpr uint8_t kKindPrint = 1;

constexpr int32_t kRouteKind = 3;
constexpr int32_t kMissingFlags = 0x8000000;
constexpr int32_t kDefaultLibraryOption = 4420;
constexpr int32_t kCatalogPathMax = 132;
constexpr int32_t kDescriptionSize = 256;
constexpr int32_t kRouteNameSize = kCatalogPathMax + 1;
constexpr int32_t kPrefixSize = 16;
constexpr int32_t kFilerefSize = 8;
constexpr int32_t kLargestInt = 2147483647;

void raise_worst_to(EngineContext* ctx, int32_t status) {
  if (ctx->worst_status < status) ctx->worst_status = status;
}

// The statement's keyword as a terminated text.
struct Keyword {
  char text[33];
  explicit Keyword(const StatementNode* node) {
    // strnlen stops at 32, so a keyword filling its whole field without a terminator is read
    // correctly, and the 33rd byte of text holds the final zero. A null node gives an empty text.
    const int32_t n =
        node != nullptr
            ? text_trimmed_length(node->keyword, static_cast<int32_t>(strnlen(node->keyword, 32)))
            : 0;
    if (n > 0) std::memcpy(text, node->keyword, static_cast<size_t>(n));
    text[n] = '\0';
  }
};

// A text slot's count is one more than the length of its text: a count of 5 gives length 4, and a
// count of 0 gives 0 rather than -1.
const char* slot_text(const StatementOptionSlot* s, int32_t* length) {
  *length = s->count > 0 ? s->count - 1 : 0;
  return static_cast<const char*>(s->list);
}

int32_t slot_int(const StatementOptionSlot* s) { return static_cast<int32_t>(s->value); }

// The distribution codes the error switch serves besides the named ones: 0,
// no distribution given, and 14, which no procedure here sets but the
// switch's rules list.
constexpr int32_t kDistributionNone = 0;
constexpr int32_t kDistributionCode14 = 14;

// Whether the error switch serves the distribution.
bool error_served(int32_t code) {
  constexpr int32_t kServed[] = {kDistributionNone,      distribution::kNormal,
                                 distribution::kPoisson, distribution::kBinomial,
                                 distribution::kBinary,  distribution::kMultinomial,
                                 kDistributionCode14};
  return code < 64 && std::find(std::begin(kServed), std::end(kServed), code) != std::end(kServed);
}

// The statement's options. False when both a file and a
// catalog entry are given (the statement fails).
bool read_options(EngineContext* ctx, StatementNode* node, CodeOptions* o) {
  const StatementOptionSlot* file = stmt_slot(node, code_opt::kFileSlot);
  if (file != nullptr && file->present != 0 && file->kind != kSlotEmpty) {
    // Until open_file runs, destination_kind holds the slot's kind, not a final destination. A
    // name points at 8 characters without a terminator, so its length is fixed at 8 here and
    // open_file trims it.
    o->destination_kind = file->kind;
    if (file->kind == kSlotName) {
      o->file_text = file->name;
      o->file_text_length = kFilerefSize;
    } else {
      o->file_text = slot_text(file, &o->file_text_length);
    }
  }
  const StatementOptionSlot* catalog = stmt_slot(node, code_opt::kCatalogSlot);
  if (catalog != nullptr && catalog->present != 0 && catalog->list != nullptr) {
    o->catalog_given = 1;
    const auto* spec = static_cast<const CatalogSpec*>(catalog->list);
    for (int k = 0; k < 4; ++k) {
      o->catalog[k].length = spec->part[k].length;
      std::memcpy(o->catalog[k].text, spec->part[k].text, sizeof o->catalog[k].text);
    }
  }
  // At this point a nonzero kind only means that the file option was given. FILE=LOG becomes the
  // log later, in open_file, so it is refused together with CATALOG= like a real file.
  if (o->destination_kind != kKindLog && o->catalog_given != 0) {
    const Keyword k(node);
    wqMessageIssue(kMessageGroupEngine, kMsgCodeBothDestinations, k.text, k.text);
    raise_worst_to(ctx, kStatusBothDestinations);
    return false;
  }
  if (const StatementOptionSlot* s = stmt_slot(node, code_opt::kFormatSlot);
      s != nullptr && s->present != 0 && s->kind == kSlotText) {
    o->format_text = slot_text(s, &o->format_text_length);
  }
  if (const StatementOptionSlot* s = stmt_slot(node, code_opt::kLookupSlot);
      s != nullptr && s->present != 0) {
    const int32_t m = slot_int(s);
    o->lookup_method = m == 3 ? kLookupChain : m == 5 ? kLookupBisection : m;
  }
  // The prefix is a fixed 16-character field without a terminator: a longer text is cut and a
  // shorter one keeps its blanks. When the option is absent the field stays blank, and
  // label_prefix later puts an underscore there.
  std::memset(o->label_prefix, ' ', kPrefixSize);
  if (const StatementOptionSlot* s = stmt_slot(node, code_opt::kLabelPrefixSlot);
      s != nullptr && s->present != 0 && s->kind == kSlotText) {
    int32_t n = 0;
    const char* t = slot_text(s, &n);
    std::memcpy(o->label_prefix, t, static_cast<size_t>(std::min(n, kPrefixSize)));
  }
  if (const StatementOptionSlot* s = stmt_slot(node, code_opt::kLineSizeSlot);
      s != nullptr && s->present != 0) {
    o->line_size = slot_int(s);
  }
  // Each negative switch is tested after its positive one, so when both bits are set the negative
  // one wins.
  if (stmt_bit(node, code_opt::kResidual)) o->residual = 1;
  if (stmt_bit(node, code_opt::kNoResidual)) o->residual = 0;
  if (stmt_bit(node, code_opt::kError)) o->error = 1;
  if (stmt_bit(node, code_opt::kNoError)) o->error = 0;
  if (stmt_bit(node, code_opt::kDummies)) o->keep_design = 1;
  if (stmt_bit(node, code_opt::kNoDummies)) o->keep_design = 0;
  if (stmt_bit(node, code_opt::kAverages)) o->averages = 1;
  // This test has to follow the switches above, since it acts on their final value. An unsupported
  // distribution only turns the error code off with a message; the statement goes on.
  if (o->error != 0 && !error_served(ctx->distribution)) {
    o->error = 0;
    wqMessageIssue(kMessageGroupEngine, kMsgCodeErrorNotServed);
  }
  return true;
}

// Opening: the BY values of the current BY group, two slots per
// BY variable (2k the raw value, 2k + 1 the formatted one).
void by_values(EngineContext* ctx, CodeWriterWork* work) {
  // When the step reads from its own store, the BY values are already in the context and are
  // copied into the run's pool. Otherwise they are read from the data set further down. With
  // neither source by_count stays 0 from the zeroed record.
  const int32_t n = ctx->by_var_count;
  if (ctx->read_store != nullptr && n > 0 && ctx->by_buffer != nullptr &&
      ctx->by_value_offsets != nullptr) {
    work->by_count = n;
    // Here the index is one below by_groups_done, whereas the data set path uses by_groups_done
    // itself. The two paths rely on different states of that counter, so their assignments can't
    // be merged.
    work->by_group_index = ctx->by_groups_done - 1;
    work->by_buffer_size = ctx->by_buffer_size;
    work->by_buffer =
        static_cast<char*>(engine_alloc(ctx, work->pool, ctx->by_buffer_size + 1, kAllocZeroed));
    std::memcpy(work->by_buffer, ctx->by_buffer, static_cast<size_t>(ctx->by_buffer_size));
    // Eight bytes per variable are two 32-bit integers, the raw slot and the formatted slot.
    // Variable 1 therefore has its raw value at index 2 and its formatted value at index 3.
    work->by_offsets = static_cast<int32_t*>(engine_alloc(ctx, work->pool, 8LL * n, kAllocZeroed));
    work->by_lengths = static_cast<int32_t*>(engine_alloc(ctx, work->pool, 8LL * n, kAllocZeroed));
    std::memcpy(work->by_offsets, ctx->by_value_offsets, 8 * static_cast<size_t>(n));
    std::memcpy(work->by_lengths, ctx->by_value_widths, 8 * static_cast<size_t>(n));
    work->by_vars = static_cast<VariableDescriptor**>(
        engine_alloc(ctx, work->pool, static_cast<int64_t>(sizeof(void*)) * n, kAllocZeroed));
    std::memcpy(work->by_vars, ctx->by_vars, sizeof(void*) * static_cast<size_t>(n));
    return;
  }
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  HostDataSet* ds =
      design != nullptr && design->source != nullptr ? design->source->data_set : nullptr;
  int32_t count = 0;
  const int32_t* numbers = nullptr;
  if (ds == nullptr || wqDataSetByVars(ds, &count, &numbers, 0, 0, 0, 0, 0) != 0 || count <= 0 ||
      numbers == nullptr) {
    return;
  }
  work->by_vars = static_cast<VariableDescriptor**>(
      engine_alloc(ctx, work->pool, static_cast<int64_t>(sizeof(void*)) * count, kAllocZeroed));
  work->by_offsets =
      static_cast<int32_t*>(engine_alloc(ctx, work->pool, 8LL * count, kAllocZeroed));
  work->by_lengths =
      static_cast<int32_t*>(engine_alloc(ctx, work->pool, 8LL * count, kAllocZeroed));
  int32_t offset = 0;
  int32_t used = 0;
  for (int32_t k = 0; k < count; ++k) {
    // The sign of a BY variable's number plays no part here: -3 is described and requested as
    // variable 3.
    const int32_t number = numbers[k] < 0 ? -numbers[k] : numbers[k];
    auto* d = engine_alloc_record<VariableDescriptor>(ctx, work->pool, kAllocZeroed);
    // A variable that can't be described is skipped. Since used advances only on success, the
    // arrays stay dense, and used rather than count becomes by_count.
    if (wqVarDescribe(ds, number, d) != 0) continue;
    wqVarsRequest(ds, kRequestFormatted, &number, 1);
    const ByValueWidths widths = by_value_widths(*d);
    const int32_t raw = widths.raw;
    const int32_t formatted = widths.formatted;
    work->by_vars[used] = d;
    work->by_lengths[2 * used] = raw;
    work->by_lengths[2 * used + 1] = formatted;
    work->by_offsets[2 * used] = offset;
    // Each value starts on a multiple of 8. With a raw width of 8 and a formatted width of 5, the
    // raw value is at 0, the formatted one at 8, and the next variable starts at 16.
    offset += (raw + 7) / 8 * 8;
    work->by_offsets[2 * used + 1] = offset;
    offset += (formatted + 7) / 8 * 8;
    ++used;
  }
  work->by_count = used;
  work->by_buffer_size = offset;
  // The buffer is sized only after the loop has summed the padded widths. The extra zeroed byte
  // keeps a zero behind the last value, and also makes the request at least one byte when no
  // variable was usable.
  work->by_buffer = static_cast<char*>(engine_alloc(ctx, work->pool, offset + 1, kAllocZeroed));
  work->by_group_index = ctx->by_groups_done;
  if (used == 0) return;
  // Without a reader the buffer keeps its zero bytes, while the count, widths and offsets set
  // above remain in place for the writer.
  if (wqReaderCreate(ds, 2 * used, &work->reader) != 0 || work->reader == nullptr) return;
  for (int32_t k = 0; k < used; ++k) {
    const int32_t number = work->by_vars[k]->var_number;
    // Each variable is added twice, once raw and once formatted, which is why the reader was
    // created for 2 * used entries. The offsets passed here are those computed above, so one fill
    // places all values in by_buffer.
    wqReaderAddVar(work->reader, number, work->by_offsets[2 * k], 0, work->by_lengths[2 * k],
                   kReaderRaw, nullptr, nullptr);
    wqReaderAddVar(work->reader, number, work->by_offsets[2 * k + 1], 0,
                   work->by_lengths[2 * k + 1], kReaderFormatted, nullptr, nullptr);
  }
  wqReaderEnd(work->reader);
  // The first observation of the current BY group (not of the data set: a
  // read started anew would be in the first group), then back to the
  // group's start for whoever reads the group next.
  ReadControl control{};
  control.data_set = ds;
  control.operation = kReadOpByGroupStart;
  if (wqCursorRead(&control, kReadOpByGroupStart) != 0) return;
  control.operation = kReadOpNext;
  // Bit 0 of the data set's flags decides whether the row comes through the cursor fetch or the
  // data set's own read function. The buffer is filled only if that read succeeds and leaves a
  // current row. The return to the group's start follows in either case.
  int32_t status = (ds->flags & 1u) != 0 ? wqCursorFetch(&control) : ds->read(&control);
  if (status == 0 && ds->current_row != nullptr) wqReaderFill(work->reader, work->by_buffer);
  control.operation = kReadOpByGroupStart;
  wqCursorRead(&control, kReadOpByGroupStart);
}

// Opening: the label prefix under VALIDVARNAME. 0 or 4.
int32_t label_prefix(CodeOptions* o) {
  int32_t result = 0;
  char validvarname[8];
  // The field is blanked first because the test below reads its second character. If the lookup
  // stores nothing, that character is a blank and the full 16-character prefix is allowed.
  std::memset(validvarname, ' ', sizeof validvarname);
  wqOptionLookup("VALIDVARNAME", validvarname, sizeof validvarname);
  int32_t tested = kPrefixSize;
  bool changed = false;
  // A 6 in second place, as in V6, limits the prefix to 4 characters. SCORE has 5, so it becomes
  // SCOR, and result 4 is returned with a message. The later checks then look only at those 4
  // characters.
  if (validvarname[1] == '6') {
    if (text_trimmed_length(o->label_prefix, kPrefixSize) >= 5) {
      std::memset(o->label_prefix + 4, ' ', kPrefixSize - 4);
      wqMessageIssue(kMessageGroupEngine, kMsgCodePrefixCut);
      result = kStatusWarning;
      changed = true;
    }
    tested = 4;
  }
  if (text_trimmed_length(o->label_prefix, tested) == 0) {
    o->label_prefix[0] = '_';
  } else if (wqNameValidate(nullptr, o->label_prefix, tested, kLargestInt) == 0) {
    result = kStatusWarning;
    wqMessageIssue(kMessageGroupEngine, kMsgCodePrefixInvalid);
    wqNameMakeValid(nullptr, o->label_prefix, tested);
    changed = true;
  }
  if (changed) {
    wqMessageIssue(kMessageGroupEngine, kMsgCodePrefixIs,
                   text_trimmed_length(o->label_prefix, tested), o->label_prefix);
  }
  return result;
}

// Opening: the number format. 0 or 4.
int32_t number_format(CodeWriterWork* work) {
  CodeOptions* o = work->options;
  o->format_code = kCodeDefaultFormatCode;
  o->number_width = kCodeDefaultNumberWidth;
  if (o->format_text == nullptr || o->format_text_length <= 0) return 0;
  char spec[64];
  const int32_t n = std::min<int32_t>(o->format_text_length, sizeof spec - 1);
  std::memcpy(spec, o->format_text, static_cast<size_t>(n));
  spec[n] = '\0';
  int32_t code = 0;
  int32_t width = 0;
  // Local variables take the answer because format_resolve_width overwrites its outputs on failure
  // too. The options thus keep code 99 and width 20 when the format is unknown, and the program
  // can still be written.
  if (format_resolve_width(spec, &code, &width) == 0) {
    o->format_code = code;
    o->number_width = width;
    return 0;
  }
  if (work->node != nullptr) {
    const Keyword k(work->node);
    wqMessageIssue(kMessageGroupEngine, kMsgCodeFormatUnknown, o->format_text_length,
                   o->format_text, kCodeDefaultNumberWidth, k.text);
  } else {
    wqMessageIssue(kMessageGroupEngine, kMsgCodeFormatUnknownNoStatement, o->format_text_length,
                   o->format_text, kCodeDefaultNumberWidth);
  }
  return kStatusWarning;
}

int32_t host_failed(EngineContext* ctx) {
  raise_worst_to(ctx, kStatusHostError);
  return kStatusHostError;
}

// Opening: a file named by the file option. 0, 11 or 1020.
int32_t open_file(EngineContext* ctx, CodeWriterWork* work, char* path, int32_t* path_length) {
  CodeOptions* o = work->options;
  *path_length = 0;
  if (o->destination_kind == kSlotName) {
    std::memset(o->fileref, ' ', kFilerefSize);
    std::memcpy(o->fileref, o->file_text,
                static_cast<size_t>(text_trimmed_length(o->file_text, kFilerefSize)));
    // The comparison covers all 8 characters with padding, so only the exact names match. Both
    // names return before any registration or route change; code_open_destination then registers
    // the print file or the log itself.
    if (std::memcmp(o->fileref, "PRINT   ", kFilerefSize) == 0) {
      o->destination_kind = kKindPrint;
      return 0;
    }
    if (std::memcmp(o->fileref, "LOG     ", kFilerefSize) == 0) {
      o->destination_kind = kKindLog;
      return 0;
    }
    // An assigned fileref leaves path_length at 0. The rest of the function uses that length to
    // tell the two cases apart: 0 means an existing fileref, above 0 a path for which a fileref
    // still has to be assigned.
    if (wqFilerefCheck(o->fileref) == 0) {
      text_upcase_in_place(o->fileref, kFilerefSize);
    } else {
      // A bare name that is no fileref: a file of that name under WORK.
      const int32_t status = wqFilePathBuild(path, path_length, o->fileref,
                                             text_trimmed_length(o->fileref, 8), "txt     ", 0, 0);
      if (status < 0) return host_failed(ctx);
    }
  } else {
    *path_length = std::min<int32_t>(o->file_text_length, svc::kHostPathSize - 1);
    std::memcpy(path, o->file_text, static_cast<size_t>(*path_length));
    path[*path_length] = '\0';
  }
  if (*path_length > 0) {
    std::memset(o->fileref, ' ', kFilerefSize);
    // The fileref goes in blank and serves afterwards as the route's name, so this call has to
    // fill it in. Only negative statuses count as failures.
    if (wqFilerefAssign(o->fileref, o->task_pool, "        ", path, *path_length, 0) < 0) {
      return host_failed(ctx);
    }
    // Set only after a successful assignment, so that restore clears filerefs made by this run and
    // leaves alone one that existed before.
    o->fileref_assigned = 1;
  }
  // Registration comes before the route is set, so a destination owned by another CODE statement
  // is refused without redirecting any output. The key is the path when there is one, otherwise
  // the trimmed fileref.
  const int32_t r = *path_length > 0 ? code_register_destination(ctx, work, path, *path_length, 0)
                                     : code_register_destination(
                                           ctx, work, o->fileref,
                                           text_trimmed_length(o->fileref, kFilerefSize), 0);
  if (r < 0) return kStatusFailed;
  work->registration_result = r;
  // The registration result doubles as the route's mode: 1 the first time this statement uses the
  // destination, 0 for a later BY group. The messages below test for 1, so they aren't repeated
  // for each BY group.
  if (wqOutputRouteSet(o->task_pool, o->fileref, kRouteKind, r, nullptr) < 0) {
    return host_failed(ctx);
  }
  if (r == 1 && *path_length > 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgCodeToFile, *path_length, path);
  } else if (r == 1) {
    wqMessageIssue(kMessageGroupEngine, kMsgCodeToFileref,
                   text_trimmed_length(o->fileref, kFilerefSize), o->fileref);
  }
  return 0;
}

// Opening: the catalog entry. 0, 11 or 1020.
int32_t open_catalog(EngineContext* ctx, CodeWriterWork* work, const char* description) {
  CodeOptions* o = work->options;
  char parts[4][33];
  for (int k = 0; k < 4; ++k) {
    // The stored length is signed and comes straight from the option, so it is clamped to 0
    // through 32. Trailing blanks are then dropped, which makes a blank part count as empty in the
    // tests below.
    const int32_t n = std::clamp<int32_t>(o->catalog[k].length, 0, 32);
    std::memcpy(parts[k], o->catalog[k].text, static_cast<size_t>(n));
    parts[k][text_trimmed_length(parts[k], n)] = '\0';
  }
  if (parts[0][0] == '\0') {
    char library[32];
    // An empty library part is taken from a host option, and is WORK when that gives nothing. With
    // no such option value, catalog C alone becomes WORK.C.QORCODE.SOURCE.
    const int32_t n = wqOptionValueText(nullptr, kDefaultLibraryOption, 0, 0, 32, library);
    const int32_t length = n > 0 ? text_trimmed_length(library, n) : 0;
    if (length > 0) {
      std::memcpy(parts[0], library, static_cast<size_t>(length));
      parts[0][length] = '\0';
    } else {
      std::strcpy(parts[0], "WORK");
    }
  }
  if (parts[2][0] == '\0') std::strcpy(parts[2], "QORCODE");
  if (parts[3][0] == '\0') std::strcpy(parts[3], "SOURCE");
  char path[kRouteNameSize];
  int32_t length = 0;
  for (int k = 0; k < 4; ++k) {
    const auto n = static_cast<int32_t>(std::strlen(parts[k]));
    // Four parts of at most 32 characters and three dots make 131, which fits the limit of 132.
    // The test matters if a part's size or the limit is changed.
    if (length + n + (k > 0 ? 1 : 0) > kCatalogPathMax) break;
    if (k > 0) path[length++] = '.';
    std::memcpy(path + length, parts[k], static_cast<size_t>(n));
    length += n;
  }
  path[length] = '\0';
  const int32_t r = code_register_destination(ctx, work, path, length, 0);
  if (r < 0) return kStatusFailed;
  work->registration_result = r;
  // Catalog entries use modes 3 and 2 where files use 1 and 0: a first registration (1) gives 3, a
  // later BY group (0) gives 2. The message therefore appears only for mode 3.
  const int32_t mode = r + 2;
  if (wqOutputRouteSet(o->task_pool, path, kRouteKind, mode, description) < 0) {
    return host_failed(ctx);
  }
  if (mode == 3) wqMessageIssue(kMessageGroupEngine, kMsgCodeToEntry, length, path);
  return 0;
}

// Puts back what the run changed. report: host
// statuses are reported (not while the step is ending on a host error).
int32_t restore(EngineContext* ctx, CodeWriterWork* work, bool report) {
  // Each step depends on a field that shows whether there is something to undo, so this also works
  // after an opening that stopped halfway. A failing step doesn't stop the later ones; a negative
  // status is remembered and turned into 11 at the end.
  CodeOptions* o = work->options;
  int32_t worst = 0;
  const auto note = [&](int32_t status) {
    if (status == 0) return;
    if (report) wqStatusReport(nullptr, status);
    if (status < 0) worst = status;
  };
  if (o->saved_missing != 0) {
    const char c = static_cast<char>(o->saved_missing);
    note(wqOptionValueSet("MISSING", 7, kMissingFlags, &c, 1));
    o->saved_missing = 0;
  }
  // An earlier route is set again by its saved name and mode. With none saved, the route is reset
  // to a blank name, except for PRINT, for which open_file set no route. This comes before the
  // fileref is cleared, because the route may still point to it.
  if (o->saved_route_mode != kCodeNoSavedRoute) {
    note(wqOutputRouteSet(o->task_pool, o->saved_route_name, kRouteKind, o->saved_route_mode, ""));
  } else if (o->destination_kind != kKindPrint) {
    note(wqOutputRouteSet(o->task_pool, "        ", kRouteKind, 0, nullptr));
  }
  if (o->fileref_assigned != 0) {
    note(wqFilerefClear(o->fileref));
    o->fileref_assigned = 0;
  }
  // A null lineptr means the opening ended before the line settings were touched. When it is set,
  // saved_line is valid, since code_open_destination fills both together.
  if (o->lineptr != nullptr) {
    if (o->destination_kind == kKindLog && o->catalog_given == 0) {
      o->lineptr->line_size = o->saved_line.line_size;
      o->lineptr->column_word = 0;
      wqOutputSelect(nullptr, 0);
    } else {
      if (o->destination_kind == kKindPrint) {
        o->lineptr->line_size = o->saved_line.line_size;
      } else {
        // The whole record, except the line itself: the host may have moved
        // the line's buffer while the code was written.
        char* buffer = o->lineptr->buffer;
        const int32_t length = o->lineptr->length;
        *o->lineptr = o->saved_line;
        o->lineptr->buffer = buffer;
        o->lineptr->length = length;
      }
      wqOutputSelect(nullptr, 0);
      note(wqOutputRefresh(o->task_pool));
    }
  }
  if (worst < 0) {
    raise_worst_to(ctx, kStatusHostError);
    return kStatusFailed;
  }
  return 0;
}

// Restores the destination when the step ends on a host error (1016, 1020)
// between opening it and the statement's own restore: nothing here raises.
struct DestinationGuard {
  EngineContext* ctx;
  CodeWriterWork* work;
  bool armed = false;
  // The destructor runs restore without reporting. The ordinary path disarms the guard first,
  // because a second restore would set the route again.
  ~DestinationGuard() {
    if (armed) restore(ctx, work, false);
  }
};

}  // namespace

// Splits a format specification into name, width and decimals and has the host look the name up. A
// width or decimal count that is missing or 0 takes the format's default; others are clamped to
// its limits, so width 40 with a maximum of 32 gives 32. A nonzero return means failure, and the
// outputs are then not a usable format.
int32_t format_resolve_width(const char* spec, int32_t* code, int32_t* width) {
  char name[33];
  int32_t w = -1;
  int32_t d = -1;
  if (wqFormatSpecParse(spec, name, &w, &d) != 0) {
    *code = 0;
    *width = 0;
    return -1;
  }
  if (w < 0) w = 0;
  if (d < 0) d = 0;
  int32_t n = static_cast<int32_t>(std::strlen(name));
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  svc::FormatLimits info{};
  int32_t number_code = 0;
  HostTask* task = host_current_task();
  const int32_t status = wqFormatLookup(task != nullptr ? task->task_pool : nullptr, name, n,
                                        kRequestFormatted, &info, &number_code);
  if (status != 0) {
    *code = 0;
    *width = w;
    return status;
  }
  *width = w > 0 ? std::clamp(w, info.min_width, info.max_width) : info.default_width;
  // Decimals are added to the host's number code so that one integer carries both: a number code
  // of 200 with 4 decimals gives 204.
  const int32_t decimals =
      d > 0 ? std::clamp(d, info.min_decimals, info.max_decimals) : info.default_decimals;
  *code = number_code + decimals;
  return 0;
}

// Warnings from the prefix and the number format are kept as the larger of the results, while
// failures return at once. Nothing is undone here on failure: the caller must run restore
// afterwards, whatever the result.
int32_t code_open_destination(EngineContext* ctx, CodeWriterWork* work) {
  CodeOptions* o = work->options;
  int32_t result = 0;
  // 1. BY values.
  by_values(ctx, work);
  // 2. The route in effect.
  HostTask* task = host_current_task();
  o->task_pool = task != nullptr ? task->task_pool : nullptr;
  // The marker is set before the host is asked, so restore can tell that no route was in effect
  // from a route whose mode happens to be 0.
  o->saved_route_mode = kCodeNoSavedRoute;
  char description[kDescriptionSize];
  wqMessageFormat(description, kDescriptionSize, kMessageGroupEngine, kMsgCodeEntryDescription);
  char route_name[kRouteNameSize];
  int32_t route_mode = kCodeNoSavedRoute;
  if (wqOutputRouteGet(o->task_pool, route_name, kRouteNameSize, &route_mode) == 1) {
    // The name is copied to the run's pool because route_name is a local array, while restore
    // needs the name after this function has returned.
    o->saved_route_name =
        static_cast<char*>(engine_alloc(ctx, work->pool, kRouteNameSize, kAllocZeroed));
    std::memcpy(o->saved_route_name, route_name, kRouteNameSize);
    o->saved_route_mode = route_mode;
  }
  // 3. Label prefix, 4. number format.
  result = std::max(result, label_prefix(o));
  result = std::max(result, number_format(work));
  // 5. File, 6. catalog entry.
  if (o->destination_kind != kKindLog) {
    char path[svc::kHostPathSize];
    int32_t length = 0;
    const int32_t r = open_file(ctx, work, path, &length);
    if (r != 0) return r;
  } else if (o->catalog_given != 0) {
    const int32_t r = open_catalog(ctx, work, description);
    if (r != 0) return r;
  }
  // 7. The output's line settings.
  if (o->destination_kind != kKindLog || o->catalog_given != 0) {
    wqOutputSelect(nullptr, -2);
    o->lineptr = wqPrintFileInfo(nullptr, 0);
    // The copy has to be taken before any setting below changes, the line size and column word
    // included, since restore puts back values from it.
    o->saved_line = *o->lineptr;
    if (o->destination_kind == kKindPrint) {
      if (code_register_destination(ctx, work, nullptr, 0, 2) < 0) return kStatusFailed;
    } else {
      auto* bytes = reinterpret_cast<uint8_t*>(o->lineptr);
      // These are raw byte positions within the host's settings record, so they depend on its
      // layout. For files and catalog entries restore undoes them by copying back the saved
      // record.
      bytes[168] = 0;
      bytes[192] = 1;
      bytes[194] = 1;
      bytes[201] = 1;
    }
  } else {
    wqOutputSelect(nullptr, -1);
    o->lineptr = wqLogFileInfo(nullptr);
    o->saved_line = *o->lineptr;
    const int32_t r = code_register_destination(ctx, work, nullptr, 0, 1);
    if (r < 0) return kStatusFailed;
    work->registration_result = r;
  }
  // 8. Line size and column word.
  o->lineptr->line_size = o->line_size;
  o->lineptr->column_word = 8;
  wqOutputRefresh(o->task_pool);
  // 9. MISSING is "." while the code is written.
  o->saved_missing = 0;
  char missing = '.';
  const int32_t status = wqOptionValueText("MISSING", 7, 0, 0, 1, &missing);
  // If the option can't be read, it is left unchanged and saved_missing stays 0, so restore
  // doesn't touch it either. The program is still written.
  if (status < 0) {
    wqStatusReport(nullptr, status);
    return result;
  }
  if (missing != '.') {
    // The old character is saved before the option is changed, so restore puts it back even if the
    // change reports a failure. When it is already a period nothing is saved or set.
    o->saved_missing = static_cast<uint8_t>(missing);
    if (wqOptionValueSet("MISSING", 7, kMissingFlags, ".", 1) < 0) return host_failed(ctx);
  }
  return result;
}

int32_t code_run_statement(EngineContext* ctx, StatementNode* node) {
  // 1. The work and option records.
  auto* work = engine_alloc_record<CodeWriterWork>(ctx, ctx->item_pool, kAllocZeroed);
  work->node = node;
  HostTask* task = host_current_task();
  // The work record comes from the item pool and everything else in the run from this new pool. If
  // the pool can't be made, only the work record has to be freed.
  if (wqPoolCreate(&work->pool, nullptr, 1024, kPoolWriter,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      work->pool == nullptr) {
    raise_worst_to(ctx, kStatusWarning);
    pool_free(ctx->item_pool, work);
    return kStatusFailed;
  }
  CodeOptions* o = engine_alloc_record<CodeOptions>(ctx, work->pool, kAllocZeroed);
  code_options_defaults(o);
  work->options = o;
  int32_t result = 0;
  // 2. Refusals.
  const AnalysisState* as = ctx->analysis;
  // The refusals come before the options are read and the destination is opened, so a refused
  // statement leaves output, route and registry as they were. Control still reaches the clean-up
  // at the end.
  if (as != nullptr && as->has_ce_members != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgCodeConstructedEffects);
    raise_worst_to(ctx, kStatusRefused);
    result = kStatusFailed;
  } else if (ctx->zero_inflated != 0) {
    const int32_t s = fit_quantity_ensure(ctx, kZeroInflationMember, true);
    if (s != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgCodeNoZeroInflation);
      // The raised status is at least 1012: a result of 4 raises 1012, while 1020 stays 1020.
      raise_worst_to(ctx, std::max(s, kStatusRefused));
      result = kStatusFailed;
    }
  }
  // 3. Options.
  if (result == 0 && !read_options(ctx, node, o)) result = kStatusFailed;
  if (result == 0) {
    // 4. The runs of the first CODE statement.
    if (code_statement_ordinal(ctx) == 1) ++ctx->code_statement_count;
    // 5. Destination and program; 6. restore.
    DestinationGuard guard{ctx, work, true};
    result = code_open_destination(ctx, work);
    // A warning while opening doesn't prevent the program from being written; the writer's result
    // then replaces it.
    if (result == 0 || result == kStatusWarning) {
      result = code_write_program(ctx, work);
    }
    // Every other nonzero result is reduced to 11 for the caller, while the more specific code
    // raised earlier remains in ctx->worst_status.
    if (result != 0 && result != kStatusKindOff) result = kStatusFailed;
    guard.armed = false;
    const int32_t restored = restore(ctx, work, true);
    // A failed restore overrides even a successful write, so the destination is then not marked as
    // written.
    if (restored != 0) result = restored;
  }
  // 7. Clean up.
  code_mark_destination(ctx, work, result);
  // The reader is closed before the pool is destroyed, because the buffer it fills lies in that
  // pool. The work record goes last, as it holds the pointers to both.
  if (work->reader != nullptr) wqReaderClose(work->reader);
  wqPoolDestroy(work->pool);
  pool_free(ctx->item_pool, work);
  return result;
}
