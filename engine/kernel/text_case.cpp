/*
 * Upper-cases through one of two host facilities, chosen on each call from the locale's current
 * setting.
 */
#include "engine/kernel/text_case.h"

#include "host/services.h"

void text_upcase_in_place(char* text, int32_t length) {
  if (text == nullptr || length <= 0) {
    return;
  }
  HostInterface* host = host_interface();
  if (host->locale != nullptr && host->locale->case_service_active != 0) {
    wqTextUpcase(text, length);
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    // The unsigned cast keeps bytes above 127 from becoming negative table indexes.
    text[i] = static_cast<char>(host->case_table[static_cast<unsigned char>(text[i])]);
  }
}
