// SPDX-License-Identifier: MIT
#include "plugin_search.h"

#include "program.h"

#include <host/error.h>

#include <sys/stat.h>

#include <cstdlib>

#ifndef SOFTFILTER_PLUGIN_DIR
#error "SOFTFILTER_PLUGIN_DIR, the installed plug-in folder, is set by the build"
#endif

namespace cli {

const char plugin_path_variable[] = "SOFTFILTER_PATH";

namespace {

bool is_regular_file(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// The installed folder as it lies beside this program, when it does: an
// install unpacked under another prefix (the root among them) finds its own
// plug-ins. Else the folder of the prefix it was built for.
std::string installed_plugin_folder()
{
#ifdef SOFTFILTER_PLUGIN_DIR_FROM_BINDIR
    std::string folder = program_path();
    std::string rest = SOFTFILTER_PLUGIN_DIR_FROM_BINDIR;
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos) {
        // The program's folder, "" for the root; each "../" one folder up,
        // as long as there is one above.
        folder.resize(slash);
        while (rest.compare(0, 3, "../") == 0 && !folder.empty() &&
               (slash = folder.rfind('/')) != std::string::npos) {
            folder.resize(slash);
            rest.erase(0, 3);
        }
        struct stat info;
        const std::string beside = folder + "/" + rest;
        if (rest.compare(0, 3, "../") != 0 && stat(beside.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return beside;
    }
#endif
    return SOFTFILTER_PLUGIN_DIR;
}

std::vector<std::string> plugin_folders()
{
    std::vector<std::string> folders;
    if (const char *path = std::getenv(plugin_path_variable)) {
        const std::string list = path;
        size_t start = 0;
        for (;;) {
            const size_t end = list.find(':', start);
            const std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // An empty entry would mean the current folder, which a name
            // never searches first.
            if (!folder.empty())
                folders.push_back(folder);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    folders.push_back(installed_plugin_folder());
    return folders;
}

std::string find_plugin(const std::string &name)
{
    if (name.find('/') != std::string::npos || name.empty())
        return name;
    const std::string file = ends_with(name, ".so") ? name : name + ".so";
    const std::vector<std::string> folders = plugin_folders();
    for (const std::string &folder : folders) {
        const std::string candidate = folder + "/" + file;
        if (is_regular_file(candidate))
            return candidate;
    }
    if (is_regular_file(name))
        return name;
    std::string searched;
    for (const std::string &folder : folders)
        searched += (searched.empty() ? "" : ", ") + folder;
    throw host::Error(name + ": no plug-in of that name: " + file + " is in none of " + searched + " ($" +
                      plugin_path_variable + ", then the installed plug-ins), and the current folder has no file " +
                      name + " (name a file by its path, such as ./" + file + ")");
}

} // namespace cli
