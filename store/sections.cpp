// Sections of a BY group beside the model: the Environment (tolerances,
// settings, option bytes, versions, percentiles), the fit information
// (FitStat, SVYFitStats) and the degrees-of-freedom data (KRSatInfo).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/output/item_set.h"
#include "host/missing.h"
#include "numeric/links.h"
#include "posterior/mcmc_summary.h"
#include "store/store_io.h"

namespace {

// The 20 option bytes of the Flags record, in stored order.
uint8_t* const* environment_flags(EngineContext* ctx, uint8_t* out[20]) {
  // The position in this table fixes which stored byte belongs to which option. The writer and the
  // reader both take their pointers from here, so swapping two entries keeps them in agreement
  // with each other but loads existing stores into the wrong options.
  uint8_t* bytes[20] = {&ctx->graphics,
                        &ctx->linear_model,
                        &ctx->lsmeans_test_default,
                        &ctx->fixed_statement_order,
                        &ctx->store_parm_names,
                        &ctx->flag_133,
                        &ctx->flag_134,
                        &ctx->flag_132,
                        &ctx->asymptotic,
                        &ctx->separate_intercepts,
                        &ctx->predict_linear,
                        &ctx->no_data_pass,
                        &ctx->parm_labels_option,
                        &ctx->mc_extension,
                        &ctx->no_missing_quantities,
                        &ctx->full_model_saved,
                        &ctx->grouped_effects,
                        &ctx->intercept_differences,
                        &ctx->flag_145,
                        &ctx->zero_inflated};
  std::copy(bytes, bytes + 20, out);
  return out;
}

// Taking the maximum means a later step that went well cannot lower a status an earlier step
// raised.
void raise_worst(EngineContext* ctx, const ItemStoreHandle* h) {
  ctx->worst_status = std::max(ctx->worst_status, h->worst_status);
}

// The host whose stores hold the root mean square error in element 1 of the
// fit information, where every other store holds sigma^2 (its version text
// in the VersionInfo item).
constexpr char kRootScaleHost[] = "QOR 1.0";

// Reads the three texts of an open VersionInfo item into the handle's
// scratch buffer in turn (the layout's version, the host's version, its
// short form); root_scale_host (when given): whether the host's version is
// kRootScaleHost. A text longer than the scratch buffer is refused as
// damaged rather than written past it.
int32_t read_version_texts(StoreItem* item, ItemStoreHandle* h, bool* root_scale_host) {
  int32_t s = 0;
  for (int k = 0; k < 3 && s == 0; ++k) {
    int32_t n = 0;
    s = wqItemStoreRead(item, "i", &n);
    // A length equal to the buffer size still fits, because no terminator is added and the
    // comparison below goes by length. An empty text skips the read and leaves the scratch buffer
    // as it was.
    if (s == 0 && (n < 0 || n > h->scratch_size)) s = kStoreDamaged;
    if (s == 0 && n > 0) s = wqItemStoreRead(item, "*c", n, h->scratch);
    // Only the second text (k is 1) decides. If the read fails before it, *root_scale_host is not
    // set, so the caller has to give it a starting value.
    if (s == 0 && k == 1 && root_scale_host != nullptr) {
      *root_scale_host = n == static_cast<int32_t>(sizeof kRootScaleHost - 1) &&
                         std::memcmp(h->scratch, kRootScaleHost, sizeof kRootScaleHost - 1) == 0;
    }
  }
  return s;
}

// Whether the BY group's store was written by the host whose fit
// information holds the root mean square error in element 1.
bool scale_stored_as_root(ItemStoreHandle* h) {
  if (h->by_dir == nullptr) return false;
  StoreItem* env = nullptr;
  // A directory or item that cannot be opened counts as "not that host", so the scale is then
  // taken as sigma^2 without any conversion.
  if (st_open(h->by_dir, &env, "Environment", kStoreKindDirectory, kStoreAccessRead) != 0) {
    return false;
  }
  bool root = false;
  StoreItem* item = nullptr;
  if (st_open(env, &item, "VersionInfo", kStoreKindItem, kStoreAccessRead) == 0) {
    // The host text may already have matched when the third text turns out damaged; the answer
    // then goes back to false.
    if (read_version_texts(item, h, &root) != 0) root = false;
    st_close(item, 0);
  }
  st_close(env, 1);
  return root;
}

}  // namespace

// Writes the Environment directory item by item, each only when the one before succeeded, and adds
// the percentiles last. Having no output store is not an error and gives 0; a failure gives 5, and
// the handle's worst status is carried over to ctx.
int32_t store_write_environment(EngineContext* ctx) {
  ItemStoreHandle* h = ctx->model != nullptr ? ctx->model->out_store : nullptr;
  if (h == nullptr) return 0;
  if (st_ensure_mode(h, kStoreModeWrite) != 0) {
    raise_worst(ctx, h);
    return 5;
  }
  if (h->by_dir == nullptr) return 5;
  StoreItem* env = nullptr;
  int32_t s = st_open(h->by_dir, &env, "Environment", kStoreKindDirectory, kStoreAccessWrite);
  if (s == 0) {
    s = write_item(env, "Tolerances", [&](StoreItem* item) {
      const double* t = ctx->model->tolerances;
      return wqItemStoreWrite(item, "ddddddddddd", t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
                              t[8], t[9], t[10]);
    });
  }
  if (s == 0) {
    s = write_item(env, "Global", [&](StoreItem* item) {
      // The format string and the order of the values must stay the same as in
      // store_read_environment, which reads them back with the same string.
      return wqItemStoreWrite(item, "iiildd", ctx->ddf_method, ctx->distribution, ctx->link,
                              ctx->seed, ctx->link_power, ctx->alpha);
    });
  }
  if (s == 0) {
    s = write_item(env, "Flags", [&](StoreItem* item) {
      uint8_t* f[20];
      environment_flags(ctx, f);
      int32_t t =
          wqItemStoreWrite(item, "ccccccccccccccccccccl", *f[0], *f[1], *f[2], *f[3], *f[4], *f[5],
                           *f[6], *f[7], *f[8], *f[9], *f[10], *f[11], *f[12], *f[13], *f[14],
                           *f[15], *f[16], *f[17], *f[18], *f[19], ctx->disallowed_kinds);
      // This byte is written by a call of its own, after the record proper. The reader likewise
      // fetches it separately and can do without it.
      if (t == 0) t = wqItemStoreWrite(item, "c", ctx->flag_14c);
      return t;
    });
  }
  if (s == 0) {
    s = write_item(env, "VersionInfo", [&](StoreItem* item) {
      HostVersionInfo info{};
      wqVersionInfoGet(&info);
      // The three texts written here are the ones read_version_texts walks through, and the second
      // is the one it compares. Adding, dropping or reordering a text must be matched there.
      int32_t t = st_write_text(item, "14.1", 4);
      if (t == 0) t = st_write_text(item, info.text, info.text != nullptr ? info.text_length : 0);
      // A null text is written with length 0, so the item still holds three texts and the later
      // ones keep their positions.
      if (t == 0) {
        // The inline text may fill its array without a terminator, so the length search is bounded
        // by the array size.
        const auto length =
            static_cast<int32_t>(strnlen(info.inline_text, sizeof info.inline_text));
        t = st_write_text(item, info.inline_text, length);
      }
      return t;
    });
  }
  const double* values = nullptr;
  int32_t count = 0;
  // The percentiles of a sample summary take precedence over the model's own list. With neither,
  // values stays null and no Percentiles item is written.
  if (ctx->model->sample_summary != nullptr && ctx->model->sample_summary->percentiles != nullptr) {
    values = ctx->model->sample_summary->percentiles->probabilities;
    count = ctx->model->sample_summary->percentiles->qlen;
  } else if (ctx->model->percentile_count != 0) {
    values = ctx->model->percentiles;
    count = ctx->model->percentile_count;
  }
  if (s != 0) store_status_rule(h, s);
  // The directory is closed even after a failure, but the close status counts only when nothing
  // failed before it, so the first error is the one kept. It has to be closed before
  // store_io_percentiles, which opens Environment again itself.
  const int32_t c = st_close(env, 1);
  if (s == 0 && c != 0) s = store_status_rule(h, c);
  if (s == 0 && values != nullptr &&
      store_io_percentiles(ctx, values, count, kStoreModeWrite) != 0) {
    s = 5;
  }
  raise_worst(ctx, h);
  return s != 0 ? 5 : 0;
}

// Loads the Environment from the input store or, without one, from the output store, and returns 0
// or 2. The values go straight into ctx and the model, so a failure part way leaves the items
// before it loaded.
int32_t store_read_environment(EngineContext* ctx) {
  ItemStoreHandle* h =
      ctx->model != nullptr
          ? (ctx->model->in_store != nullptr ? ctx->model->in_store : ctx->model->out_store)
          : nullptr;
  if (h == nullptr) return 2;
  // store_io_fit_info reads from this handle and does not choose a store itself, so a routine that
  // sets read_store has to run before the fit information is read.
  ctx->read_store = h;
  if (st_ensure_mode(h, kStoreModeRead) != 0) {
    raise_worst(ctx, h);
    return 2;
  }
  StoreItem* env = nullptr;
  int32_t s = st_open(h->by_dir, &env, "Environment", kStoreKindDirectory, kStoreAccessRead);
  if (s == 0) {
    s = read_item(env, "Tolerances", [&](StoreItem* item) {
      double* t = ctx->model->tolerances;
      return wqItemStoreRead(item, "ddddddddddd", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6],
                             &t[7], &t[8], &t[9], &t[10]);
    });
  }
  if (s == 0) {
    s = read_item(env, "Global", [&](StoreItem* item) {
      return wqItemStoreRead(item, "iiildd", &ctx->ddf_method, &ctx->distribution, &ctx->link,
                             &ctx->seed, &ctx->link_power, &ctx->alpha);
    });
    // A tagged missing value is kept as it is. Any other value must lie strictly between 0 and 1:
    // 0.05 stays, while 0, 1 or 5 becomes an ordinary missing value instead of failing the read.
    if (s == 0 && !missing::has_missing_tag(ctx->alpha) &&
        !(ctx->alpha > 0.0 && ctx->alpha < 1.0)) {
      ctx->alpha = missing::ordinary();
    }
    // A code no model has would be read as some other model's (a normal
    // model with the identity link, say) and predict from it.
    if (s == 0) {
      char problem[96];
      if (ctx->distribution < 0 || ctx->distribution >= distribution::kCodeLimit) {
        std::snprintf(problem, sizeof problem, "gives a distribution code (%d) no model has",
                      ctx->distribution);
        store_damaged(h, "Environment/Global", problem);
      }
      // The sign is tested first, because a negative code cast to unsigned would turn into a large
      // number. Unlike the distribution limit, kLinkCodeMax is itself a valid code.
      if (ctx->link < 0 || static_cast<uint32_t>(ctx->link) > kLinkCodeMax) {
        std::snprintf(problem, sizeof problem, "gives a link code (%d) no model has", ctx->link);
        store_damaged(h, "Environment/Global", problem);
      }
    }
  }
  if (s == 0) {
    s = read_item(env, "Flags", [&](StoreItem* item) {
      uint8_t* f[20];
      environment_flags(ctx, f);
      const int32_t t =
          wqItemStoreRead(item, "ccccccccccccccccccccl", f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                          f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15], f[16], f[17],
                          f[18], f[19], &ctx->disallowed_kinds);
      // Failing to read the trailing byte is not an error: a Flags item that ends after
      // disallowed_kinds still loads, with this flag at 0.
      if (t == 0 && wqItemStoreRead(item, "c", &ctx->flag_14c) != 0) ctx->flag_14c = 0;
      return t;
    });
  }
  if (s == 0) {
    StoreItem* item = nullptr;
    const int32_t o = st_open(env, &item, "VersionInfo", kStoreKindItem, kStoreAccessRead);
    if (o == 0) {
      // Three texts, read and passed over.
      s = read_version_texts(item, h, nullptr);
      HostVersionInfo info{};
      wqVersionInfoGet(&info);
      st_close(item, 0);
    } else if (o != kStatusNoSuchMember) {
      s = o;
    }
  }
  if (s != 0) store_status_rule(h, s);
  st_close(env, 1);
  int32_t result = s != 0 ? 2 : 0;
  // The percentiles are read only when everything before them succeeded. A store without a list
  // also gives 0 here, so its absence does not fail the Environment.
  if (s == 0 && store_io_percentiles(ctx, nullptr, 0, kStoreModeRead) != 0) result = 2;
  raise_worst(ctx, h);
  return result;
}

// Moves the percentile list in either direction and returns the store status itself, not 2 or 5.
// When reading, values and count are ignored and the result goes to the model's percentiles and
// percentile_count.
int32_t store_io_percentiles(EngineContext* ctx, const double* values, int32_t count,
                             int32_t mode) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr) return 0;
  ItemStoreHandle* h = nullptr;
  int32_t access = kStoreAccessRead;
  if (mode == kStoreModeWrite) {
    if (count == 0) return 0;
    h = fm->out_store;
    // store_write_environment has already put its items into this directory, so it is opened for
    // update here; only the Percentiles item is opened for writing.
    access = kStoreAccessUpdate;
  } else {
    h = fm->in_store != nullptr ? fm->in_store : fm->out_store;
  }
  if (h == nullptr) return 0;
  int32_t s = st_ensure_mode(h, mode == kStoreModeWrite ? kStoreModeWrite : kStoreModeRead);
  if (s != 0) return s;
  StoreItem* env = nullptr;
  s = st_open(h->by_dir, &env, "Environment", kStoreKindDirectory, access);
  StoreItem* item = nullptr;
  if (s == 0) {
    s = st_open(env, &item, "Percentiles", kStoreKindItem,
                mode == kStoreModeWrite ? kStoreAccessWrite : kStoreAccessRead);
    if (mode != kStoreModeWrite && store_not_found(s)) {
      st_close(env, 1);
      return 0;  // absent: the list stays as it was
    }
  }
  if (s == 0 && mode == kStoreModeWrite) {
    s = wqItemStoreWrite(item, "*d", count, values);
  } else if (s == 0) {
    int32_t c = 0;
    s = wqItemStoreRead(item, "i", &c);
    if (s == 0 && c < 0) s = kStoreDamaged;
    if (s == 0) {
      // The engine keeps its own array: a list set by the caller is never
      // given back to a pool it does not come from.
      // The count is checked against the list's record as it is read.
      if (fm->percentiles == nullptr || fm->percentile_count < c) {
        double* list = nullptr;
        s = st_read_new_array(item, ctx->engine_pool, c, &list);
        if (s == 0) fm->percentiles = list;
      } else if (c > 0) {
        s = wqItemStoreRead(item, "*d", c, fm->percentiles);
      }
      // The count changes only after a successful read, so a failed one does not leave it claiming
      // more values than the array holds.
      if (s == 0) fm->percentile_count = c;
    }
  }
  if (s != 0) store_status_rule(h, s);
  st_close(item, 0);
  st_close(env, 1);
  return s;
}

// Moves the 25 fit statistics between the record and the store: elements 0 to 23 are FitStat,
// element 24 is SVYFitStats. The path runs from Model through an optional group directory and
// FitInfo to the pass directory. A failure gives 5 when writing and 2 when reading, and reading
// needs ctx->read_store to be set already.
int32_t store_io_fit_info(EngineContext* ctx, FitInfoRecord* record, int32_t mode) {
  const bool writing = mode == kStoreModeWrite;
  const int32_t fail = writing ? 5 : 2;
  if (record == nullptr || ctx->model == nullptr) return fail;
  ItemStoreHandle* h = writing ? ctx->model->out_store : ctx->read_store;
  if (h == nullptr) return fail;
  h->fitinfo_dir = nullptr;
  if (st_ensure_mode(h, writing ? kStoreModeWrite : kStoreModeRead) != 0) return fail;
  const int32_t access = writing ? kStoreAccessUpdate : kStoreAccessRead;
  int32_t s = 0;
  // The Model directory is kept open in the handle and shared between calls; close_path leaves it
  // open.
  if (h->model_dir == nullptr) {
    s = st_open(h->by_dir, &h->model_dir, "Model", kStoreKindDirectory, access, &h->model_instance);
  }
  StoreItem* group = nullptr;
  StoreItem* pass = nullptr;
  // Opens the path below Model, with or without the group level. On failure it returns at once and
  // leaves what it opened for close_path to release.
  auto open_path = [&](bool grouped) -> int32_t {
    int32_t t = 0;
    StoreItem* parent = h->model_dir;
    if (grouped) {
      t = store_open_group_dir(h, parent, &group, access);
      if (t != 0) return t;
      parent = group;
    }
    t = st_open(parent, &h->fitinfo_dir, "FitInfo", kStoreKindDirectory, access);
    if (t != 0) return t;
    return store_open_pass_dir(h, h->fitinfo_dir, &pass, access);
  };
  auto close_path = [&]() {
    // Closes from the inside outwards. The pass and the group are closed only when they differ
    // from their parent directory, so that one directory standing for both levels is closed once.
    if (pass != nullptr && pass != h->fitinfo_dir) st_close(pass, 1);
    pass = nullptr;
    st_close(h->fitinfo_dir, 1);
    if (group != nullptr && group != h->model_dir) st_close(group, 1);
    group = nullptr;
  };
  if (s == 0) s = open_path(h->group_number != 0);
  if (s != 0 && !writing) {
    st_require_as_in_other_groups(ctx, h, s, h->model_dir == nullptr ? "Model" : "Model/FitInfo");
  }
  if (s != 0) {
    // When reading, a path that does not exist is not passed to the status rule, yet the caller
    // still gets 2.
    if (writing || s != kStatusNoSuchMember) store_status_rule(h, s);
    close_path();
    raise_worst(ctx, h);
    return fail;
  }
  int32_t result = 0;
  const double* v = record->values;
  if (writing) {
    StoreItem* item = nullptr;
    s = st_open(pass, &item, "FitStat", kStoreKindItem, kStoreAccessWrite, &h->pass_instance);
    if (s == 0) {
      s = wqItemStoreWrite(item, "dddddddddddddddddddddddd", v[0], v[1], v[2], v[3], v[4], v[5],
                           v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16],
                           v[17], v[18], v[19], v[20], v[21], v[22], v[23]);
      const int32_t c = st_close(item, 0);
      if (s == 0) s = c;
      if (s == 0) {
        // Element 24 has an item of its own, written only after FitStat was written and closed
        // without error. The reader can therefore tell its absence from a failure.
        s = st_open(pass, &item, "SVYFitStats", kStoreKindItem, kStoreAccessWrite,
                    &h->pass_instance);
        if (s == 0) {
          s = wqItemStoreWrite(item, "d", v[24]);
          const int32_t c2 = st_close(item, 0);
          if (s == 0) s = c2;
        }
      }
    }
    if (s != 0) {
      // A failure is a failure, whichever item it comes from.
      store_status_rule(h, s);
      result = 5;
    }
  } else {
    double* w = record->values;
    // Opens one member in the current pass directory and hands it to reader. If a grouped path
    // lacks the member, the path is reopened without the group and stays that way, so SVYFitStats
    // is then looked up where FitStat was found.
    auto read_member = [&](const char* name, auto reader) -> int32_t {
      StoreItem* item = nullptr;
      int32_t t = st_open(pass, &item, name, kStoreKindItem, kStoreAccessRead, &h->pass_instance);
      if (store_not_found(t) && h->group_number != 0) {
        // Fall back on the ungrouped path.
        close_path();
        t = open_path(false);
        if (t == 0)
          t = st_open(pass, &item, name, kStoreKindItem, kStoreAccessRead, &h->pass_instance);
      }
      if (t == 0) {
        t = reader(item);
        // The item is there but does not hold its statistics.
        if (t == kStoreStatusWrongType || t == kStoreStatusEndOfItem) {
          st_close(item, 0);
          close_path();
          char path[48];
          std::snprintf(path, sizeof path, "Model/FitInfo/%s", name);
          store_damaged(h, path, st_damage_problem(t));
        }
      }
      st_close(item, 0);
      return t;
    };
    s = read_member("FitStat", [&](StoreItem* item) {
      return wqItemStoreRead(item, "dddddddddddddddddddddddd", &w[0], &w[1], &w[2], &w[3], &w[4],
                             &w[5], &w[6], &w[7], &w[8], &w[9], &w[10], &w[11], &w[12], &w[13],
                             &w[14], &w[15], &w[16], &w[17], &w[18], &w[19], &w[20], &w[21], &w[22],
                             &w[23]);
    });
    if (s != 0) {
      st_require_as_in_other_groups(ctx, h, s, "Model/FitInfo/FitStat");
      result = 2;
    }
    // The pass is null here when reading FitStat closed the path and did not get it open again;
    // the second member then counts as absent.
    const int32_t t =
        pass != nullptr
            ? read_member("SVYFitStats",
                          [&](StoreItem* item) { return wqItemStoreRead(item, "d", &w[24]); })
            : kStatusNoSuchMember;
    if (store_not_found(t)) {
      // A store without SVYFitStats reads as 1.0, and this does not make the result a failure.
      w[24] = 1.0;
    } else if (t != 0) {
      result = 2;
    }
  }
  if (ctx->item_set != nullptr) {
    ctx->item_set->present[kMemberFitInfo] = '1';
  }
  close_path();
  // A store of the host that kept the root mean square error there reads
  // as sigma^2 like every other.
  if (!writing && result == 0 && !missing::is_missing(record->values[kFitInfoScale]) &&
      scale_stored_as_root(h)) {
    record->values[kFitInfoScale] *= record->values[kFitInfoScale];
  }
  raise_worst(ctx, h);
  return result;
}

namespace {

int32_t write_krsat(ItemStoreHandle* h, const KRSatInfo& kr) {
  const int64_t n = kr.param_count;
  const int64_t k = kr.vector_length;
  // The number of pairs i <= j among n parameters, which is also the size of a packed triangle: n
  // = 3 gives 6. Wij holds one value for each pair, and SecondDer one vector of length k for each.
  const int64_t np = n * (n + 1) / 2;
  StoreItem* dir = nullptr;
  int32_t s = st_open(h->by_dir, &dir, "KRSatInfo", kStoreKindDirectory, kStoreAccessWrite);
  if (s == 0) {
    s = write_item(dir, "Sizes", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "lllc", kr.work_dim, kr.vector_length, kr.param_count,
                              kr.sizes_flag);
    });
  }
  if (s == 0) {
    s = write_item(dir, "Wij", [&](StoreItem* item) {
      // The Wij item is created even when there is nothing to put in it, because read_krsat treats
      // a missing one as a failure.
      return np > 0 ? st_write_doubles(h, item, kr.wij, np) : 0;
    });
  }
  if (s == 0) {
    s = write_item(dir, "FirstDer", [&](StoreItem* item) {
      int32_t t = 0;
      for (int64_t i = 0; t == 0 && i < n && k > 0 && kr.first_der != nullptr; ++i)
        t = st_write_doubles(h, item, kr.first_der[i], k);
      return t;
    });
  }
  // Leaving this item out carries meaning: its presence is what makes read_krsat set method 5
  // instead of 4.
  if (s == 0 && kr.second_der != nullptr) {
    s = write_item(dir, "SecondDer", [&](StoreItem* item) {
      int32_t t = 0;
      for (int64_t i = 0; t == 0 && i < np && k > 0; ++i)
        t = st_write_doubles(h, item, kr.second_der[i], k);
      if (t == 0 && k > 0 && kr.triple_vector != nullptr)
        t = st_write_doubles(h, item, kr.triple_vector, k);
      return t;
    });
  }
  if (s == 0) {
    // This item goes into the root of the store, not into the BY group's KRSatInfo directory.
    // read_krsat does not consult it.
    s = write_item(h->root, "DDFMethod", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "ic", kr.method, kr.sizes_flag);
    });
  }
  const int32_t c = st_close(dir, 1);
  return s != 0 ? s : c;
}

// Fills *kr with arrays from the item pool. Sizes must come first, since it gives the length of
// every later array. The caller passes a zeroed record, so the pointers of absent optional items
// stay null.
int32_t read_krsat(EngineContext* ctx, ItemStoreHandle* h, StoreItem* dir, KRSatInfo* kr) {
  HostPool* pool = ctx->item_pool;
  kr->method = 4;
  int32_t s = read_item(dir, "Sizes", [&](StoreItem* item) {
    return wqItemStoreRead(item, "lllc", &kr->work_dim, &kr->vector_length, &kr->param_count,
                           &kr->sizes_flag);
  });
  if (s != 0) return s;
  // Every derivative vector is a packed matrix of the model's p parameters
  // (k = p(p+1)/2) and the work matrix is p by p: sizes of any other model
  // would size arrays the model's statements then read past.
  const int64_t p = item_parameter_count(ctx);
  // For a model with p = 3 parameters, work_dim must be 3 and vector_length 6.
  if (kr->work_dim != p || kr->vector_length != p * (p + 1) / 2) {
    store_damaged(h, "KRSatInfo/Sizes", "gives sizes the model's parameters do not have");
  }
  if (kr->param_count < 0 || st_checked_count(kr->param_count, kr->param_count + 1) < 0) {
    store_damaged(h, "KRSatInfo/Sizes", "counts more covariance parameters than a model has");
  }
  const int64_t n = kr->param_count;
  const int64_t k = kr->vector_length;
  const int64_t np = n * (n + 1) / 2;
  kr->work_matrix =
      st_alloc_array<double>(pool, static_cast<int64_t>(kr->work_dim) * kr->work_dim, false);
  // The covariance parameters' count is held to the Wij record before it
  // sizes the derivatives: the array grows with what the record holds.
  s = read_item(dir, "Wij", [&](StoreItem* item) {
    return st_read_new_array<double>(item, pool, np, &kr->wij);
  });
  if (s == kStoreDamaged) {
    store_damaged(h, "KRSatInfo/Wij", "holds fewer elements than its sizes count");
  }
  if (s == 0) {
    StoreItem* item = nullptr;
    // A missing FirstDer is accepted and leaves first_der null; once the item opens, a failed read
    // of any vector fails the whole record.
    if (st_open(dir, &item, "FirstDer", kStoreKindItem, kStoreAccessRead) == 0) {
      kr->first_der = st_alloc_array<double*>(pool, n);
      for (int64_t i = 0; s == 0 && i < n; ++i) {
        // Each vector is allocated just before it is read, so an item that ends early stops the
        // loop before the remaining vectors take memory.
        kr->first_der[i] = st_alloc_array<double>(pool, k, false);
        if (k > 0) s = st_read_doubles(h, item, kr->first_der[i], k);
      }
      st_close(item, 0);
    }
  }
  if (s == 0) {
    StoreItem* item = nullptr;
    if (st_open(dir, &item, "SecondDer", kStoreKindItem, kStoreAccessRead) == 0) {
      kr->method = 5;
      kr->second_der = st_alloc_array<double*>(pool, np);
      for (int64_t i = 0; s == 0 && i < np; ++i) {
        kr->second_der[i] = st_alloc_array<double>(pool, k, false);
        if (k > 0) s = st_read_doubles(h, item, kr->second_der[i], k);
      }
      // Room is made for three vectors but the store holds only the first, as in write_krsat. With
      // k = 6, 18 values are allocated and 6 are read.
      kr->triple_vector = st_alloc_array<double>(pool, 3 * k, false);
      if (s == 0 && k > 0) s = st_read_doubles(h, item, kr->triple_vector, k);
      st_close(item, 0);
    }
  }
  kr->work_vector = st_alloc_array<double>(pool, n, false);
  return s;
}

}  // namespace

// Writes or reads the KRSatInfo record; both directions return 0 or 2. Without a model or a store,
// or with no record to write, there is nothing to do and the result is 0. After a read, the record
// belongs to the engine pool while its arrays remain in the item pool.
int32_t store_io_krsat_info(EngineContext* ctx, int32_t mode) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr) return 0;
  if (mode == kStoreModeWrite) {
    ItemStoreHandle* h = fm->out_store;
    if (h == nullptr || fm->kr_sat_info == nullptr) return 0;
    if (st_ensure_mode(h, kStoreModeWrite) != 0) return 2;
    const int32_t s = write_krsat(h, *fm->kr_sat_info);
    if (s != 0) {
      store_status_rule(h, s);
      raise_worst(ctx, h);
      return 2;
    }
    // Set only after every item and the directory were written and closed without error.
    fm->kr_sat_info->written = 1;
    return 0;
  }
  ItemStoreHandle* h = fm->in_store != nullptr ? fm->in_store : fm->out_store;
  if (h == nullptr) return 0;
  if (st_ensure_mode(h, kStoreModeRead) != 0) return 2;
  StoreItem* dir = nullptr;
  if (st_open(h->by_dir, &dir, "KRSatInfo", kStoreKindDirectory, kStoreAccessRead) != 0) {
    return 2;  // no degrees-of-freedom data: the record stays as it was
  }
  // Read into a fresh record and attach it only when the read succeeded.
  KRSatInfo read{};
  const int32_t s = read_krsat(ctx, h, dir, &read);
  st_close(dir, 1);
  if (s != 0) {
    store_status_rule(h, s);
    raise_worst(ctx, h);
    return 2;
  }
  // Only a record this routine made earlier is overwritten. One that came from elsewhere has
  // engine_copy at 0 and is replaced by a new record, its contents left untouched.
  if (fm->kr_sat_info == nullptr || fm->kr_sat_info->engine_copy == 0) {
    fm->kr_sat_info = engine_alloc_record<KRSatInfo>(ctx, ctx->engine_pool, kAllocZeroed);
  }
  // Marked before the copy, so that the next read finds the flag in the attached record and reuses
  // it.
  read.engine_copy = 1;
  *fm->kr_sat_info = read;
  return 0;
}
