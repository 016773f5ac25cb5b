// SPDX-License-Identifier: MIT
// softfilter list: the plug-ins that a name finds, one line each.
#include "commands.h"
#include "foreign_arch.h"

#include <tools/common/child_process.h>
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/settings.h>
#include <tools/common/text.h>

#include <host/elf_header.h>
#include <host/format.h>
#include <host/plugin.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char list_usage[] =
    "usage: softfilter list [FOLDER | PLUGIN.so]...\n"
    "\n"
    "Lists the plug-ins that a name finds: each NAME.so in the folders of\n"
    "$SOFTFILTER_PATH, then in the installed plug-in folder (see 'softfilter\n"
    "--help'), or in the FOLDERs and files given. One line each: the name, the\n"
    "file, the architecture it is built for, and each input format with the\n"
    "output format it gives (or why the file is not usable). A name in more\n"
    "than one folder is listed where it is found first. Then come the plug-ins\n"
    "installed for other machines beside this one's (such as the armhf folder\n"
    "on a PC), which a name does not find. A 32-bit ARM plug-in is read by the\n"
    "armhf build of softfilter, as info reads it. Exits 1, naming the folders\n"
    "searched, when none holds a plug-in.\n"
    "\n"
    "options:\n"
    "  -h, --help   this text\n";

// stat() follows symbolic links, so a link to a regular file counts, while a dangling link or an
// unreachable path does not.
bool is_regular_file(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The *.so files of folder, by name; none when it cannot be read.
std::vector<std::string> plugin_files(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test leaves out a file called just ".so", so each name returned still has a
        // character once its ending is cut off.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 &&
            is_regular_file(folder + "/" + name))
            names.push_back(name);
    }
    closedir(dir);
    // readdir() promises no order; sorting keeps the listing the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_folder(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The plug-in folders of other machines installed beside this machine's:
// the installed folder with another multiarch name in the place of this
// one's (/usr/lib/arm-linux-gnueabihf/softfilter beside
// /usr/lib/x86_64-linux-gnu/softfilter), in order of their names.
std::vector<std::string> other_machine_folders()
{
    std::vector<std::string> folders;
    const std::string installed = cli::installed_plugin_folder();
    const std::string own = host::multiarch(host::this_program());
    // The slashes on both sides make the name match a whole path component. For
    // /usr/lib/x86_64-linux-gnu/softfilter it is found at 8, so parent is "/usr/lib" and rest,
    // from 8 + 1 + 16 = 25, is "/softfilter". With no such component there is nothing to swap, and
    // the list stays empty.
    const size_t at = own.empty() ? std::string::npos : installed.find("/" + own + "/");
    if (at == std::string::npos)
        return folders;
    const std::string parent = installed.substr(0, at), rest = installed.substr(at + 1 + own.size());
    DIR *dir = opendir(parent.c_str());
    if (!dir)
        return folders;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The "-linux-" test passes over ordinary folders of parent, and is_folder() drops
        // machines that have no plug-in folder of their own.
        if (name != own && name.find("-linux-") != std::string::npos && is_folder(parent + "/" + name + rest))
            folders.push_back(parent + "/" + name + rest);
    }
    closedir(dir);
    std::sort(folders.begin(), folders.end());
    return folders;
}

// What the host's message says after "PATH: ".
std::string without_path(const std::string &message, const std::string &path)
{
    // line_of() already shows the path in the line, so repeating it in the reason would only
    // lengthen it. A message that starts otherwise is kept whole.
    const std::string prefix = path + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// "rgb565 -> rgb565, xrgb8888 -> xrgb8888", from the plug-in itself.
std::string formats_of(const std::string &path)
{
    // Whatever standard exception loading or querying throws becomes the text of this one line, so
    // a broken plug-in does not stop the rest of the listing.
    try {
        const host::Plugin plugin(path);
        const softfilter_implementation &table = plugin.table();
        const unsigned fmts = table.input_fmts();
        std::string text;
        // Visits each bit from the lowest up; the shift out of the top bit gives 0 and ends the
        // loop. With fmts 5, the formats 1 and 4 are listed.
        for (unsigned fmt = 1; fmt != 0; fmt <<= 1) {
            if (!(fmts & fmt))
                continue;
            text += (text.empty() ? "" : ", ") + host::format_list(fmt);
            // A format with no pixel size is shown by its name alone, and the plug-in is not asked
            // for its output.
            if (host::pixel_bytes(fmt))
                text += " -> " + host::format_list(table.output_fmts(fmt));
        }
        return text.empty() ? "no input format" : text;
    } catch (const std::exception &e) {
        return "not usable: " + without_path(e.what(), path);
    }
}

// The line of a 32-bit ARM plug-in, as the armhf build lists it; empty, with
// *why, when it cannot run here.
std::string armhf_line(const std::string &path, std::string *why)
{
    bool misnamed = false;
    const std::string program = cli::find_armhf_build(why, &misnamed);
    if (program.empty())
        return "";
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *why = "no pipe to the armhf build";
        return "";
    }
    cli::ChildProcess child;
    child.program = program;
    child.name = "softfilter";
    // Runs this same command in the other build with one file given, so it searches no folders.
    // The "--" keeps a path that begins with "-" from being read as an option.
    child.args = {"list", "--", path};
    child.out = pipe_fds[1];
    try {
        child.start();
    } catch (const std::runtime_error &e) {
        // No child was started, so both ends are still this function's to close and there is
        // nothing to wait for.
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        *why = e.what();
        return "";
    }
    // As long as this process holds a write end open, the read loop below would never see end of
    // file.
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    // Reads to the end before waiting: a child blocked on a full pipe would never exit if wait()
    // came first. An interrupted read is tried again.
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            out.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    const int status = child.wait();
    // Accepts a clean exit with exactly one complete line. "a\n" passes, its only newline being at
    // 1 = size - 1; "a\nb\n" fails, the first newline being at 1 and not 3.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty() || out.back() != '\n' ||
        out.find('\n') != out.size() - 1) {
        *why = "the armhf build " + program + " did not list it";
        return "";
    }
    // The newline is dropped because command_list() prints its own.
    return out.substr(0, out.size() - 1);
}

// The plug-in's line. Names, paths and the plug-in's own texts come from
// outside: each is shown escaped, so that the line stays one line.
std::string line_of(const std::string &name, const std::string &path)
{
    const std::string start = cli::printable(name) + "  " + cli::printable(path) + "  ";
    host::ElfHeader header;
    std::string what;
    // No header, so "-" stands in the architecture's place and the columns before the reason stay
    // the same.
    if (!host::plugin_header(path, &header, &what))
        return start + "-  not usable: it is " + (what.empty() ? "unreadable" : what) + ", not an ELF shared library";
    const std::string arch = host::architecture_name(header);
    // The last test stops an ARM build from handing the file on to another ARM build, which would
    // do the same in turn.
    if (!host::runs_here(header) && host::is_arm32(header) && !host::is_arm32(host::this_program())) {
        std::string why;
        const std::string line = armhf_line(path, &why); // escaped there
        // The child's line already holds name, file and architecture, so it replaces start and is
        // not added to it.
        return line.empty() ? start + arch + "  formats not read here: " + cli::printable(why) : line;
    }
    return start + arch + "  " + cli::printable(formats_of(path));
}

} // namespace

// Collects the arguments, turns each place into (name, file) pairs and prints one line_of() per
// new name. Lines are counted whether or not the plug-in is usable, so a listing of unusable files
// alone still returns exit_ok.
int cli::command_list(const CommandCall &call)
{
    ArgScanner args(call.argc, call.argv);
    std::vector<std::string> given;
    while (!args.done()) {
        if (args.flag("-h") || args.flag("--help")) {
            std::fputs(list_usage, stdout);
            return exit_ok;
        } else if (!args.separator()) {
            given.push_back(args.positional());
        }
    }
    const std::vector<std::string> places = given.empty() ? plugin_folders() : given;
    // Folders of other machines are added only to the default search; places given on the command
    // line are listed alone.
    const std::vector<std::string> others = given.empty() ? other_machine_folders() : std::vector<std::string>();
    std::set<std::string> seen;
    unsigned listed = 0;
    for (const std::string &place : places) {
        std::vector<std::pair<std::string, std::string>> found; // name, file
        // Anything that is not a regular file is tried as a folder, and a missing one simply adds
        // no files.
        if (is_regular_file(place)) {
            const size_t slash = place.rfind('/');
            found.emplace_back(place.substr(slash == std::string::npos ? 0 : slash + 1), place);
        } else {
            for (const std::string &file : plugin_files(place))
                found.emplace_back(file, place + "/" + file);
        }
        for (auto &entry : found) {
            std::string name = entry.first;
            // A file given by hand may have another ending, and then its whole name is kept.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
                name.resize(name.size() - 3);
            // The first place wins, for given files too: with a/kessrow.so and b/kessrow.so only
            // the one in a is listed.
            if (!seen.insert(name).second)
                continue;
            std::printf("%s\n", line_of(name, entry.second).c_str());
            listed++;
        }
    }
    // Another machine's folder is listed whole: a name finds none of it.
    for (const std::string &folder : others) {
        for (const std::string &file : plugin_files(folder)) {
            // Cutting 3 characters cannot underflow, since plugin_files() returns only longer
            // names ending in ".so". These names are not checked against seen, so one already
            // listed above appears again here.
            std::printf("%s\n", line_of(file.substr(0, file.size() - 3), folder + "/" + file).c_str());
            listed++;
        }
    }
    if (listed == 0) {
        std::string searched;
        for (const std::string &place : places)
            searched += (searched.empty() ? "" : ", ") + cli::printable(place);
        for (const std::string &folder : others)
            searched += ", " + cli::printable(folder);
        std::fprintf(stderr, "softfilter list: no plug-in found: none of %s holds a .so file%s\n", searched.c_str(),
                     given.empty() ? " ($SOFTFILTER_PATH, then the installed plug-ins)" : "");
        return exit_failure;
    }
    return exit_ok;
}
