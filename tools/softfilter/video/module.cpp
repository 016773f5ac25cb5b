// SPDX-License-Identifier: MIT
// The video module's one exported object (every other symbol of the module
// is hidden, so that its definitions never bind to the program's).
#include "module.h"

#ifndef SOFTFILTER_VERSION
#error "SOFTFILTER_VERSION names the build the module belongs to"
#endif

extern "C" __attribute__((visibility("default")))
const cli::VideoModule softfilter_video_module = {SOFTFILTER_VERSION, cli::transcode_video};
