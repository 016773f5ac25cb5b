// SPDX-License-Identifier: MIT
// Plug-ins named by name: found as NAME.so in the folders of
// $SOFTFILTER_PATH, then in the installed plug-in folder, by info, apply and
// check alike; listed by 'softfilter list', ARM ones on a PC too.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using test::read_file;
using test::write_file;
using Result = test::ProgramResult;

const std::string softfilter = SOFTFILTER_BIN;
const std::string installed = SOFTFILTER_INSTALLED_PLUGIN_DIR;

std::string describe(const Result &r)
{
    return "status " + std::to_string(r.status) + "\nstderr: " + r.err + "\nstdout: " + r.out.substr(0, 800);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool starts_with(const std::string &text, const std::string &start) { return text.compare(0, start.size(), start) == 0; }

// Sets the search path for the programs run in one scope.
struct SearchPath {
    std::string old;
    bool had;
    explicit SearchPath(const std::string &value)
    {
        const char *was = std::getenv("SOFTFILTER_PATH");
        had = was != nullptr;
        old = was ? was : "";
        setenv("SOFTFILTER_PATH", value.c_str(), 1);
    }
    ~SearchPath()
    {
        if (had)
            setenv("SOFTFILTER_PATH", old.c_str(), 1);
        else
            unsetenv("SOFTFILTER_PATH");
    }
};

// Two folders on the search path: the first holds kessrow's file under the
// name tolvane.so and a text file named text.so, the second the real
// kessrow.so and tolvane.so. A name is taken from the first folder that
// has it.
struct Folders {
    test::TempDir dir{"search"};
    std::string first = dir / "first";
    std::string second = dir / "second";
    Folders()
    {
        mkdir(first.c_str(), 0755);
        mkdir(second.c_str(), 0755);
        write_file(first + "/tolvane.so", read_file(SOFTFILTER_KESSROW_PATH));
        write_file(first + "/text.so", "not a plug-in\n");
        write_file(second + "/kessrow.so", read_file(SOFTFILTER_KESSROW_PATH));
        write_file(second + "/tolvane.so", read_file(SOFTFILTER_TOLVANE_PATH));
    }
    // Empty entries are passed over.
    std::string path() const { return ":" + first + "::" + second + ":"; }
};

} // namespace

TEST(PluginSearch, ANameIsTheFirstNameDotSoOnTheSearchPath)
{
    Folders folders;
    SearchPath path(folders.path());
    // A name that is the suffix alone already ends in it.
    write_file(folders.first + "/.so", read_file(SOFTFILTER_KESSROW_PATH));
    const struct {
        std::vector<std::string> args;
        std::string expected; // in standard output
    } cases[] = {
        {{"info", "kessrow"}, "plug-in:            " + folders.second + "/kessrow.so\n"},
        {{"info", "kessrow.so"}, "plug-in:            " + folders.second + "/kessrow.so\n"},
        {{"info", ".so"}, "plug-in:            " + folders.first + "/.so\n"},
        // The first folder's tolvane.so, which is kessrow.
        {{"info", "tolvane"}, "plug-in:            " + folders.first + "/tolvane.so\nname:               kessrow\n"},
        {{"info", "--", "kessrow"}, "plug-in:            " + folders.second + "/kessrow.so\n"},
        {{"check", "kessrow", "--only", "load"}, "checking " + folders.second + "/kessrow.so"},
        {{"apply", "kessrow", "-q", "testcard:32x16", folders.dir / "out.png"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = test::run_program(softfilter, c.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << describe(r);
    }
    EXPECT_FALSE(read_file(folders.dir / "out.png").empty());
}

// A name is looked up on the search path only: a file of that name in the
// current folder is not taken, though it comes first in no order.
TEST(PluginSearch, TheSearchPathWinsOverTheCurrentFolder)
{
    Folders folders;
    SearchPath path(folders.second);
    // The current folder's kessrow.so is tolvane.
    write_file(folders.first + "/kessrow.so", read_file(SOFTFILTER_TOLVANE_PATH));
    char *was = getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(chdir(folders.first.c_str()), 0);
    const Result r = test::run_program(softfilter, {"info", "kessrow"});
    EXPECT_EQ(chdir(was), 0);
    std::free(was);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("plug-in:            " + folders.second + "/kessrow.so\nname:               kessrow\n"),
              std::string::npos) << describe(r);
}

TEST(PluginSearch, ANameFoundNowhereNamesEveryFolderSearched)
{
    Folders folders;
    SearchPath path(folders.path());
    for (const std::string command : {"info", "apply", "check"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, "nothere"};
        if (command == "apply")
            args.insert(args.end(), {"testcard:32x16", folders.dir / "out.png"});
        const Result r = test::run_program(softfilter, args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "") << describe(r);
        ASSERT_EQ(lines_of(r.err).size(), 1u) << describe(r);
        EXPECT_NE(r.err.find("softfilter " + command + ": nothere: no plug-in of that name: nothere.so is in none of " +
                             folders.first + ", " + folders.second + ", " + installed + " ($SOFTFILTER_PATH"),
                  std::string::npos)
            << describe(r);
    }
    EXPECT_NE(access((folders.dir / "out.png").c_str(), F_OK), 0);
}

// A name with a '/' is the file it names, never searched for.
TEST(PluginSearch, ANameWithASlashStaysAPath)
{
    Folders folders;
    SearchPath path(folders.path());
    const Result r = test::run_program(softfilter, {"info", "missing/kessrow.so"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("missing/kessrow.so: cannot load plug-in"), std::string::npos) << describe(r);
    EXPECT_EQ(r.err.find("no plug-in of that name"), std::string::npos) << describe(r);
}

TEST(PluginSearch, ListShowsEachNameOnceWithItsFileArchitectureAndFormats)
{
    Folders folders;
    SearchPath path(folders.path());
    const Result r = test::run_program(softfilter, {"list"});
    EXPECT_EQ(r.status, 0) << describe(r);
    const std::vector<std::string> lines = lines_of(r.out);
    const std::string formats = "  rgb565 -> rgb565, xrgb8888 -> xrgb8888";
    auto line_for = [&](const std::string &start) {
        for (const std::string &line : lines)
            if (starts_with(line, start))
                return line;
        return std::string();
    };
    EXPECT_EQ(line_for("text  "), "text  " + folders.first + "/text.so  -  not usable: it is text, not an ELF shared library")
        << r.out;
    const std::string tolvane = line_for("tolvane  ");
    EXPECT_TRUE(starts_with(tolvane, "tolvane  " + folders.first + "/tolvane.so  ")) << r.out;
    EXPECT_EQ(tolvane.substr(tolvane.size() - std::min(tolvane.size(), formats.size())), formats) << r.out;
    const std::string kessrow = line_for("kessrow  ");
    EXPECT_TRUE(starts_with(kessrow, "kessrow  " + folders.second + "/kessrow.so  ")) << r.out;
    // The second folder's tolvane.so is hidden by the first's.
    EXPECT_EQ(r.out.find(folders.second + "/tolvane.so"), std::string::npos) << r.out;

    // Folders given are listed in place of the search path.
    const Result given = test::run_program(softfilter, {"list", folders.second});
    EXPECT_EQ(given.status, 0) << describe(given);
    EXPECT_EQ(lines_of(given.out).size(), 2u) << given.out;
    EXPECT_NE(given.out.find(folders.second + "/tolvane.so"), std::string::npos) << given.out;

    // Files given are listed by their own names, as given: a path, and a
    // name in the current folder. A library that is not a plug-in says why,
    // in the host's words without its path again.
    const std::string no_entry = std::string(SOFTFILTER_BROKEN_DIR) + "/broken_no_entry.so";
    char *was = getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(chdir(folders.second.c_str()), 0);
    const Result files = test::run_program(softfilter, {"list", no_entry, "kessrow.so"});
    EXPECT_EQ(chdir(was), 0);
    std::free(was);
    EXPECT_EQ(files.status, 0) << describe(files);
    const std::vector<std::string> file_lines = lines_of(files.out);
    ASSERT_EQ(file_lines.size(), 2u) << describe(files);
    const std::string why = "  not usable: not a softfilter plug-in: no softfilter_get_implementation entry";
    EXPECT_TRUE(starts_with(file_lines[0], "broken_no_entry  " + no_entry + "  ")) << file_lines[0];
    EXPECT_EQ(file_lines[0].substr(file_lines[0].size() - std::min(file_lines[0].size(), why.size())), why)
        << file_lines[0];
    EXPECT_TRUE(starts_with(file_lines[1], "kessrow  kessrow.so  ")) << file_lines[1];
    EXPECT_EQ(file_lines[1].substr(file_lines[1].size() - std::min(file_lines[1].size(), formats.size())), formats)
        << file_lines[1];

    // A file named ".so" alone has no name before the suffix to take: it is
    // listed by its whole name.
    const std::string bare = folders.dir / ".so";
    write_file(bare, read_file(SOFTFILTER_KESSROW_PATH));
    const Result suffix = test::run_program(softfilter, {"list", bare});
    EXPECT_EQ(suffix.status, 0) << describe(suffix);
    EXPECT_TRUE(starts_with(suffix.out, ".so  " + bare + "  ")) << suffix.out;
}

// An install moved under another prefix (archives unpacked anywhere) finds
// the plug-ins that lie beside its program; with none there, list names the
// folders it searched and exits 1.
TEST(PluginSearch, AMovedInstallFindsThePlugInsBesideItsProgram)
{
    const std::string plugindir = SOFTFILTER_INSTALL_PLUGINDIR, bindir = SOFTFILTER_INSTALL_BINDIR;
    if (plugindir.empty() || plugindir[0] == '/' || bindir.empty() || bindir[0] == '/')
        GTEST_SKIP() << "the plug-in folder is not relative to the prefix: " << plugindir;
    test::TempDir prefix("moved");
    const std::string program = prefix / bindir + "/softfilter", plugins = prefix / plugindir;
    ASSERT_EQ(std::system(("mkdir -p '" + prefix / bindir + "' '" + plugins + "'").c_str()), 0);
    write_file(program, read_file(softfilter), 0755);
    const char *was = std::getenv("SOFTFILTER_PATH");
    const std::string old = was ? was : "";
    unsetenv("SOFTFILTER_PATH");

    const Result none = test::run_program(program, {"list"});
    EXPECT_EQ(none.status, 1) << describe(none);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "softfilter list: no plug-in found: none of " + plugins +
                            " holds a .so file ($SOFTFILTER_PATH, then the installed plug-ins)\n")
        << describe(none);

    write_file(plugins + "/kessrow.so", read_file(SOFTFILTER_KESSROW_PATH));
    const Result info = test::run_program(program, {"info", "kessrow"});
    EXPECT_EQ(info.status, 0) << describe(info);
    EXPECT_TRUE(starts_with(info.out, "plug-in:            " + plugins + "/kessrow.so\n")) << describe(info);
    const Result list = test::run_program(program, {"list"});
    EXPECT_EQ(list.status, 0) << describe(list);
    EXPECT_TRUE(starts_with(list.out, "kessrow  " + plugins + "/kessrow.so  ")) << describe(list);
    if (was)
        setenv("SOFTFILTER_PATH", old.c_str(), 1);
}

// An install whose plug-in folder has this machine's multiarch name in it
// (the Debian layout) lists, after its own plug-ins, those of the folders
// with another machine's name in that place, each folder whole and in order
// of their names. A folder whose name is no machine's, a machine's folder
// without the plug-in folder, and a plain file in its place are not listed.
TEST(PluginSearch, ListShowsThePlugInsInstalledForOtherMachinesBesideThisOnes)
{
    const std::string own = SOFTFILTER_MULTIARCH, plugindir = SOFTFILTER_INSTALL_PLUGINDIR,
                      bindir = SOFTFILTER_INSTALL_BINDIR;
    if (own.empty() || plugindir.empty() || plugindir[0] == '/' || bindir.empty() || bindir[0] == '/')
        GTEST_SKIP() << "no multiarch name (" << own << ") or a plug-in folder not relative to the prefix: " << plugindir;
    test::TempDir root("multiarch");
    // The machine's name is a folder of the plug-in folder's path: the
    // prefix's own when the folder does not have it already.
    const bool named = ("/" + plugindir + "/").find("/" + own + "/") != std::string::npos;
    const std::string prefix = named ? root.path : root / own;
    const std::string plugins = prefix + "/" + plugindir, program = prefix + "/" + bindir + "/softfilter";
    const size_t at = plugins.find("/" + own + "/");
    ASSERT_NE(at, std::string::npos) << plugins;
    auto folder_of = [&](const std::string &machine) {
        return plugins.substr(0, at + 1) + machine + plugins.substr(at + 1 + own.size());
    };
    // The folders listed, in the order listed, each with its plug-ins in
    // order of their names (made in another order). Another machine's
    // kessrow is listed too: a name finds none of them.
    const std::vector<std::vector<std::string>> plugins_of = {
        {"blur", "kessrow", "mirror", "sharpen", "tolvane"}, {"mirror"}, {"kessrow", "tolvane"}, {"tolvane"}};
    std::vector<std::pair<std::string, std::vector<std::string>>> listed = {{plugins, {"kessrow", "mirror", "tolvane"}}};
    for (const char *machine :
         {"aarch64-linux-gnu", "arm-linux-gnueabihf", "powerpc64le-linux-gnu", "s390x-linux-gnu", "x86_64-linux-gnu"})
        if (machine != own && listed.size() <= plugins_of.size())
            listed.emplace_back(folder_of(machine), plugins_of[listed.size() - 1]);
    const std::string no_machine = folder_of("shared"), no_folder = folder_of("riscv64-linux-gnu"),
                      a_file = folder_of("i386-linux-gnu");
    for (const std::string &folder : {no_machine, no_folder, a_file})
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0) << folder;
    ASSERT_EQ(std::system(("mkdir -p '" + prefix + "/" + bindir + "'").c_str()), 0);
    // The machine's folder is there, its plug-in folder is not, or is a file.
    ASSERT_EQ(rmdir(no_folder.c_str()), 0);
    ASSERT_EQ(rmdir(a_file.c_str()), 0);
    const std::string kessrow = read_file(SOFTFILTER_KESSROW_PATH);
    write_file(a_file, kessrow);
    write_file(no_machine + "/stray.so", kessrow);
    write_file(program, read_file(softfilter), 0755);
    for (auto folder = listed.rbegin(); folder != listed.rend(); ++folder) {
        ASSERT_EQ(std::system(("mkdir -p '" + folder->first + "'").c_str()), 0) << folder->first;
        for (auto name = folder->second.rbegin(); name != folder->second.rend(); ++name)
            write_file(folder->first + "/" + *name + ".so", kessrow);
        write_file(folder->first + "/notes.txt", "not a plug-in\n");
    }
    struct NoSearchPath {
        const char *was = std::getenv("SOFTFILTER_PATH");
        std::string old = was ? was : "";
        NoSearchPath() { unsetenv("SOFTFILTER_PATH"); }
        ~NoSearchPath()
        {
            if (was)
                setenv("SOFTFILTER_PATH", old.c_str(), 1);
        }
    } no_search_path;

    const Result r = test::run_program(program, {"list"});
    EXPECT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> starts;
    for (const auto &folder : listed)
        for (const std::string &name : folder.second)
            starts.push_back(name + "  " + folder.first + "/" + name + ".so  ");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), starts.size()) << describe(r);
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_TRUE(starts_with(lines[i], starts[i])) << "line " << i << ": " << lines[i] << "\nwanted: " << starts[i];

    // With no plug-in in any of them, each folder is named.
    std::string folders;
    for (const auto &folder : listed) {
        folders += (folders.empty() ? "" : ", ") + folder.first;
        for (const std::string &name : folder.second)
            ASSERT_EQ(unlink((folder.first + "/" + name + ".so").c_str()), 0) << name;
    }
    const Result none = test::run_program(program, {"list"});
    EXPECT_EQ(none.status, 1) << describe(none);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "softfilter list: no plug-in found: none of " + folders +
                            " holds a .so file ($SOFTFILTER_PATH, then the installed plug-ins)\n")
        << describe(none);
}

TEST(PluginSearch, HelpSaysWhereNamesAreLookedFor)
{
    const Result r = test::run_program(softfilter, {"--help"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("$SOFTFILTER_PATH (colon-separated), then the installed plug-ins in\n" + installed + ";"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  list "), std::string::npos) << r.out;
}

#if !defined(__arm__)
// On a PC, a 32-bit ARM plug-in on the search path is found by name and run
// by the armhf build, and listed with the formats that build reads.
TEST(PluginSearch, AnArmPlugInIsFoundAndListedThroughTheArmhfBuild)
{
    const std::string armhf_dir = SOFTFILTER_ARMHF_BUILD_DIR;
    const std::string arm_kessrow = armhf_dir + "/filters/kessrow/kessrow.so";
    if (access((armhf_dir + "/tools/softfilter/softfilter").c_str(), X_OK) != 0 || access(arm_kessrow.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no armhf build in " << armhf_dir << " (cmake --preset armhf && cmake --build --preset armhf)";
    unsetenv("SOFTFILTER_ARMHF");
    test::TempDir dir("search");
    write_file(dir / "armkessrow.so", read_file(arm_kessrow));
    SearchPath path(dir.path);

    const Result list = test::run_program(softfilter, {"list"});
    EXPECT_EQ(list.status, 0) << describe(list);
    EXPECT_NE(list.out.find("armkessrow  " + dir.path + "/armkessrow.so  32-bit ARM (hard-float)  rgb565 -> rgb565, "
                            "xrgb8888 -> xrgb8888\n"),
              std::string::npos)
        << describe(list);
    // The armhf build's line is taken as one line of the list, without its
    // own end of line: no empty line follows it.
    EXPECT_EQ(list.out.find("\n\n"), std::string::npos) << describe(list);

    const Result info = test::run_program(softfilter, {"info", "armkessrow"});
    EXPECT_EQ(info.status, 0) << describe(info);
    EXPECT_NE(info.err.find(dir.path + "/armkessrow.so is a 32-bit ARM plug-in: running the armhf build"),
              std::string::npos)
        << describe(info);
    EXPECT_NE(info.out.find("plug-in:            " + dir.path + "/armkessrow.so\nname:               kessrow\n"),
              std::string::npos)
        << describe(info);
}
#endif
