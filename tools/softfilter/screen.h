/* SPDX-License-Identifier: MIT */
// A frame as a frontend shows it: centred on a black screen of its own size,
// scaled by a whole number (the largest that fits), to fit, or not at all.
// Used by apply --screen on every kind of input and by show, so that both
// compose a frame the same way.
#pragma once

#include <host/frame.h>

#include <string>

namespace cli {

// How the frame is scaled onto the screen.
enum class ScreenFit {
    integer, // the largest whole number n with n*w <= W and n*h <= H; as fit when none is
    fit,     // the aspect kept, the frame as large as the screen allows
    none,    // as it is, scale 1
};

struct Screen {
    unsigned width = 0;
    unsigned height = 0;
    ScreenFit fit = ScreenFit::integer;
};

// Where the scaled frame lies on the screen: its top-left corner (negative
// when it is larger than the screen and centred over its edges) and size.
struct ScreenPlace {
    long left;
    long top;
    unsigned width;
    unsigned height;
};

// The place of a frame of width x height (both 1 or more) on screen:
// scaled as screen.fit says, then centred, the left edge at (W - w') / 2 and
// the top edge at (H - h') / 2, each rounded down. fit scales the side that
// limits it to the screen's and the other in proportion, rounded to the
// nearest pixel (at least 1). Only none leaves a frame larger than the
// screen, centred and cut.
ScreenPlace place_on_screen(const Screen &screen, unsigned width, unsigned height);

// frame (pixels of pixel_bytes each) composed onto out, which must be
// screen.width x screen.height with the same pixel size: black (zero bytes)
// around it, and each screen pixel that the frame covers the frame pixel
// nearest to its centre ((2x + 1) * w / (2 w') for column x of w'). What
// lies off the screen is cut. Pixels are copied whole, in any format.
void compose_screen(const Screen &screen, const host::Frame &frame, host::Frame &out);

// "integer", "fit" or "none"; throws UsageError naming option otherwise.
ScreenFit parse_screen_fit(const std::string &text, const char *option);
const char *screen_fit_name(ScreenFit fit);

} // namespace cli
