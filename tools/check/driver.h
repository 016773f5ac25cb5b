/* SPDX-License-Identifier: MIT */
// The instance driver: the plug-in under check, and instances driven through
// host::Filter in the host's order, every call noted as the step and
// watched for the rules of the contract, the host's errors turned into
// failures.
#pragma once

#include "check.h"
#include "config_spy.h"

#include <host/filter.h>
#include <host/format.h>
#include <host/frame.h>
#include <host/instance.h>
#include <host/plugin.h>

#include <memory>
#include <string>
#include <vector>

namespace check {

extern const unsigned known_formats[2];

std::string hex(unsigned value);

// The plug-in under check, loaded through host::Plugin, and the known
// formats it takes.
struct Subject {
    explicit Subject(const Options &options);

    std::unique_ptr<host::Plugin> plugin;
    const softfilter_implementation *table = nullptr;
    std::vector<unsigned> formats;
};

// How a Live instance is created.
struct Creation {
    enum Kind { plain, without_float, failing_allocation } kind = plain;
    // failing_allocation: allocation number `allocation` (from 0) made by
    // create() fails; *failed tells whether it happened; case_text is the
    // case, said again when create() still returned an instance.
    long allocation = 0;
    bool *failed = nullptr;
    std::string case_text;
};

// An instance, set up and driven in the host's order through host::Filter, every
// call noted as the step, and the host's errors turned into failures.
class Live {
public:
    Live(const Subject &subject, unsigned fmt, ConfigSpy &settings, const Creation &how = Creation());
    ~Live();
    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;

    unsigned threads() const { return filter_->threads(); }
    unsigned out_bytes() const { return out_bytes_; }
    unsigned out_fmt() const { return filter_->out_fmt(); }
    host::Instance &instance() { return filter_->instance(); }

    // Throws Failure when the plug-in left the width or height unwritten.
    host::Size output_size(unsigned width, unsigned height) const;
    // The same for a frame the checker is to map: throws Failure, in one
    // wording for every check, when the declared frame with the widest
    // pitch and the margins the checker gives it is more than
    // largest_mapping. Past it, every size of the frame fits in a size_t.
    host::Size mapped_output_size(unsigned width, unsigned height) const;

    // One frame: packets(), then every packet's work_cb, as a host does. A
    // packet without work_cb is passed over, as a host does; the packets
    // check is the one that reports it. When allocations is set, the blocks
    // that the work routines take from the heap are counted into it, and
    // *first says which was the first.
    void run(host::Frame &out, const host::Frame &in, unsigned *allocations = nullptr,
             std::string *first = nullptr);

    // The work routines of packets filled by a packets() call of the caller.
    void work(const std::vector<softfilter_packet> &packets) { filter_->instance().work(packets); }

    // The step said while packets() runs; "packets()" unless set.
    void set_packets_step(const char *text) { watch_.packets_step = text; }

private:
    struct Watch : host::Instance::Observer {
        void before(host::Instance::Call call, unsigned packet) override;
        void after(host::Instance::Call call, unsigned packet) override;
        void frame_done() override;

        ConfigSpy *settings = nullptr;
        const Creation *how = nullptr;
        const char *packets_step = "packets()";
        const char *step = "";
        unsigned *allocations = nullptr;
        std::string *first = nullptr;
    };

    unsigned fmt_;
    unsigned out_bytes_;
    Creation how_;
    Watch watch_;
    std::unique_ptr<host::Filter> filter_;
};

} // namespace check
