/* SPDX-License-Identifier: MIT */
// The pixel formats of the contract, by code: their size and their name.
#pragma once

namespace host {

// Bytes of one pixel of a format code, or 0 for an unknown code.
unsigned pixel_bytes(unsigned fmt);

// "rgb565", "xrgb8888" or "unknown".
const char *format_name(unsigned fmt);

} // namespace host
