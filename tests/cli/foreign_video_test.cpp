// SPDX-License-Identifier: MIT
// A 32-bit ARM plug-in on a video, given to softfilter of another machine:
// the video is read and written here and only the plug-in runs in the
// armhf build, and the result is what the plug-in built for this machine
// gives, to the byte.
#include <subprocess.h>
#include <temp_files.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <string>
#include <vector>

extern char **environ;

namespace {

struct TempDir : test::TempDir {
    TempDir() : test::TempDir("foreign-video") {}
};

using Result = test::ProgramResult;

const std::string softfilter = SOFTFILTER_BIN;
const std::string native_dir = SOFTFILTER_NATIVE_BUILD_DIR;
const std::string armhf_dir = SOFTFILTER_ARMHF_BUILD_DIR;
const std::string ffmpeg = SOFTFILTER_FFMPEG;

std::string describe(const Result &r)
{
    return "status " + std::to_string(r.status) + (r.exited ? "" : " (signal)") +
           "\nstderr: " + r.err.substr(0, 4000);
}

std::string plugin(const std::string &dir, const std::string &name)
{
    return name.compare(0, 7, "broken_") == 0 ? dir + "/tests/plugins/" + name + ".so"
                                              : dir + "/filters/" + name + "/" + name + ".so";
}

// Starts softfilter with args, its output to /dev/null and its errors to
// err_file (/dev/null when empty), SIGTERM and SIGINT at their default
// action whatever this test inherited, and in a process group of its own
// when own_group asks; -1 when it cannot start.
pid_t spawn_softfilter(const std::vector<std::string> &args, const std::string &err_file, bool own_group)
{
    std::vector<std::string> words = test::command_line(softfilter, args);
    std::vector<char *> argv = test::exec_argv(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.empty() ? "/dev/null" : err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | (own_group ? POSIX_SPAWN_SETPGROUP : 0));
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Each packet of each stream: its times, size and MD5.
std::string packets(const std::string &path)
{
    const Result r = test::run_host_program(
        ffmpeg, {"-nostdin", "-loglevel", "error", "-i", path, "-map", "0", "-c", "copy", "-f",
                 "framemd5", "-"});
    return r.status == 0 ? r.out : "ffmpeg failed: " + r.err;
}

// The line that says an ARM plug-in runs in the armhf build, up to the
// build's path.
std::string notice(const std::string &plugin)
{
    return "softfilter: " + plugin + " is a 32-bit ARM plug-in: running the armhf build ";
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = readdir(proc)) {
        const pid_t child = pid_t(std::atoi(entry->d_name));
        if (child <= 0)
            continue;
        // "PID (NAME) STATE PPID ...": the name may hold anything but ')'.
        const std::string stat = test::read_file("/proc/" + std::to_string(child) + "/stat");
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && std::atoi(stat.c_str() + end + 4) == pid)
            found.push_back(child);
    }
    closedir(proc);
    return found;
}

// Whether pid is a process that still runs (not gone, not a zombie).
bool runs(pid_t pid)
{
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// What "softfilter serve-frames" answered to requests written before it
// started, its socket then closed for writing: the answer lines, its exit
// status, its standard error and the memory file after.
struct Served {
    std::string answers;
    int status = -1;
    std::string err;
    std::string memory;
};

// Runs serve-frames of this build with the socket as descriptor 3 and a
// memory file of memory's bytes as descriptor 4, as softfilter starts the
// armhf build.
Served serve(const std::vector<std::string> &args, const std::string &requests, const std::string &memory,
             const std::string &err_file)
{
    Served served;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return served;
    const int memory_fd = memfd_create("serve-frames-test", MFD_CLOEXEC);
    if (memory_fd < 0 || write(memory_fd, memory.data(), memory.size()) != ssize_t(memory.size()) ||
        write(pair[0], requests.data(), requests.size()) != ssize_t(requests.size()))
        return served;
    shutdown(pair[0], SHUT_WR);
    std::vector<std::string> words = test::command_line(softfilter, {"serve-frames"});
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = test::exec_argv(words);
    const pid_t pid = fork();
    if (pid == 0) {
        // Out of the way first, then at their numbers (dup2 clears
        // close-on-exec).
        const int socket_copy = fcntl(pair[1], F_DUPFD, 10);
        const int memory_copy = fcntl(memory_fd, F_DUPFD, 10);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDWR);
        if (socket_copy < 0 || memory_copy < 0 || err < 0 || nothing < 0 || dup2(nothing, 0) < 0 ||
            dup2(nothing, 1) < 0 || dup2(err, 2) < 0 || dup2(socket_copy, 3) < 0 || dup2(memory_copy, 4) < 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pair[1]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        served.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char chunk[4096];
    ssize_t got;
    while ((got = read(pair[0], chunk, sizeof chunk)) > 0)
        served.answers.append(chunk, size_t(got));
    close(pair[0]);
    served.err = test::read_file(err_file);
    const off_t size = lseek(memory_fd, 0, SEEK_END);
    served.memory.resize(size_t(size));
    if (size > 0 && pread(memory_fd, &served.memory[0], size_t(size), 0) != size)
        served.memory = "cannot read the memory file";
    close(memory_fd);
    return served;
}

class ForeignVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access((armhf_dir + "/tools/softfilter/softfilter").c_str(), X_OK) != 0 ||
            !exists(plugin(armhf_dir, "kessrow")))
            GTEST_SKIP() << "no armhf build in " << armhf_dir
                         << " (cmake --preset armhf && cmake --build --preset armhf)";
        clip = dir / "clip.mp4";
        // A short clip at a size people film, with sound.
        const Result made = test::run_host_program(
            ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc2=size=640x480:rate=30:duration=1", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                     "-c:a", "aac", "-shortest", clip});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // apply with the plug-in of one build, the rest of args after it, on
    // the clip or on input.
    Result apply(const std::string &build, const std::string &name,
                 const std::vector<std::string> &args, const std::string &output,
                 const std::string &input = "")
    {
        std::vector<std::string> words{"apply", plugin(build, name), "-q"};
        words.insert(words.end(), args.begin(), args.end());
        words.push_back(input.empty() ? clip : input);
        words.push_back(output);
        return test::run_program(softfilter, words);
    }

    TempDir dir;
    std::string clip;
};

TEST_F(ForeignVideo, TheOutputIsTheNativePlugInsToTheByte)
{
    struct Case {
        std::string plugin;
        std::vector<std::string> args;
        std::string output; // the name gives the container
    };
    const Case cases[] = {
        {"kessrow", {}, "out.mp4"},
        {"kessrow", {"--set", "px=4", "--format", "rgb565", "--codec", "ffv1"}, "out.mkv"},
        {"tolvane", {"--codec", "ffv1"}, "out.nut"},
        {"tolvane", {"--format", "rgb565"}, "out.mp4"},
        // Leaves the row under the picture unwritten after the first frame:
        // each later frame shows what the one before left there.
        {"broken_stale_row", {"--codec", "ffv1"}, "out.nut"},
    };
    for (const Case &c : cases) {
        const std::string what = c.plugin + " to " + c.output;
        const std::string native_out = dir / ("native-" + c.output);
        const std::string arm_out = dir / ("arm-" + c.output);
        const Result native = apply(native_dir, c.plugin, c.args, native_out);
        ASSERT_EQ(native.status, 0) << what << ": " << describe(native);
        const Result arm = apply(armhf_dir, c.plugin, c.args, arm_out);
        ASSERT_EQ(arm.status, 0) << what << ": " << describe(arm);
        // The one line that says where the plug-in runs, then what the
        // native build says.
        EXPECT_EQ(arm.err.substr(0, notice(plugin(armhf_dir, c.plugin)).size()), notice(plugin(armhf_dir, c.plugin)))
            << what << ": " << arm.err;
        EXPECT_EQ(arm.err.substr(arm.err.find('\n') + 1), native.err) << what;
        // Matroska gives each file random identifiers: there, every packet
        // of every stream is compared, time stamps included.
        if (c.output.find(".mkv") == std::string::npos) {
            const std::string expected = test::read_file(native_out);
            EXPECT_GT(expected.size(), 1000u) << what;
            EXPECT_TRUE(test::read_file(arm_out) == expected) << what << ": the files differ";
        }
        const std::string expected = packets(native_out);
        EXPECT_NE(expected.find("\n1,"), std::string::npos) << what << ": no sound\n" << expected;
        EXPECT_EQ(packets(arm_out), expected) << what;
    }
}

TEST_F(ForeignVideo, APlugInThatFailsFailsTheRunAndLeavesNoFile)
{
    // Three frames: the plug-in dies on the last one, when no frame after
    // it is read.
    const std::string three = dir / "three.mp4";
    const Result made = test::run_host_program(
        ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30", "-frames:v",
                 "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", three});
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        std::string plugin;
        std::vector<std::string> args;
        std::string says; // in the last line of standard error
        bool as_native;   // that line is the native build's, the path aside
        std::string input = ""; // "": the clip
    };
    const Case cases[] = {
        // The armhf build's process dies with the plug-in.
        {"broken_crash_on_frame3", {}, "running it ended with signal", false},
        {"broken_crash_on_frame3", {}, "running it ended with signal", false, three},
        // It forks in create(): both copies answer on the one socket, and
        // the first line the copy adds is refused as it comes ("name" or
        // "ready", as the two copies run).
        {"broken_fork", {}, "/softfilter answered ", false},
        // It passes every frame, then exits with a failure.
        {"broken_exit_in_destroy", {}, "running it ended with exit status 1", false},
        // Refused before a frame is read, as the native build refuses it.
        {"broken_xrgb8888_only", {"--format", "rgb565"},
         "does not accept rgb565 input (it accepts xrgb8888)", true},
        // Refused in create() or threads(), or for the output size it
        // declares, in the words of the native build.
        {"broken_create_fails", {}, "create failed for format xrgb8888 (2)", true},
        {"broken_zero_threads", {}, "threads() reports 0 packets: no work could ever be done", true},
        {"broken_too_many_threads", {}, "threads() reports 257 packets, more than the 256 a host lends", true},
        {"broken_huge_output", {}, "is 100000x100000, larger than softfilter handles", true},
        {"broken_empty_output", {}, "is 640x0, an empty picture", true},
    };
    const auto last_line = [](std::string err) {
        while (!err.empty() && err.back() == '\n')
            err.pop_back();
        return err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    };
    for (const Case &c : cases) {
        if (!exists(plugin(armhf_dir, c.plugin)))
            continue;
        SCOPED_TRACE(c.input.empty() ? "the clip" : c.input);
        const std::string output = dir / "out.mp4";
        const Result r = apply(armhf_dir, c.plugin, c.args, output, c.input);
        EXPECT_EQ(r.status, 1) << c.plugin << ": " << describe(r);
        const std::string last = last_line(r.err);
        EXPECT_NE(last.find(c.says), std::string::npos) << c.plugin << ": " << r.err;
        EXPECT_EQ(last.find("softfilter apply: "), 0u) << c.plugin << ": " << r.err;
        EXPECT_FALSE(exists(output)) << c.plugin;
        if (c.as_native) {
            const Result native = apply(native_dir, c.plugin, c.args, output);
            EXPECT_EQ(native.status, 1) << c.plugin << ": " << describe(native);
            std::string expected = last_line(native.err);
            const size_t path = expected.find(plugin(native_dir, c.plugin));
            ASSERT_NE(path, std::string::npos) << native.err;
            expected.replace(path, plugin(native_dir, c.plugin).size(), plugin(armhf_dir, c.plugin));
            EXPECT_EQ(last, expected) << c.plugin;
        }
    }
}

TEST_F(ForeignVideo, WithoutTheArmhfBuildTheRunSaysSoOnOneLine)
{
    setenv("SOFTFILTER_ARMHF", "/bin/true", 1);
    const Result r = apply(armhf_dir, "kessrow", {}, dir / "out.mp4");
    unsetenv("SOFTFILTER_ARMHF");
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "softfilter apply: " + plugin(armhf_dir, "kessrow") +
                         " is a plug-in for 32-bit ARM (hard-float): SOFTFILTER_ARMHF=/bin/true "
                         "is not an executable 32-bit ARM softfilter: it is built for x86-64\n");
    EXPECT_FALSE(exists(dir / "out.mp4"));
}

// A qemu-arm on PATH that cannot run (here a file of no known format):
// the run says so on one line after the notice, naming qemu-arm, and
// leaves no file.
TEST_F(ForeignVideo, AQemuArmThatCannotRunIsNamed)
{
    const std::string folder = dir / "bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    test::write_file(folder + "/qemu-arm", std::string("\0\1\2\3 no program", 15));
    ASSERT_EQ(chmod((folder + "/qemu-arm").c_str(), 0755), 0);
    const std::string armhf = armhf_dir + "/tools/softfilter/softfilter";
    setenv("SOFTFILTER_ARMHF", armhf.c_str(), 1);
    const char *path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", folder.c_str(), 1);
    const Result r = apply(armhf_dir, "kessrow", {}, dir / "out.mp4");
    setenv("PATH", saved.c_str(), 1);
    unsetenv("SOFTFILTER_ARMHF");
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, notice(plugin(armhf_dir, "kessrow")) + armhf + " under " + folder + "/qemu-arm\n" +
                         "softfilter apply: cannot run " + folder + "/qemu-arm: Exec format error\n");
    EXPECT_FALSE(exists(dir / "out.mp4"));
}

// A plug-in whose name starts with '-' is named after "--", and the armhf
// build is given it after "--" too.
TEST_F(ForeignVideo, APlugInNamedLikeAnOptionRunsAfterTheSeparator)
{
    const std::string folder = dir / "plugins";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    test::write_file(folder + "/-k.so", test::read_file(plugin(armhf_dir, "kessrow")));
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const Result arm = test::run_program(softfilter, {"apply", "-q", "--", "-k.so", clip, dir / "arm.mkv"});
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(arm.status, 0) << describe(arm);
    EXPECT_EQ(arm.err.substr(0, notice("-k.so").size()), notice("-k.so")) << arm.err;
    const Result native = apply(native_dir, "kessrow", {}, dir / "native.mkv");
    ASSERT_EQ(native.status, 0) << describe(native);
    EXPECT_EQ(packets(dir / "arm.mkv"), packets(dir / "native.mkv"));
}

// A setting the plug-in does not read is warned about as the native build
// warns, under the plug-in's own name, and the run goes on.
TEST_F(ForeignVideo, ASettingThePlugInDoesNotReadIsWarnedAbout)
{
    for (const std::string &build : {native_dir, armhf_dir}) {
        const Result r = apply(build, "kessrow", {"--set", "gain=2", "--codec", "ffv1"}, dir / "out.mkv");
        ASSERT_EQ(r.status, 0) << build << ": " << describe(r);
        EXPECT_NE(r.err.find("softfilter apply: warning: " + plugin(build, "kessrow") +
                             " does not read setting \"gain\"; it reads px\n"),
                  std::string::npos)
            << build << ": " << r.err;
    }
}

// What the plug-in prints goes where the native build's goes, standard
// output, and the frames are not touched by it. A plug-in that prints in
// output_size() shows that the armhf build is asked a picture's output size
// as often as the native plug-in is: once for the clip's one size.
TEST_F(ForeignVideo, APlugInThatPrintsKeepsItsFramesAndItsText)
{
    struct Case {
        std::string plugin;
        std::string printed; // a line of the native build's output
    };
    const Case cases[] = {
        {"broken_prints", "broken: a frame of 480 rows\n"},
        {"broken_prints_in_output_size", "broken: output size for 640x480\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        if (!exists(plugin(armhf_dir, c.plugin)))
            GTEST_SKIP() << "no " << c.plugin << " in the armhf build";
        const Result native = apply(native_dir, c.plugin, {"--codec", "ffv1"}, dir / "native.mkv");
        ASSERT_EQ(native.status, 0) << describe(native);
        const Result arm = apply(armhf_dir, c.plugin, {"--codec", "ffv1"}, dir / "arm.mkv");
        ASSERT_EQ(arm.status, 0) << describe(arm);
        EXPECT_NE(native.out.find(c.printed), std::string::npos) << native.out;
        EXPECT_EQ(arm.out, native.out);
        EXPECT_EQ(packets(dir / "arm.mkv"), packets(dir / "native.mkv"));
    }
}

// The armhf build starts as a program started afresh does, with no signal
// blocked and SIGPIPE at its default, whatever softfilter was started with:
// here two signals blocked and SIGPIPE ignored, which a plug-in in
// softfilter's own process sees.
TEST_F(ForeignVideo, TheArmhfBuildStartsWithNoSignalBlockedOrIgnored)
{
    const std::string broken = "broken_reports_signals";
    if (!exists(plugin(armhf_dir, broken)))
        GTEST_SKIP() << "no " << broken << " in the armhf build";
    sigset_t two, before;
    sigemptyset(&two);
    sigaddset(&two, SIGUSR1);
    sigaddset(&two, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &two, &before), 0);
    struct sigaction ignore {}, pipe_before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipe_before), 0);
    const Result native = apply(native_dir, broken, {"--codec", "ffv1"}, dir / "native.mkv");
    const Result arm = apply(armhf_dir, broken, {"--codec", "ffv1"}, dir / "arm.mkv");
    sigaction(SIGPIPE, &pipe_before, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_EQ(native.status, 0) << describe(native);
    ASSERT_EQ(arm.status, 0) << describe(arm);
    EXPECT_EQ(native.out, "broken: 2 signals blocked, SIGPIPE ignored\n");
    EXPECT_EQ(arm.out, "broken: 0 signals blocked, SIGPIPE at its default\n");
}

// softfilter ended by a signal while the plug-in hangs in the armhf build:
// the armhf build ends with it, whether softfilter could see the signal or
// not.
TEST_F(ForeignVideo, TheArmhfBuildEndsWithSoftfilterWhateverEndsIt)
{
    if (!exists(plugin(armhf_dir, "broken_hang")))
        GTEST_SKIP() << "no broken_hang in the armhf build";
    for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid =
            spawn_softfilter({"apply", "-q", plugin(armhf_dir, "broken_hang"), clip, dir / "out.mkv"}, "", false);
        ASSERT_GT(pid, 0);

        // Its child, once it runs the plug-in (the first frame has come:
        // the child then holds the memory file).
        std::vector<pid_t> children;
        for (int tries = 0; tries < 600 && children.empty(); tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            children = children_of(pid);
        }
        ASSERT_EQ(children.size(), 1u) << "softfilter started no armhf build";
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(runs(children[0]));

        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        bool ended = false;
        for (int tries = 0; tries < 100 && !ended; tries++) {
            ended = !runs(children[0]);
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(ended) << "the armhf build, process " << children[0] << ", still runs";
        if (!ended)
            kill(children[0], SIGKILL);
        EXPECT_FALSE(exists(dir / "out.mkv"));
    }
}

// A plug-in that signals its process group (kill(0, SIGTERM)) in create():
// the armhf build runs in a group of its own, so only it ends, and the run
// fails, saying so, with no file left. softfilter is started in a group of
// its own here too, so that nothing else is signalled whatever it does.
TEST_F(ForeignVideo, APlugInThatSignalsItsGroupEndsOnlyTheArmhfBuild)
{
    const std::string broken = plugin(armhf_dir, "broken_kill_group");
    if (!exists(broken))
        GTEST_SKIP() << "no broken_kill_group in the armhf build";
    const std::string output = dir / "out.mkv", err_file = dir / "err.txt";
    const pid_t pid = spawn_softfilter({"apply", "-q", broken, clip, output}, err_file, true);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string err = test::read_file(err_file);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << err;
    EXPECT_NE(err.find("softfilter apply: " + broken + ": the armhf build "), std::string::npos) << err;
    EXPECT_NE(err.find(" running it ended with signal " + std::to_string(SIGTERM) + "\n"), std::string::npos) << err;
    EXPECT_FALSE(exists(output));
}

// A plug-in that changes its process's folder or umask in create(): the
// video is read and written where the command named it, with the mode the
// user's umask gives.
TEST_F(ForeignVideo, APlugInsFolderOrUmaskMovesNoFile)
{
    for (const std::string broken : {"broken_chdir_in_create", "broken_umask_in_create"}) {
        SCOPED_TRACE(broken);
        if (!exists(plugin(armhf_dir, broken)))
            GTEST_SKIP() << "no " << broken << " in the armhf build";
        const std::string work = dir / ("work-" + broken);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        test::write_file(work + "/in.mp4", test::read_file(clip));
        test::write_file(dir / "out.mkv", "decoy");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(chdir(work.c_str()), 0);
        const mode_t mask = umask(022);
        const Result r = test::run_program(softfilter, {"apply", "-q", plugin(armhf_dir, broken), "in.mp4", "out.mkv"});
        umask(mask);
        ASSERT_EQ(chdir(here), 0);
        EXPECT_EQ(r.status, 0) << describe(r);
        struct stat st;
        ASSERT_EQ(stat((work + "/out.mkv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(test::read_file(dir / "out.mkv"), "decoy");
    }
}

// The armhf build's end of the frames, driven as softfilter drives it: it
// says what the plug-in is and read, answers each request, and refuses a
// request it does not know or a frame larger than the memory file, with
// one error line and exit status 1. kessrow with px=1 gives a 4x3 frame two
// black rows more.
TEST(FrameServer, AnswersEachRequestOrRefusesIt)
{
    TempDir dir;
    const std::string kessrow = plugin(native_dir, "kessrow");
    const std::vector<std::string> args{"--format", "xrgb8888", "--set", "px=1", "--", kessrow};
    const std::string start = "name kessrow\nsetting 1 px\nready xrgb8888\n";
    // The input frame at 0, the output after it, at the next 4096 bytes.
    std::string input;
    for (int i = 0; i < 4 * 3 * 4; i++)
        input += char(0x10 + i);
    const size_t out_at = 4096, out_bytes = 4 * 5 * 4;
    const std::string exact = input + std::string(out_at - input.size(), '\0') + std::string(out_bytes, '\x55');
    const std::string short_one = exact.substr(0, exact.size() - 1);
    const std::string expected_out = input + std::string(2 * 4 * 4, '\0');
    struct Case {
        const char *what;
        std::string requests;
        std::string memory;
        std::string answers; // after the start
        int status;
        bool framed; // the output frame holds kessrow's
    };
    const Case cases[] = {
        {"size then frame", "size 4 3\nframe 4 3 4 5\n", exact, "output 4 5\ndone\n", 0, true},
        {"a frame alone", "frame 4 3 4 5\n", exact, "done\n", 0, true},
        {"nothing asked", "", exact, "", 0, false},
        {"a frame larger than the memory", "frame 4 3 4 5\n", short_one,
         "error the frame memory is smaller than a frame\n", 1, false},
        {"an unknown request", "size 4 3\nflip 4 3\n", exact,
         "output 4 5\nerror serve-frames: a request it does not know: flip 4 3\n", 1, false},
        {"a frame without its output height", "frame 4 3 4\n", exact,
         "error serve-frames: a request it does not know: frame 4 3 4\n", 1, false},
        {"a size without its height", "size 4\n", exact,
         "error serve-frames: a request it does not know: size 4\n", 1, false},
    };
    for (const Case &c : cases) {
        const Served served = serve(args, c.requests, c.memory, dir / "err.txt");
        EXPECT_EQ(served.status, c.status) << c.what << ": " << served.err;
        EXPECT_EQ(served.answers, start + c.answers) << c.what;
        EXPECT_EQ(served.err, "") << c.what;
        ASSERT_EQ(served.memory.size(), c.memory.size()) << c.what;
        EXPECT_TRUE(served.memory.substr(0, input.size()) == input) << c.what << ": the input was written over";
        if (c.framed) {
            EXPECT_TRUE(served.memory.substr(out_at) == expected_out) << c.what << ": the output frame differs";
        }
    }
}

} // namespace
