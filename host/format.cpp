// SPDX-License-Identifier: MIT
#include <host/format.h>

#include <softfilter.h>

namespace host {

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

} // namespace host
