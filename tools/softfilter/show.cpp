// SPDX-License-Identifier: MIT
// softfilter show: the command line, the plug-in set up for the window
// (here, or in the armhf build for a 32-bit ARM plug-in), and the show
// module opened.
#include "commands.h"
#include "foreign_arch.h"
#include "foreign_video.h"
#include "picture.h"
#include "show.h"

#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/program.h>
#include <tools/common/text.h>

#include <host/error.h>
#include <host/filter.h>
#include <host/format.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#ifndef SOFTFILTER_VERSION
// Turns the show command line into a ShowOptions, then gives control to a module loaded at run
// time, which plays the input until its window closes. command_show finds the plug-in, lets
// hand_over_foreign_plugin end the run early, fills in the defaults and checks for a display, in
// that order, before the module is opened. The module calls back through ShowOptions::make_filter,
// once at the start and again for each changed setting. The ShowFilter it gets hides whether the
// plug-in runs in this process or through the armhf build.
#define SOFTFILTER_VERSION "unknown"
#endif

namespace cli {

// The null at the end is the only mark of the list's length: --help and the window's overlay both
// read until they meet it.
const char *const show_keys[] = {
    "space   pause, resume",
    ".       one frame on, while paused",
    "f       the plug-in off, on",
    "+ -     the setting up, down",
    "tab     the next setting",
    "s       save the screen as PNG",
    "h       these keys, shown, hidden",
    "q esc   quit",
    nullptr,
};

namespace {

// Cut in two so that command_show can print show_keys between the halves. The defaults named here
// are set elsewhere, 320x240 and testcard:240x160 in command_show and the zoom's limit of 4 in the
// window's code, and a change there needs one here.
const char show_usage_head[] =
    "usage: softfilter show PLUGIN [options] [INPUT]\n"
    "\n"
    "Plays INPUT through a plug-in in a window, each frame composed on a screen\n"
    "as apply --screen composes it. INPUT is a video file, a PNG picture or\n"
    "testcard:WxH (default testcard:240x160). PLUGIN, the settings and the\n"
    "configuration files are taken as apply takes them; a 32-bit ARM plug-in\n"
    "runs in the armhf build, as on video. A video plays at its own rate, and\n"
    "frames the plug-in cannot keep up with are dropped and counted.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE     a setting (an integer), e.g. --set px=4; repeatable\n"
    "  --config FILE       settings from FILE; --set wins over the file\n"
    "  --format FMT        xrgb8888 (default) or rgb565, as for apply\n"
    "  --screen WxH        the screen (default 320x240, a handheld's)\n"
    "  --screen-fit MODE   integer (default), fit or none, as for apply\n"
    "  --scale WxH         a video resized before the plug-in\n"
    "  --zoom N            window pixels per screen pixel (default: the largest\n"
    "                      whole number that leaves the window within the\n"
    "                      display, at most 4)\n"
    "  --exit-at-end       a video's last frame ends the run\n"
    "  -h, --help          this text\n"
    "\n"
    "keys:\n";

const char show_usage_tail[] =
    "\n"
    "The title shows the plug-in, its settings, the frame, the plug-in's time per\n"
    "frame and the frames dropped; on exit, the frames shown and dropped are\n"
    "printed. A saved picture is softfilter-show-N.png in the current folder,\n"
    "the first N not taken, its name printed.\n"
    "\n"
    "exit status: 0 done, 1 the work could not be done (no display, no SDL2),\n"
    "2 a wrong command line\n"
    "\n"
    "examples:\n"
    "  softfilter show kessrow\n"
    "  softfilter show kessrow --set px=4 --scale 320x180 in.mp4\n";

// The native plug-in: loaded once, an instance made for each set of settings.
class NativeShowFilter : public ShowFilter {
public:
    NativeShowFilter(std::shared_ptr<const host::Plugin> plugin, unsigned fmt, const Settings &settings)
        : plugin_(std::move(plugin)), filter_(*plugin_, fmt)
    {
        // host::Filter has refused an output format softfilter cannot write.
        config_ = settings.build();
        filter_.create(config_);
        in_fmt_ = fmt;
        out_fmt_ = filter_.out_fmt();
        name_ = plugin_->table().name;
        // The list is taken after create(), so it holds what the plug-in asked for while it was
        // being made. Values read as floating point are left out: the window's + and - step a
        // setting by a whole 1.
        for (const host::Config::Read &read : config_.reads())
            if (!read.as_float)
                settings_.emplace_back(read.key, int32_t(read.value));
    }
    host::Size output_size(unsigned width, unsigned height) override
    {
        return declared_output_size(filter_, width, height);
    }
    void run(host::Frame &output, const host::Frame &input) override { filter_.run(output, input); }

private:
    // Must stay declared before filter_, which is built from *plugin_: it is then initialised
    // first and destroyed last, so the plug-in outlasts the instance made from it.
    std::shared_ptr<const host::Plugin> plugin_;
    host::Filter filter_;
    host::Config config_;
};

// A 32-bit ARM plug-in: the frames go through the armhf build, as a video's
// do, and its name and settings are what the armhf build reports.
class ForeignShowFilter : public ShowFilter {
public:
    ForeignShowFilter(const std::string &plugin, unsigned fmt, const Settings &settings)
        : foreign_(plugin, fmt, settings)
    {
        in_fmt_ = fmt;
        out_fmt_ = foreign_.video().out_fmt;
        name_ = foreign_.name();
        settings_ = foreign_.settings_read();
    }
    host::Size output_size(unsigned width, unsigned height) override
    {
        return foreign_.video().output_size(width, height);
    }
    void run(host::Frame &output, const host::Frame &input) override { foreign_.video().run(output, input); }

private:
    ForeignVideoFilter foreign_;
};

// The module's places, as the video module's: next to the program, then
// the installed modules' folder relative to it.
const ShowModule &open_show_module()
{
    const char name[] = "softfilter-show.so";
    const std::string self = program_path();
    // With the program at /usr/bin/softfilter, folder is /usr/bin/, its slash kept for appending.
    // A path without a slash gives no places, and the search ends in the last error below.
    const size_t slash = self.rfind('/');
    std::vector<std::string> places;
    if (slash != std::string::npos) {
        const std::string folder = self.substr(0, slash + 1);
        places.push_back(folder + name);
#ifdef SOFTFILTER_VIDEO_MODULE_DIR
        const std::string installed = SOFTFILTER_VIDEO_MODULE_DIR;
        // A folder starting with / is used as it is; another is taken from the program's own
        // folder, so ../lib with /usr/bin/ gives /usr/bin/../lib/softfilter-show.so and an
        // installation can be moved as a whole.
        places.push_back((installed[0] == '/' ? installed : folder + installed) + "/" + name);
#endif
    }
    for (const std::string &place : places) {
        // Only a file that is not found moves the search on. One that does not load or does not
        // match ends it, so that its reason is reported.
        if (access(place.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes a missing function fail here, where it can be reported, and not in the
        // middle of play. The handle is not closed, since the ShowModule returned lies inside the
        // loaded module.
        void *handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            throw std::runtime_error(std::string("the window cannot be opened: ") +
                                     (why ? why : place + ": unknown error") +
                                     " (show needs SDL2: apt-get install libsdl2-2.0-0)");
        }
        const auto *module = static_cast<const ShowModule *>(dlsym(handle, SOFTFILTER_SHOW_MODULE_SYMBOL));
        if (!module)
            throw std::runtime_error(place + " is not softfilter's show module");
        // Checked before run is used: ShowOptions and ShowFilter cross between program and module
        // as C++ objects, so both sides must be built from the same declarations.
        if (std::strcmp(module->version, SOFTFILTER_VERSION) != 0)
            throw std::runtime_error(place + " belongs to softfilter " + module->version +
                                     ", and this is softfilter " + SOFTFILTER_VERSION);
        return *module;
    }
    throw std::runtime_error("this softfilter was built without show: its module softfilter-show.so "
                             "is not installed beside it");
}

} // namespace

// Works from the settings passed in, not from the member, so that the window can try a value and
// keep its old filter if this throws.
std::unique_ptr<ShowFilter> ShowOptions::make_filter(const Settings &with) const
{
    if (is_foreign_plugin(plugin))
        return std::unique_ptr<ShowFilter>(new ForeignShowFilter(plugin, fmt, with));
    // Loaded once for every instance the window makes.
    static std::shared_ptr<const host::Plugin> loaded;
    // loaded is set only when the constructor succeeds; after a throw it is still null and the
    // next call tries again. Once set, it keeps the plug-in loaded until the program ends,
    // whatever filters come and go.
    if (!loaded)
        loaded = std::make_shared<const host::Plugin>(plugin);
    return std::unique_ptr<ShowFilter>(new NativeShowFilter(loaded, fmt, with));
}

int command_show(const CommandCall &call)
{
    ArgScanner args(call.argc, call.argv);
    ShowOptions options;
    options.screen.width = 320;
    options.screen.height = 240;
    std::vector<std::string> positionals;
    size_t plugin_at = 0;
    std::string value, format, fit;
    while (!args.done()) {
        // Acts as soon as it is met, so an error earlier on the line still wins: --zoom 99 -h
        // reports the zoom.
        if (args.flag("-h") || args.flag("--help")) {
            std::fputs(show_usage_head, stdout);
            for (const char *const *key = show_keys; *key; key++)
                std::printf("  %s\n", *key);
            std::fputs(show_usage_tail, stdout);
            return exit_ok;
        } else if (options.settings.take(args)) {
        } else if (args.value("--format", &format)) {
        } else if (args.value("--screen", &value)) {
            const Size size = parse_size(value, "--screen");
            // The product is taken in 64 bits: 65536 x 65536 would be 0 in 32.
            if (size.width > max_side || size.height > max_side ||
                uint64_t(size.width) * size.height > max_pixels)
                throw UsageError("--screen " + value + " is larger than softfilter handles");
            options.screen.width = size.width;
            options.screen.height = size.height;
        } else if (args.value("--screen-fit", &fit)) {
            options.screen.fit = parse_screen_fit(fit, "--screen-fit");
        } else if (args.value("--scale", &value)) {
            const Size size = parse_size(value, "--scale");
            check_picture_size(size.width, size.height, "--scale");
            options.scale_width = size.width;
            options.scale_height = size.height;
        } else if (args.value("--zoom", &value)) {
            int32_t zoom = 0;
            // 0 is refused because options.zoom uses it to mean that the window chooses.
            if (!parse_int32(value, &zoom) || zoom < 1 || zoom > 16)
                throw UsageError("--zoom expects a whole number from 1 to 16, got \"" + value + "\"");
            options.zoom = unsigned(zoom);
        } else if (args.flag("--exit-at-end")) {
            options.exit_at_end = true;
        } else if (!args.separator()) {
            positionals.push_back(args.positional());
            if (positionals.size() == 1)
                plugin_at = args.last();
        }
    }
    if (positionals.empty() || positionals.size() > 2)
        throw UsageError(positionals.empty() ? "expects PLUGIN [INPUT]"
                                             : "too many arguments: expects PLUGIN [INPUT]");
    options.plugin = find_plugin(positionals[0]);
    // An ARM plug-in's frames go to the armhf build; the window stays here.
    const int handed_over = hand_over_foreign_plugin(call, options.plugin, plugin_at);
    // Zero or more is an exit status and ends the command here; a negative result means that it
    // goes on in this process.
    if (handed_over >= 0)
        return handed_over;
    options.input = positionals.size() == 2 ? positionals[1] : "testcard:240x160";
    if (options.input.empty())
        throw UsageError("an empty file name");
    options.fmt = SOFTFILTER_FMT_XRGB8888;
    if (!format.empty()) {
        options.fmt = parse_format(format);
        if (!options.fmt)
            throw UsageError("--format expects rgb565 or xrgb8888, got \"" + format + "\"");
    }
    // Said before SDL2 is looked for: without a display there is nothing
    // to show, whatever is installed.
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to nothing counts as not set.
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        throw std::runtime_error("no display to open a window on: DISPLAY (or WAYLAND_DISPLAY) is not set");
    // The window holds a reference to options, which stays valid because run returns only after
    // the window is gone.
    return open_show_module().run(options);
}

} // namespace cli
