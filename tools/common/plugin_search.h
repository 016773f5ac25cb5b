/* SPDX-License-Identifier: MIT */
// Plug-ins named by name: "kessrow" is kessrow.so in the first folder of the
// search path that holds it, as a plug-in ecosystem's hosts find theirs.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The environment variable of the search path: folders separated by ':'.
extern const char plugin_path_variable[];

// The folder the plug-ins are installed in, as this build installs them.
std::string installed_plugin_folder();

// The folders a name is looked for in, in order: each folder of
// $SOFTFILTER_PATH (empty entries skipped), then installed_plugin_folder().
std::vector<std::string> plugin_folders();

// The file that a command's PLUGIN argument names. One with a '/' is a path
// and stays as given. Any other is a name: NAME.so (NAME itself when it
// ends in ".so") in the first of plugin_folders() that holds it as a
// regular file; failing that, a file of that name in the current folder,
// as given. Throws host::Error listing the folders searched when none
// holds it.
std::string find_plugin(const std::string &name);

} // namespace cli
