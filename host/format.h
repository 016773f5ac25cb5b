/* SPDX-License-Identifier: MIT */
// The pixel formats of the contract, by code: their size and their name.
#pragma once

#include <string>

namespace host {

// Bytes of one pixel of a format code, or 0 for an unknown code.
unsigned pixel_bytes(unsigned fmt);

// "rgb565", "xrgb8888" or "unknown".
const char *format_name(unsigned fmt);

// A set of format codes as "rgb565, xrgb8888", unknown bits in hex;
// "none" for none.
std::string format_list(unsigned fmts);

} // namespace host
