// SPDX-License-Identifier: MIT
// The work routines of the built plug-ins, loaded and driven through the host
// layer as a host drives them, against the limit for the bytes they move: one
// memcpy of the bytes a routine copies plus one memset of the bytes it zeroes,
// on contiguous buffers of those sizes.
//
// "<plug-in>/<format>/<W>x<H>/<pitches>" times one frame's work_cb (packets()
// is called once per frame, outside the timed loop) beside two baselines:
// the one-block copy, and a copy row by row with the routine's own pitches
// (the limit for moving those rows one by one). A "/cold" case cycles
// through frames that together are twice the last-level cache or more, so
// that every frame comes from memory, as in a video pipeline; the others
// time the same frames again and again, from the caches. "ratio" is set
// against its goal; "rows" (one-block copy / row-by-row copy) says how much
// of a miss the machine itself sets for strided frames.
// "overhead/<plug-in>/<format>" times packets() plus work_cb on a 1 x 1 frame.
// Without --benchmark_format the run ends in one table of medians: filter
// time, baseline time, the filter's bytes written per second and the ratio
// baseline time / filter time against its goal. --check makes a missed goal
// the exit status.
//
// --emulated: the run is under an emulator (qemu-user), whose times say
// nothing of a device's. The table keeps the ratios alone: whether a work
// routine moves its bytes as the C library's copy does. The per-frame
// overhead is not run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <host/format.h>
#include <host/frame.h>
#include <host/pattern.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <reference.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const double contiguous_goal = 0.95;
const double strided_goal = 0.75;
const double overhead_goal_ns = 50.0;
// Under emulation the ratio of a contiguous copy stays within a percent of
// 1.0 from run to run; a strided one is set by the emulator's cost per call
// of the C library and moves with the load of the machine, so it has no goal.
const double emulated_contiguous_goal = 0.95;
const int32_t kessrow_px = 8;
// Far enough from a cache line (64 bytes) that the rows of the unequal
// pitch cases start at other offsets within their lines than a plain copy.
const size_t pitch_delta = 64;

struct Case {
    std::string plugin; // "tolvane" or "kessrow"
    unsigned fmt;
    unsigned width;
    unsigned height;
    std::string pitch_case; // how the two pitches relate
    size_t src_pitch;
    size_t dst_pitch;
    unsigned out_rows;
    size_t copied;      // bytes the work routine copies
    size_t zeroed;      // bytes it sets to zero
    bool contiguous;    // both pitches equal the bytes of the rows moved
    // The same bytes row by row: row_bytes copied from each of copy_rows
    // rows, row_zero zeroed after each row's copy, tail_zero zeroed as one
    // block after the last row.
    size_t row_bytes = 0;
    unsigned copy_rows = 0;
    size_t row_zero = 0;
    size_t tail_zero = 0;
    bool cold = false;  // frames from memory, not from the caches
    std::string name() const
    {
        return plugin + "/" + host::format_name(fmt) + "/" + std::to_string(width) + "x" +
               std::to_string(height) + "/" + pitch_case + (cold ? "/cold" : "");
    }
};

std::string plugin_path(const std::string &plugin)
{
    return plugin == "tolvane" ? SOFTFILTER_TOLVANE_PATH : SOFTFILTER_KESSROW_PATH;
}

const host::Plugin &loaded(const std::string &plugin)
{
    static std::map<std::string, std::unique_ptr<host::Plugin>> plugins;
    std::unique_ptr<host::Plugin> &slot = plugins[plugin];
    if (!slot)
        slot.reset(new host::Plugin(plugin_path(plugin)));
    return *slot;
}

// Input of width x height pixels with a pitch of width x B bytes; the output
// is the declared 240 x 180 with a pitch of 240 x B. Writes are cut to that
// frame, so the routine moves min(W, 240) pixels of min(H, 180) rows and
// zeroes min(W, 240) pixels of the band rows that still fall inside it.
Case tolvane_case(unsigned fmt, unsigned width, unsigned height)
{
    const size_t b = host::pixel_bytes(fmt);
    const size_t cut_width = std::min(width, reference::tolvane_width);
    const size_t picture_rows = std::min(height, reference::tolvane_height);
    const size_t rows = std::min(height + reference::tolvane_band, reference::tolvane_height);
    Case c;
    c.plugin = "tolvane";
    c.fmt = fmt;
    c.width = width;
    c.height = height;
    c.src_pitch = width * b;
    c.dst_pitch = reference::tolvane_width * b;
    c.out_rows = reference::tolvane_height;
    c.copied = cut_width * b * picture_rows;
    c.zeroed = cut_width * b * (rows - picture_rows);
    c.contiguous = c.src_pitch == cut_width * b && c.dst_pitch == cut_width * b;
    c.pitch_case = c.contiguous ? "contiguous" : "strided";
    // The band's rows are whole output rows from 240 pixels up.
    c.row_bytes = cut_width * b;
    c.copy_rows = unsigned(picture_rows);
    c.tail_zero = c.zeroed;
    return c;
}

// Input pitch width x B; the output pitch equal to it, 64 bytes smaller or
// 64 bytes larger. The routine copies min(P, Q) bytes of each row, zeroes
// Q - P more when the output pitch is larger, then 2 x px whole output rows.
Case kessrow_case(unsigned fmt, unsigned width, unsigned height, const std::string &pitch_case)
{
    const size_t b = host::pixel_bytes(fmt);
    Case c;
    c.plugin = "kessrow";
    c.fmt = fmt;
    c.width = width;
    c.height = height;
    c.pitch_case = pitch_case;
    c.src_pitch = width * b;
    c.dst_pitch = pitch_case == "equal"     ? c.src_pitch
                  : pitch_case == "smaller" ? c.src_pitch - pitch_delta
                                            : c.src_pitch + pitch_delta;
    c.out_rows = height + 2 * kessrow_px;
    c.copied = std::min(c.src_pitch, c.dst_pitch) * height;
    c.zeroed = (c.dst_pitch > c.src_pitch ? (c.dst_pitch - c.src_pitch) * height : 0) +
               2 * kessrow_px * c.dst_pitch;
    c.contiguous = c.src_pitch == c.dst_pitch;
    c.row_bytes = std::min(c.src_pitch, c.dst_pitch);
    c.copy_rows = height;
    c.row_zero = c.dst_pitch > c.src_pitch ? c.dst_pitch - c.src_pitch : 0;
    c.tail_zero = 2 * kessrow_px * c.dst_pitch;
    return c;
}

// A frame whose every page has been written, so that no timed loop takes a
// first-touch fault or reads the shared zero page.
std::unique_ptr<host::Frame> touched_frame(size_t width, unsigned height, unsigned pixel_bytes,
                                           size_t pitch, uint32_t seed)
{
    std::unique_ptr<host::Frame> frame(
        new host::Frame(static_cast<unsigned>(width), height, pixel_bytes, pitch));
    host::fill_pattern(*frame, seed);
    return frame;
}

// The frames and instance of one case, made on first use and kept, so that
// every repetition times the same memory. The baseline runs on the same two
// frames, as contiguous buffers from their first byte: each frame holds at
// least the bytes the routine copies from it or writes into it, and timing
// the same pages keeps their placement in the caches out of the ratio.
struct Setup {
    std::unique_ptr<host::Instance> instance;
    std::unique_ptr<host::Frame> input;   // the first of the frames
    std::unique_ptr<host::Frame> output;
    std::vector<std::unique_ptr<host::Frame>> inputs, outputs; // the rest of a cold case's
    std::string error;
};

// The largest cache of the machine, in bytes (0 when it does not say).
size_t last_level_cache()
{
    long largest = 0;
    for (int name : {_SC_LEVEL1_DCACHE_SIZE, _SC_LEVEL2_CACHE_SIZE, _SC_LEVEL3_CACHE_SIZE,
                     _SC_LEVEL4_CACHE_SIZE})
        largest = std::max(largest, sysconf(name));
    if (largest > 0)
        return size_t(largest);
    // Where sysconf does not know, the kernel's description of the caches.
    for (int index = 0; index < 8; index++) {
        std::ifstream file("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
        std::string size;
        if (!(file >> size))
            break;
        long bytes = std::atol(size.c_str());
        if (!size.empty() && size.back() == 'K')
            bytes <<= 10;
        else if (!size.empty() && size.back() == 'M')
            bytes <<= 20;
        largest = std::max(largest, bytes);
    }
    return size_t(largest);
}

host::Config kessrow_config()
{
    host::Config config;
    config.set("px", kessrow_px);
    return config;
}

// Runs the routine once on a patterned output and holds the whole output
// frame against the plain model: the byte counts above describe what the
// routine really does only if its output is right.
std::string check_output(const Case &c, Setup &s)
{
    host::Frame &output = *s.output;
    const host::Frame &input = *s.input;
    host::fill_pattern(output, 7);
    std::vector<uint8_t> expected(output.data(), output.data() + output.size());
    if (c.plugin == "tolvane")
        reference::tolvane(expected, c.dst_pitch, c.out_rows, input.data(), c.src_pitch, c.width,
                           c.height, host::pixel_bytes(c.fmt));
    else
        reference::kessrow(expected, c.dst_pitch, input.data(), c.src_pitch, c.height,
                           kessrow_px);
    s.instance->run(output.data(), c.dst_pitch, input.data(), c.width, c.height, c.src_pitch);
    if (std::memcmp(expected.data(), output.data(), expected.size()) != 0)
        return "the output differs from the model of " + c.plugin;
    return "";
}

Setup &setup_for(const Case &c)
{
    static std::map<std::string, std::unique_ptr<Setup>> setups;
    std::unique_ptr<Setup> &slot = setups[c.name()];
    if (slot)
        return *slot;
    slot.reset(new Setup);
    Setup &s = *slot;
    const unsigned b = host::pixel_bytes(c.fmt);
    try {
        const host::Config config = c.plugin == "kessrow" ? kessrow_config() : host::Config();
        s.instance.reset(new host::Instance(loaded(c.plugin), c.fmt, config));
        s.input = touched_frame(c.width, c.height, b, c.src_pitch, 1);
        s.output = touched_frame(c.dst_pitch / b, c.out_rows, b, c.dst_pitch, 2);
        if (c.cold) {
            // Twice the largest cache (32 MiB when it is not known), so that
            // a frame has left the caches before its turn comes again.
            const size_t pair = s.input->size() + s.output->size();
            const size_t cache = last_level_cache();
            const size_t frames = (2 * (cache ? cache : size_t(32) << 20)) / pair + 1;
            for (size_t i = 1; i < frames; i++) {
                s.inputs.push_back(touched_frame(c.width, c.height, b, c.src_pitch, uint32_t(2 * i + 1)));
                s.outputs.push_back(touched_frame(c.dst_pitch / b, c.out_rows, b, c.dst_pitch, uint32_t(2 * i + 2)));
            }
        }
        if (c.copied > s.input->size() || c.copied + c.zeroed > s.output->size())
            s.error = "the baseline's bytes do not fit in the frames";
        else
            s.error = check_output(c, s);
    } catch (const std::exception &e) {
        s.error = e.what();
    }
    return s;
}

// The filter and its baselines side by side: each iteration times a batch of
// frames of each, the first of the three turning, so that a change of the
// machine's speed or of what the caches hold falls on all alike. The
// counters are per frame; "ratio" is memcpy_ns / filter_ns, "rows_ratio"
// memcpy_ns / rows_ns (what moving the rows one by one costs the machine
// itself) and "of_rows" rows_ns / filter_ns.
void bench_case(benchmark::State &state, const Case &c)
{
    Setup &s = setup_for(c);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const softfilter_implementation &table = loaded(c.plugin).table();
    void *handle = s.instance->handle();
    std::vector<softfilter_packet> packets(std::max(1u, s.instance->threads()),
                                           softfilter_packet{nullptr, nullptr});
    struct Pair {
        const uint8_t *src;
        uint8_t *dst;
    };
    std::vector<Pair> pairs{{s.input->data(), s.output->data()}};
    for (size_t i = 0; i < s.inputs.size(); i++)
        pairs.push_back({s.inputs[i]->data(), s.outputs[i]->data()});
    // A hot case's packets are made once, before the timed loop; a cold
    // case's for each frame, inside it (tens of nanoseconds against the
    // milliseconds of a frame from memory).
    table.packets(handle, packets.data(), s.output->data(), c.dst_pitch, s.input->data(), c.width,
                  c.height, c.src_pitch);
    const softfilter_packet packet = packets[0];
    const bool cold = pairs.size() > 1;
    const size_t copied = c.copied;
    const size_t zeroed = c.zeroed;
    // Batches of a quarter of a megabyte at least, so that reading the clock
    // is lost in the time of the batch.
    const size_t batch = std::max<size_t>(1, (256u << 10) / (copied + zeroed));

    using clock = std::chrono::steady_clock;
    clock::duration times[3]{}; // the filter, the one-block copy, the rows
    size_t next = 0;            // the frames a cold case takes next
    unsigned first = 0;
    for (auto _ : state) {
        for (unsigned turn = 0; turn < 3; turn++) {
            const unsigned which = (first + turn) % 3;
            const size_t start = next;
            const clock::time_point t0 = clock::now();
            for (size_t i = 0, at = start; i < batch; i++, at = at + 1 == pairs.size() ? 0 : at + 1) {
                const Pair &p = pairs[at];
                if (which == 0) {
                    if (cold) {
                        table.packets(handle, packets.data(), p.dst, c.dst_pitch, p.src, c.width,
                                      c.height, c.src_pitch);
                        packets[0].work_cb(handle, packets[0].work_data);
                    } else {
                        packet.work_cb(handle, packet.work_data);
                    }
                } else if (which == 1) {
                    std::memcpy(p.dst, p.src, copied);
                    std::memset(p.dst + copied, 0, zeroed);
                } else {
                    for (unsigned y = 0; y < c.copy_rows; y++) {
                        uint8_t *row = p.dst + y * c.dst_pitch;
                        std::memcpy(row, p.src + y * c.src_pitch, c.row_bytes);
                        std::memset(row + c.row_bytes, 0, c.row_zero);
                    }
                    std::memset(p.dst + size_t(c.copy_rows) * c.dst_pitch, 0, c.tail_zero);
                }
                benchmark::ClobberMemory();
            }
            times[which] += clock::now() - t0;
            // Each of the three moves on through the frames, so that none
            // finds the frames another has just brought into the caches.
            next = (start + batch) % pairs.size();
        }
        first = (first + 1) % 3;
    }
    const clock::duration filter_time = times[0], base_time = times[1], rows_time = times[2];
    const double frames = static_cast<double>(state.iterations()) * batch;
    const double filter_ns = std::chrono::duration<double, std::nano>(filter_time).count() / frames;
    const double base_ns = std::chrono::duration<double, std::nano>(base_time).count() / frames;
    const double rows_ns = std::chrono::duration<double, std::nano>(rows_time).count() / frames;
    state.counters["filter_ns"] = filter_ns;
    state.counters["memcpy_ns"] = base_ns;
    state.counters["rows_ns"] = rows_ns;
    state.counters["ratio"] = base_ns / filter_ns;
    state.counters["rows_ratio"] = base_ns / rows_ns;
    state.counters["of_rows"] = rows_ns / filter_ns;
    state.counters["filter_GB/s"] = (copied + zeroed) / filter_ns;
    state.counters["frames"] = frames;
}

// What a host pays per frame besides moving bytes: packets() and the call of
// work_cb, on a 1 x 1 input and the output the filter declares for it.
void bench_overhead(benchmark::State &state, const std::string &plugin, unsigned fmt)
{
    const unsigned b = host::pixel_bytes(fmt);
    std::unique_ptr<host::Instance> instance;
    try {
        const host::Config config = plugin == "kessrow" ? kessrow_config() : host::Config();
        instance.reset(new host::Instance(loaded(plugin), fmt, config));
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
        return;
    }
    const host::Size out = instance->output_size(1, 1);
    const std::unique_ptr<host::Frame> input = touched_frame(1, 1, b, 0, 1);
    const std::unique_ptr<host::Frame> output = touched_frame(out.width, out.height, b, 0, 2);
    const softfilter_implementation &table = loaded(plugin).table();
    void *handle = instance->handle();
    std::vector<softfilter_packet> packets(std::max(1u, instance->threads()),
                                           softfilter_packet{nullptr, nullptr});
    for (auto _ : state) {
        table.packets(handle, packets.data(), output->data(), output->pitch(), input->data(), 1,
                      1, input->pitch());
        packets[0].work_cb(handle, packets[0].work_data);
        benchmark::ClobberMemory();
    }
}

// Under an emulator a frame from memory says nothing more than one from the
// caches: the cold cases run natively only.
std::vector<Case> all_cases(bool emulated)
{
    static const unsigned sizes[][2] = {
        {240, 160}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    static const unsigned fmts[] = {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888};
    std::vector<Case> cases;
    for (unsigned fmt : fmts)
        for (const auto &size : sizes)
            cases.push_back(tolvane_case(fmt, size[0], size[1]));
    for (const char *pitch_case : {"equal", "smaller", "larger"})
        for (unsigned fmt : fmts)
            for (const auto &size : sizes)
                cases.push_back(kessrow_case(fmt, size[0], size[1], pitch_case));
    // Full-HD frames from memory, as a video pipeline gives them.
    for (const char *pitch_case : {"equal", "smaller", "larger"})
        for (unsigned fmt : fmts) {
            Case c = kessrow_case(fmt, 1920, 1080, pitch_case);
            c.cold = true;
            if (!emulated)
                cases.push_back(c);
        }
    return cases;
}

std::vector<std::pair<std::string, unsigned>> overhead_cases()
{
    return {{"tolvane", SOFTFILTER_FMT_RGB565},
            {"tolvane", SOFTFILTER_FMT_XRGB8888},
            {"kessrow", SOFTFILTER_FMT_RGB565},
            {"kessrow", SOFTFILTER_FMT_XRGB8888}};
}

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 10, "model name") == 0 || line.compare(0, 9, "Processor") == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return "unknown CPU";
}

// Medians and coefficients of variation of the repetitions, printed as one
// table when the run ends.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    TableReporter(std::vector<Case> cases, bool check, bool emulated)
        : cases_(std::move(cases)), check_(check), emulated_(emulated)
    {
    }

    bool ReportContext(const Context &context) override
    {
        std::string caches;
        for (const auto &cache : context.cpu_info.caches)
            if (cache.type != "Instruction")
                caches += " L" + std::to_string(cache.level) + " " +
                          std::to_string(cache.size / 1024) + " KiB" +
                          (cache.num_sharing > 1 ? "/" + std::to_string(cache.num_sharing) : "") +
                          ",";
        if (!caches.empty())
            caches.pop_back();
        std::printf("machine: %s, %u logical CPUs,%s\n", cpu_model().c_str(),
                    std::thread::hardware_concurrency(), caches.c_str());
        if (emulated_)
            std::printf("emulated: ratios only (times under an emulator say nothing of a device's)\n");
        std::printf("running %zu cases, each filter beside its baseline...\n", cases_.size());
        std::fflush(stdout);
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                errors_.push_back(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            // A run without repetitions reports its one measurement as such.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const std::string name = run.run_name.function_name;
            if (single || (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                median_ns_[name] = run.GetAdjustedRealTime() * to_ns(run.time_unit);
                for (const auto &counter : run.counters)
                    median_[name][counter.first] = counter.second.value;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "cv") {
                for (const auto &counter : run.counters)
                    cv_[name][counter.first] = counter.second.value;
            }
        }
    }

    void Finalize() override
    {
        if (emulated_) {
            finalize_emulated();
            return;
        }
        std::printf("\n%-8s %-9s %-10s %-10s %-5s %10s %10s %10s %7s %6s %6s %6s %5s %5s %6s\n",
                    "plug-in", "format", "size", "pitches", "cache", "filter us", "memcpy us",
                    "rows us", "GB/s", "ratio", "rows", "of row", "goal", "met", "cv %");
        unsigned met = 0, missed = 0;
        for (const Case &c : cases_) {
            const std::string name = c.name();
            if (!median_.count(name))
                continue;
            std::map<std::string, double> &m = median_[name];
            const double ratio = m["ratio"];
            const double goal = c.contiguous ? contiguous_goal : strided_goal;
            const double noise = cv_[name]["ratio"];
            const bool ok = ratio >= goal;
            const bool close = std::fabs(ratio - goal) <= ratio * noise;
            (ok ? met : missed)++;
            std::printf("%-8s %-9s %-10s %-10s %-5s %10.2f %10.2f %10.2f %7.2f %6.3f %6.3f %6.3f "
                        "%5.2f %5s %6.1f\n",
                        c.plugin.c_str(), host::format_name(c.fmt),
                        (std::to_string(c.width) + "x" + std::to_string(c.height)).c_str(),
                        c.pitch_case.c_str(), c.cold ? "cold" : "hot", m["filter_ns"] / 1e3,
                        m["memcpy_ns"] / 1e3, m["rows_ns"] / 1e3, m["filter_GB/s"], ratio,
                        m["rows_ratio"], m["of_rows"], goal,
                        close ? (ok ? "yes?" : "no?") : (ok ? "yes" : "no"), noise * 100);
        }
        std::printf("\nper-frame overhead, packets() + work_cb on a 1 x 1 frame (goal < %.0f ns):\n",
                    overhead_goal_ns);
        for (const auto &o : overhead_cases()) {
            const std::string name = "overhead/" + o.first + "/" + host::format_name(o.second);
            if (!median_ns_.count(name))
                continue;
            const double ns = median_ns_[name];
            const bool ok = ns < overhead_goal_ns;
            (ok ? met : missed)++;
            std::printf("  %-8s %-9s %7.1f ns  %s\n", o.first.c_str(), host::format_name(o.second),
                        ns, ok ? "yes" : "no");
        }
        std::printf("\ngoals met: %u, missed: %u (\"?\": the goal lies within one coefficient "
                    "of variation of the ratio)\n",
                    met, missed);
        std::printf("ratio: memcpy / filter; rows: memcpy / the same copy row by row (the "
                    "machine's own cost of moving rows one by one); of row: rows / filter\n");
        for (const std::string &e : errors_)
            std::printf("error: %s\n", e.c_str());
        failed_ = !errors_.empty() || (check_ && missed != 0);
    }

    bool failed() const { return failed_; }

private:
    void finalize_emulated()
    {
        std::printf("\n%-8s %-9s %-10s %-10s %6s %5s %5s %6s\n", "plug-in", "format", "size",
                    "pitches", "ratio", "goal", "met", "cv %");
        unsigned met = 0, missed = 0;
        for (const Case &c : cases_) {
            const std::string name = c.name();
            if (!median_.count(name))
                continue;
            const double ratio = median_[name]["ratio"];
            const double noise = cv_[name]["ratio"];
            std::string goal = "-", verdict = "-";
            if (c.contiguous) {
                const bool ok = ratio >= emulated_contiguous_goal;
                const bool close = std::fabs(ratio - emulated_contiguous_goal) <= ratio * noise;
                (ok ? met : missed)++;
                char text[16];
                std::snprintf(text, sizeof text, "%.2f", emulated_contiguous_goal);
                goal = text;
                verdict = close ? (ok ? "yes?" : "no?") : (ok ? "yes" : "no");
            }
            std::printf("%-8s %-9s %-10s %-10s %6.3f %5s %5s %6.1f\n", c.plugin.c_str(),
                        host::format_name(c.fmt),
                        (std::to_string(c.width) + "x" + std::to_string(c.height)).c_str(),
                        c.pitch_case.c_str(), ratio, goal.c_str(), verdict.c_str(), noise * 100);
        }
        std::printf("\ngoals met: %u, missed: %u (contiguous cases only; \"?\": the goal lies within "
                    "one coefficient of variation of the ratio)\n",
                    met, missed);
        for (const std::string &e : errors_)
            std::printf("error: %s\n", e.c_str());
        failed_ = !errors_.empty() || (check_ && missed != 0);
    }

    static double to_ns(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1.0;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }

    std::vector<Case> cases_;
    bool check_;
    bool emulated_;
    bool failed_ = false;
    std::map<std::string, double> median_ns_;
    std::map<std::string, std::map<std::string, double>> median_;
    std::map<std::string, std::map<std::string, double>> cv_;
    std::vector<std::string> errors_;
};

} // namespace

int main(int argc, char **argv)
{
    bool check = false;
    bool emulated = false;
    bool own_format = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
            continue;
        }
        if (std::strcmp(argv[i], "--emulated") == 0) {
            emulated = true;
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_format", 18) == 0)
            own_format = true;
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    const std::vector<Case> cases = all_cases(emulated);
    for (const Case &c : cases) {
        benchmark::RegisterBenchmark(c.name().c_str(), bench_case, c);
    }
    // Under emulation a time in nanoseconds is the emulator's, not the code's.
    if (!emulated)
        for (const auto &o : overhead_cases())
            benchmark::RegisterBenchmark(
                ("overhead/" + o.first + "/" + host::format_name(o.second)).c_str(),
                bench_overhead, o.first, o.second);

    if (own_format) {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    TableReporter table(cases, check, emulated);
    benchmark::RunSpecifiedBenchmarks(&table);
    return table.failed() ? 1 : 0;
}
