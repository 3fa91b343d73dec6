// The host services of the output routines (group 40): numbers through a host
// format, and log lines. The session installs them with its other services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/line_output.h"

namespace qor {

// wqNumberFormat: value in width characters through format number 99 (the
// default number format, BEST) into buffer; 0, or a negative status.
int32_t svc_number_format(double value, int32_t width, int32_t format, char* buffer);
// wqLogPrintf: one log line; "%Nz" writes N blanks.
int32_t svc_log_printf(const char* format, ...);
// Line output: wqOutputSelect, wqTextPut, wqTextPutRepeat, wqIntPut, wqLineEnd.
int32_t svc_output_select(void* object, int32_t destination);
int32_t svc_text_put(void* line, const char* text, int32_t length, int32_t flag);
int32_t svc_text_put_repeat(void* line, char character, int32_t count);
int32_t svc_int_put(void* line, int64_t value, int32_t width);
int32_t svc_line_end(void* line);
// wqOutputRefresh (nothing to wait for: 0), wqTextPrintfTo (formatted text
// into the current line), wqLineEndAlt (ends the current line).
int32_t svc_output_refresh(void* task_pool);
int32_t svc_text_printf_to(void* line, const char* format, ...);
int32_t svc_line_end_alt();
// The line states of the print file and the log (wqPrintFileInfo,
// wqLogFileInfo), and that of the selected destination.
OutputFileSettings* svc_print_file_info(void* object, int32_t which);
OutputFileSettings* svc_log_file_info(void* object);
OutputFileSettings* selected_line();
// Puts text into the selected destination's current line.
int32_t line_put_text(const std::string& text);
// The formatted line output of the scoring-code writer (line_writer.cpp):
// wqLinePrintf, wqTextPrintf, wqTextToHex.
int32_t svc_line_printf(const char* format, ...);
int32_t svc_text_printf(const char* format, ...);
int32_t svc_text_to_hex(const char* text, int32_t length, int32_t size, int32_t upper, char* out);
// The pieces of those conversions: a name as the generated code writes it
// ("%*v"), a number in a width by a host number format code ("%*.*f",
// aligned left with left), a double in its shortest exact form ("%g").
std::string line_name_text(const char* name, int64_t length);
std::string line_number_text(double value, int32_t width, int32_t code, bool left);
std::string shortest_number(double value);
// The lines written to the print file outside a step since the last call.
std::vector<std::string> take_print_file_lines();

}  // namespace qor
