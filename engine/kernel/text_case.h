// Upper-casing a text the way the host's locale asks for it.
#pragma once

#include <cstdint>

// Upper-cases length bytes of text in place: through the host's case service
// when its locale has it active, otherwise byte by byte through the host's
// 256-byte case table.
void text_upcase_in_place(char* text, int32_t length);
