// SPDX-License-Identifier: MIT
#include "driver.h"

#include "fault.h"
#include "frames.h"
#include "rules.h"

#include <tools/check/heap_watch.h>

#include <cstdio>

namespace check {

const unsigned known_formats[2] = {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888};

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

Subject::Subject(const Options &options)
{
    set_step("loading the plug-in");
    plugin = std::make_unique<host::Plugin>(options.plugin);
    table = &plugin->table();
    set_step("input_fmts()");
    const unsigned fmts = table->input_fmts();
    for (unsigned fmt : known_formats)
        if (fmts & fmt)
            formats.push_back(fmt);
    if (formats.empty())
        throw Failure("input_fmts() offers no known format");
}

void Live::Watch::before(host::Instance::Call call, unsigned packet)
{
    using Call = host::Instance::Call;
    static const char *steps[] = {"work_cb of packet 0", "work_cb of packet 1", "work_cb of packet 2",
                                  "work_cb of packet 3"};
    switch (call) {
    case Call::create:
        step = how->kind == Creation::failing_allocation ? "create() with an allocation failing"
               : how->kind == Creation::without_float    ? "create() with a configuration whose get_float is NULL"
                                                         : "create()";
        break;
    case Call::threads:
        if (how->kind == Creation::failing_allocation && *how->failed)
            set_case(how->case_text + ", and create() still returned an instance");
        step = "threads()";
        break;
    case Call::output_size: step = "output_size()"; break;
    case Call::packets: step = packets_step; break;
    case Call::work: step = packet < 4 ? steps[packet] : "work_cb of a packet after the fourth"; break;
    case Call::destroy: step = "destroy()"; break;
    }
    // Written by a call that the driver does not watch, before this one.
    const std::string earlier = streams_written_in(last_step());
    if (!earlier.empty()) {
        note_broken_rule(earlier);
        if (call != host::Instance::Call::destroy)
            throw Failure(earlier);
    }
    set_step(step);
    // Before the heap is watched: the checker's own blocks are not the
    // plug-in's.
    rules_before_call();
    if (call == Call::create) {
        if (how->kind == Creation::failing_allocation) {
            heap_watch_begin();
            heap_fail_after(how->allocation);
        }
        settings->creating(true);
    } else if (call == Call::work && allocations) {
        heap_watch_begin();
    }
}

void Live::Watch::after(host::Instance::Call call, unsigned packet)
{
    using Call = host::Instance::Call;
    if (call == Call::create) {
        settings->creating(false);
        if (how->kind == Creation::failing_allocation) {
            *how->failed = heap_fail_happened();
            heap_fail_after(-1);
            heap_watch_end(nullptr, nullptr);
        }
    } else if (call == Call::work && allocations) {
        size_t size = 0;
        const char *function = nullptr;
        const unsigned n = heap_watch_end(&size, &function);
        if (n && first && first->empty())
            *first = std::string(function ? function : "?") + " of " + std::to_string(size) +
                     " bytes in packet " + std::to_string(packet);
        *allocations += n;
    }
    // A broken rule is the check's verdict however the process ends after
    // it (a thread the plug-in left may crash it); nothing may be thrown
    // after destroy().
    const std::string broken = rules_after_call(step);
    if (!broken.empty()) {
        note_broken_rule(broken);
        if (call != Call::destroy)
            throw Failure(broken);
    }
    if (call == Call::create && how->kind != Creation::failing_allocation)
        ConfigSpy::expect_no_stray_call();
}

void Live::Watch::frame_done() { set_step("between calls"); }

Live::Live(const Subject &subject, unsigned fmt, ConfigSpy &settings, const Creation &how)
    : fmt_(fmt), out_bytes_(0), how_(how)
{
    // Negotiated as the host does it: an output format of no known size
    // fails here, before create().
    set_step("output_fmts()");
    try {
        filter_ = std::make_unique<host::Filter>(*subject.plugin, fmt);
    } catch (const host::Error &e) {
        if (e.kind() != host::Error::Kind::output_unknown)
            throw;
        throw Failure("output_fmts(" + std::to_string(fmt) + ") returned " + e.subject() + ", not a known format");
    }
    out_bytes_ = host::pixel_bytes(filter_->out_fmt());
    watch_.settings = &settings;
    watch_.how = &how_;
    const softfilter_config *config =
        how.kind == Creation::without_float ? settings.table_without_float() : settings.table();
    try {
        filter_->create(config, settings.userdata(), &watch_);
    } catch (const host::Error &e) {
        // Reported in the checker's words; a create() that fails on purpose
        // is the caller's to judge.
        if (e.kind() == host::Error::Kind::create_failed && how.kind == Creation::failing_allocation)
            throw;
        if (e.kind() == host::Error::Kind::create_failed)
            throw Failure("create() returned NULL for format " + e.subject());
        if (e.kind() == host::Error::Kind::bad_threads)
            throw Failure(e.subject());
        throw;
    }
    // Reported as the create() that made it, whichever check runs;
    // filter_ gives the instance back.
    settings.expect_no_null_call();
}

Live::~Live() = default;

host::Size Live::output_size(unsigned width, unsigned height) const
{
    const host::Size size = filter_->instance().output_size(width, height, host::Size{0xdeadbeefu, 0xdeadbeefu});
    if (size.width == 0xdeadbeefu || size.height == 0xdeadbeefu)
        throw Failure("output_size() for " + std::to_string(width) + "x" + std::to_string(height) +
                      " left the output width or height unwritten");
    return size;
}

host::Size Live::mapped_output_size(unsigned width, unsigned height) const
{
    const host::Size size = output_size(width, height);
    // The widest pitch a case gives is the row rounded up past 64 bytes.
    const uint64_t row = uint64_t(size.width) * out_bytes_;
    if (mapping_bytes(row + 64, size.height, Place::padded) > largest_mapping)
        throw Failure("output_size() declares " + std::to_string(size.width) + "x" +
                      std::to_string(size.height) + " for " + std::to_string(width) + "x" +
                      std::to_string(height) + " " + host::format_name(fmt_) + " input: " +
                      std::to_string(size.height) +
                      (size.height == 1 ? " row of " : " rows of ") +
                      std::to_string(row) + " bytes, too large for the checker, which maps frames of up "
                      "to " + std::to_string(largest_mapping) + " bytes with their margins");
    return size;
}

void Live::run(host::Frame &out, const host::Frame &in, unsigned *allocations, std::string *first)
{
    // Room past the reported count, so that a plug-in that fills too many
    // packets does not write over the checker.
    std::vector<softfilter_packet> packets(threads() + 8, softfilter_packet{nullptr, nullptr});
    watch_.allocations = allocations;
    watch_.first = first;
    filter_->instance().packets(packets, out.data(), out.pitch(), in.data(), in.width(), in.height(), in.pitch());
    filter_->instance().work(packets);
    watch_.allocations = nullptr;
    watch_.first = nullptr;
}

} // namespace check
