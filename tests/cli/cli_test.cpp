// SPDX-License-Identifier: MIT
// The softfilter program end to end: the built binary run as a subprocess on
// PNG files and raw streams that the tests make, its output read back and
// checked against what each filter must do.
#include <host/frame.h>
#include <host/pattern.h>
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using test::read_file;
using test::write_file;

// A scratch folder of this program's tests.
struct TempDir : test::TempDir {
    TempDir() : test::TempDir("cli") {}
};

const std::string softfilter = SOFTFILTER_BIN;
const std::string kessrow = SOFTFILTER_KESSROW_PATH;
const std::string tolvane = SOFTFILTER_TOLVANE_PATH;
// A plug-in of the broken family, with one fault.
std::string broken(const std::string &fault) { return std::string(SOFTFILTER_BROKEN_DIR) + "/broken_" + fault + ".so"; }

// ---------------------------------------------------------------- running

using Result = test::ProgramResult;
using test::Stdout;

// Runs softfilter with args, feeding input on standard input.
Result run(const std::vector<std::string> &args, const std::string &input = "",
           Stdout mode = Stdout::capture)
{
    return test::run_program(softfilter, args, input, mode);
}

std::string describe(const Result &run)
{
    return "status " + std::to_string(run.status) + (run.exited ? "" : " (signal)") +
           "\nstderr: " + run.err + "\nstdout: " + run.out.substr(0, 400);
}

// A child that the test controls more closely than run() does: which of
// its descriptors 0-2 are closed, where its output goes, a pipe on its
// standard input, a file-size limit, the environment.
struct ChildSetup {
    std::vector<int> closed;        // descriptors closed before exec
    std::string stdout_path = "/dev/null";
    bool stdout_reader_gone = false; // a pipe whose read end is closed
    std::string stderr_path = "/dev/null";
    bool stdin_pipe = false;        // else stdin_path, unless closed
    std::string stdin_path = "/dev/null";
    rlim_t file_limit = RLIM_INFINITY;
    bool named_temp = false;        // SOFTFILTER_NAMED_TEMP set
    std::vector<std::string> env;   // NAME=VALUE, set besides
    uid_t user = 0;                 // else run as this user and group, from root
    gid_t group = 0;
    std::vector<gid_t> groups;      // the user's supplementary groups
    std::vector<int> ignored;       // signals it starts with ignored, as nohup leaves SIGHUP
    std::string folder;             // the folder it starts in, else the test's
    rlim_t cpu_limit = RLIM_INFINITY; // seconds of processor time (soft; the hard one a second more)
};

struct Child {
    pid_t pid = -1;
    int in = -1; // the write end of its standard input, with stdin_pipe
};

Child spawn(const std::vector<std::string> &args, const ChildSetup &setup)
{
    int in[2] = {-1, -1};
    if (setup.stdin_pipe && pipe(in) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> strings = test::command_line(softfilter, args);
    std::vector<char *> argv = test::exec_argv(strings);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Signals as a fresh shell would leave them, whatever the test's.
        for (int sig = 1; sig < NSIG; sig++)
            if (sig != SIGKILL && sig != SIGSTOP)
                signal(sig, SIG_DFL);
        for (int sig : setup.ignored)
            signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in_fd = setup.stdin_pipe ? in[0] : open(setup.stdin_path.c_str(), O_RDONLY);
        const int out_fd = open(setup.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(setup.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0)
            _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        int gone[2];
        if (setup.stdout_reader_gone && pipe(gone) == 0) {
            close(gone[0]);
            dup2(gone[1], 1);
        }
        dup2(err_fd, 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        for (int fd : setup.closed)
            close(fd);
        if (setup.file_limit != RLIM_INFINITY) {
            const rlimit limit{setup.file_limit, setup.file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.cpu_limit != RLIM_INFINITY) {
            const rlimit limit{setup.cpu_limit, setup.cpu_limit + 1};
            setrlimit(RLIMIT_CPU, &limit);
        }
        if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)
            _exit(124);
        if (setup.named_temp)
            setenv("SOFTFILTER_NAMED_TEMP", "1", 1);
        else
            unsetenv("SOFTFILTER_NAMED_TEMP");
        for (const std::string &word : setup.env)
            putenv(const_cast<char *>(word.c_str()));
        if (setup.user && (setgroups(setup.groups.size(), setup.groups.data()) != 0 || setgid(setup.group) != 0 ||
                           setuid(setup.user) != 0))
            _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Child child;
    child.pid = pid;
    if (setup.stdin_pipe) {
        close(in[0]);
        child.in = in[1];
    }
    return child;
}

struct Ended {
    bool exited = false;
    int status = -1; // the exit status, or the signal
    long max_rss_kb = 0;
};

Ended wait_for(Child &child)
{
    if (child.in >= 0)
        close(child.in);
    child.in = -1;
    int status = 0;
    rusage usage{};
    Ended ended;
    if (wait4(child.pid, &status, 0, &usage) != child.pid)
        return ended;
    ended.exited = WIFEXITED(status);
    ended.status = ended.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    ended.max_rss_kb = usage.ru_maxrss;
    return ended;
}

Ended run_child(const std::vector<std::string> &args, const ChildSetup &setup)
{
    Child child = spawn(args, setup);
    return wait_for(child);
}

bool write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// What the process's open descriptors name inside dir, as /proc shows them:
// an unnamed file shows as "DIR/#INODE (deleted)".
std::vector<std::string> open_files_in(pid_t pid, const std::string &dir)
{
    std::vector<std::string> found;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(fds.c_str())) {
        while (dirent *entry = readdir(d)) {
            char target[4096];
            const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string name(target, size_t(n));
            if (name.compare(0, dir.size() + 1, dir + "/") == 0)
                found.push_back(name);
        }
        closedir(d);
    }
    return found;
}

// ---------------------------------------------------------------- files

// ---------------------------------------------------------------- pictures

// Rows of 8-bit R, G, B.
struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(unsigned x, unsigned y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// A picture of the host's fill pattern: a byte of any value anywhere.
Picture noise(unsigned width, unsigned height, uint32_t seed)
{
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (size_t i = 0; i < picture.rgb.size(); i++)
        picture.rgb[i] = host::pattern_byte(seed, int64_t(i));
    return picture;
}

// How the picture is stored in a test PNG file.
enum class Layout { rgb8, rgba8, grey8, grey_alpha8, palette, rgb16, interlaced };

struct PngWrite {
    png_structp png;
    png_infop info;
};

// Plain values only in the frame that calls setjmp.
bool write_png_rows(PngWrite *w, FILE *file, unsigned width, unsigned height, int depth,
                    int colour, int interlace, png_colorp palette, int palette_size,
                    png_bytepp rows)
{
    if (setjmp(png_jmpbuf(w->png)))
        return false;
    png_init_io(w->png, file);
    png_set_IHDR(w->png, w->info, width, height, depth, colour, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette)
        png_set_PLTE(w->png, w->info, palette, palette_size);
    png_write_info(w->png, w->info);
    png_write_image(w->png, rows);
    png_write_end(w->png, nullptr);
    return true;
}

// Writes picture in the given layout. The grey layouts keep the R samples,
// the palette one needs at most 256 colours, the 16-bit one puts noise in
// the low bytes, and alpha is a pattern.
void write_png(const std::string &path, const Picture &picture, Layout layout = Layout::rgb8)
{
    int depth = 8, colour = PNG_COLOR_TYPE_RGB, interlace = PNG_INTERLACE_NONE, channels = 3;
    switch (layout) {
    case Layout::rgb8: break;
    case Layout::rgba8: colour = PNG_COLOR_TYPE_RGB_ALPHA; channels = 4; break;
    case Layout::grey8: colour = PNG_COLOR_TYPE_GRAY; channels = 1; break;
    case Layout::grey_alpha8: colour = PNG_COLOR_TYPE_GRAY_ALPHA; channels = 2; break;
    case Layout::palette: colour = PNG_COLOR_TYPE_PALETTE; channels = 1; break;
    case Layout::rgb16: depth = 16; channels = 6; break;
    case Layout::interlaced: interlace = PNG_INTERLACE_ADAM7; break;
    }
    std::vector<png_color> palette;
    std::vector<uint8_t> bytes(size_t(picture.width) * picture.height * channels);
    for (size_t i = 0; i < size_t(picture.width) * picture.height; i++) {
        const uint8_t *p = &picture.rgb[i * 3];
        uint8_t *q = &bytes[i * channels];
        switch (layout) {
        case Layout::rgb8:
        case Layout::interlaced: std::memcpy(q, p, 3); break;
        case Layout::rgba8: std::memcpy(q, p, 3); q[3] = uint8_t(i * 7); break;
        case Layout::grey8: q[0] = p[0]; break;
        case Layout::grey_alpha8: q[0] = p[0]; q[1] = uint8_t(i * 3); break;
        case Layout::palette: {
            auto found = std::find_if(palette.begin(), palette.end(), [&](const png_color &c) {
                return c.red == p[0] && c.green == p[1] && c.blue == p[2];
            });
            if (found == palette.end()) {
                if (palette.size() == 256)
                    throw std::runtime_error("too many colours for a palette");
                palette.push_back({p[0], p[1], p[2]});
                found = palette.end() - 1;
            }
            q[0] = uint8_t(found - palette.begin());
            break;
        }
        case Layout::rgb16:
            for (int c = 0; c < 3; c++) {
                q[2 * c] = p[c];
                q[2 * c + 1] = host::pattern_byte(99, int64_t(i * 3 + c)); // the low byte
            }
            break;
        }
    }
    std::vector<png_bytep> rows(picture.height);
    for (unsigned y = 0; y < picture.height; y++)
        rows[y] = &bytes[size_t(y) * picture.width * channels];

    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    PngWrite w{png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr), nullptr};
    w.info = png_create_info_struct(w.png);
    const bool ok = write_png_rows(&w, file, picture.width, picture.height, depth, colour,
                                   interlace, palette.empty() ? nullptr : palette.data(),
                                   int(palette.size()), rows.data());
    png_destroy_write_struct(&w.png, &w.info);
    std::fclose(file);
    if (!ok)
        throw std::runtime_error("cannot encode " + path);
}

// Reads a PNG that softfilter wrote; it must be 8-bit RGB.
Picture read_png(const std::string &path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(path + ": " + image.message);
    const bool rgb8 = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    Picture picture{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + image.message);
    if (!rgb8)
        throw std::runtime_error(path + ": not an 8-bit RGB PNG");
    return picture;
}

// What a pixel becomes through RGB565: the top bits kept, widened again by
// repeating them.
uint8_t through_bits(uint8_t value, int bits)
{
    const unsigned kept = value >> (8 - bits);
    return uint8_t(kept << (8 - bits) | kept >> (2 * bits - 8));
}

Picture through_rgb565(Picture picture)
{
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i] = through_bits(picture.rgb[i], 5);
        picture.rgb[i + 1] = through_bits(picture.rgb[i + 1], 6);
        picture.rgb[i + 2] = through_bits(picture.rgb[i + 2], 5);
    }
    return picture;
}

// Both filters put the picture at the top left of a zeroed output frame and
// write black (zero) around it: the expected output is the input, cut to
// the output size, on black.
Picture on_black(const Picture &in, unsigned width, unsigned height)
{
    Picture out{width, height, std::vector<uint8_t>(size_t(width) * height * 3, 0)};
    for (unsigned y = 0; y < std::min(height, in.height); y++)
        std::memcpy(&out.rgb[size_t(y) * width * 3], in.at(0, y), std::min(width, in.width) * 3);
    return out;
}

// The first differing pixel, as text, or "" when equal.
std::string compare(const Picture &got, const Picture &want)
{
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               ", want " + std::to_string(want.width) + "x" + std::to_string(want.height);
    for (unsigned y = 0; y < got.height; y++)
        for (unsigned x = 0; x < got.width; x++)
            if (std::memcmp(got.at(x, y), want.at(x, y), 3) != 0) {
                std::ostringstream text;
                text << "pixel (" << x << ", " << y << "): got " << int(got.at(x, y)[0]) << ","
                     << int(got.at(x, y)[1]) << "," << int(got.at(x, y)[2]) << " want "
                     << int(want.at(x, y)[0]) << "," << int(want.at(x, y)[1]) << ","
                     << int(want.at(x, y)[2]);
                return text.str();
            }
    return "";
}

// ---------------------------------------------------------------- tests

TEST(CliHelp, ProgramAndEachSubcommandHaveHelpAndAVersion)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"apply", "--help"}, {"apply", "-h"}}) {
        const Result r = run(args);
        SCOPED_TRACE(args.front() + " " + args.back());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_NE(r.out.find("usage: softfilter"), std::string::npos) << r.out;
    }
    // Each command's summary, its later lines under its first.
    EXPECT_NE(run({"--help"}).out.find("commands:\n"
                                       "  info PLUGIN.so     names, formats, threads and output size of a plug-in\n"
                                       "  apply PLUGIN.so    run a plug-in on a video file, a PNG picture, a test card\n"
                                       "                     or raw video\n"
                                       "  check PLUGIN.so    check that a plug-in keeps the contract\n"
                                       "  list               the plug-ins found by name: name, file, architecture\n"
                                       "                     and formats of each\n"),
              std::string::npos)
        << run({"--help"}).out;
    const Result apply_help = run({"apply", "--help"});
    for (const char *option : {"--set", "--config", "--format", "--raw", "--pix-fmt", "--quiet", "testcard:"})
        EXPECT_NE(apply_help.out.find(option), std::string::npos) << option;

    // With no command at all, the program's usage goes to standard error.
    const Result none = run({});
    ASSERT_TRUE(none.exited) << describe(none);
    EXPECT_EQ(none.status, 2) << describe(none);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, run({"--help"}).out);

    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("softfilter ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("interface version 2"), std::string::npos) << version.out;
}

TEST(CliInfo, PrintsNamesVersionFormatsThreadsAndOutputSize)
{
    TempDir dir;
    // A byte-order mark is not part of the first key.
    write_file(dir / "bom.cfg", "\xef\xbb\xbfpx = 5\n");
    // Names, keys and paths from outside are shown escaped.
    write_file(dir / "keys.cfg", "\x1b[2J\xff = 3\n");
    const std::string odd_path = dir / "new\nline\x1b[1m.so";
    ASSERT_EQ(symlink(kessrow.c_str(), odd_path.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string err = ""; // all of standard error
    };
    const Case cases[] = {
        {{"info", kessrow, "--config", dir / "bom.cfg"},
         {"setting:            px = 5", "xrgb8888 input:     output xrgb8888, 1 thread, 240x160 in -> 240x170 out"}},
        {{"info", broken("evil_names")},
         {"name:               evil\\nPASS  lifecycle     all good\\n\\e[31mred\\xff",
          "short name:         ev\\til\\x9b\\r"}},
        {{"info", odd_path, "--config", dir / "keys.cfg"},
         {"plug-in:            " + dir.path + "/new\\nline\\e[1m.so"},
         // The key, given but never read, is named in a warning.
         "softfilter info: warning: " + dir.path + "/new\\nline\\e[1m.so does not read setting \"\\e[2J\\xff\"; it reads px\n"},
        {{"info", kessrow},
         {"name:               kessrow", "short name:         kessrow", "interface version:  2",
          "input formats:      rgb565, xrgb8888",
          "rgb565 input:       output rgb565, 1 thread, 240x160 in -> 240x176 out",
          "xrgb8888 input:     output xrgb8888, 1 thread, 240x160 in -> 240x176 out"}},
        {{"info", kessrow, "--set", "px=4", "--size", "320x240"},
         {"setting:            px = 4", "xrgb8888 input:     output xrgb8888, 1 thread, 320x240 in -> 320x248 out"}},
        {{"info", "--size=100x50", tolvane},
         {"name:               Tolvane", "short name:         tolvane",
          "rgb565 input:       output rgb565, 1 thread, 100x50 in -> 240x180 out"}},
        {{"info", broken("xrgb8888_only")}, {"input formats:      xrgb8888"}},
        // An output format softfilter cannot write is named, not refused.
        {{"info", broken("foreign_output")},
         {"rgb565 input:       output 0x4, which softfilter cannot write",
          "xrgb8888 input:     output 0x4, which softfilter cannot write", "settings:           none read"}},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        SCOPED_TRACE(c.args[1]);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, c.err);
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "missing: " << line << "\n" << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal escape: " << r.out;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no terminal escape: " << r.err;
        EXPECT_EQ(r.out.find("\nPASS"), std::string::npos) << "no forged line: " << r.out;
    }
}

// The checker's reports show a plug-in's names escaped too, in its lines
// and as valid UTF-8 in its JSON document.
TEST(CliInfo, CheckReportsShowNamesEscaped)
{
    const Result text = run({"check", broken("evil_names"), "--only", "load"});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_NE(text.out.find("PASS  load          \"evil\\nPASS  lifecycle     all good\\n\\e[31mred\\xff\" / "
                            "\"ev\\til\\x9b\\r\""),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("\nPASS  lifecycle"), std::string::npos) << "no forged line: " << text.out;

    const Result json = run({"check", broken("evil_names"), "--only", "load", "--json"});
    ASSERT_EQ(json.status, 0) << describe(json);
    EXPECT_EQ(json.out.find('\xff'), std::string::npos) << "invalid UTF-8 replaced";
    EXPECT_NE(json.out.find("\\u001b[31mred\xef\xbf\xbd"), std::string::npos) << json.out;
}

// info and apply say what the plug-in read, not what was typed: each key it
// read with the value it got or its default, and a warning line for each
// given key it never read. A value the plug-in clamps shows in the output
// size.
TEST(CliSettings, WhatThePluginReadAndWarningsForWhatItDidNot)
{
    const std::string unread = " does not read setting ";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines; // on standard output
        std::string err;
    };
    const Case cases[] = {
        {{"info", kessrow}, {"setting:            px = 8 (default)"}, ""},
        {{"info", kessrow, "--set", "px=3"}, {"setting:            px = 3", "240x160 in -> 240x166 out"}, ""},
        {{"info", kessrow, "--set", "px=100000"},
         {"setting:            px = 100000", "240x160 in -> 240x8352 out"}, ""},
        {{"info", kessrow, "--set", "PX=4", "--set", "gain=2"},
         {"setting:            px = 8 (default)", "240x160 in -> 240x176 out"},
         "softfilter info: warning: " + kessrow + unread + "\"PX\"; it reads px\n" +
             "softfilter info: warning: " + kessrow + unread + "\"gain\"; it reads px\n"},
        {{"info", tolvane, "--set", "px=3"}, {"settings:           none read"},
         "softfilter info: warning: " + tolvane + unread + "\"px\"; it reads no setting\n"},
        {{"apply", tolvane, "--set", "px=3", "testcard:16x16", "-"}, {},
         "softfilter apply: warning: " + tolvane + unread + "\"px\"; it reads no setting\n"},
        {{"apply", kessrow, "--set", "px=3", "testcard:16x16", "-"}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : ""));
        const Result r = run(c.args);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, c.err);
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "missing: " << line << "\n" << r.out;
    }
}

// A plug-in that misuses the host is refused with a line that names it, and
// no message carries the text of a C++ exception.
TEST(CliErrors, APlugInThatMisusesTheHostIsNamedAndNoLibraryTextShows)
{
    const std::pair<const char *, const char *> cases[] = {
        {"null_key", "in create(), get_int was called with a NULL key"},
        {"null_value", "in create(), get_int was called with a NULL value pointer"},
        {"many_threads", "threads() reports 4294967295 packets, more than the 256 a host lends"},
    };
    for (const auto &c : cases)
        for (const char *command : {"info", "apply"}) {
            SCOPED_TRACE(std::string(command) + " " + c.first);
            std::vector<std::string> args{command, broken(c.first)};
            if (std::string(command) == "apply")
                args.insert(args.end(), {"testcard:16x16", "-"});
            const Result r = run(args);
            ASSERT_TRUE(r.exited) << describe(r);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "softfilter " + std::string(command) + ": " + broken(c.first) + ": " + c.second + "\n");
        }

    // Out of memory, with the address space held small: said as such, with
    // what was being done.
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit leaves";
#ifdef SOFTFILTER_TEST_EMULATOR
    GTEST_SKIP() << "under the emulator the address space is the emulator's";
#endif
    // The limits count from the least address space in which the program
    // starts at all, which its shared libraries set.
    auto under_limit = [](unsigned long kib, const std::vector<std::string> &args) {
        std::vector<std::string> words{"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", softfilter};
        words.insert(words.end(), args.begin(), args.end());
        return test::run_host_program("/bin/sh", words);
    };
    unsigned long starts = 16 * 1024;
    while (starts < 2048 * 1024 && under_limit(starts, {"--version"}).status != 0)
        starts += 8 * 1024;
    // The picture (8000 x 4000 RGB, 96 MB) does not fit in 20 MB more; with
    // 160 MB more it does, but the plug-in's 128 MB frame then does not.
    const std::pair<unsigned long, std::string> limits[] = {
        {starts + 20 * 1024, "out of memory while filtering the picture testcard:8000x4000"},
        {starts + 160 * 1024, "out of memory while mapping a frame of 128000000 bytes"},
    };
    for (const auto &limit : limits) {
        const Result r = under_limit(limit.first, {"apply", kessrow, "testcard:8000x4000", "-"});
        ASSERT_TRUE(r.exited) << describe(r);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, "softfilter apply: " + limit.second + "\n");
    }
}

TEST(CliApply, PngThroughEachFilterAndFormat)
{
    TempDir dir;
    const Picture picture = noise(240, 160, 1);
    write_png(dir / "in.png", picture);
    write_file(dir / "px5.cfg", "# raise the picture\npx = 5   # rows\n\nother_key=3\n");
    const Picture wide = noise(320, 200, 2);
    write_png(dir / "wide.png", wide);
    const Picture small = noise(100, 50, 3);
    write_png(dir / "small.png", small);
    // A PNG is known by its suffix in any case, or else by its signature.
    write_png(dir / "WIDE.PNG", wide);
    write_png(dir / "picture", small);

    struct Case {
        const char *name;
        std::string plugin;
        std::vector<std::string> options;
        std::string input;
        const Picture *picture;
        unsigned out_width, out_height;
        std::string err = ""; // a warning
    };
    const std::string other_key_unread =
        "softfilter apply: warning: " + kessrow + " does not read setting \"other_key\"; it reads px\n";
    const Case cases[] = {
        {"kessrow", kessrow, {}, "in.png", &picture, 240, 176},
        {"kessrow rgb565", kessrow, {"--format", "rgb565"}, "in.png", &picture, 240, 176},
        {"kessrow --set", kessrow, {"--set", "px=3"}, "in.png", &picture, 240, 166},
        {"kessrow --set with a plus sign", kessrow, {"--set", "px=+3"}, "in.png", &picture, 240, 166},
        {"kessrow --config", kessrow, {"--config", dir / "px5.cfg"}, "in.png", &picture, 240, 170, other_key_unread},
        {"kessrow --set wins", kessrow, {"--set=px=2", "--config", dir / "px5.cfg"}, "in.png", &picture, 240, 164,
         other_key_unread},
        {"kessrow px=0", kessrow, {"--set", "px=0"}, "wide.png", &wide, 320, 200},
        {"a key of one letter", kessrow, {"--set", "k=1"}, "in.png", &picture, 240, 176,
         "softfilter apply: warning: " + kessrow + " does not read setting \"k\"; it reads px\n"},
        {"tolvane", tolvane, {}, "in.png", &picture, 240, 180},
        {"tolvane rgb565", tolvane, {"--format=rgb565"}, "in.png", &picture, 240, 180},
        {"tolvane cuts a larger picture", tolvane, {}, "wide.png", &wide, 240, 180},
        {"tolvane small picture", tolvane, {"--format", "xrgb8888"}, "small.png", &small, 240, 180},
        {"upper-case suffix", kessrow, {"--set", "px=0"}, "WIDE.PNG", &wide, 320, 200},
        {"no suffix", tolvane, {}, "picture", &small, 240, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"apply", c.plugin};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir / c.input, dir / "out.png"});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, c.err);
        const bool rgb565 = std::find(c.options.begin(), c.options.end(), "rgb565") != c.options.end() ||
                            std::find(c.options.begin(), c.options.end(), "--format=rgb565") != c.options.end();
        const Picture want = on_black(rgb565 ? through_rgb565(*c.picture) : *c.picture, c.out_width, c.out_height);
        EXPECT_EQ(compare(read_png(dir / "out.png"), want), "");
    }
    EXPECT_EQ(dir.entries(),
              (std::set<std::string>{"in.png", "px5.cfg", "wide.png", "small.png", "WIDE.PNG", "picture", "out.png"}));
}

TEST(CliApply, ReadsEveryPngLayoutAsRgb)
{
    TempDir dir;
    // 200 colours at most, so that the palette layout can hold them.
    Picture picture = noise(64, 40, 4);
    for (size_t i = 0; i < picture.rgb.size(); i++)
        picture.rgb[i] = uint8_t(picture.rgb[i] / 51 * 51);
    Picture grey = picture;
    for (size_t i = 0; i < grey.rgb.size(); i += 3)
        grey.rgb[i + 1] = grey.rgb[i + 2] = grey.rgb[i];

    struct Case {
        const char *name;
        Layout layout;
        const Picture *want;
    };
    const Case cases[] = {
        {"rgb8", Layout::rgb8, &picture},         {"rgba8", Layout::rgba8, &picture},
        {"grey8", Layout::grey8, &grey},          {"grey+alpha", Layout::grey_alpha8, &grey},
        {"palette", Layout::palette, &picture},   {"rgb16", Layout::rgb16, &picture},
        {"interlaced", Layout::interlaced, &picture},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_png(dir / "in.png", picture, c.layout);
        const Result r = run({"apply", kessrow, "--set", "px=0", dir / "in.png", dir / "out.png"});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(compare(read_png(dir / "out.png"), *c.want), "");
    }
}

TEST(CliApply, TestCardNeedsNoFile)
{
    TempDir dir;
    const Result r = run({"apply", kessrow, "testcard:240x160", dir / "card.png"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Picture card = read_png(dir / "card.png");
    ASSERT_EQ(card.width, 240u);
    ASSERT_EQ(card.height, 176u);

    auto rgb = [&](unsigned x, unsigned y) {
        const uint8_t *p = card.at(x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Seven bars over the top two thirds, in the classic order.
    const std::vector<std::vector<int>> bars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    // Rows 1 to 105 (two thirds of 160, less the border) hold them, and
    // each row under them the same ramp.
    for (unsigned y = 1; y < 159; y++)
        for (unsigned i = 0; i < 7; i++) {
            const unsigned x = (2 * i + 1) * 240 / 14;
            ASSERT_EQ(rgb(x, y), y < 106 ? bars[i] : rgb(x, 140)) << "bar " << i << ", row " << y;
        }
    // A grey ramp from black to white under them.
    int last = -1;
    for (unsigned x = 1; x < 239; x++) {
        const std::vector<int> p = rgb(x, 140);
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x;
        EXPECT_GE(p[0], last) << x;
        last = p[0];
    }
    EXPECT_LE(rgb(1, 140)[0], 2);
    EXPECT_GE(rgb(238, 140)[0], 253);
    // A white border shows where the picture ends; kessrow's 16 rows under it are black.
    const std::vector<int> white{255, 255, 255}, black{0, 0, 0};
    for (unsigned x = 0; x < 240; x += 7) {
        EXPECT_EQ(rgb(x, 0), white) << x;
        EXPECT_EQ(rgb(x, 159), white) << x;
        for (unsigned y = 160; y < 176; y++)
            ASSERT_EQ(rgb(x, y), black) << x << "," << y;
    }
    for (unsigned y = 0; y < 160; y++) {
        EXPECT_EQ(rgb(0, y), white) << y;
        EXPECT_EQ(rgb(239, y), white) << y;
    }

    // The bars are full colours, which RGB565 holds exactly.
    const Result r565 = run({"apply", kessrow, "--format", "rgb565", "testcard:240x160", dir / "card565.png"});
    ASSERT_EQ(r565.status, 0) << describe(r565);
    const Picture card565 = read_png(dir / "card565.png");
    for (unsigned i = 0; i < 7; i++)
        EXPECT_EQ(std::memcmp(card565.at((2 * i + 1) * 240 / 14, 50), card.at((2 * i + 1) * 240 / 14, 50), 3), 0);

    // The card as the README shows it, alone and on a screen (scripts/demo
    // made those pictures with these commands): every pixel.
    const std::string docs = SOFTFILTER_DOCS_DIR;
    const Result plain = run({"apply", kessrow, "--set", "px=0", "testcard:240x160", dir / "plain.png"});
    ASSERT_EQ(plain.status, 0) << describe(plain);
    EXPECT_EQ(compare(read_png(dir / "plain.png"), read_png(docs + "/testcard.png")), "");
    const Result screen =
        run({"apply", kessrow, "--set", "px=0", "--screen", "320x240", "testcard:240x160", dir / "screen.png"});
    ASSERT_EQ(screen.status, 0) << describe(screen);
    EXPECT_EQ(compare(read_png(dir / "screen.png"), read_png(docs + "/screen-testcard.png")), "");

    // A name that is all suffix, a hidden file's, is no video's name.
    const Result hidden = run({"apply", kessrow, "--set", "px=0", "testcard:240x160", dir / ".mp4"});
    ASSERT_EQ(hidden.status, 0) << describe(hidden);
    EXPECT_EQ(compare(read_png(dir / ".mp4"), read_png(docs + "/testcard.png")), "");
}

// Raw frames as FFmpeg's bgr0 or rgb565le: tightly packed, little-endian.
std::string raw_frames(unsigned width, unsigned height, unsigned bytes, unsigned frames, uint32_t seed)
{
    std::string data(size_t(width) * height * bytes * frames, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(host::pattern_byte(seed, int64_t(i)));
    return data;
}

// Each output frame: the input frame's rows on top, the rest zero.
std::string expected_frames(const std::string &in, unsigned width, unsigned height, unsigned bytes,
                            unsigned out_width, unsigned out_height)
{
    const size_t in_frame = size_t(width) * height * bytes, out_frame = size_t(out_width) * out_height * bytes;
    std::string out;
    for (size_t f = 0; f + in_frame <= in.size(); f += in_frame) {
        std::string frame(out_frame, '\0');
        for (unsigned y = 0; y < std::min(height, out_height); y++)
            frame.replace(size_t(y) * out_width * bytes, std::min(width, out_width) * bytes,
                          in, f + size_t(y) * width * bytes, std::min(width, out_width) * bytes);
        out += frame;
    }
    return out;
}

TEST(CliRaw, StreamsOfSeveralFramesThroughPipesAndFiles)
{
    TempDir dir;
    // bgr0 through kessrow, standard input to standard output.
    const std::string bgr0 = raw_frames(240, 160, 4, 5, 7);
    const Result piped = run({"apply", kessrow, "--raw", "240x160", "--pix-fmt", "bgr0", "-", "-"}, bgr0);
    ASSERT_EQ(piped.status, 0) << describe(piped);
    EXPECT_EQ(piped.err, "") << "no progress line when standard error is not a terminal";
    ASSERT_EQ(piped.out.size(), size_t(240) * 176 * 4 * 5);
    EXPECT_TRUE(piped.out == expected_frames(bgr0, 240, 160, 4, 240, 176));

    // rgb565le through tolvane, a file to a file, over an older file.
    const std::string rgb565 = raw_frames(240, 160, 2, 3, 8);
    write_file(dir / "in.raw", rgb565);
    write_file(dir / "out.raw", "older");
    const Result files = run({"apply", tolvane, "--raw=240x160", "--pix-fmt=rgb565le", "--quiet",
                           dir / "in.raw", dir / "out.raw"});
    ASSERT_EQ(files.status, 0) << describe(files);
    const std::string out = read_file(dir / "out.raw");
    ASSERT_EQ(out.size(), size_t(240) * 180 * 2 * 3);
    EXPECT_TRUE(out == expected_frames(rgb565, 240, 160, 2, 240, 180));

    // A stream that ends inside its second or third frame: the whole frames
    // before it are kept.
    for (const auto &whole : {std::make_pair(1u, "the 1 whole frame before it was written"),
                              std::make_pair(2u, "the 2 whole frames before it were written")}) {
        SCOPED_TRACE(whole.second);
        const std::string cut = raw_frames(240, 160, 4, 3, 9).substr(0, size_t(240) * 160 * 4 * whole.first + 1000);
        const Result partial = run({"apply", kessrow, "--raw", "240x160", "-", dir / "cut.raw"}, cut);
        EXPECT_EQ(partial.status, 1) << describe(partial);
        EXPECT_EQ(partial.err, "softfilter apply: standard input: the stream ends inside frame " +
                                   std::to_string(whole.first + 1) + " (1000 of 153600 bytes); " + whole.second + "\n");
        EXPECT_TRUE(read_file(dir / "cut.raw") == expected_frames(cut, 240, 160, 4, 240, 176));
        EXPECT_EQ(read_file(dir / "cut.raw").size(), size_t(240) * 176 * 4 * whole.first);
    }

    // No input at all is no video: an error, and an older file stays.
    write_file(dir / "empty.raw", "older");
    const Result empty = run({"apply", kessrow, "--raw", "240x160", "-", dir / "empty.raw"});
    EXPECT_EQ(empty.status, 1) << describe(empty);
    EXPECT_NE(empty.err.find("standard input: the stream is empty, not one whole frame of 153600 bytes; "
                             "nothing was written"), std::string::npos) << empty.err;
    EXPECT_EQ(read_file(dir / "empty.raw"), "older");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.raw", "cut.raw", "empty.raw"}));
}

TEST(CliRaw, AReaderThatGoesAwayIsAnErrorNotASignal)
{
    const std::string frames = raw_frames(240, 160, 4, 40, 10);
    const Result r = run({"apply", kessrow, "--raw", "240x160", "-", "-"}, frames, Stdout::closed);
    EXPECT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("standard output: the reader closed the pipe"), std::string::npos) << r.err;

    // Started with SIGPIPE's default action, as a shell starts it (this
    // test's run() leaves it ignored).
    TempDir dir;
    write_file(dir / "in.raw", frames);
    ChildSetup setup;
    setup.stdout_reader_gone = true;
    setup.stderr_path = dir / "err";
    const Ended gone = run_child({"apply", kessrow, "--raw", "240x160", dir / "in.raw", "-"}, setup);
    const std::string err = read_file(dir / "err");
    EXPECT_TRUE(gone.exited && gone.status == 1) << (gone.exited ? "status " : "signal ") << gone.status;
    EXPECT_NE(err.find("standard output: the reader closed the pipe"), std::string::npos) << err;
}

// The state letter of a process, from /proc/PID/stat ('S' asleep, 'T'
// stopped), or 0 once it is gone.
char process_state(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A run stopped and continued while it writes to a pipe, as Ctrl-Z and fg
// leave a pipeline in a shell: a stop that comes while a write waits for
// room in the pipe ends that write early, with part of the frame written,
// and the rest must follow. The reader takes less than a frame at a time and
// stops the run each time the pipe is full again.
TEST(CliRaw, AStopAndContinueWhileWritingToAPipeLoseNoBytes)
{
    TempDir dir;
    write_file(dir / "in.raw", raw_frames(240, 160, 4, 16, 13));
    const Result whole = run({"apply", kessrow, "--raw", "240x160", "--quiet", dir / "in.raw", "-"});
    ASSERT_EQ(whole.status, 0) << describe(whole);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    ChildSetup setup;
    setup.stdout_path = dir / "pipe";
    setup.stderr_path = dir / "err";
    Child child = spawn({"apply", kessrow, "--raw", "240x160", "--quiet", dir / "in.raw", "-"}, setup);
    const int fd = open((dir / "pipe").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got;
    std::vector<char> chunk(40000);
    int stops = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0)
            break;
        got.append(chunk.data(), size_t(n));
        if (got.size() > whole.out.size()) {
            kill(child.pid, SIGKILL);
            break;
        }
        // Once the run has filled the pipe again and waits in its write.
        // The pipe's pages may each be short of full by the bytes read from
        // the first and not yet written to the last.
        bool waiting = false;
        for (int tries = 0; tries < 200 && !waiting; tries++) {
            const char state = process_state(child.pid);
            if (state == 'Z' || state == 0)
                break;
            int queued = 0;
            const int room = fcntl(fd, F_GETPIPE_SZ);
            waiting = ioctl(fd, FIONREAD, &queued) == 0 && room > 0 && queued + 8192 >= room && state == 'S';
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!waiting)
            continue;
        int status = 0;
        ASSERT_EQ(kill(child.pid, SIGSTOP), 0);
        ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        ASSERT_EQ(kill(child.pid, SIGCONT), 0);
        stops++;
    }
    close(fd);
    const Ended r = wait_for(child);
    EXPECT_TRUE(r.exited && r.status == 0) << r.status << " " << read_file(dir / "err");
    EXPECT_GT(stops, 10);
    EXPECT_EQ(got.size(), whole.out.size());
    EXPECT_TRUE(got == whole.out) << "the bytes differ";
}

// A raw stream read from a pipe and written to one: both pipes are made to
// hold a frame, or as much of one as the system lets a pipe hold
// (/proc/sys/fs/pipe-max-size), as the other end sees them while the run
// goes on; the stream comes through whole. A frame smaller than a pipe as
// it starts leaves the pipes as they were.
TEST(CliRaw, PipesAtEitherEndAreWidenedToHoldAFrame)
{
    long most = 1 << 20;
    if (FILE *limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(limit, "%ld", &most) != 1)
            most = 1 << 20;
        std::fclose(limit);
    }
    struct Case {
        unsigned width, height; // the input's frame, four bytes a pixel
        bool widened;           // the output's frame is larger by kessrow's rows
    };
    for (const Case &c : {Case{240, 160, true}, Case{1024, 768, true}, Case{8, 8, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TempDir dir;
        const std::string frames = raw_frames(c.width, c.height, 4, 3, 17);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        write_file(dir / "in.raw", frames);
        const Result whole = run({"apply", kessrow, "--raw", size, "--quiet", dir / "in.raw", "-"});
        ASSERT_EQ(whole.status, 0) << describe(whole);
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
        ChildSetup setup;
        setup.stdin_pipe = true;
        setup.stdout_path = dir / "pipe";
        setup.stderr_path = dir / "err";
        Child child = spawn({"apply", kessrow, "--raw", size, "--quiet", "-", "-"}, setup);
        const int out = open((dir / "pipe").c_str(), O_RDONLY);
        ASSERT_GE(out, 0);
        const int in_start = fcntl(child.in, F_GETPIPE_SZ), out_start = fcntl(out, F_GETPIPE_SZ);
        const long in_want = std::min<long>(long(frames.size() / 3), most);
        const long out_want = std::min<long>(long(whole.out.size() / 3), most);
        // Made wider before the first frame is read; a run that leaves them
        // is waited for a while.
        int in_size = in_start, out_size = out_start;
        for (int tries = 0; tries < 2000 && (in_size < in_want || out_size < out_want); tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            in_size = fcntl(child.in, F_GETPIPE_SZ);
            out_size = fcntl(out, F_GETPIPE_SZ);
        }
        std::thread writer([&] {
            write_all(child.in, frames);
            close(child.in);
        });
        std::string got;
        std::vector<char> chunk(1 << 16);
        for (ssize_t n; (n = read(out, chunk.data(), chunk.size())) > 0;)
            got.append(chunk.data(), size_t(n));
        writer.join();
        child.in = -1;
        close(out);
        const Ended r = wait_for(child);
        EXPECT_TRUE(r.exited && r.status == 0) << r.status << " " << read_file(dir / "err");
        EXPECT_TRUE(got == whole.out) << got.size() << " bytes of " << whole.out.size();
        if (c.widened) {
            EXPECT_GE(in_size, in_want);
            EXPECT_GE(out_size, out_want);
        } else {
            EXPECT_EQ(in_size, in_start);
            EXPECT_EQ(out_size, out_start);
        }
    }
}

TEST(CliRaw, ProgressLineOnATerminalUnlessQuiet)
{
    TempDir dir;
    struct Case {
        unsigned frames;
        bool quiet;
        const char *summary;
    };
    for (const Case &c : {Case{6, false, "6 frames in "}, Case{6, true, ""}, Case{1, false, "1 frame in "}}) {
        const bool quiet = c.quiet;
        SCOPED_TRACE(std::to_string(c.frames) + (quiet ? " --quiet" : ""));
        write_file(dir / "in.raw", raw_frames(32, 16, 4, c.frames, 11));
        std::vector<std::string> args{"apply", kessrow, "--raw", "32x16", dir / "in.raw", "-"};
        if (quiet)
            args.push_back("--quiet");
        // Standard output to a file; standard error stays on the terminal.
        const test::TerminalResult run = test::run_on_terminal(softfilter, args, dir / "out.raw");
        const std::string &screen = run.screen;
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0) << screen;
        if (quiet) {
            EXPECT_EQ(screen, "");
        } else {
            // The summary line, with the right plural, ends the run.
            EXPECT_NE(screen.find(std::string("\rsoftfilter apply: ") + c.summary), std::string::npos) << screen;
            EXPECT_NE(screen.find(" fps on average\r\n"), std::string::npos) << screen;
            EXPECT_EQ(screen.find("1 frames"), std::string::npos) << screen;
            // Where a person watches, the settings the plug-in read are said.
            EXPECT_NE(screen.find("softfilter apply: " + kessrow + " read px = 8 (default)"), std::string::npos)
                << screen;
        }
        EXPECT_EQ(read_file(dir / "out.raw").size(), size_t(32) * 32 * 4 * c.frames);
    }
}

// Frames that come together are one redraw of the line, not one each; a
// frame that comes half a second later is drawn with the rate so far. The
// frames come through a FIFO: five at once, then, after the pause, one.
TEST(CliRaw, TheProgressLineIsRedrawnAFewTimesASecondNotForEachFrame)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "in.raw").c_str(), 0600), 0);
    const std::string frames = raw_frames(8, 8, 4, 6, 17);
    const size_t frame = 8 * 8 * 4;
    std::thread writer([&] {
        const int fd = open((dir / "in.raw").c_str(), O_WRONLY);
        if (fd < 0)
            return;
        ssize_t put = write(fd, frames.data(), 5 * frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        put = write(fd, frames.data() + 5 * frame, frame);
        (void)put;
        close(fd);
    });
    const test::TerminalResult shown =
        test::run_on_terminal(softfilter, {"apply", kessrow, "--raw", "8x8", dir / "in.raw", "-"}, dir / "out.raw");
    writer.join();
    const std::string &screen = shown.screen;
    ASSERT_TRUE(shown.exited);
    EXPECT_EQ(shown.status, 0) << screen;
    write_file(dir / "whole.raw", frames);
    const Result whole = run({"apply", kessrow, "--raw", "8x8", "--quiet", dir / "whole.raw", "-"});
    EXPECT_EQ(read_file(dir / "out.raw"), whole.out);
    EXPECT_NE(screen.find("\rsoftfilter apply: 1 frame"), std::string::npos) << screen;
    for (const char *burst : {"2 frames", "3 frames", "4 frames", "5 frames"})
        EXPECT_EQ(screen.find(std::string("\rsoftfilter apply: ") + burst), std::string::npos) << burst << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex("\rsoftfilter apply: 6 frames, [0-9.]+ fps\r")))
        << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex("\rsoftfilter apply: 6 frames in [0-9.]+ s, [0-9.]+ fps on average\r\n$")))
        << screen;
}

// A valid PNG file's bytes with a chunk of the given type and data in place
// of its IHDR, with a correct CRC.
std::string with_ihdr(const std::string &png, unsigned width, unsigned height)
{
    std::string data(13, '\0');
    const unsigned values[2] = {width, height};
    for (int v = 0; v < 2; v++)
        for (int b = 0; b < 4; b++)
            data[size_t(v * 4 + b)] = char(values[v] >> (24 - 8 * b));
    data.replace(8, 5, png.substr(8 + 8 + 8, 5)); // depth, colour, methods as they were
    std::string chunk = "IHDR" + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(chunk.data()), uInt(chunk.size()));
    std::string result = png.substr(0, 8) + png.substr(8, 4) + chunk;
    for (int b = 0; b < 4; b++)
        result += char(crc >> (24 - 8 * b));
    return result + png.substr(8 + 4 + 4 + 13 + 4);
}

// The bounds of a configuration file (tools/common/settings.h).
const size_t max_config_line = 4096;
const size_t max_config_bytes = size_t(1) << 20;

// A configuration file of exactly `bytes` bytes, comment lines and then
// "px = 4", which kessrow reads.
std::string edge_config_file(size_t bytes)
{
    const std::string last = "px = 4\n";
    std::string text;
    while (text.size() + last.size() < bytes) {
        const size_t room = bytes - last.size() - text.size();
        text += std::string(std::min<size_t>(room, 1001) - 1, '#') + "\n";
    }
    return text + last;
}

TEST(CliErrors, EachFaultHasAOneLineMessageAndItsStatusAndLeavesTheOutputAlone)
{
    TempDir dir;
    write_png(dir / "good.png", noise(48, 32, 12));
    const std::string good = read_file(dir / "good.png");
    write_file(dir / "truncated.png", good.substr(0, good.size() / 2));
    std::string corrupt = good;
    corrupt[good.size() / 2] = char(corrupt[good.size() / 2] ^ 0x5a); // inside IDAT: its CRC fails
    write_file(dir / "corrupt.png", corrupt);
    write_file(dir / "signature.png", good.substr(0, 8));
    write_file(dir / "huge.png", with_ihdr(good, 40000, 40000));
    write_file(dir / "vast.png", with_ihdr(good, 20000000, 1)); // a width whose top byte is not 0
    write_file(dir / "text.png", "this is not a picture\n");
    // A PNG whose signature is wrong in its first byte alone.
    write_file(dir / "first-byte.png", "\x88" + good.substr(1));
    write_file(dir / "empty.png", "");
    write_file(dir / "text.so", "not a shared library\n");
    write_file(dir / "bad-value.cfg", "px = 8\n# a comment\nstrength = strong\n");
    write_file(dir / "no-equals.cfg", "px 8\n");
    write_file(dir / "in.raw", std::string(100, '\1'));
    write_file(dir / "empty.raw", "");
    write_file(dir / "long-line.cfg", "px = 4\n" + std::string(5000, '#') + "\n");
    std::string large;
    while (large.size() <= (1u << 20))
        large += "# a comment line that only takes room in a file far too large\n";
    write_file(dir / "large.cfg", large + "px = 4\n");
    write_file(dir / "nul-value.cfg", std::string("\npx = 12\0garbage\n", 17));
    write_file(dir / "nul-key.cfg", std::string("p\0x = 12\n", 9));
    mkdir((dir / "cfg-dir").c_str(), 0755);
    write_file(dir / "line-4097.cfg", std::string(4097, '#') + "\npx = 4\n");
    write_file(dir / "large-by-one.cfg", edge_config_file(max_config_bytes + 1));
    write_file(dir / "wide-by-one.png", with_ihdr(good, 32769, 1));
    const std::string out = dir / "out.png";
    const std::string good_png = dir / "good.png";

    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        // The plug-in.
        {"missing plug-in", {"apply", dir / "none.so", good_png, out}, 1, "none.so: cannot load plug-in"},
        {"plug-in is text", {"apply", dir / "text.so", good_png, out}, 1, "text.so: cannot load plug-in"},
        {"plug-in is a directory", {"apply", dir.path, good_png, out}, 1, "cannot load plug-in"},
        {"no entry", {"apply", broken("no_entry"), good_png, out}, 1, "not a softfilter plug-in: no softfilter_get_implementation entry"},
        {"null table", {"apply", broken("null_table"), good_png, out}, 1, "softfilter_get_implementation returned NULL"},
        {"wrong version", {"apply", broken("wrong_version"), good_png, out}, 1, "interface version 1, expected 2"},
        {"wrong version, info", {"info", broken("wrong_version")}, 1, "interface version 1, expected 2"},
        {"format refused", {"apply", broken("xrgb8888_only"), "--format", "rgb565", good_png, out}, 1, "does not accept rgb565 input (it accepts xrgb8888)"},
        {"foreign output format", {"apply", broken("foreign_output"), good_png, out}, 1, "declares output format 0x4 for xrgb8888 input, which softfilter cannot write"},
        {"absurd output size", {"apply", broken("huge_output"), good_png, out}, 1, "100000x100000, larger than softfilter handles"},
        {"empty output size", {"apply", broken("empty_output"), good_png, out}, 1, "48x0, an empty picture"},
        {"create fails", {"apply", broken("create_fails"), good_png, out}, 1, "create failed for format xrgb8888"},
        {"table without packets", {"apply", broken("no_packets"), good_png, out}, 1, "its table has no packets entry"},
        {"get_int with a NULL key", {"apply", broken("null_key"), good_png, out}, 1, "broken_null_key.so: in create(), get_int was called with a NULL key"},
        {"get_int with a NULL value pointer", {"apply", broken("null_value"), good_png, out}, 1, "broken_null_value.so: in create(), get_int was called with a NULL value pointer"},
        {"absurd thread count", {"apply", broken("many_threads"), good_png, out}, 1, "broken_many_threads.so: threads() reports 4294967295 packets, more than the 256 a host lends"},
        {"table without packets, info", {"info", broken("no_packets")}, 1, "its table has no packets entry"},
        // The picture.
        {"missing PNG", {"apply", kessrow, dir / "missing.png", out}, 1, "missing.png: cannot open: No such file or directory"},
        {"empty PNG", {"apply", kessrow, dir / "empty.png", out}, 1, "empty.png: empty file, not a PNG file"},
        {"not a PNG", {"apply", kessrow, dir / "text.png", out}, 1, "text.png: not a PNG file"},
        {"a PNG signature wrong in its first byte", {"apply", kessrow, dir / "first-byte.png", out}, 1, "first-byte.png: not a PNG file"},
        {"signature only", {"apply", kessrow, dir / "signature.png", out}, 1, "signature.png: truncated PNG file"},
        {"truncated PNG", {"apply", kessrow, dir / "truncated.png", out}, 1, "truncated.png: truncated PNG file"},
        {"corrupt PNG", {"apply", kessrow, dir / "corrupt.png", out}, 1, "corrupt.png: corrupt PNG file: IDAT: incorrect data check"},
        {"huge PNG", {"apply", kessrow, dir / "huge.png", out}, 1, "the picture is 40000x40000, larger than softfilter handles"},
        {"picture to a one-letter video name", {"apply", kessrow, "testcard:8x8", dir / "v.ts"}, 1, "v.ts: testcard:8x8 is a picture, which gives one PNG picture"},
        {"vast PNG", {"apply", kessrow, dir / "vast.png", out}, 1, "the picture is 20000000x1, larger than softfilter handles"},
        {"PNG is a directory", {"apply", kessrow, dir.path, out}, 1, "is a directory"},
        {"empty PNG on standard input", {"apply", kessrow, "-", out}, 1, "standard input: empty file, not a PNG file"},
        // The command line.
        {"--set without =", {"apply", kessrow, "--set", "px", good_png, out}, 2, "--set expects KEY=VALUE, got \"px\""},
        {"--set without a key", {"apply", kessrow, "--set", "=5", good_png, out}, 2, "--set expects KEY=VALUE, got \"=5\""},
        {"--set with a blank before the number", {"apply", kessrow, "--set", "px= 5", good_png, out}, 2, "--set px: \" 5\" is not a 32-bit integer"},
        {"--set not an integer", {"apply", kessrow, "--set", "px=abc", good_png, out}, 2, "--set px: \"abc\" is not a 32-bit integer"},
        {"--set without a value", {"apply", kessrow, good_png, out, "--set"}, 2, "--set needs a value"},
        {"--frames of none", {"apply", kessrow, "--frames", "0", good_png, out}, 2, "--frames expects a whole number of frames, 1 or more, got \"0\""},
        {"--crf below 0", {"apply", kessrow, "--crf", "-1", good_png, out}, 2, "--crf expects a whole number, 0 or more, got \"-1\""},
        {"--crf not a number", {"apply", kessrow, "--crf", "abc", good_png, out}, 2, "--crf expects a whole number, 0 or more, got \"abc\""},
        {"--preset empty", {"apply", kessrow, "--preset", "", good_png, out}, 2, "--preset expects a preset's name"},
        {"--audio unknown", {"apply", kessrow, "--audio", "keep", good_png, out}, 2, "--audio expects copy, auto or none, got \"keep\""},
        {"--subtitles unknown", {"apply", kessrow, "--subtitles", "keep", good_png, out}, 2, "--subtitles expects copy, auto or none, got \"keep\""},
        {"--size malformed", {"info", kessrow, "--size", "0x5"}, 2, "--size expects WIDTHxHEIGHT"},
        {"--size of no row", {"info", kessrow, "--size", "5x0"}, 2, "--size expects WIDTHxHEIGHT with positive integers, got \"5x0\""},
        {"--size with a plus sign on the width", {"info", kessrow, "--size", "+4x4"}, 2, "--size expects WIDTHxHEIGHT with positive integers, got \"+4x4\""},
        {"--size with a plus sign on the height", {"info", kessrow, "--size", "4x+4"}, 2, "--size expects WIDTHxHEIGHT with positive integers, got \"4x+4\""},
        {"--size too large", {"info", kessrow, "--size", "40000x10"}, 1, "--size is 40000x10, larger than softfilter handles"},
        {"--raw malformed", {"apply", kessrow, "--raw", "24x", dir / "in.raw", out}, 2, "--raw expects WIDTHxHEIGHT"},
        {"--raw negative", {"apply", kessrow, "--raw", "-4x4", dir / "in.raw", out}, 2, "--raw expects WIDTHxHEIGHT"},
        {"--format unknown", {"apply", kessrow, "--format", "yuv", good_png, out}, 2, "--format expects rgb565 or xrgb8888, got \"yuv\""},
        {"--pix-fmt unknown", {"apply", kessrow, "--raw", "4x4", "--pix-fmt", "yuv420p", dir / "in.raw", out}, 2, "--pix-fmt expects bgr0 or rgb565le"},
        {"--pix-fmt without --raw", {"apply", kessrow, "--pix-fmt", "bgr0", good_png, out}, 2, "give --raw WxH too"},
        {"--format against --pix-fmt", {"apply", kessrow, "--raw", "4x4", "--format", "rgb565", dir / "in.raw", out}, 2, "does not match --pix-fmt bgr0"},
        {"unknown option", {"apply", kessrow, "--frobnicate", good_png, out}, 2, "unknown option \"--frobnicate\""},
        {"too few arguments", {"apply", kessrow, good_png}, 2, "expects PLUGIN.so INPUT OUTPUT"},
        {"too many arguments", {"apply", kessrow, good_png, out, "extra"}, 2, "too many arguments: expects PLUGIN.so INPUT OUTPUT"},
        {"no plug-in for info", {"info"}, 2, "no plug-in given"},
        {"unknown command", {"frobnicate"}, 2, "unknown command \"frobnicate\""},
        // The armhf child's command, run by hand without what apply gives it.
        {"serve-frames without a plug-in", {"serve-frames", "--format", "rgb565"}, 2, "serve-frames is started by softfilter apply, with --format FMT -- PLUGIN"},
        {"serve-frames without a format", {"serve-frames", "--", kessrow}, 2, "serve-frames is started by softfilter apply, with --format FMT -- PLUGIN"},
        {"test card malformed", {"apply", kessrow, "testcard:big", out}, 2, "testcard: expects WIDTHxHEIGHT"},
        {"test card as raw video", {"apply", kessrow, "--raw", "4x4", "testcard:4x4", out}, 2, "the test card is a picture"},
        // The configuration file.
        {"config value not an integer", {"apply", kessrow, "--config", dir / "bad-value.cfg", good_png, out}, 1, "bad-value.cfg:3: value of \"strength\" is not a 32-bit integer: \"strong\""},
        {"config line without =", {"apply", kessrow, "--config", dir / "no-equals.cfg", good_png, out}, 1, "no-equals.cfg:1: expected \"key = value\""},
        {"config file missing", {"info", kessrow, "--config", dir / "none.cfg"}, 1, "none.cfg: cannot open the configuration file: No such file"},
        {"config file is a directory", {"info", kessrow, "--config", dir / "cfg-dir"}, 1, "cfg-dir: is a directory, not a configuration file"},
        {"config line too long", {"info", kessrow, "--config", dir / "long-line.cfg"}, 1, "long-line.cfg:2: the line is longer than 4096 bytes"},
        {"config file too large", {"info", kessrow, "--config", dir / "large.cfg"}, 1, "large.cfg:16913: the file is longer than 1048576 bytes"},
        {"config from /dev/zero", {"info", kessrow, "--config", "/dev/zero"}, 1, "/dev/zero:1: a NUL byte in the line"},
        {"config NUL after a value", {"apply", kessrow, "--config", dir / "nul-value.cfg", good_png, out}, 1, "nul-value.cfg:2: a NUL byte in the line"},
        {"config NUL in a key", {"info", kessrow, "--config", dir / "nul-key.cfg"}, 1, "nul-key.cfg:1: a NUL byte in the line"},
        // Raw video and output paths.
        {"raw input missing", {"apply", kessrow, "--raw", "4x4", dir / "none.raw", out}, 1, "none.raw: cannot open"},
        {"raw stream cut inside its first frame", {"apply", kessrow, "--raw", "8x8", dir / "in.raw", out}, 1, "in.raw: the stream ends inside frame 1 (100 of 256 bytes); no whole frame came before it, so nothing was written"},
        {"raw stream empty", {"apply", kessrow, "--raw", "8x8", dir / "empty.raw", out}, 1, "empty.raw: the stream is empty, not one whole frame of 256 bytes; nothing was written"},
        {"raw stream empty on standard input", {"apply", kessrow, "--raw", "8x8", "-", out}, 1, "standard input: the stream is empty"},
        {"output is a directory", {"apply", kessrow, good_png, dir / "sub"}, 1, "sub: is a directory"},
        {"output directory missing", {"apply", kessrow, good_png, dir / "nowhere/out.png"}, 1, "cannot create a file in"},
        // One past each limit (the last value taken: CliEdges).
        {"--size one column too wide", {"info", kessrow, "--size", "32769x1"}, 1, "--size is 32769x1, larger than softfilter handles (32768 pixels a side, 33554432 pixels in all)"},
        {"--size one row too many", {"info", kessrow, "--size", "32768x1025"}, 1, "--size is 32768x1025, larger than softfilter handles"},
        {"--set one above the largest", {"info", kessrow, "--set", "px=2147483648"}, 2, "--set px: \"2147483648\" is not a 32-bit integer"},
        {"--set one below the smallest", {"info", kessrow, "--set", "px=-2147483649"}, 2, "--set px: \"-2147483649\" is not a 32-bit integer"},
        {"--raw of no column", {"apply", kessrow, "--raw", "0x1", dir / "in.raw", out}, 2, "--raw expects WIDTHxHEIGHT"},
        {"config line one byte too long", {"info", kessrow, "--config", dir / "line-4097.cfg"}, 1, "line-4097.cfg:1: the line is longer than 4096 bytes"},
        {"config file one byte too large", {"info", kessrow, "--config", dir / "large-by-one.cfg"}, 1, ": the file is longer than 1048576 bytes"},
        {"PNG one column too wide", {"apply", kessrow, dir / "wide-by-one.png", out}, 1, "wide-by-one.png: the picture is 32769x1, larger than softfilter handles"},
        {"output name one byte too long", {"apply", kessrow, good_png, dir / (std::string(252, 'n') + ".png")}, 1, "cannot put the file in place: File name too long"},
    };
    mkdir((dir / "sub").c_str(), 0755);
    const std::string older = "an older file that a failed run must keep";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out, older);
        const std::set<std::string> before = dir.entries();
        const Result r = run(c.args);
        ASSERT_TRUE(r.exited) << describe(r);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_EQ(r.out, "");
        const std::string command = c.args[0] == "frobnicate" ? "softfilter: " : "softfilter " + c.args[0] + ": ";
        EXPECT_EQ(r.err.rfind(command, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << r.err;
        const std::string first_line = r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(first_line.find(c.message), std::string::npos) << "the message is on one line: " << r.err;
        // A usage error adds one line that points to the help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 1 ? 1 : 2) << r.err;
        if (c.status == 2) {
            const std::string help = c.args[0] == "frobnicate" ? "softfilter --help" : "softfilter " + c.args[0] + " --help";
            EXPECT_EQ(r.err.substr(first_line.size() + 1), "Run '" + help + "' for usage.\n") << r.err;
        }
        EXPECT_EQ(read_file(out), older);
        EXPECT_EQ(dir.entries(), before) << "no file was left or removed";
    }
}

// Each option that only a video can use, at the lowest value it takes, is
// refused for a picture and for a raw stream before anything is written.
TEST(CliErrors, EachVideoOptionIsRefusedForPicturesAndRawStreams)
{
    TempDir dir;
    write_file(dir / "in.raw", raw_frames(8, 8, 4, 1, 5));
    write_file(dir / "out.png", "older");
    write_file(dir / "out.raw", "older");
    const std::vector<std::vector<std::string>> options = {
        {"--codec", "ffv1"}, {"--crf", "0"}, {"--preset", "fast"}, {"--scale", "8x8"},
        {"--start", "0"}, {"--duration", "0.5"}, {"--frames", "1"}, {"--audio", "copy"},
        {"--subtitles", "copy"}, {"--keep-going"},
    };
    for (const std::vector<std::string> &option : options)
        for (bool raw : {false, true}) {
            SCOPED_TRACE(option[0] + (raw ? " on a raw stream" : " on a picture"));
            std::vector<std::string> args{"apply", kessrow};
            args.insert(args.end(), option.begin(), option.end());
            if (raw)
                args.insert(args.end(), {"--raw", "8x8", dir / "in.raw", dir / "out.raw"});
            else
                args.insert(args.end(), {"testcard:8x8", dir / "out.png"});
            const Result r = run(args);
            EXPECT_EQ(r.status, 2) << describe(r);
            EXPECT_NE(r.err.find("softfilter apply: " + option[0] + " is for video files, not " +
                                 (raw ? "raw streams" : "pictures") + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(dir / (raw ? "out.raw" : "out.png")), "older");
        }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.png", "out.raw"}));

    // A time is read before the input is looked at: each text that is not
    // one is refused as such; the longest of each form is taken (and then
    // refused for the picture).
    struct Time {
        std::string text;
        bool taken;
    };
    const Time times[] = {
        {"2.", false}, {"1:2:3:4", false}, {"1:", false}, {":1", false}, {"1.5:00", false},
        {"0:60", false}, {"0:0:60", false}, {"1e3", false}, {"-1", false}, {"1.2.3", false},
        {"1234567890", false}, {"0:0:0.x", false}, {"123456789", true}, {"99:59:59.999999", true},
        {"59:59", true}, {"0:0:0", true}, {"0.0000001", true},
    };
    for (const Time &t : times) {
        SCOPED_TRACE("--start " + t.text);
        const Result r = run({"apply", kessrow, "--start", t.text, "testcard:8x8", dir / "out.png"});
        EXPECT_EQ(r.status, 2) << describe(r);
        const std::string want = t.taken ? "--start is for video files, not pictures\n"
                                         : "--start expects a time, seconds (2.5) or [HH:]MM:SS[.fraction], got \"" +
                                               t.text + "\"\n";
        EXPECT_NE(r.err.find("softfilter apply: " + want), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "out.png"), "older");
    }

    // So are a --scale W:H and a --duration of no time; the values taken
    // are then refused for the picture.
    const std::string scale_refused = "--scale expects WxH or W:H with positive sizes, one of which may be -1 "
                                      "(keep the aspect ratio) or -2 (keep it, even), got \"";
    const std::string for_video = " is for video files, not pictures\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> values = {
        {{"--scale", "0:100"}, scale_refused + "0:100\"\n"},
        {{"--scale", "100:0"}, scale_refused + "100:0\"\n"},
        {{"--scale", "-3:100"}, scale_refused + "-3:100\"\n"},
        {{"--scale", "100:-3"}, scale_refused + "100:-3\"\n"},
        {{"--scale", "-1:-2"}, scale_refused + "-1:-2\"\n"},
        {{"--scale", "-2:-2"}, scale_refused + "-2:-2\"\n"},
        {{"--scale", "32769:-1"}, "--scale 32769:-1 is larger than softfilter handles (32768 pixels a side)\n"},
        {{"--scale", "-2:32769"}, "--scale -2:32769 is larger than softfilter handles (32768 pixels a side)\n"},
        {{"--scale", "32768:-2"}, "--scale" + for_video},
        {{"--scale", "-1:100"}, "--scale" + for_video},
        {{"--scale", "100:-2"}, "--scale" + for_video},
        {{"--duration", "0"}, "--duration 0 leaves nothing to write\n"},
        {{"--duration", "0.0"}, "--duration 0 leaves nothing to write\n"},
        {{"--duration", "00:00:00.000000"}, "--duration 0 leaves nothing to write\n"},
        {{"--duration", "0.000001"}, "--duration" + for_video},
        {{"--duration", "0:00"}, "--duration 0 leaves nothing to write\n"},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(v.first[0] + " " + v.first[1]);
        const Result r = run({"apply", kessrow, v.first[0], v.first[1], "testcard:8x8", dir / "out.png"});
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_NE(r.err.find("softfilter apply: " + v.second), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir / "out.png"), "older");
    }
}

TEST(CliOutput, NewFilesGetTheUmaskModeAndLinksAndDevicesAreKept)
{
    TempDir dir;
    const mode_t old_mask = umask(027);
    const Result r = run({"apply", kessrow, "testcard:16x16", dir / "new.png"});
    umask(old_mask);
    ASSERT_EQ(r.status, 0) << describe(r);
    struct stat st;
    ASSERT_EQ(stat((dir / "new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link to an existing file: the file is replaced, the link stays.
    write_file(dir / "target.png", "old");
    ASSERT_EQ(symlink("target.png", (dir / "link.png").c_str()), 0);
    const Result linked = run({"apply", kessrow, "testcard:16x16", dir / "link.png"});
    ASSERT_EQ(linked.status, 0) << describe(linked);
    ASSERT_EQ(lstat((dir / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_png(dir / "target.png").height, 32u);

    // A FIFO is written in place, not replaced by a regular file.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Result fifo = run({"apply", kessrow, "--set", "px=0", "testcard:8x8", dir / "fifo"});
    EXPECT_EQ(fifo.status, 0) << describe(fifo);
    char signature[8] = {};
    EXPECT_EQ(read(reader, signature, sizeof signature), 8);
    EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0);
    close(reader);
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A PNG to standard output, and read from standard input.
    const Result to_stdout = run({"apply", kessrow, "--set", "px=1", "testcard:8x8", "-"});
    ASSERT_EQ(to_stdout.status, 0) << describe(to_stdout);
    const Result from_stdin = run({"apply", kessrow, "--set", "px=1", "-", dir / "twice.png"}, to_stdout.out);
    ASSERT_EQ(from_stdin.status, 0) << describe(from_stdin);
    EXPECT_EQ(read_png(dir / "twice.png").height, 12u);
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"new.png", "target.png", "link.png", "fifo", "twice.png"}));
}

// The output that is the input, reached through standard input or output:
// refused before anything is read, for a raw stream and a picture alike.
// A file whose name begins like the test card's is a file: read as a
// picture, and never written over as its own output.
TEST(CliErrors, AFileNamedLikeTheTestCardIsAnInputLikeAnyOther)
{
    TempDir dir;
    ASSERT_EQ(run({"apply", kessrow, "testcard:8x8", dir / "testcard.png"}).status, 0);
    const std::string picture = read_file(dir / "testcard.png");
    char *was = getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const Result same = run({"apply", kessrow, "testcard.png", "testcard.png"});
    const Result other = run({"apply", kessrow, "--set", "px=0", "testcard.png", "out.png"});
    // The other way round: the test card is no file, so a file named like
    // it, even one that an earlier run wrote, is an output like any other.
    const Result card_first = run({"apply", kessrow, "testcard:8x8", "testcard:8x8"});
    const std::string card = read_file(dir / "testcard:8x8");
    const Result card_again = run({"apply", kessrow, "testcard:8x8", "testcard:8x8"});
    EXPECT_EQ(chdir(was), 0);
    std::free(was);
    EXPECT_EQ(card_first.status, 0) << describe(card_first);
    EXPECT_EQ(card_again.status, 0) << describe(card_again);
    EXPECT_EQ(read_file(dir / "testcard:8x8"), card);
    EXPECT_EQ(same.status, 1) << describe(same);
    EXPECT_EQ(same.err, "softfilter apply: testcard.png: is the input file itself; writing it would destroy the "
                        "input, so nothing was done (give another OUTPUT)\n");
    EXPECT_EQ(read_file(dir / "testcard.png"), picture);
    EXPECT_EQ(other.status, 0) << describe(other);
    EXPECT_EQ(compare(read_png(dir / "out.png"), read_png(dir / "testcard.png")), "");
}

// A name that is a suffix alone (".png" in the current folder) is a picture's
// name like any other: a file of text so named gets the picture reader's
// message, not the video reader's, and a PNG so named is read.
TEST(CliErrors, ANameThatIsASuffixAloneIsKnownByIt)
{
    TempDir dir;
    write_file(dir / ".png", "this is not a picture\n");
    write_file(dir / ".PNG", "this is not a picture either\n");
    write_png(dir / "good.png", noise(12, 8, 5));
    char *was = getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const Result lower = run({"apply", kessrow, ".png", "out.png"});
    const Result upper = run({"apply", kessrow, ".PNG", "out.png"});
    rename("good.png", ".png");
    const Result good = run({"apply", kessrow, "--set", "px=0", ".png", "out.png"});
    EXPECT_EQ(chdir(was), 0);
    std::free(was);
    EXPECT_EQ(lower.status, 1) << describe(lower);
    EXPECT_EQ(lower.err, "softfilter apply: .png: not a PNG file\n");
    EXPECT_EQ(upper.status, 1) << describe(upper);
    EXPECT_EQ(upper.err, "softfilter apply: .PNG: not a PNG file\n");
    EXPECT_EQ(good.status, 0) << describe(good);
    EXPECT_EQ(compare(read_png(dir / "out.png"), noise(12, 8, 5)), "");
}

TEST(CliErrors, AnOutputThatIsTheInputThroughAStandardStreamIsRefused)
{
    TempDir dir;
    const std::string frames = raw_frames(8, 8, 4, 2, 31);
    ASSERT_EQ(run({"apply", kessrow, "testcard:8x8", dir / "in.png"}).status, 0);
    const std::string picture = read_file(dir / "in.png");
    struct Case {
        std::string name, file, contents;
        std::vector<std::string> args; // after the plug-in
        bool through_stdout;           // else through standard input
        std::string message;
    };
    const Case cases[] = {
        {"raw, input from the output", "in.raw", frames, {"--raw", "8x8", "-", dir / "in.raw"}, false,
         dir / "in.raw" + ": is the input file standard input under another name"},
        {"picture, input from the output", "in.png", picture, {"-", dir / "in.png"}, false,
         dir / "in.png" + ": is the input file standard input under another name"},
        {"raw, output to the input", "in.raw", frames, {"--raw", "8x8", dir / "in.raw", "-"}, true,
         "standard output: is the input file " + dir / "in.raw" + " under another name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.file, c.contents);
        ChildSetup setup;
        setup.stderr_path = dir / "err";
        // Standard output is opened for writing, which empties the file.
        if (c.through_stdout)
            setup.stdout_path = dir / c.file;
        else
            setup.stdin_path = dir / c.file;
        std::vector<std::string> args{"apply", kessrow};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ended r = run_child(args, setup);
        const std::string err = read_file(dir / "err");
        EXPECT_TRUE(r.exited && r.status == 1) << r.status << " " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (!c.through_stdout)
            EXPECT_EQ(read_file(dir / c.file), c.contents);
        else
            EXPECT_EQ(read_file(dir / c.file), "");
    }
}

// A plug-in that changes the process's folder or its umask in create(), or
// its umask as it is loaded: the input is read and the output made where the
// command named them, with the mode the user's umask gives, and a file of the output's name in the
// folder the plug-in went to is left alone. Pictures and raw streams.
TEST(CliOutput, APlugInsFolderOrUmaskMovesAndSpoilsNoFile)
{
    struct Case {
        std::string fault;
        std::vector<std::string> args; // before INPUT OUTPUT
        std::string input, output;
    };
    const Case cases[] = {
        {"chdir_in_create", {}, "in.png", "out.png"},
        {"chdir_in_create", {"--raw", "8x8"}, "in.raw", "out.raw"},
        {"umask_in_create", {}, "in.png", "out.png"},
        {"umask_in_create", {"--raw", "8x8"}, "in.raw", "out.raw"},
        {"umask_on_load", {}, "in.png", "out.png"},
        {"umask_on_load", {"--raw", "8x8"}, "in.raw", "out.raw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault + " " + c.output);
        TempDir dir;
        const std::string work = dir / "work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(run({"apply", kessrow, "--set", "px=0", "testcard:8x8", work + "/in.png"}).status, 0);
        write_file(work + "/in.raw", std::string(2 * 8 * 8 * 4, '\x40'));
        write_file(dir / c.output, "decoy");

        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(work.c_str()), 0);
        const mode_t mask = umask(022);
        std::vector<std::string> args{"apply", broken(c.fault)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {c.input, c.output});
        const Result r = run(args);
        umask(mask);
        ASSERT_EQ(chdir(here), 0);

        EXPECT_EQ(r.status, 0) << describe(r);
        struct stat st;
        ASSERT_EQ(stat((work + "/" + c.output).c_str(), &st), 0) << "no output where it was named";
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // The broken filter adds one black row under each frame.
        if (c.output == "out.png")
            EXPECT_EQ(read_png(work + "/out.png").height, 9u);
        else
            EXPECT_EQ(read_file(work + "/out.raw").size(), 2u * 8 * 9 * 4);
        EXPECT_EQ(read_file(dir / c.output), "decoy");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"work", c.output}));
    }
}

// The allocator interposition belongs to softfilter-check alone: info and
// apply run on the C library's allocator. The dynamic symbol table shows
// it: softfilter defines no allocator function, softfilter-check does.
TEST(CliProgram, OnlyTheCheckerExportsAnAllocator)
{
    if (SOFTFILTER_SANITIZE_ON)
        GTEST_SKIP() << "the sanitizer's runtime defines the allocator in every program";
    const std::string checker = softfilter.substr(0, softfilter.rfind('/') + 1) + "softfilter-check";
    for (const std::string &program : {softfilter, checker}) {
        const Result nm = test::run_host_program("/usr/bin/nm", {"-D", "--defined-only", program});
        ASSERT_EQ(nm.status, 0) << describe(nm);
        std::set<std::string> defined;
        std::istringstream lines(nm.out);
        std::string line;
        while (std::getline(lines, line))
            defined.insert(line.substr(line.rfind(' ') + 1));
        for (const char *function : {"malloc", "calloc", "realloc", "free"})
            EXPECT_EQ(defined.count(function), program == checker ? 1u : 0u) << program << ": " << function;
    }
}

// check runs softfilter-check from softfilter's own folder: a softfilter
// copied without it says on one line which file it could not run, and why.
TEST(CliErrors, ACheckWithoutTheCheckerBesideItNamesTheMissingFile)
{
    TempDir dir;
    const std::string lone = dir / "softfilter";
    test::write_file(lone, test::read_file(softfilter));
    ASSERT_EQ(chmod(lone.c_str(), 0755), 0);
    const Result r = test::run_program(lone, {"check", kessrow});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "softfilter check: cannot run " + dir / "softfilter-check" + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

// A plug-in that ends the program from inside a call, by exit(), _exit(),
// _Exit() or quick_exit(), in every mode: status 1, one line that says what
// it called, the older output kept and no temporary file left, on either
// path.
TEST(CliErrors, APlugInThatEndsTheProgramIsAnErrorAndLeavesNoFile)
{
    TempDir dir, logs;
    write_png(dir / "in.png", noise(48, 32, 12));
    write_file(dir / "in.raw", raw_frames(8, 8, 4, 3, 23));
    write_file(dir / "cut.raw", raw_frames(8, 8, 4, 3, 23) + std::string(100, 'x')); // whole frames, then a part
    const std::string out_png = dir / "out.png", out_raw = dir / "out.raw";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *called;
    };
    const Case cases[] = {
        {"exit() in work, PNG", {"apply", broken("exit_in_work"), dir / "in.png", out_png}, "exit(0)"},
        {"exit() in work, test card", {"apply", broken("exit_in_work"), "testcard:64x48", out_png}, "exit(0)"},
        {"exit() in work, raw", {"apply", broken("exit_in_work"), "--raw", "8x8", dir / "in.raw", out_raw}, "exit(0)"},
        {"exit() in work, PNG to standard output", {"apply", broken("exit_in_work"), dir / "in.png", "-"}, "exit(0)"},
        {"quick_exit() in work, PNG", {"apply", broken("quick_exit_in_work"), dir / "in.png", out_png}, "quick_exit()"},
        {"_Exit() in work, raw", {"apply", broken("capital_exit_in_work"), "--raw", "8x8", dir / "in.raw", out_raw},
         "_Exit(2)"},
        {"_exit() in create(), apply", {"apply", broken("exit_in_create"), dir / "in.png", out_png}, "_exit(0)"},
        // After the last frame has passed: before the file is kept.
        {"_exit() in destroy(), PNG", {"apply", broken("exit_in_destroy"), dir / "in.png", out_png}, "_exit(3)"},
        {"_exit() in destroy(), raw", {"apply", broken("exit_in_destroy"), "--raw", "8x8", dir / "in.raw", out_raw}, "_exit(3)"},
        // The whole frames of a stream cut short are kept, after the same end.
        {"_exit() in destroy(), raw cut short", {"apply", broken("exit_in_destroy"), "--raw", "8x8", dir / "cut.raw", out_raw},
         "_exit(3)"},
        {"_exit() in create(), info", {"info", broken("exit_in_create")}, "_exit(0)"},
    };
    for (bool named : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temp, " + c.name);
            write_file(out_png, "older");
            write_file(out_raw, "older");
            const std::set<std::string> before = dir.entries();
            ChildSetup setup;
            setup.named_temp = named;
            setup.stdout_path = logs / "out";
            setup.stderr_path = logs / "err";
            const Ended r = run_child(c.args, setup);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(logs / "err"), "softfilter " + c.args[0] + ": the plug-in called " + c.called +
                                                   ", which ends the host's process: the command did not finish\n");
            EXPECT_EQ(read_file(logs / "out"), "");
            EXPECT_EQ(dir.entries(), before);
            EXPECT_EQ(read_file(out_png), "older");
            EXPECT_EQ(read_file(out_raw), "older");
        }
    }
}

// A FIFO, a device or a directory named as the plug-in is refused before
// anything opens it: a FIFO with no writer would block the reader forever.
TEST(CliErrors, OnlyARegularFileIsLoadedAsAPlugIn)
{
    TempDir dir;
    const std::string fifo = dir / "plugin.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> files[] = {
        {fifo, "it is a FIFO, not a shared library"},
        {"/dev/zero", "it is a device, not a shared library"},
        {dir.path, "it is a directory, not a shared library"},
    };
    for (const auto &f : files)
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"info", f.first}, {"apply", f.first, "testcard:8x8", dir / "out.png"}}) {
            SCOPED_TRACE(args[0] + " " + f.first);
            const Result r = run(args);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_EQ(r.err, "softfilter " + args[0] + ": " + f.first + ": cannot load plug-in: " + f.second + "\n");
        }
}

// The line that says what the plug-in read shows its path escaped, as
// every message does: a name cannot retitle the terminal or forge a line.
TEST(CliSettings, TheSettingsLineShowsThePathEscaped)
{
    TempDir dir;
    const std::string plugin = dir / "k\x1b]0;owned\x07\nsoftfilter apply: done.so";
    write_file(plugin, read_file(kessrow));
    write_file(dir / "in.raw", raw_frames(8, 8, 4, 1, 5));
    const test::TerminalResult run = test::run_on_terminal(
        softfilter, {"apply", plugin, "--set", "px=3", "--raw", "8x8", dir / "in.raw", "-"}, dir / "out.raw");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find("softfilter apply: " + dir.path +
                              "/k\\e]0;owned\\x07\\nsoftfilter apply: done.so read px = 3\r\n"),
              std::string::npos)
        << run.screen;
    EXPECT_EQ(run.screen.find('\x1b'), std::string::npos) << run.screen;
}

} // namespace

TEST(CliOutput, AReplacedFileKeepsItsModeOwnerAndGroup)
{
    TempDir dir;
    const mode_t old_mask = umask(022);
    // From root, also as the file's owner, who is not root: a write by such
    // a process clears the set-group-ID bit.
    std::vector<uid_t> users{0};
    // That user must reach the program and the plug-in: not so from a
    // checkout in a folder closed to others, such as root's home.
    const auto others_reach = [](std::string path) {
        for (size_t slash; (slash = path.rfind('/')) != std::string::npos && slash > 0;) {
            path.resize(slash);
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
                return false;
        }
        return true;
    };
    if (geteuid() == 0 && others_reach(softfilter) && others_reach(kessrow) &&
        chmod(dir.path.c_str(), 0777) == 0)
        users.push_back(1234);
    for (uid_t user : users)
    for (bool named : {false, true}) {
        // The set-group-ID and sticky bits too: every bit of the mode.
        for (mode_t mode : {0600u, 0640u, 0604u, 0755u, 02755u, 01644u}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temp, mode " + std::to_string(mode) +
                         (user ? ", run by the owner" : ""));
            const std::string path = dir / "kept.png";
            write_file(path, "older");
            // Root may give the file away; the run must give it back. (A
            // change of owner clears the set-group-ID bit: first.)
            const bool chown_tested = geteuid() == 0 && chown(path.c_str(), 1234, 5678) == 0;
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            ChildSetup setup;
            setup.user = user;
            setup.group = 5678;
            setup.named_temp = named;
            const Ended r = run_child({"apply", kessrow, "testcard:8x8", path}, setup);
            ASSERT_TRUE(r.exited && r.status == 0) << r.status;
            EXPECT_EQ(read_png(path).height, 24u);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            if (chown_tested) {
                EXPECT_EQ(st.st_uid, 1234u);
                EXPECT_EQ(st.st_gid, 5678u);
            }
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"kept.png"}));
        }
    }
    // A file of another owner, in a group of the user's that is not the
    // user's own group: the run cannot give it back to its owner, but keeps
    // its group.
    if (users.size() > 1)
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temp, another owner's file");
            const std::string path = dir / "theirs.png";
            write_file(path, "older");
            ASSERT_EQ(chown(path.c_str(), 0, 5678), 0);
            ASSERT_EQ(chmod(path.c_str(), 0664), 0);
            ChildSetup setup;
            setup.user = 1234;
            setup.group = 1234;
            setup.groups = {1234, 5678};
            setup.named_temp = named;
            const Ended r = run_child({"apply", kessrow, "testcard:8x8", path}, setup);
            ASSERT_TRUE(r.exited && r.status == 0) << r.status;
            EXPECT_EQ(read_png(path).height, 24u);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"kept.png", "theirs.png"}));
            std::remove(path.c_str());
        }
    umask(old_mask);
}

// The umask that /proc shows a running process with.
std::string umask_of(pid_t pid)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Umask:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 6));
    return "";
}

// A signal that ends the run, however it comes, leaves the old file and no
// temporary; the run ends by that very signal, as it would without a file to
// clean up. A signal the run was started to ignore, as nohup starts it with
// SIGHUP, leaves it to finish. While the output is open, the process keeps
// the umask it was given, and the fallback's temporary file is named
// ".NAME.XXXXXX".
TEST(CliOutput, ADeathBeforeTheCommitLeavesNothingAndKeepsTheOldFile)
{
    TempDir logs;
    const std::string frame = raw_frames(8, 8, 4, 1, 21);
    // Every signal whose default action ends the process and that a
    // handler can catch (of the real-time ones, the lowest two: qemu-arm
    // keeps the highest for itself).
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGTERM,   SIGXCPU,
                                SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMIN + 1};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    // How the run ended: by the signal itself. qemu-user reports a guest's
    // death by a signal in its own way, so there the run must only fail;
    // so must a sanitizer build on a fault signal, whose runtime takes
    // SIGSEGV, SIGBUS and SIGFPE, reports them and exits with a status.
    const auto ended_by = [](const Ended &r, int sig) {
#ifdef SOFTFILTER_TEST_EMULATOR
        (void)sig;
        return !(r.exited && r.status == 0);
#else
        if (SOFTFILTER_SANITIZE_ON && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE))
            return !(r.exited && r.status == 0);
        return !r.exited && r.status == sig;
#endif
    };
#ifdef SOFTFILTER_TEST_EMULATOR
    // qemu-user takes these as the guest's own faults and may end the
    // program before its handler has run, however they were sent.
    for (int fault : {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV})
        signals.erase(std::remove(signals.begin(), signals.end(), fault), signals.end());
#else
    signals.push_back(SIGRTMAX);
#endif
    const mode_t mask = umask(0);
    umask(mask);
    char mask_text[16];
    std::snprintf(mask_text, sizeof mask_text, "%04o", unsigned(mask));
    for (bool named : {false, true}) {
        // Until the output file is open, with the frames given so far.
        const auto wait_for_output = [&](Child &child, const TempDir &dir) {
            std::vector<std::string> open;
            for (int i = 0; i < 1000 && open.empty(); i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                open = open_files_in(child.pid, dir.path);
            }
            return open;
        };
        for (int sig : signals) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temp, " + strsignal(sig));
            TempDir dir;
            write_file(dir / "out.raw", "older");
            ChildSetup setup;
            setup.named_temp = named;
            setup.stdin_pipe = true;
            setup.stderr_path = logs / "err";
            Child child = spawn({"apply", kessrow, "--raw", "8x8", "-", dir / "out.raw"}, setup);
            ASSERT_TRUE(write_all(child.in, frame));
            const std::vector<std::string> open = wait_for_output(child, dir);
            ASSERT_EQ(open.size(), 1u);
            if (named) {
                std::set<std::string> temps = dir.entries();
                temps.erase("out.raw");
                ASSERT_EQ(temps.size(), 1u) << "the fallback's temporary file shows";
                const std::string temp = *temps.begin();
                EXPECT_EQ(temp.substr(0, 9), ".out.raw.") << temp;
                EXPECT_EQ(temp.size(), 9u + 6) << temp;
            } else {
                EXPECT_NE(open[0].find(" (deleted)"), std::string::npos) << open[0];
                EXPECT_EQ(dir.entries(), (std::set<std::string>{"out.raw"}));
            }
            EXPECT_EQ(umask_of(child.pid), mask_text);
            ASSERT_EQ(kill(child.pid, sig), 0);
            const Ended r = wait_for(child);
            EXPECT_TRUE(ended_by(r, sig)) << (r.exited ? "status " : "signal ") << r.status << ": "
                                          << read_file(logs / "err");
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"out.raw"}));
            EXPECT_EQ(read_file(dir / "out.raw"), "older");
        }

        // SIGHUP that the run started ignoring: the run goes on to the end.
        {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temp, SIGHUP ignored");
            TempDir dir;
            write_file(dir / "out.raw", "older");
            ChildSetup setup;
            setup.named_temp = named;
            setup.stdin_pipe = true;
            setup.ignored = {SIGHUP};
            setup.stderr_path = logs / "err";
            Child child = spawn({"apply", kessrow, "--raw", "8x8", "--quiet", "-", dir / "out.raw"}, setup);
            ASSERT_TRUE(write_all(child.in, frame));
            ASSERT_EQ(wait_for_output(child, dir).size(), 1u);
            ASSERT_EQ(kill(child.pid, SIGHUP), 0);
            ASSERT_TRUE(write_all(child.in, frame));
            const Ended r = wait_for(child);
            EXPECT_TRUE(r.exited && r.status == 0) << r.status << ": " << read_file(logs / "err");
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"out.raw"}));
            const Result whole = run({"apply", kessrow, "--raw", "8x8", "--quiet", "-", "-"}, frame + frame);
            ASSERT_EQ(whole.status, 0) << describe(whole);
            EXPECT_EQ(read_file(dir / "out.raw"), whole.out);
        }

        // A plug-in that crashes on its third frame, a file-size limit that
        // the output passes (SIGXFSZ from the kernel), and a plug-in that
        // never finishes a frame under a limit of processor time (SIGXCPU
        // from the kernel, a second before SIGKILL).
        struct Case {
            const char *name;
            std::string plugin;
            rlim_t file_limit, cpu_limit;
            int signal;
        };
        std::vector<Case> cases = {
            {"crash on frame 3", broken("crash_on_frame3"), RLIM_INFINITY, RLIM_INFINITY, SIGSEGV},
            {"file size limit", kessrow, 1000, RLIM_INFINITY, SIGXFSZ},
        };
#ifndef SOFTFILTER_TEST_EMULATOR
        // The emulator's own processor time, and its own signal.
        cases.push_back({"processor time limit", broken("hang"), RLIM_INFINITY, 1, SIGXCPU});
#endif
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temp, " + c.name);
            TempDir dir;
            write_file(dir / "in.raw", raw_frames(8, 8, 4, 5, 22));
            write_file(dir / "out.raw", "older");
            ChildSetup setup;
            setup.named_temp = named;
            setup.file_limit = c.file_limit;
            setup.cpu_limit = c.cpu_limit;
            setup.stderr_path = logs / "err";
            const Ended r = run_child({"apply", c.plugin, "--raw", "8x8", dir / "in.raw", dir / "out.raw"}, setup);
            EXPECT_TRUE(ended_by(r, c.signal)) << (r.exited ? "status " : "signal ") << r.status << ": "
                                               << read_file(logs / "err");
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.raw"}));
            EXPECT_EQ(read_file(dir / "out.raw"), "older");
        }
    }
}

TEST(CliOutput, ANameOfTheLongestLengthCanBeWritten)
{
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".png"; // NAME_MAX, 255 bytes
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temp" : "unnamed temp");
        for (int round = 0; round < 2; round++) { // a new file, then a replaced one
            ChildSetup setup;
            setup.named_temp = named;
            setup.stderr_path = dir / "err";
            const Ended r = run_child({"apply", kessrow, "testcard:8x8", dir / name}, setup);
            EXPECT_TRUE(r.exited && r.status == 0) << read_file(dir / "err");
            EXPECT_EQ(read_png(dir / name).height, 24u);
        }
    }
    EXPECT_EQ(dir.entries(), (std::set<std::string>{name, "err"}));
}

TEST(CliStreams, AClosedStandardDescriptorIsNeverAFile)
{
    TempDir dir, logs;
    write_png(dir / "in.png", noise(8, 8, 23));
    struct Case {
        const char *name;
        int closed;
        std::vector<std::string> args;
        int status;
        std::string message; // on standard error, when it is open
    };
    const std::string out = dir / "out.raw";
    const Case cases[] = {
        // Reading a closed standard input is an error, never the output file.
        {"raw from closed standard input", 0, {"apply", kessrow, "--raw", "2x2", "-", out}, 1,
         "softfilter apply: standard input: not open (it was closed when the program started)\n"},
        {"PNG from closed standard input", 0, {"apply", kessrow, "-", out}, 1,
         "softfilter apply: standard input: not open (it was closed when the program started)\n"},
        {"PNG to closed standard output", 1, {"apply", kessrow, "testcard:8x8", "-"}, 1,
         "softfilter apply: standard output: not open (it was closed when the program started)\n"},
        {"info to closed standard output", 1, {"info", kessrow}, 1,
         "softfilter info: standard output: write error: it was closed when the program started\n"},
        // A file is written where it belongs, whichever descriptor is closed.
        {"file with standard output closed", 1, {"apply", kessrow, dir / "in.png", out}, 0, ""},
        {"file with standard error closed", 2, {"apply", kessrow, dir / "in.png", out}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(out, "older");
        ChildSetup setup;
        setup.closed = {c.closed};
        setup.stderr_path = logs / "err";
        setup.stdout_path = logs / "out";
        const Ended r = run_child(c.args, setup);
        ASSERT_TRUE(r.exited) << "signal " << r.status;
        EXPECT_EQ(r.status, c.status) << read_file(logs / "err");
        if (c.closed != 2) {
            EXPECT_NE(read_file(logs / "err").find(c.message), std::string::npos) << read_file(logs / "err");
        }
        if (c.status == 0) {
            EXPECT_EQ(read_png(out).height, 24u);
        } else {
            EXPECT_EQ(read_file(out), "older");
        }
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.png", "out.raw"}));
    }
}

TEST(CliStreams, WriteErrorsOnStandardOutputAreReported)
{
    TempDir logs;
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"--version"}, {"info", kessrow}, {"info", "--help"},
        {"apply", "--help"}, {"apply", kessrow, "testcard:8x8", "-"},
        {"apply", kessrow, "--raw", "2x2", "--quiet", "/dev/zero", "-"},
        {"check", "--help"}, {"check", kessrow, "--only", "load"},
    };
    for (const std::vector<std::string> &args : commands) {
        std::string text;
        for (const std::string &arg : args)
            text += arg + " ";
        SCOPED_TRACE(text);
        ChildSetup setup;
        setup.stdout_path = "/dev/full";
        setup.stderr_path = logs / "err";
        const Ended full = run_child(args, setup);
        const std::string err = read_file(logs / "err");
        EXPECT_TRUE(full.exited && full.status == 1) << full.status << " " << err;
        EXPECT_NE(err.find("standard output: write error"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

        // A reader that went away may end the program, but not as a success.
        ChildSetup gone_setup;
        gone_setup.stdout_reader_gone = true;
        gone_setup.stderr_path = logs / "err";
        const Ended gone = run_child(args, gone_setup);
        EXPECT_FALSE(gone.exited && gone.status == 0) << read_file(logs / "err");
    }
}

TEST(CliApply, APictureIsNotWrittenToATerminal)
{
    const test::TerminalResult run = test::run_on_terminal(softfilter, {"apply", kessrow, "testcard:8x8", "-"});
    const std::string &screen = run.screen;
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1) << screen;
    EXPECT_EQ(screen.find('\x89'), std::string::npos) << "no picture bytes";
    EXPECT_NE(screen.find("softfilter apply: standard output is a terminal: a PNG picture is not "
                          "written to it"), std::string::npos) << screen;
}

// A PNG chunk with its length and CRC.
std::string png_chunk(const std::string &type, const std::string &data, uint32_t length)
{
    std::string chunk;
    for (int b = 0; b < 4; b++)
        chunk += char(length >> (24 - 8 * b));
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()));
    chunk += body;
    for (int b = 0; b < 4; b++)
        chunk += char(crc >> (24 - 8 * b));
    return chunk;
}

TEST(CliApply, ACraftedPngTakesLittleMemoryAndTextChunksAreSkipped)
{
    TempDir dir;
    write_png(dir / "good.png", noise(16, 8, 24));
    const std::string good = read_file(dir / "good.png");
    const std::string header = good.substr(0, 8 + 25); // the signature and IHDR
    // A text chunk whose length field claims 2 GB, and no data: 41 bytes.
    write_file(dir / "claims.png", header + png_chunk("tEXt", "", 0x7fffffffu).substr(0, 8));
    ChildSetup setup;
    setup.stderr_path = dir / "err";
    const Ended r = run_child({"apply", kessrow, dir / "claims.png", dir / "out.png"}, setup);
    EXPECT_TRUE(r.exited && r.status == 1);
    EXPECT_NE(read_file(dir / "err").find("claims.png: truncated PNG file"), std::string::npos)
        << read_file(dir / "err");
    EXPECT_LT(r.max_rss_kb, 200 * 1024) << "the memory taken, in KiB";

    // Real text, colour and unknown chunks are passed over; the picture is read.
    const std::string text = png_chunk("tEXt", std::string("Comment\0hello", 13), 13) +
                             png_chunk("gAMA", std::string("\0\0\xb1\x8f", 4), 4) +
                             png_chunk("prVt", "private", 7);
    write_file(dir / "text.png", header + text + good.substr(header.size()));
    const Result ok = run({"apply", kessrow, "--set", "px=0", dir / "text.png", dir / "out.png"});
    ASSERT_EQ(ok.status, 0) << describe(ok);
    EXPECT_EQ(compare(read_png(dir / "out.png"), noise(16, 8, 24)), "");

    // A text chunk before IHDR, which libpng passes over too: its bytes,
    // where IHDR's width and height would be, are no size.
    const std::string early = png_chunk("tEXt", std::string(8, '\xff') + std::string("\0x", 2), 10);
    write_file(dir / "early.png", good.substr(0, 8) + early + good.substr(8));
    const Result first = run({"apply", kessrow, "--set", "px=0", dir / "early.png", dir / "out.png"});
    ASSERT_EQ(first.status, 0) << describe(first);
    EXPECT_EQ(compare(read_png(dir / "out.png"), noise(16, 8, 24)), "");
}

// The calls that put a file in place, each made to fail in turn through
// failing_calls.so (LD_PRELOAD): a one-line error, status 1, the old file
// as it was, or none where there was none, and no temporary file left (a
// mode refused when the file is made, too). When nothing fails, the mode is
// set again after the last write, the file is on disk (fsync) before it
// takes the name (rename), and the unnamed file gets its temporary name in
// between; a temporary name that is taken is tried again with another. A
// SIGTERM at any of those steps leaves the old file or the new one, never a temporary.
// A write cut short by the file-size limit, SIGXFSZ ignored, is an error.
TEST(CliOutput, AFailingSystemCallKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir dir, logs;
    write_file(dir / "in.raw", raw_frames(8, 8, 4, 3, 24));
    const std::string log = logs / "calls";
    // With the output named relative to dir when relative is set.
    auto run_failing = [&](const std::string &call, bool named, const std::vector<std::string> &more = {},
                           bool relative = false) {
        std::remove(log.c_str());
        ChildSetup setup;
        setup.named_temp = named;
        setup.stderr_path = logs / "err";
        setup.env = {
#ifdef SOFTFILTER_TEST_EMULATOR
            // For the program under the emulator, not for the emulator.
            "QEMU_SET_ENV=LD_PRELOAD=" SOFTFILTER_FAILING_CALLS,
#else
            "LD_PRELOAD=" SOFTFILTER_FAILING_CALLS,
#endif
            "SOFTFILTER_CALL_LOG=" + log, "SOFTFILTER_FAIL_CALL=" + call};
        setup.env.insert(setup.env.end(), more.begin(), more.end());
        // The sanitizer's runtime wants to be the first library loaded.
        if (SOFTFILTER_SANITIZE_ON) {
            const char *options = std::getenv("ASAN_OPTIONS");
            setup.env.push_back(std::string("ASAN_OPTIONS=") + (options ? options + std::string(":") : "") +
                                "verify_asan_link_order=0");
        }
        if (relative)
            setup.folder = dir.path;
        return run_child({"apply", kessrow, "--raw", "8x8", "--quiet", dir / "in.raw",
                          relative ? std::string("out.raw") : dir / "out.raw"},
                         setup);
    };
    auto calls = [&] {
        std::vector<std::string> lines;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };

    std::string output; // what the run writes
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temp" : "unnamed temp");
        std::remove((dir / "out.raw").c_str());
        const Ended ok = run_failing("", named);
        if (calls().empty() || calls()[0] != "loaded")
            GTEST_SKIP() << "failing_calls.so cannot be loaded into softfilter here: " << read_file(logs / "err");
        ASSERT_TRUE(ok.exited && ok.status == 0) << read_file(logs / "err");
        const std::vector<std::string> want =
            named ? std::vector<std::string>{"loaded", "fchmod", "write", "fchmod", "fsync", "rename"}
                  : std::vector<std::string>{"loaded", "fchmod", "write", "fchmod", "fsync", "linkat", "rename"};
        EXPECT_EQ(calls(), want);
        output = read_file(dir / "out.raw");
    }

    // Temporary names that are taken, then one that is free.
    {
        std::remove((dir / "out.raw").c_str());
        const Ended r = run_failing("linkat-taken", false, {"SOFTFILTER_FAIL_TIMES=3"});
        EXPECT_TRUE(r.exited && r.status == 0) << r.status << " " << read_file(logs / "err");
        EXPECT_EQ(calls(), (std::vector<std::string>{"loaded", "fchmod", "write", "fchmod", "fsync", "linkat failed",
                                                     "linkat failed", "linkat failed", "linkat", "rename"}));
        EXPECT_EQ(read_file(dir / "out.raw"), output);
    }

    struct Case {
        const char *call;
        bool named;
        std::string message;
        bool relative; // the output named from its folder
    };
    const Case cases[] = {
        {"fchmod", false, "out.raw: cannot set the file mode: Operation not permitted", false},
        {"fchmod", true, "out.raw: cannot set the file mode: Operation not permitted", false},
        {"fsync", false, "out.raw: write error: Input/output error", false},
        {"fsync", true, "out.raw: write error: Input/output error", false},
        {"write", false, "out.raw: write error: No space left on device", false},
        {"write", true, "out.raw: write error: No space left on device", false},
        {"linkat", false, "out.raw: cannot create a file in " + dir.path + "/: Too many links", false},
        {"linkat", false, "out.raw: cannot create a file in .: Too many links", true},
        {"linkat-taken", false, "out.raw: cannot create a file in " + dir.path + "/: File exists", false},
        {"rename", false, "out.raw: cannot put the file in place: Invalid cross-device link", false},
        {"rename", true, "out.raw: cannot put the file in place: Invalid cross-device link", false},
    };
    for (const Case &c : cases)
        for (bool replaces : {true, false}) {
            SCOPED_TRACE(std::string(c.call) + (c.named ? ", named temp" : ", unnamed temp") +
                         (replaces ? ", over an older file" : ", a new file") + (c.relative ? ", relative" : ""));
            std::remove((dir / "out.raw").c_str());
            if (replaces)
                write_file(dir / "out.raw", "older");
            const Ended r = run_failing(c.call, c.named, {}, c.relative);
            const std::string err = read_file(logs / "err");
            EXPECT_TRUE(r.exited && r.status == 1) << r.status << " " << err;
            EXPECT_EQ(err.rfind("softfilter apply: ", 0), 0u) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            const std::vector<std::string> seen = calls();
            const std::string failed = std::string(c.call).substr(0, std::string(c.call).find('-')) + " failed";
            EXPECT_NE(std::find(seen.begin(), seen.end(), failed), seen.end());
            if (replaces) {
                EXPECT_EQ(read_file(dir / "out.raw"), "older");
                EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.raw"}));
            } else {
                EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw"}));
            }
        }

    // SIGTERM at each step: before the rename, the old file stays; the
    // rename, which holds the signal off, puts the new one in place.
    for (bool named : {false, true})
        for (const char *step : {"fsync", "linkat", "close", "rename"}) {
            if (named && std::string(step) == "linkat")
                continue;
            SCOPED_TRACE(std::string("SIGTERM at ") + step + (named ? ", named temp" : ", unnamed temp"));
            write_file(dir / "out.raw", "older");
            const Ended r = run_failing("", named, {std::string("SOFTFILTER_SIGNAL_AT=") + step});
#ifdef SOFTFILTER_TEST_EMULATOR
            EXPECT_FALSE(r.exited && r.status == 0) << read_file(logs / "err");
#else
            EXPECT_TRUE(!r.exited && r.status == SIGTERM) << (r.exited ? "status " : "signal ") << r.status
                                                          << ": " << read_file(logs / "err");
#endif
            EXPECT_EQ(read_file(dir / "out.raw"), std::string(step) == "rename" ? output : "older");
            EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.raw"}));
        }

    // The file-size limit one byte short of the output, with SIGXFSZ
    // ignored: the last write is cut short, and the next one refused.
    for (bool named : {false, true}) {
        SCOPED_TRACE(std::string("file-size limit, SIGXFSZ ignored") + (named ? ", named temp" : ", unnamed temp"));
        write_file(dir / "out.raw", "older");
        ChildSetup setup;
        setup.named_temp = named;
        setup.file_limit = output.size() - 1;
        setup.ignored = {SIGXFSZ};
        setup.stderr_path = logs / "err";
        const Ended r = run_child({"apply", kessrow, "--raw", "8x8", "--quiet", dir / "in.raw", dir / "out.raw"}, setup);
        const std::string err = read_file(logs / "err");
        EXPECT_TRUE(r.exited && r.status == 1) << r.status << " " << err;
        EXPECT_NE(err.find("out.raw: write error: File too large"), std::string::npos) << err;
        EXPECT_EQ(read_file(dir / "out.raw"), "older");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"in.raw", "out.raw"}));
    }
}

// The last value of each limit is taken (one past it: CliErrors).
TEST(CliEdges, TheLastValueOfEachLimitIsTaken)
{
    TempDir dir;
    write_file(dir / "line-4096.cfg", std::string(max_config_line, '#') + "\npx = 4\n");
    write_file(dir / "exactly-1MiB.cfg", edge_config_file(max_config_bytes));
    ASSERT_EQ(read_file(dir / "exactly-1MiB.cfg").size(), max_config_bytes);
    write_file(dir / "pixel.raw", raw_frames(1, 1, 4, 2, 25));
    write_file(dir / "frame.raw", raw_frames(8, 8, 4, 1, 27));
    write_png(dir / "widest.png", noise(32768, 1, 26));
    write_png(dir / "tallest.png", noise(1, 32768, 28));
    write_png(dir / "most-pixels.png", Picture{32768, 1024, std::vector<uint8_t>(size_t(32768) * 1024 * 3, 0x40)});
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string out; // in standard output
    };
    const Case cases[] = {
        {"--size of the most pixels", {"info", kessrow, "--size", "32768x1024"}, "32768x1024 in -> 32768x1040 out"},
        {"--size of the longest side", {"info", kessrow, "--size", "1x32768"}, "1x32768 in -> 1x32784 out"},
        {"--set the largest", {"info", kessrow, "--set", "px=2147483647"}, "px = 2147483647\n"},
        {"--set the smallest", {"info", kessrow, "--set", "px=-2147483648"}, "px = -2147483648\n"},
        {"config line of the longest length", {"info", kessrow, "--config", dir / "line-4096.cfg"}, "px = 4\n"},
        {"config file of the largest size", {"info", kessrow, "--config", dir / "exactly-1MiB.cfg"}, "px = 4\n"},
        {"--raw of one pixel", {"apply", kessrow, "--raw", "1x1", "--set", "px=0", dir / "pixel.raw", "-"},
         read_file(dir / "pixel.raw")},
        {"PNG of the longest side", {"apply", kessrow, dir / "widest.png", dir / "widest-out.png"}, ""},
        {"PNG of the most rows", {"apply", tolvane, dir / "tallest.png", dir / "tallest-out.png"}, ""},
        {"PNG of the most pixels", {"apply", tolvane, dir / "most-pixels.png", dir / "most-pixels-out.png"}, ""},
        {"--screen of the longest side", {"apply", kessrow, "--screen", "1x32768", "testcard:8x8", dir / "tall.png"}, ""},
        {"--screen of the widest side",
         {"apply", kessrow, "-q", "--raw", "8x8", "--screen", "32768x1", dir / "frame.raw", "/dev/null"}, ""},
        {"--screen of the most pixels",
         {"apply", kessrow, "-q", "--raw", "8x8", "--screen", "32768x1024", dir / "frame.raw", "/dev/null"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_png(dir / "widest-out.png").width, 32768u);
    EXPECT_EQ(read_png(dir / "tallest-out.png").width, 240u);
    EXPECT_EQ(read_png(dir / "most-pixels-out.png").width, 240u);
    EXPECT_EQ(read_png(dir / "tall.png").height, 32768u);
}
