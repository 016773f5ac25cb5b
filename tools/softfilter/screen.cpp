// SPDX-License-Identifier: MIT
#include "screen.h"

#include <tools/common/options.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cli {

namespace {

// a / b rounded down, for any sign of a and b > 0.
long floor_div(long a, long b)
{
    // Plain division rounds toward zero, so a negative a is negated and rounded up first: -3 / 2
    // gives -((3 + 1) / 2) = -2, not -1.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

// A width or height of 0 would divide by zero below, so both must be at least 1.
ScreenPlace place_on_screen(const Screen &screen, unsigned width, unsigned height)
{
    const uint64_t sw = screen.width, sh = screen.height, w = width, h = height;
    uint64_t out_w = w, out_h = h;
    switch (screen.fit) {
    case ScreenFit::integer: {
        // n is 0 as soon as one side exceeds the screen. 320x240 on 1920x1080 gives min(6, 4) = 4,
        // so 1280x960.
        const uint64_t n = std::min(sw / w, sh / h);
        if (n >= 1) {
            out_w = n * w;
            out_h = n * h;
            break;
        }
        // Larger than the screen: shrunk to fit.
    }
    // fall through
    case ScreenFit::fit:
        // Compares sw / w with sh / h by cross-multiplying, which avoids fractions. 256x224 on
        // 640x480 gives 143360 against 122880, so the height limits it and the width becomes
        // 245984 / 448 = 549.
        if (sw * h <= sh * w) { // the width limits it
            out_w = sw;
            // Adding half the divisor rounds to the nearest pixel; the minimum of 1 keeps a very
            // flat frame from vanishing.
            out_h = std::max<uint64_t>(1, (2 * h * sw + w) / (2 * w));
        } else {
            out_h = sh;
            out_w = std::max<uint64_t>(1, (2 * w * sh + h) / (2 * h));
        }
        break;
    case ScreenFit::none:
        break;
    }
    // The sizes become signed before subtracting, since an unsigned difference would wrap when the
    // frame is larger: 640 - 643 = -3 puts left at -2.
    return ScreenPlace{floor_div(long(sw) - long(out_w), 2), floor_div(long(sh) - long(out_h), 2),
                       unsigned(out_w), unsigned(out_h)};
}

void compose_screen(const Screen &screen, const host::Frame &frame, host::Frame &out)
{
    if (out.width() != screen.width || out.height() != screen.height ||
        out.pixel_bytes() != frame.pixel_bytes())
        throw std::logic_error("compose_screen: the screen frame does not match the screen");
    const unsigned bytes = frame.pixel_bytes();
    const ScreenPlace place = place_on_screen(screen, frame.width(), frame.height());
    // The screen columns and rows the frame covers, cut to the screen.
    const long x0 = std::max<long>(0, place.left);
    const long x1 = std::min<long>(screen.width, place.left + long(place.width));
    const long y0 = std::max<long>(0, place.top);
    const long y1 = std::min<long>(screen.height, place.top + long(place.height));

    // The frame column of each covered screen column, worked out once.
    std::vector<unsigned> columns;
    // Counting from place.left makes a cut frame start at its first visible column. Two columns
    // widened to five give 0, 0, 1, 1, 1, and the result stays below frame.width() because 2 * at
    // + 1 is less than twice place.width.
    for (long x = x0; x < x1; x++) {
        const uint64_t at = uint64_t(x - place.left);
        columns.push_back(unsigned((2 * at + 1) * frame.width() / (2 * uint64_t(place.width))));
    }
    const bool unscaled = place.width == frame.width();
    long last_source = -1;
    for (long y = 0; y < long(screen.height); y++) {
        uint8_t *row = out.row(unsigned(y));
        // The test on x0 and x1 also keeps columns[0] below from being read when columns is empty.
        if (y < y0 || y >= y1 || x0 >= x1) {
            std::memset(row, 0, size_t(screen.width) * bytes);
            continue;
        }
        std::memset(row, 0, size_t(x0) * bytes);
        std::memset(row + size_t(x1) * bytes, 0, size_t(screen.width - x1) * bytes);
        const uint64_t at = uint64_t(y - place.top);
        const long source = long((2 * at + 1) * frame.height() / (2 * uint64_t(place.height)));
        // A row that repeats the one above is copied from it.
        if (source == last_source && y > y0) {
            std::memcpy(row + size_t(x0) * bytes, out.row(unsigned(y - 1)) + size_t(x0) * bytes,
                        size_t(x1 - x0) * bytes);
            continue;
        }
        last_source = source;
        const uint8_t *from = frame.row(unsigned(source));
        // At equal widths the formula yields consecutive columns, so a single copy starting at
        // columns[0] covers them all.
        if (unscaled) {
            std::memcpy(row + size_t(x0) * bytes, from + size_t(columns[0]) * bytes,
                        size_t(x1 - x0) * bytes);
            continue;
        }
        uint8_t *to = row + size_t(x0) * bytes;
        // The constant length lets the compiler reduce each copy to a plain load and store.
        if (bytes == 4) {
            for (unsigned column : columns) {
                std::memcpy(to, from + size_t(column) * 4, 4);
                to += 4;
            }
        } else {
            for (unsigned column : columns) {
                std::memcpy(to, from + size_t(column) * bytes, bytes);
                to += bytes;
            }
        }
    }
}

ScreenFit parse_screen_fit(const std::string &text, const char *option)
{
    if (text == "integer")
        return ScreenFit::integer;
    if (text == "fit")
        return ScreenFit::fit;
    if (text == "none")
        return ScreenFit::none;
    throw UsageError(std::string(option) + " expects integer, fit or none, got \"" + text + "\"");
}

const char *screen_fit_name(ScreenFit fit)
{
    switch (fit) {
    case ScreenFit::integer:
        return "integer";
    case ScreenFit::fit:
        return "fit";
    case ScreenFit::none:
        return "none";
    }
    return "integer";
}

} // namespace cli
