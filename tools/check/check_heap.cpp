// SPDX-License-Identifier: MIT
// uninitialised, no-alloc: the heap through the heap watch. The output may
// not depend on what fresh heap blocks hold, and the work routine takes no
// block from the heap.
#include "subject.h"

#include <tools/check/heap_watch.h>

namespace check {

std::string check_uninitialised(const Options &options)
{
    // With no mechanism the check fails instead of passing without having tested anything;
    // check_lifecycle(), by contrast, leaves out its heap part.
    const char *mechanism = heap_watch_mechanism();
    if (!mechanism)
        throw Failure("this build of softfilter cannot fill the heap's fresh blocks");
    Subject subject(options);
    ConfigSpy settings(options.settings);
    const std::pair<unsigned, unsigned> sizes[] = {{240, 160}, {97, 61}};
    // The two bytes are complements, 10100101 and 01011010, so every bit of a fresh block differs
    // between the two passes.
    const int fills[] = {0xa5, 0x5a};
    unsigned frames = 0;
    for (unsigned fmt : subject.formats)
        for (const auto &size : sizes) {
            std::vector<uint8_t> outputs[2];
            size_t pitch = 0;
            for (unsigned f = 0; f < 2; f++) {
                // The fill is set before the instance exists, so that blocks taken by create() are
                // covered as well as those taken later.
                heap_fill(fills[f]);
                Live live(subject, fmt, settings);
                Run r{fmt, size.first, size.second};
                r.seed = options.seed;
                pitch = declared_pitch(live, size.first, size.second);
                outputs[f] = run_frame(live, r);
                // A second frame goes through the same instance. Its output is not compared, but
                // it is counted: two sizes, two fills and two frames make 8 for each format.
                run_frame(live, r);
                frames += 2;
                heap_fill(-1);
            }
            if (outputs[0] != outputs[1]) {
                // The instances that made the outputs are gone by now, so a new one is created to
                // describe the pictures for the message.
                Live shape(subject, fmt, settings);
                Run r{fmt, size.first, size.second};
                throw Failure("the output depends on uninitialised heap memory: " +
                              first_difference(outputs[0], outputs[1], pitch) + " when fresh heap blocks hold " +
                              hex(fills[0]) + ", then " + hex(fills[1]) +
                              save_comparison(output_picture(shape, r, outputs[0]), output_picture(shape, r, outputs[1])));
            }
        }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames, fresh heap blocks filled through the " + mechanism;
}

std::string check_no_alloc(const Options &options)
{
    const char *mechanism = heap_watch_mechanism();
    if (!mechanism)
        throw Failure("this build of softfilter cannot watch the heap");
    Subject subject(options);
    ConfigSpy settings(options.settings);
    // One instance gets all four sizes in turn. The third is larger than those before it, so a
    // routine that enlarges a buffer when a bigger frame arrives is caught there, and the last
    // returns to the first size.
    const std::pair<unsigned, unsigned> sizes[] = {{240, 160}, {1, 1}, {397, 263}, {240, 160}};
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        Live live(subject, fmt, settings);
        for (const auto &size : sizes) {
            // Both are new for each frame, so the failure tells of this frame alone. run_frame()
            // reaches them through the pointers in r.
            unsigned allocations = 0;
            std::string first;
            Run r{fmt, size.first, size.second};
            r.seed = options.seed;
            r.allocations = &allocations;
            r.first_allocation = &first;
            run_frame(live, r);
            frames++;
            // A single block is enough to fail, even if the routine frees it again.
            if (allocations)
                throw Failure("the work routine took " + std::to_string(allocations) +
                              " block(s) from the heap, the first by " + first);
        }
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames watched through the " + std::string(mechanism);
}

} // namespace check
