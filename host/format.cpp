// SPDX-License-Identifier: MIT
#include <host/format.h>

#include <cstdio>

#include <softfilter.h>

namespace host {

// Expects a single code: a set of several bits matches no case and gives 0. Callers use the 0 as
// their test for an unknown format.
unsigned pixel_bytes(unsigned fmt)
{
    switch (fmt) {
    case SOFTFILTER_FMT_RGB565: return 2;
    case SOFTFILTER_FMT_XRGB8888: return 4;
    default: return 0;
    }
}

const char *format_name(unsigned fmt)
{
    switch (fmt) {
    case SOFTFILTER_FMT_RGB565: return "rgb565";
    case SOFTFILTER_FMT_XRGB8888: return "xrgb8888";
    default: return "unknown";
    }
}

std::string format_list(unsigned fmts)
{
    std::string list;
    // Goes from the lowest bit up and stops when the shift pushes the last bit out, leaving 0.
    // Known bits are printed by name, others as their own value, so the buffer holds at most
    // "0x80000000".
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if (!(fmts & bit))
            continue;
        if (!list.empty())
            list += ", ";
        if (host::pixel_bytes(bit)) {
            list += host::format_name(bit);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", bit);
            list += hex;
        }
    }
    return list.empty() ? "none" : list;
}

} // namespace host
