// SPDX-License-Identifier: MIT
// lifecycle: instances created and destroyed, no leak, create() when the
// heap runs out, a configuration without get_float, two instances at once,
// destroy(NULL).
#include "subject.h"

#include <tools/check/heap_watch.h>

namespace check {

namespace {

// create() when the heap runs out: each allocation it makes fails in turn.
// It must then return NULL and leave nothing taken, or return an instance
// that still works. Returns how many failures were made.
unsigned check_create_out_of_memory(const Subject &subject, unsigned fmt, ConfigSpy &settings)
{
    const long most_allocations = 64;
    unsigned made = 0;
    for (long k = 0; k < most_allocations; k++) {
        Creation how;
        how.kind = Creation::failing_allocation;
        how.allocation = k;
        bool failed = false;
        how.failed = &failed;
        how.case_text = std::string(host::format_name(fmt)) + ", allocation " + std::to_string(k + 1) +
                        " made by create() fails";
        set_case(how.case_text);
        std::unique_ptr<Live> live;
        try {
            live = std::make_unique<Live>(subject, fmt, settings, how);
        } catch (const host::Error &e) {
            if (e.kind() != host::Error::Kind::create_failed)
                throw;
        }
        if (!failed) {
            // create() makes no more than k allocations: each has failed once.
            if (!live)
                throw Failure("create() returned NULL with no allocation failing");
            live.reset();
            break;
        }
        made++;
        if (!live) {
            const long left = heap_watch_net();
            if (left != 0)
                throw Failure("create() returned NULL when its allocation " + std::to_string(k + 1) +
                              " failed, but left " + std::to_string(left) + " block(s) on the heap");
            continue;
        }
        // It carried on without the block: the instance must still work.
        const std::string context = "on an instance that create() returned when its allocation " +
                                    std::to_string(k + 1) + " failed";
        Run r{fmt, 16, 8};
        r.context = context.c_str();
        run_frame(*live, r);
    }
    return made;
}

} // namespace

std::string check_lifecycle(const Options &options)
{
    Subject subject(options);
    set_step("destroy(NULL)");
    subject.table->destroy(nullptr);

    ConfigSpy settings(options.settings);
    const unsigned rounds = 200;
    unsigned failures = 0;
    for (unsigned fmt : subject.formats) {
        set_case(std::string(host::format_name(fmt)) + ", " + std::to_string(rounds) +
                 " instances created and destroyed without a frame");
        for (unsigned i = 0; i < rounds; i++) {
            Live live(subject, fmt, settings);
            if (i % 2)
                live.output_size(240, 160);
        }
        // What create() takes, destroy() gives back.
        if (heap_watch_mechanism()) {
            const unsigned watched = 50;
            set_case(std::string(host::format_name(fmt)) + ", " + std::to_string(watched) +
                     " instances created and destroyed, the heap watched");
            heap_watch_begin();
            for (unsigned i = 0; i < watched; i++) {
                Live live(subject, fmt, settings);
                live.output_size(240, 160);
            }
            heap_watch_end(nullptr, nullptr);
            const long left = heap_watch_net();
            if (left != 0)
                throw Failure(std::to_string(watched) + " instances created and destroyed left " +
                              std::to_string(left) + " block(s) on the heap: destroy() does not free what "
                              "create() took");
        }
        if (heap_fail_supported())
            failures += check_create_out_of_memory(subject, fmt, settings);

        set_case(std::string(host::format_name(fmt)) + ", a configuration without get_float");
        {
            Creation how;
            how.kind = Creation::without_float;
            Live live(subject, fmt, settings, how);
        }

        // Two at once, the second with every key it asked for moved: each
        // keeps its own output size, whatever the other was created with.
        set_case(std::string(host::format_name(fmt)) + ", two instances at once with different settings");
        Live first(subject, fmt, settings);
        const host::Size before = first.output_size(240, 160);
        ConfigSpy other(settings.altered());
        {
            Live second(subject, fmt, other);
            second.output_size(240, 160);
            const host::Size during = first.output_size(240, 160);
            if (during.width != before.width || during.height != before.height)
                throw Failure("creating a second instance with other settings changed the first "
                              "one's output size for 240x160 from " +
                              std::to_string(before.width) + "x" + std::to_string(before.height) +
                              " to " + std::to_string(during.width) + "x" + std::to_string(during.height));
        }
        const host::Size after = first.output_size(240, 160);
        if (after.width != before.width || after.height != before.height)
            throw Failure("destroying a second instance changed the first one's output size");
        other.expect_no_late_call();
    }
    settings.expect_no_late_call();
    std::string keys;
    for (const auto &k : settings.asked())
        keys += std::string(keys.empty() ? "" : ", ") + k.first + " (default " + std::to_string(k.second) + ")";
    const std::string out_of_memory =
        heap_fail_supported() ? std::to_string(failures) + " allocation failures in create()"
                              : "no allocation failures in create() (not possible in a sanitizer build)";
    return std::to_string(rounds * subject.formats.size()) + " instances; " + out_of_memory +
           "; settings asked: " + (keys.empty() ? "none" : keys);
}

} // namespace check
