/* SPDX-License-Identifier: MIT */
// softfilter show: a plug-in played live in a window. The program reads the
// command line and sets the plug-in up; the window, the keys and the
// decoding of videos are the show module's (show/), which the program
// opens only for this command, so that SDL2 loads only then.
#pragma once

#include "screen.h"

#include <tools/common/settings.h>

#include <host/frame.h>
#include <host/instance.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The plug-in set up for one input format with one set of settings. Made
// again, with other values, each time a setting changes.
class ShowFilter {
public:
    virtual ~ShowFilter() = default;
    unsigned in_fmt() const { return in_fmt_; }
    unsigned out_fmt() const { return out_fmt_; }
    // The filter's name, as the plug-in gives it.
    const std::string &name() const { return name_; }
    // The integer settings the plug-in read when it was created, in the
    // order it read them, with the values it got (its defaults included).
    const std::vector<std::pair<std::string, int32_t>> &settings() const { return settings_; }
    // The frame size it declares for an input size, checked to be one
    // softfilter handles.
    virtual host::Size output_size(unsigned width, unsigned height) = 0;
    // One frame, output of the size declared for the input's.
    virtual void run(host::Frame &output, const host::Frame &input) = 0;

protected:
    unsigned in_fmt_ = 0;
    unsigned out_fmt_ = 0;
    std::string name_;
    std::vector<std::pair<std::string, int32_t>> settings_;
};

struct ShowOptions {
    std::string plugin;        // the file
    std::string input;         // a video or PNG file, or testcard:WxH
    unsigned fmt = 0;          // the format the plug-in is given
    Screen screen;
    unsigned zoom = 0;         // the window's pixels per screen pixel; 0: chosen
    unsigned scale_width = 0;  // a video resized before the plug-in; 0: as it is
    unsigned scale_height = 0;
    bool exit_at_end = false;  // a video's last frame ends the run
    Settings settings;
    // The plug-in with these settings; throws host::Error or
    // std::runtime_error when it cannot be set up with them.
    std::unique_ptr<ShowFilter> make_filter(const Settings &settings) const;
};

// What the show module exports, under SOFTFILTER_SHOW_MODULE_SYMBOL.
struct ShowModule {
    // The softfilter version it was built with; another is refused.
    const char *version;
    // Plays options.input until the window is closed; the exit status.
    int (*run)(const ShowOptions &options);
};

#define SOFTFILTER_SHOW_MODULE_SYMBOL "softfilter_show_module"

// The keys of the window, as --help and the overlay list them: one line
// each, key then what it does.
extern const char *const show_keys[];

} // namespace cli
