/* SPDX-License-Identifier: MIT */
// Plug-ins of another architecture: a 32-bit ARM plug-in given to a
// softfilter built for another machine is run by the armhf build of
// softfilter under qemu-arm: where that build is, and whether a file needs it.
#pragma once

#include <string>

namespace cli {

// The armhf build of softfilter is, in this order:
//   $SOFTFILTER_ARMHF: the armhf softfilter program, when the variable is set;
//   DIR/../libexec/softfilter/armhf/softfilter, DIR this program's folder
//     (where an installation puts it);
//   the armhf build in SOFTFILTER_ARMHF_BUILD_DIR (the armhf preset's by
//     default), for a program that runs from its own build tree.
// A command hands its plug-in over with hand_over_foreign_plugin()
// (commands.h).

// The armhf build of softfilter as above, when it and qemu-arm are there;
// else empty, with *why saying what is missing, and *misnamed set when
// SOFTFILTER_ARMHF names something else.
std::string find_armhf_build(std::string *why, bool *misnamed);

// Whether path is a 32-bit ARM plug-in and this program is not.
bool is_foreign_plugin(const std::string &path);

// The armhf build of softfilter that runs plugin, found as above. Throws
// std::runtime_error naming the plug-in when it or qemu-arm is missing.
std::string armhf_build_for(const std::string &plugin);

} // namespace cli
