/* SPDX-License-Identifier: MIT */
// One filter instance, driven in the host's calling order:
// create -> threads and output size -> for each frame, packets then the
// work_cb of each filled packet -> destroy.
#pragma once

#include <host/config.h>
#include <host/frame.h>
#include <host/plugin.h>

#include <memory>
#include <vector>

namespace host {

struct Size {
    unsigned width;
    unsigned height;
};

class Instance {
public:
    // Beyond this many packets a threads() result is taken as garbage.
    static const unsigned most_threads = 256;

    // The calls into the plug-in, as an observer sees them.
    enum class Call { create, threads, output_size, packets, work, destroy };

    // Sees every call into the plug-in, before and after it, with the packet
    // for Call::work; frame_done() follows the last work routine of a frame.
    // A hook may throw, except after(Call::destroy) and before it; an
    // exception from after(Call::create) leaves the instance undestroyed.
    struct Observer {
        virtual ~Observer() = default;
        virtual void before(Call call, unsigned packet) { (void)call, (void)packet; }
        virtual void after(Call call, unsigned packet) { (void)call, (void)packet; }
        virtual void frame_done() {}
    };

    // Calls create() with config's accessor, the input format and zeros for
    // the host's own values. config notes the keys read (Config::reads());
    // a getter misused during create() throws Error (Kind::config_misuse),
    // after destroy().
    Instance(const Plugin &plugin, unsigned in_fmt, const Config &config,
             Observer *observer = nullptr);
    // The same with an accessor table and userdata of the caller's own.
    Instance(const Plugin &plugin, unsigned in_fmt, const softfilter_config *config,
             void *userdata, Observer *observer = nullptr);
    // Throws Error (Kind::create_failed) when create() returns NULL, and
    // Error (Kind::bad_threads), after destroy(), when threads() reports 0
    // packets or more than most_threads.

    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    unsigned threads() const { return threads_; }
    // The size output_size() writes. preset is what the size holds before
    // the call, for a caller that checks the plug-in wrote both values.
    Size output_size(unsigned width, unsigned height, Size preset = Size{0, 0}) const;
    void *handle() const { return handle_; }

    // One frame: packets(), then the work_cb of every packet it filled.
    void run(Frame &output, const Frame &input);
    void run(void *output, size_t output_pitch, const void *input, unsigned width,
             unsigned height, size_t input_pitch);

    // The two halves of run(), for a caller that lends its own packet
    // array: it must hold threads() entries at least. work() runs the
    // work_cb of each of the first threads() entries that has one.
    void packets(std::vector<softfilter_packet> &packets, void *output, size_t output_pitch,
                 const void *input, unsigned width, unsigned height, size_t input_pitch);
    void work(const std::vector<softfilter_packet> &packets);

private:
    void start();

    std::shared_ptr<void> library_;
    const softfilter_implementation *table_;
    std::string path_;
    Observer none_;
    Observer *observer_;
    void *handle_ = nullptr;
    unsigned threads_ = 0;
    std::vector<softfilter_packet> packets_;
};

} // namespace host
