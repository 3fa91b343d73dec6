/*
 * Hands a narrow name to the kernel's converter and turns its byte count into 16-bit units.
 */
#include "random/transcode.h"

#include "engine/kernel/kernel_requests.h"
#include "host/binding.h"

int32_t transcode_method_name(const char* text, char16_t* out, int32_t length) {
  KernelInterface* k = module_kernel();
  // Without a converter the result is 0, out stays untouched and no message is issued.
  if (k == nullptr || k->name_transcoder == nullptr ||
      k->name_transcoder->narrow_to_wide == nullptr) {
    return 0;
  }
  KernelNarrowConverter* conv = k->name_transcoder->narrow_to_wide;
  int32_t bytes = 0;
  // Room is given in bytes: 7 characters allow 14, and 14 bytes written return 7.
  const int32_t status = conv->table->convert(conv, text, length, out, 2 * length, &bytes, 0);
  if (status != 0) {
    msgsvc_issue(kernel_message_service(), 4, static_cast<uint32_t>(status));
  }
  return bytes / 2;
}
