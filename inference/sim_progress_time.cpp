/*
 * Turns seconds into clock text and issues a simulation's progress note, estimating the remaining
 * time from the pace so far; a time that cannot be written suppresses the note.
 */
#include "inference/sim_progress_time.h"

#include <cmath>

#include "host/message_numbers.h"
#include "host/services.h"

bool sim_progress_time_text(double seconds, char* text) {
  if (!(seconds >= 0.0) || !(seconds / 3600.0 <= 2147483647.0)) return false;
  const auto h = static_cast<long>(seconds / 3600.0);
  const auto m = static_cast<long>((seconds - 3600.0 * static_cast<double>(h)) / 60.0);
  const auto s =
      static_cast<long>(seconds - 3600.0 * static_cast<double>(h) - 60.0 * static_cast<double>(m));
  const int32_t n = wqTextFormat(text, 80, "%ld:%2ld:%2ld", h, m, s);
  // The width of 2 pads with blanks: 3903 seconds gives "1: 5: 3", which becomes "1:05:03".
  for (int32_t i = 0; i < n && text[i] != '\0'; ++i) {
    if (text[i] == ' ') text[i] = '0';
  }
  return true;
}

void sim_progress_note(double elapsed_seconds, double samples_done, double total) {
  char elapsed[80];
  char remaining[80];
  if (!sim_progress_time_text(elapsed_seconds, elapsed)) return;
  // With no samples done the quotient is infinite or not a number, which the range check rejects.
  if (!sim_progress_time_text(elapsed_seconds * (total - samples_done) / samples_done, remaining))
    return;
  if (total < 2147483647.0) {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgSimProgressCounts,
                   static_cast<int32_t>(samples_done), static_cast<int32_t>(total), elapsed,
                   remaining);
  } else {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgSimProgressLarge, samples_done, total, elapsed,
                   remaining);
  }
}
