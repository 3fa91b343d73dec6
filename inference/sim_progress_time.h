// The elapsed and remaining times of a simulation's progress note, as
// hours:minutes:seconds ("1:05:03"): whole seconds, truncated.
#pragma once

#include <cstdint>

// Writes the time of `seconds` into text (at least 80 bytes): hours, then
// minutes and seconds in two digits each. False (text untouched) when the
// hours do not fit 2147483647 or the time is not a non-negative number.
bool sim_progress_time_text(double seconds, char* text);

// The progress note of a simulation (group 172): samples done of the total,
// the time elapsed and the time the rest will take at the same pace. Nothing
// when a time cannot be written.
void sim_progress_note(double elapsed_seconds, double samples_done, double total);
