// SPDX-License-Identifier: MIT
// softfilter apply on a video against FFmpeg's own program doing the same
// work, each command timed as a whole process, and the start-up of a
// command that needs no video.
//
//   softfilter_video_bench --softfilter PROGRAM --plugin KESSROW --clip CLIP
//                          --ffmpeg FFMPEG --out DIR [--runs N] [--check]
//
// CLIP is H.264; every command encodes it again to H.264 with the same
// encoder settings (libx264, preset medium, crf 20, threads chosen by the
// library), kessrow adding 16 black rows as FFmpeg's pad filter does:
//   softfilter   softfilter apply KESSROW
//   rgb          ffmpeg -vf format=bgr0,pad=iw:ih+16:0:0:black,format=yuv420p,
//                the same round trip through RGB as a user types it
//   yuv          ffmpeg -vf pad=iw:ih+16:0:0:black, in yuv420p throughout
// The commands run in turn, round after round (the order turning each
// round), so that a drift of the machine's speed falls on all of them; a
// ratio is the median of the rounds' ratios. Peak memory is the largest
// resident size of the process (getrusage of the child).
//
// Goals: softfilter / rgb <= 1.0, softfilter / yuv <= 1.25, softfilter's
// peak memory <= rgb's; softfilter info <= 10 ms. --check makes a missed
// goal the exit status.

#include <fcntl.h>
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

const double rgb_goal = 1.0;
const double yuv_goal = 1.25;
const double info_goal_ms = 10.0;
const int info_runs = 41;

struct Sample {
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds
    double peak = 0; // MiB
};

// Runs words with standard output and error on /dev/null; throws unless it
// exits 0.
Sample run(const std::vector<std::string> &words)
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
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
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
                                 "); run it by hand: " + [&] {
                                     std::string line;
                                     for (const std::string &word : words)
                                         line += word + " ";
                                     return line;
                                 }());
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

[[noreturn]] void usage_error(const std::string &what)
{
    std::fprintf(stderr, "softfilter_video_bench: %s\n", what.c_str());
    std::fprintf(stderr, "usage: softfilter_video_bench --softfilter PROGRAM --plugin KESSROW "
                         "--clip CLIP --ffmpeg FFMPEG --out DIR [--runs N] [--check]\n");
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
    for (const char *name : {"softfilter", "plugin", "clip", "ffmpeg", "out"})
        if (!given.count(name))
            usage_error(std::string("--") + name + " is needed");
    const std::string softfilter = given["softfilter"], plugin = given["plugin"],
                      clip = given["clip"], ffmpeg = given["ffmpeg"], out = given["out"];

    const std::vector<std::string> encoder{"-c:v", "libx264", "-preset", "medium", "-crf", "20"};
    auto ffmpeg_command = [&](const std::string &filters, const std::string &output) {
        std::vector<std::string> words{ffmpeg, "-nostdin", "-loglevel", "error", "-y",
                                       "-i", clip, "-vf", filters};
        words.insert(words.end(), encoder.begin(), encoder.end());
        words.push_back(output);
        return words;
    };
    struct Command {
        const char *name;
        std::vector<std::string> words;
    };
    const std::vector<Command> commands = {
        {"softfilter", {softfilter, "apply", plugin, "-q", "--codec", "libx264", "--preset",
                        "medium", "--crf", "20", clip, out + "/softfilter.mp4"}},
        {"rgb", ffmpeg_command("format=bgr0,pad=iw:ih+16:0:0:black,format=yuv420p",
                               out + "/ffmpeg-rgb.mp4")},
        {"yuv", ffmpeg_command("pad=iw:ih+16:0:0:black", out + "/ffmpeg-yuv.mp4")},
    };

    try {
        std::printf("video: %s, %d rounds after one not counted\n", clip.c_str(), runs);
        std::fflush(stdout);
        std::vector<std::vector<Sample>> samples(commands.size());
        for (int round = -1; round < runs; round++) {
            for (size_t k = 0; k < commands.size(); k++) {
                const size_t which = (k + size_t(round + 1)) % commands.size();
                const Sample sample = run(commands[which].words);
                if (round >= 0)
                    samples[which].push_back(sample);
            }
        }

        std::printf("\n%-12s %10s %10s %10s\n", "command", "wall s", "cpu s", "peak MiB");
        for (size_t c = 0; c < commands.size(); c++) {
            std::vector<double> wall, cpu, peak;
            for (const Sample &s : samples[c]) {
                wall.push_back(s.wall);
                cpu.push_back(s.cpu);
                peak.push_back(s.peak);
            }
            std::printf("%-12s %10.2f %10.2f %10.1f\n", commands[c].name, median(wall),
                        median(cpu), median(peak));
        }

        bool missed = false;
        auto ratio = [&](size_t other, double goal, const char *what) {
            std::vector<double> ratios;
            for (size_t r = 0; r < samples[0].size(); r++)
                ratios.push_back(samples[0][r].wall / samples[other][r].wall);
            const double value = median(ratios);
            const bool met = value <= goal;
            missed = missed || !met;
            std::printf("softfilter / %-4s %6.3f   goal <= %.2f  %s   (%s)\n", commands[other].name,
                        value, goal, met ? "met" : "MISSED", what);
        };
        std::printf("\nwall time, median of the rounds' ratios:\n");
        ratio(1, rgb_goal, "the same round trip through RGB");
        ratio(2, yuv_goal, "plain pad in yuv420p");
        std::vector<double> own_peak, rgb_peak;
        for (size_t r = 0; r < samples[0].size(); r++) {
            own_peak.push_back(samples[0][r].peak);
            rgb_peak.push_back(samples[1][r].peak);
        }
        const bool memory_met = median(own_peak) <= median(rgb_peak);
        missed = missed || !memory_met;
        std::printf("peak memory      %6.1f MiB against %.1f MiB  goal <= rgb's  %s\n",
                    median(own_peak), median(rgb_peak), memory_met ? "met" : "MISSED");

        // Start-up: a command that reads no video loads none of the video
        // libraries.
        std::vector<double> info;
        for (int i = 0; i < info_runs; i++)
            info.push_back(run({softfilter, "info", plugin}).wall * 1000);
        const double info_ms = median(info);
        const bool info_met = info_ms <= info_goal_ms;
        missed = missed || !info_met;
        std::printf("\nsoftfilter info  %6.2f ms (median of %d)  goal <= %.0f ms  %s\n", info_ms,
                    info_runs, info_goal_ms, info_met ? "met" : "MISSED");
        return check && missed ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "softfilter_video_bench: %s\n", e.what());
        return 1;
    }
}
