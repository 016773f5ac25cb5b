// SPDX-License-Identifier: MIT
// run_video() in a build without FFmpeg's libraries.
#include "../video.h"

#include <stdexcept>

namespace cli {

void run_video(const VideoOptions &options, host::Filter &)
{
    throw std::runtime_error(options.input + ": this build of softfilter has no video support "
                             "(it was built without FFmpeg's libraries); PNG pictures and "
                             "--raw streams still work");
}

} // namespace cli
