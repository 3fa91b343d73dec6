// Item records and the exchange of members between the calling procedure,
// the engine and the stores: put item, item request, and the routines that
// take a member into its slot.
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/missing.h"
#include "host/services.h"
#include "store/members.h"

namespace {

// Member codes of the fitted model's item slots, in slot order.
constexpr int32_t kSlotCodes[kItemSlotCount] = {7, 8, 3, 6, 9, 16, 22, 24, 13, 14, 15, 25, 18, 11};

bool packed_layout(int32_t code) {
  return code == 6 || code == 7 || code == 8 || code == 16 || code == 22 || code == 24;
}

// Elements in one triangle of a symmetric n by n matrix, diagonal included: n = 4 gives 10. One of
// n and n + 1 is even, so the division is exact.
int64_t packed_count(int64_t n) { return n * (n + 1) / 2; }

// An absent source or a count of zero or less gives null, so callers may pass optional arrays
// unchecked. The block comes from item_pool and must go back to that pool.
double* copy_doubles(EngineContext* ctx, const double* source, int64_t count) {
  if (source == nullptr || count <= 0) {
    return nullptr;
  }
  auto* block = static_cast<double*>(engine_alloc(
      ctx, ctx->item_pool, count * static_cast<int64_t>(sizeof(double)), kAllocUninit));
  std::memcpy(block, source, static_cast<size_t>(count) * sizeof(double));
  return block;
}

// Copies a table of vectors as one block of pointers and one separate block for each vector, so
// freeing takes two steps as in free_krsat_arrays. A null vector in the source stays a null entry.
double** copy_vectors(EngineContext* ctx, double* const* source, int64_t vectors, int64_t length) {
  if (source == nullptr || vectors <= 0) {
    return nullptr;
  }
  auto* table = static_cast<double**>(engine_alloc(
      ctx, ctx->item_pool, vectors * static_cast<int64_t>(sizeof(double*)), kAllocZeroed));
  for (int64_t i = 0; i < vectors; ++i) {
    table[i] = copy_doubles(ctx, source[i], length);
  }
  return table;
}

double* alloc_doubles(EngineContext* ctx, int64_t count) {
  if (count <= 0) {
    return nullptr;
  }
  return static_cast<double*>(engine_alloc(
      ctx, ctx->item_pool, count * static_cast<int64_t>(sizeof(double)), kAllocUninit));
}

// The engine's deep copy of a caller's degrees-of-freedom record.
void take_krsat_copy(EngineContext* ctx, const KRSatInfo* source) {
  FittedModel* fm = ctx->model;
  KRSatInfo* kr = fm->kr_sat_info;
  // Only a record the engine already owns is reused; a caller's record is never overwritten. The
  // source itself is excluded too, because clearing second_der and triple_vector below would wipe
  // them before they are copied.
  if (kr == nullptr || kr->engine_copy == 0 || kr == source) {
    kr = engine_alloc_record<KRSatInfo>(ctx, ctx->engine_pool, kAllocZeroed);
  }
  *kr = *source;
  // The assignment above brought the source's flag along, so it is set afterwards. item_clear
  // frees the arrays only when this flag is set.
  kr->engine_copy = 1;
  const int64_t n = source->param_count;
  const int64_t k = source->vector_length;
  const int64_t m = source->work_dim;
  // Until here the record still points at the caller's arrays; each pointer is now replaced by a
  // copy. With 3 parameters and vectors of 10, wij has 6 elements, first_der 3 vectors and
  // second_der 6 vectors.
  kr->wij = copy_doubles(ctx, source->wij, packed_count(n));
  kr->first_der = copy_vectors(ctx, source->first_der, n, k);
  // Cleared for the methods other than 5, which would otherwise keep the caller's pointers and
  // have free_krsat_arrays give foreign blocks back to the pool.
  kr->second_der = nullptr;
  kr->triple_vector = nullptr;
  if (source->method == 5) {
    kr->second_der = copy_vectors(ctx, source->second_der, packed_count(n), k);
    kr->triple_vector = copy_doubles(ctx, source->triple_vector, 3 * k);
  }
  // The work arrays get their size but not the source's contents; they must be filled before they
  // are read.
  kr->work_matrix = alloc_doubles(ctx, m * m);
  kr->work_vector = alloc_doubles(ctx, n);
  fm->kr_sat_info = kr;
}

// Gives back the arrays of an engine copy but not the record itself. The loops rely on param_count
// being the value the copy was made with, and the vectors go before the tables that lead to them.
void free_krsat_arrays(EngineContext* ctx, KRSatInfo* kr) {
  auto give_back = [ctx](void* block) {
    if (block != nullptr) pool_free(ctx->item_pool, block);
  };
  const int64_t n = kr->param_count;
  if (kr->first_der != nullptr) {
    for (int64_t i = 0; i < n; ++i) give_back(kr->first_der[i]);
  }
  if (kr->second_der != nullptr) {
    for (int64_t i = 0; i < packed_count(n); ++i) give_back(kr->second_der[i]);
  }
  give_back(kr->first_der);
  give_back(kr->second_der);
  give_back(kr->wij);
  give_back(kr->work_matrix);
  give_back(kr->triple_vector);
  give_back(kr->work_vector);
}

}  // namespace

// Load requests call this before reading the store, so a value the read does not fill is missing
// rather than left from an earlier fit. The last value starts at 1 instead of missing.
void fit_info_reset(FitInfoRecord* record) {
  for (int i = 0; i < kFitInfoCount - 1; ++i) {
    record->values[i] = missing::underscore();
  }
  record->values[kFitInfoCount - 1] = 1.0;
}

// Returns the address of the slot so that a caller can install a record in it. The index in
// kSlotCodes is the index in the model's items: code 9 is slot 4. Null means no model or a code
// without a slot, which differs from a slot that is still empty.
ItemRecord** item_slot_ref(EngineContext* ctx, int32_t code) {
  if (ctx->model == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < kItemSlotCount; ++i) {
    if (kSlotCodes[i] == code) {
      return &ctx->model->items[i];
    }
  }
  return nullptr;
}

// Null covers both a code without a slot and an empty slot; item_record_set tells them apart by
// looking the slot up again.
ItemRecord* item_slot_for_kind(EngineContext* ctx, int32_t code) {
  ItemRecord** slot = item_slot_ref(ctx, code);
  return slot != nullptr ? *slot : nullptr;
}

ModelDescription* store_current_model(EngineContext* ctx) {
  if (ctx->model == nullptr || ctx->model->design == nullptr) {
    return nullptr;
  }
  return ctx->model->design->model;
}

int32_t item_parameter_count(EngineContext* ctx) {
  // The parameter count of the model description. Statement processing,
  // which keeps its own parameter count, sets the model's column count.
  const ModelDescription* model = store_current_model(ctx);
  return model != nullptr ? model->column_count : 0;
}

// Fills in the code, element size and count from the dimension n. With n = 4, Parameters has 4
// elements, Covariance 10, XpXY 15 and Hermite 16. For percentiles the request must already carry
// its count.
void item_element_count(int32_t code, const ModelDescription* model, int32_t n,
                        ItemRequest* request) {
  const int64_t nn = n < 0 ? 0 : n;
  int64_t count = 0;
  switch (code) {
    case kMemberParameters:
    case kMemberSweepDf:
    case kMemberYMean:
      count = nn;
      break;
    case kMemberCovariance:
    case kMemberXpX:
    case kMemberXpXI:
    case kMemberHessian:
    case kMemberXpXChol:
      count = packed_count(nn);
      break;
    // The triangle has one more row and column than XpX, hence n + 1.
    case kMemberXpXY:
      count = packed_count(nn + 1);
      break;
    case kMemberHermite:
      count = nn * nn;
      break;
    case kMemberFitInfo:
    case kMemberKRSatInfo:
      count = 1;
      break;
    case kMemberEffectMeans:
    case kMemberDenDF:
      count = model != nullptr ? model->effect_count : 0;
      break;
    case kMemberContMeans:
    case kMemberContMeansNM:
      count = model != nullptr ? model->cont_var_count : 0;
      break;
    case kMemberPercentiles:
      count = request->count;  // the caller's count
      break;
    // A count of 0 makes item_take and engine_put_item refuse the code.
    default:
      count = 0;
      break;
  }
  request->code = static_cast<uint32_t>(code);
  request->elem_size = code == kMemberSweepDf ? 1 : 8;
  // The count is formed in 64 bits and capped here: a triangle with n = 70000 has 2450035000
  // elements, more than an int32_t holds.
  request->count = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// The returns of engine_put_item and engine_item_request pass through here, so a bad worst status
// left on the output store is raised even when the current call itself succeeded. The status is
// handed on unchanged.
int32_t item_method_finish(EngineContext* ctx, int32_t status) {
  if (ctx->model != nullptr && ctx->model->out_store != nullptr &&
      ctx->model->out_store->worst_status >= kHostErrorStoreOrOption) {
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  return status;
}

// Three kinds of ownership: own nonzero hands the block to the record, own 0 with copy set gives
// the record a private copy, and neither leaves it borrowed, so the caller must keep it alive
// while the record points to it.
void item_record_set(EngineContext* ctx, ItemRecord* record, ItemRequest* request, uint8_t own,
                     uint8_t write_now) {
  const auto code = static_cast<int32_t>(request->code);
  if (record == nullptr) {
    ItemRecord** slot = item_slot_ref(ctx, code);
    if (slot == nullptr) {
      return;  // codes 12, 20, 21 and the sections keep no record
    }
    record = engine_alloc_record<ItemRecord>(ctx, ctx->engine_pool, kAllocZeroed);
    *slot = record;
  }
  // alt_data takes precedence over data and brings its own count.
  void* source = request->alt_data != nullptr ? request->alt_data : request->data;
  if (source == nullptr) {
    record->count = 0;
    return;
  }
  record->layout = code == kMemberHermite ? 1 : 0;
  (void)packed_layout;
  record->count = request->alt_data != nullptr ? request->alt_count : request->count;

  void* old_block = code == kMemberSweepDf ? static_cast<void*>(record->byte_data)
                                           : static_cast<void*>(record->data);
  // The old block is freed only if the record owns it and it is not the very block being put in;
  // otherwise the source would be gone before it is copied or stored. This has to come before
  // owned is changed below.
  if (record->owned != 0 && old_block != nullptr && old_block != source) {
    pool_free(ctx->item_pool, old_block);
  }

  void* block = source;
  // own wins over copy: a block handed over is not copied again.
  if (own == 0 && request->copy != 0) {
    const int64_t bytes = static_cast<int64_t>(record->count) * (code == kMemberSweepDf ? 1 : 8);
    block = bytes > 0 ? engine_alloc(ctx, ctx->item_pool, bytes, kAllocUninit) : nullptr;
    if (block != nullptr) {
      std::memcpy(block, source, static_cast<size_t>(bytes));
    }
    record->owned = 1;
  } else {
    record->owned = own;
  }
  if (code == kMemberSweepDf) {
    record->byte_data = static_cast<uint8_t*>(block);
  } else {
    record->data = static_cast<double*>(block);
  }

  if (write_now != 0 && ctx->model->out_store != nullptr) {
    // A copy of the request, since store_write_member changes its fields. It carries the record's
    // block and count because the writer looks at data and count, not at alt_data.
    ItemRequest write = *request;
    write.op = kItemOpWrite;
    write.data = block;
    write.count = record->count;
    write.alt_data = nullptr;
    if (store_write_member(ctx, &write) != 0) {
      wqErrorRaise(kHostErrorStoreOrOption, 0);
    }
    record->written = 1;
  }
}

// Returns 3 when there is no model, no elements, or a FitInfo or KRSatInfo step fails. For the
// slot members, item_record_set raises a failed write itself, so 0 is returned here.
int32_t item_take(EngineContext* ctx, int32_t code, void* data, int32_t mode, const uint8_t* own,
                  uint8_t write_now) {
  ModelDescription* model = store_current_model(ctx);
  if (model == nullptr) {
    return 3;
  }
  FittedModel* fm = ctx->model;
  ItemRequest request{};
  // The response-level count of YMean is 1 without statement processing.
  item_element_count(code, model, code == kMemberYMean ? 1 : item_parameter_count(ctx), &request);

  // FitInfo is copied into the model's own record, so mode and own play no part. It goes to an
  // output store whatever write_now says.
  if (code == kMemberFitInfo) {
    if (data != nullptr && data != fm->fit_info) {
      std::memcpy(fm->fit_info, data, sizeof(FitInfoRecord));
    }
    if (fm->out_store != nullptr && store_io_fit_info(ctx, fm->fit_info, kStoreModeWrite) != 0) {
      return 3;
    }
    return 0;
  }
  if (code == kMemberKRSatInfo) {
    if (data == nullptr) {
      return 3;
    }
    // Any nonzero mode makes a deep copy here, 'L' included, while for the slot members only mode
    // 1 copies.
    if (mode != 0) {
      take_krsat_copy(ctx, static_cast<const KRSatInfo*>(data));
    } else {
      fm->kr_sat_info = static_cast<KRSatInfo*>(data);
    }
    if (write_now != 0 && fm->out_store != nullptr &&
        store_io_krsat_info(ctx, kStoreModeWrite) != 0) {
      return 3;
    }
    return 0;
  }
  if (request.count == 0) {
    return 3;
  }
  request.copy = mode == 1 ? 1 : 0;
  request.data = data;
  item_record_set(ctx, item_slot_for_kind(ctx, code), &request, own != nullptr ? *own : 0,
                  write_now);
  return 0;
}

void item_clear(EngineContext* ctx, int32_t code) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr) {
    return;
  }
  if (code == kMemberFitInfo) {
    if (fm->fit_info != nullptr) {
      fit_info_reset(fm->fit_info);
    }
    return;
  }
  if (code == kMemberKRSatInfo) {
    // A record that is the caller's own is merely forgotten; its arrays are not the engine's to
    // free.
    if (fm->kr_sat_info != nullptr && fm->kr_sat_info->engine_copy != 0 &&
        ctx->item_pool != nullptr) {
      free_krsat_arrays(ctx, fm->kr_sat_info);
    }
    fm->kr_sat_info = nullptr;
    return;
  }
  // The zeroed record stays in its slot and is used again by the next item_record_set, which frees
  // nothing because owned is 0.
  if (ItemRecord* record = item_slot_for_kind(ctx, code); record != nullptr) {
    std::memset(record, 0, sizeof(ItemRecord));
  }
}

// Tag 'C' sends a slot member straight to the output store without touching its slot. 'L' hands
// the block over to the model. Any other tag serves as the mode of item_take: 1 copies a slot
// member, another value borrows it.
int32_t engine_put_item(EngineContext* ctx, int32_t code, void* data, int32_t tag) {
  ModelDescription* model = store_current_model(ctx);
  if (tag == 'C') {
    if (ctx->model == nullptr || ctx->model->out_store == nullptr || model == nullptr) {
      return item_method_finish(ctx, 3);
    }
    ItemRequest request{};
    request.op = kItemOpWrite;
    item_element_count(code, model, code == kMemberYMean ? 1 : item_parameter_count(ctx), &request);
    request.data = data;
    if (code == kMemberFitInfo || code == kMemberKRSatInfo) {
      if (item_take(ctx, code, data, 0, nullptr, 1) != 0) {
        return item_method_finish(ctx, 3);
      }
    } else if (request.count == 0) {
      return item_method_finish(ctx, 3);
    }
    return item_method_finish(ctx, store_write_member(ctx, &request) == 0 ? 0 : 3);
  }
  if (tag == 'L') {
    const uint8_t own = 1;
    return item_method_finish(ctx, item_take(ctx, code, data, 'L', &own, 1));
  }
  return item_method_finish(ctx, item_take(ctx, code, data, tag, nullptr, 1));
}

int32_t engine_item_request(EngineContext* ctx, ItemRequest* request) {
  if (request == nullptr) {
    return item_method_finish(ctx, 1);  // nothing asked, nothing found
  }
  FittedModel* fm = ctx->model;
  const auto code = static_cast<int32_t>(request->code);
  int32_t result = 1;
  switch (request->op) {
    case kItemOpWrite:
      if (fm == nullptr || fm->out_store == nullptr) {
        result = 1;
      } else if (code == kMemberKRSatInfo) {
        result = store_io_krsat_info(ctx, kStoreModeWrite);
      } else if (code == kMemberFitInfo) {
        result = store_io_fit_info(ctx, request->fit_info, kStoreModeWrite);
      } else if (code == kMemberPercentiles) {
        result = store_io_percentiles(ctx, static_cast<const double*>(request->data),
                                      request->count, kStoreModeWrite);
      } else {
        result = store_write_member(ctx, request);
      }
      break;
    case kItemOpQuery:
      store_query_member(ctx, request);
      // The answer rests on found, not on the status of the query, so a member that could not be
      // looked up counts as absent.
      result = request->found != 0 ? 0 : 1;
      break;
    case kItemOpLoad:
      if (code == kMemberPercentiles) {
        result = store_io_percentiles(ctx, nullptr, 0, kStoreModeRead);
      } else if (code == kMemberKRSatInfo) {
        result = store_io_krsat_info(ctx, kStoreModeRead);
      } else if (code == kMemberFitInfo) {
        if (request->fit_info == nullptr) {
          request->fit_info = engine_alloc_record<FitInfoRecord>(ctx, ctx->item_pool, kAllocZeroed);
        }
        fit_info_reset(request->fit_info);
        result = store_io_fit_info(ctx, request->fit_info, kStoreModeRead);
        // The values read also go into the model's record, and item_take passes them on to the
        // output store when there is one.
        if (result == 0 && fm != nullptr && request->fit_info != fm->fit_info) {
          item_take(ctx, kMemberFitInfo, request->fit_info, 0, nullptr, 1);
        }
      } else {
        // Noted before the read, because store_read_member puts a new block in data when the
        // caller brought none. That block comes from item_pool and becomes the record's; a
        // caller's block does not.
        const uint8_t brought_block = request->data != nullptr ? 1 : 0;
        result = store_read_member(ctx, request);
        if (result == 0) {
          const uint8_t own = brought_block != 0 ? 0 : 1;
          item_take(ctx, code, request->data, request->copy, &own, 0);
        }
      }
      break;
    case kItemOpSet:
      if (fm == nullptr) {
        result = 1;
      } else if (code == kMemberPercentiles) {
        fm->percentile_count = request->count;
        fm->percentiles =
            request->copy != 0
                ? copy_doubles(ctx, static_cast<const double*>(request->data), request->count)
                : static_cast<double*>(request->data);
        // Percentiles and slot members answer 1 even after they were taken, so 1 does not mean
        // refusal for this operation.
        result = 1;
      } else if (code == kMemberFitInfo && request->fit_info != nullptr) {
        result = item_take(ctx, kMemberFitInfo, request->fit_info, 1, nullptr, 1);
      } else {
        if (ItemRecord** slot = item_slot_ref(ctx, code); slot != nullptr) {
          // With own 0, the request's copy flag decides between a private copy and a borrowed
          // block, and the member is written to an output store at once.
          item_record_set(ctx, *slot, request, 0, 1);
        }
        result = 1;
      }
      break;
    default:
      result = 1;
      break;
  }
  return item_method_finish(ctx, result);
}

void item_clear_all(EngineContext* ctx) {
  if (ctx->model != nullptr && ctx->model->kr_sat_info != nullptr &&
      ctx->model->kr_sat_info->engine_copy != 0) {
    // Dropping the pointer first means that no later item_clear gives these arrays back one by
    // one.
    ctx->model->kr_sat_info = nullptr;
  }
  // Holds all the codes of kSlotCodes, and 12 and 21, which have no slot. A code added to
  // kSlotCodes must be added here too, or its record keeps its contents through the clear.
  static constexpr int32_t kOrder[] = {11, 18, 13, 14, 15, 3, 22, 7, 8, 16, 6, 24, 9, 12, 21, 25};
  for (int32_t code : kOrder) {
    item_clear(ctx, code);
  }
}
