// Opening and closing the item stores.
#include "host/services.h"
#include "host/status.h"
#include "store/item_store_handle.h"

int32_t store_close(ItemStoreHandle* handle, int32_t disposition) {
  if (handle == nullptr || handle->root == nullptr) {
    return 0;
  }
  // The host knows 0 close, 1 keep and 5 discard; the engine's discard is 4.
  const int32_t host_disposition = disposition == kStoreDiscard ? 5 : disposition;
  const int32_t status = wqItemStoreClose(handle->root, host_disposition);
  handle->root = nullptr;
  handle->by_dir = nullptr;
  handle->model_dir = nullptr;
  handle->full_model_dir = nullptr;
  if (status != 0) {
    if (handle->quiet == 0) {
      wqStatusReport(nullptr, status);
    }
    if (!host_status_tolerated(status)) {
      wqErrorRaise(kHostErrorStoreOrFile, 0);
    }
  }
  return status;
}
