// SPDX-License-Identifier: MIT
// run_video(): with video support, the video module is opened at the first
// video, so that FFmpeg's libraries load only for a video; in a build
// without (SOFTFILTER_NO_VIDEO), every video input is refused with one line
// that says so.
#include "video.h"

#include <stdexcept>

#ifndef SOFTFILTER_NO_VIDEO
#include "video/module.h"

#include <tools/common/program.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef SOFTFILTER_VERSION
#error "SOFTFILTER_VERSION names the build the module must belong to"
#endif

namespace {

const char module_name[] = "softfilter-video.so";

// Next to the program first: the build tree, and an ARM build installed in
// a folder of its own beside another machine's programs. Then the
// installed module's folder, relative to the program's, so that an
// installation works under any prefix.
std::vector<std::string> module_places()
{
    std::vector<std::string> places;
    const std::string self = cli::program_path();
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos)
        return places;
    const std::string folder = self.substr(0, slash + 1);
    places.push_back(folder + module_name);
#ifdef SOFTFILTER_VIDEO_MODULE_DIR
    const std::string installed = SOFTFILTER_VIDEO_MODULE_DIR;
    places.push_back((installed[0] == '/' ? installed : folder + installed) + "/" + module_name);
#endif
    return places;
}

const cli::VideoModule &open_module(const std::string &input)
{
    const std::vector<std::string> places = module_places();
    std::string tried;
    for (const std::string &place : places) {
        // A module that is there and does not load is the answer: the next
        // place is not tried, so that the reason is not lost.
        if (access(place.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + place;
            continue;
        }
        void *handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *why = dlerror();
            throw std::runtime_error(input + ": video support cannot be loaded: " +
                                     (why ? why : place + ": unknown error"));
        }
        // Never closed: FFmpeg's libraries stay until the program ends.
        const auto *module =
            static_cast<const cli::VideoModule *>(dlsym(handle, SOFTFILTER_VIDEO_MODULE_SYMBOL));
        if (!module)
            throw std::runtime_error(input + ": video support cannot be loaded: " + place +
                                     " is not softfilter's video module");
        if (std::strcmp(module->version, SOFTFILTER_VERSION) != 0)
            throw std::runtime_error(input + ": video support cannot be loaded: " + place +
                                     " belongs to softfilter " + module->version +
                                     ", and this is softfilter " + SOFTFILTER_VERSION);
        return *module;
    }
    throw std::runtime_error(input + ": video support cannot be loaded: its module " +
                             std::string(module_name) + " is not installed (looked for " +
                             (tried.empty() ? std::string("it beside this program") : tried) +
                             ")");
}

} // namespace

void cli::run_video(const VideoOptions &options, const VideoFilter &filter)
{
    static const VideoModule &module = open_module(options.input);
    module.run(options, filter);
}

#else

void cli::run_video(const VideoOptions &options, const VideoFilter &)
{
    throw std::runtime_error(options.input + ": this build of softfilter has no video support "
                             "(it was built without FFmpeg's libraries); PNG pictures and "
                             "--raw streams still work");
}

#endif
