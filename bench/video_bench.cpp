// SPDX-License-Identifier: MIT
// softfilter apply on videos and raw streams against FFmpeg's own program
// doing the same work, each command timed as a whole process pinned to the
// same cores, and the start-up of a command that needs no video.
//
//   softfilter_video_bench --softfilter PROGRAM --plugin KESSROW --ffmpeg FFMPEG
//                          --clips DIR --raw FILE --out DIR [--runs N]
//                          [--cores LIST] [--arm-plugin ARM_KESSROW] [--check]
//
// DIR holds clip-240x160.mp4, clip-1280x720.mp4 and clip-1920x1080.mp4:
// H.264 with motion, noise and AAC sound. Each is written again two ways:
// to H.264 in MP4 (libx264, preset medium, crf 20, threads chosen by the
// library, the sound copied) and to a fast output, .y4m (no encoder, no
// sound), so that the filter path and not the encoder sets the pace.
// kessrow adds 16 black rows as FFmpeg's pad filter does:
//   softfilter  softfilter apply KESSROW
//   pad         ffmpeg -vf pad=iw:ih+16:0:0:black, in yuv420p throughout
//   rgb         ffmpeg -vf format=bgr0,pad=...,format=yuv420p, the round
//               trip through RGB as a user types it
//   plain       ffmpeg decoding and writing again with no filter
// FILE is raw 1920x1080 bgr0 frames, put through pipes at both ends:
//   cat FILE | softfilter apply KESSROW --raw 1920x1080 - - | cat
//   cat FILE | ffmpeg -f rawvideo ... -i - -vf pad=... -f rawvideo - | cat
// With --arm-plugin, the armhf build of kessrow on the same clips to .y4m,
// its frames handed to the armhf build of softfilter (SOFTFILTER_ARMHF, run
// under qemu-arm here), against the native plug-in.
//
// Every case runs on all the cores this program may use and on two of them
// (--cores, default the last two), each process pinned there. Within a
// size and core set the commands run in turn, round after round, the order
// turning each round, so that a drift of the machine's speed falls on all
// of them; a ratio is the median of the rounds' ratios. Wall time, CPU time
// (user + system, the process and its children) and peak memory (the
// largest resident size of the process or any child it waited for).
//
// Goals, at 720p and 1080p: with the fast output softfilter <= 1.15 x pad
// and <= 0.6 x rgb; with x264 <= 1.0 x both; at every size softfilter's
// peak memory <= rgb's; raw through pipes <= 1.0 x FFmpeg; the ARM plug-in
// <= 1.5 x the native one; softfilter info <= 10 ms. --check makes a missed
// goal the exit status.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const double fast_pad_goal = 1.15;
const double fast_rgb_goal = 0.6;
const double x264_goal = 1.0;
const double raw_goal = 1.0;
const double arm_goal = 1.5;
const double info_goal_ms = 10.0;
const int info_runs = 41;

struct Sample {
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds
    double peak = 0; // MiB
};

std::string joined(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// Runs words on the cores of cpus, standard output and error on /dev/null;
// throws unless it exits 0.
Sample run(const std::vector<std::string> &words, const cpu_set_t &cpus)
{
    std::vector<char *> argv;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            sched_setaffinity(0, sizeof cpus, &cpus) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(words[0] + " failed (status " + std::to_string(status) +
                                 "); run it by hand: " + joined(words));
    Sample sample;
    sample.wall = std::chrono::duration<double>(end - start).count();
    sample.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    sample.peak = double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string cpu_list(const cpu_set_t &cpus)
{
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &cpus))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cpus))
            last++;
        list += (list.empty() ? "" : ",") + std::to_string(cpu) +
                (last > cpu ? "-" + std::to_string(last) : "");
        cpu = last;
    }
    return list;
}

// "3,5-7" as a set; throws on anything else.
cpu_set_t parse_cpus(const std::string &text)
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(at, end - at);
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; cpu++)
            CPU_SET(cpu, &cpus);
        at = end + 1;
    }
    if (CPU_COUNT(&cpus) == 0)
        throw std::runtime_error("--cores " + text + ": no core");
    return cpus;
}

struct Command {
    std::string name;   // softfilter, pad, rgb, plain, arm
    std::string output; // x264, y4m, pipes
    std::vector<std::string> words;
};

// One size on one core set: its commands, run in turn round after round.
struct Group {
    std::string what;
    cpu_set_t cpus;
    std::vector<Command> commands;
    std::vector<std::vector<Sample>> samples;
};

void run_group(Group &group, int runs)
{
    std::printf("%s ...\n", group.what.c_str());
    group.samples.assign(group.commands.size(), {});
    for (int round = 0; round < runs; round++)
        for (size_t k = 0; k < group.commands.size(); k++) {
            const size_t which = (k + size_t(round)) % group.commands.size();
            group.samples[which].push_back(run(group.commands[which].words, group.cpus));
        }
}

[[noreturn]] void usage_error(const std::string &what)
{
    std::fprintf(stderr, "softfilter_video_bench: %s\n", what.c_str());
    std::fprintf(stderr, "usage: softfilter_video_bench --softfilter PROGRAM --plugin KESSROW "
                         "--ffmpeg FFMPEG --clips DIR --raw FILE --out DIR [--runs N] "
                         "[--cores LIST] [--arm-plugin ARM_KESSROW] [--check]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    std::map<std::string, std::string> given;
    bool check = false;
    int runs = 5;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            check = true;
        } else if (arg.compare(0, 2, "--") == 0 && i + 1 < argc) {
            given[arg.substr(2)] = argv[++i];
        } else {
            usage_error("unknown argument \"" + arg + "\"");
        }
    }
    if (given.count("runs"))
        runs = std::max(1, std::atoi(given["runs"].c_str()));
    for (const char *name : {"softfilter", "plugin", "ffmpeg", "clips", "raw", "out"})
        if (!given.count(name))
            usage_error(std::string("--") + name + " is needed");
    const std::string softfilter = given["softfilter"], plugin = given["plugin"],
                      ffmpeg = given["ffmpeg"], clips = given["clips"], raw = given["raw"],
                      out = given["out"], arm_plugin = given["arm-plugin"];

    try {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (sched_getaffinity(0, sizeof all, &all) != 0)
            throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
        cpu_set_t two;
        if (given.count("cores")) {
            two = parse_cpus(given["cores"]);
        } else {
            CPU_ZERO(&two);
            for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && CPU_COUNT(&two) < 2; cpu--)
                if (CPU_ISSET(cpu, &all))
                    CPU_SET(cpu, &two);
        }
        const struct {
            const char *name;
            cpu_set_t cpus;
        } core_sets[] = {{"all", all}, {"two", two}};

        const std::string pad = "pad=iw:ih+16:0:0:black";
        const std::vector<std::string> x264{"-c:v", "libx264", "-preset", "medium", "-crf", "20",
                                            "-c:a", "copy"};
        auto ffmpeg_command = [&](const std::string &clip, const std::string &filters,
                                  const std::string &output) {
            std::vector<std::string> words{ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", clip};
            if (!filters.empty())
                words.insert(words.end(), {"-vf", filters});
            if (output.size() > 4 && output.compare(output.size() - 4, 4, ".mp4") == 0)
                words.insert(words.end(), x264.begin(), x264.end());
            else
                words.push_back("-an");
            words.push_back(output);
            return words;
        };

        std::vector<Group> groups;
        for (const char *size : {"240x160", "1280x720", "1920x1080"})
            for (const auto &cores : core_sets) {
                Group group;
                group.what = std::string(size) + " on " + cores.name + " cores (" +
                             cpu_list(cores.cpus) + ")";
                group.cpus = cores.cpus;
                const std::string clip = clips + "/clip-" + size + ".mp4";
                for (const char *output : {"x264", "y4m"}) {
                    const std::string suffix = std::string(output) == "x264" ? ".mp4" : ".y4m";
                    const std::string to = out + "/" + size + "-";
                    std::vector<std::string> ours{softfilter, "apply", "-q", plugin, clip,
                                                  to + "softfilter" + suffix};
                    if (suffix == ".mp4")
                        ours.insert(ours.begin() + 4, {"--codec", "libx264", "--preset", "medium",
                                                       "--crf", "20"});
                    group.commands.push_back({"softfilter", output, ours});
                    group.commands.push_back({"pad", output, ffmpeg_command(clip, pad, to + "pad" + suffix)});
                    group.commands.push_back(
                        {"rgb", output,
                         ffmpeg_command(clip, "format=bgr0," + pad + ",format=yuv420p", to + "rgb" + suffix)});
                    group.commands.push_back({"plain", output, ffmpeg_command(clip, "", to + "plain" + suffix)});
                    if (!arm_plugin.empty() && suffix == ".y4m" && std::string(size) != "240x160")
                        group.commands.push_back(
                            {"arm", output, {softfilter, "apply", "-q", arm_plugin, clip, to + "arm" + suffix}});
                }
                groups.push_back(group);
            }
        for (const auto &cores : core_sets) {
            Group group;
            group.what = "raw 1920x1080 bgr0 through pipes on " + std::string(cores.name) +
                         " cores (" + cpu_list(cores.cpus) + ")";
            group.cpus = cores.cpus;
            group.commands.push_back(
                {"softfilter", "pipes",
                 {"/bin/sh", "-c",
                  "cat '" + raw + "' | '" + softfilter + "' apply -q '" + plugin +
                      "' --raw 1920x1080 - - | cat >/dev/null"}});
            group.commands.push_back(
                {"ffmpeg", "pipes",
                 {"/bin/sh", "-c",
                  "cat '" + raw + "' | '" + ffmpeg +
                      "' -nostdin -loglevel error -f rawvideo -pix_fmt bgr0 -s 1920x1080 -i - -vf " +
                      pad + " -f rawvideo - | cat >/dev/null"}});
            groups.push_back(group);
        }

        std::printf("video: the clips in %s, raw: %s; %d rounds\n",
                    clips.c_str(), raw.c_str(), runs);
        const auto started = std::chrono::steady_clock::now();
        for (Group &group : groups)
            run_group(group, runs);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        bool missed = false;
        auto verdict = [&](double value, double goal) {
            const bool met = value <= goal;
            missed = missed || !met;
            return met ? "met" : "MISSED";
        };
        for (const Group &group : groups) {
            std::printf("\n%s\n", group.what.c_str());
            std::printf("%-7s %-11s %8s %8s %9s %10s %8s\n", "output", "command", "wall s",
                        "cpu s", "peak MiB", "ours/this", "goal");
            const bool sized_goals = group.what.compare(0, 7, "240x160") != 0;
            for (size_t c = 0; c < group.commands.size(); c++) {
                const Command &command = group.commands[c];
                std::vector<double> wall, cpu, peak, ratios;
                // The softfilter command of the same output, in the same round.
                size_t ours = 0;
                while (group.commands[ours].output != command.output ||
                       group.commands[ours].name != "softfilter")
                    ours++;
                for (size_t r = 0; r < group.samples[c].size(); r++) {
                    wall.push_back(group.samples[c][r].wall);
                    cpu.push_back(group.samples[c][r].cpu);
                    peak.push_back(group.samples[c][r].peak);
                    ratios.push_back(group.samples[ours][r].wall / group.samples[c][r].wall);
                }
                std::printf("%-7s %-11s %8.2f %8.2f %9.1f", command.output.c_str(),
                            command.name.c_str(), median(wall), median(cpu), median(peak));
                double goal = 0;
                if (command.output == "pipes" && command.name == "ffmpeg")
                    goal = raw_goal;
                else if (sized_goals && command.output == "y4m" && command.name == "pad")
                    goal = fast_pad_goal;
                else if (sized_goals && command.output == "y4m" && command.name == "rgb")
                    goal = fast_rgb_goal;
                else if (sized_goals && command.output == "x264" &&
                         (command.name == "pad" || command.name == "rgb"))
                    goal = x264_goal;
                if (c == ours)
                    std::printf("\n");
                else if (goal > 0)
                    std::printf(" %10.3f %5.2f %s\n", median(ratios), goal,
                                verdict(median(ratios), goal));
                else
                    std::printf(" %10.3f\n", median(ratios));
            }
            // The ARM plug-in against the native one, each round's pair.
            for (size_t c = 0; c < group.commands.size(); c++) {
                if (group.commands[c].name != "arm")
                    continue;
                size_t ours = 0;
                while (group.commands[ours].output != group.commands[c].output ||
                       group.commands[ours].name != "softfilter")
                    ours++;
                std::vector<double> slower;
                for (size_t r = 0; r < group.samples[c].size(); r++)
                    slower.push_back(group.samples[c][r].wall / group.samples[ours][r].wall);
                std::printf("ARM plug-in, %s: %.3f x the native plug-in's wall time, goal <= %.1f: %s\n",
                            group.commands[c].output.c_str(), median(slower), arm_goal,
                            verdict(median(slower), arm_goal));
            }
            // Peak memory against the round trip through RGB, each output.
            for (const char *output : {"x264", "y4m"}) {
                std::vector<double> own, rgb;
                for (size_t c = 0; c < group.commands.size(); c++)
                    for (const Sample &s : group.samples[c]) {
                        if (group.commands[c].output != output)
                            continue;
                        if (group.commands[c].name == "softfilter")
                            own.push_back(s.peak);
                        else if (group.commands[c].name == "rgb")
                            rgb.push_back(s.peak);
                    }
                if (own.empty() || rgb.empty())
                    continue;
                std::printf("peak memory, %s: %.1f MiB against rgb's %.1f MiB, goal <= rgb's: %s\n",
                            output, median(own), median(rgb), verdict(median(own), median(rgb)));
            }
        }

        // Start-up: a command that reads no video loads none of the video
        // libraries.
        std::vector<double> info;
        for (int i = 0; i < info_runs; i++)
            info.push_back(run({softfilter, "info", plugin}, all).wall * 1000);
        const double info_ms = median(info);
        std::printf("\nsoftfilter info  %6.2f ms (median of %d)  goal <= %.0f ms  %s\n", info_ms,
                    info_runs, info_goal_ms, verdict(info_ms, info_goal_ms));
        std::printf("the cases took %.0f s; goals %s\n", took, missed ? "MISSED" : "all met");
        return check && missed ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "softfilter_video_bench: %s\n", e.what());
        return 1;
    }
}
