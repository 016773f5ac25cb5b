// SPDX-License-Identifier: MIT
// packets: packets() fills threads() packets, each with a work_cb, fills no
// packet past them, and reads or writes no pixel.
#include "fault.h"
#include "subject.h"

namespace check {

namespace {

// Checks the packets() half of a frame apart from the work routines. Each known format gets one
// instance and three passes, which differ in what the packet array holds beforehand and in whether
// the frames can be touched. After packets() returns, the output is compared with a copy taken
// before, then the array is split at threads(): entries below it must have a new work_cb, entries
// from it on must be unchanged. Last, the packets are run, so that the instance completes the
// frame.
void dummy_work(void *, void *) {}

} // namespace

std::string check_packets(const Options &options)
{
    Subject subject(options);
    // One spy serves the instances of every format, so a getter called late by any of them is
    // still on record at the end.
    ConfigSpy settings(options.settings);
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        Live live(subject, fmt, settings);
        const unsigned threads = live.threads();
        const unsigned in_bytes = host::pixel_bytes(fmt);
        // The pitch is the bare row with no padding: 480 bytes at 2 bytes a pixel, 960 at 4.
        const Shape in{240, 160, 240 * size_t(in_bytes)};
        const host::Size out_size = live.mapped_output_size(in.width, in.height);
        const Shape out{out_size.width, out_size.height, size_t(out_size.width) * live.out_bytes()};
        static int sentinel[1024];

        // Three passes: the array as a host that clears it leaves it, one
        // full of another routine's entries, and both frames inaccessible
        // while packets() runs.
        for (unsigned pass = 0; pass < 3; pass++) {
            const uint32_t seed = options.seed + pass;
            set_case(describe(fmt, in, out, place_name(Place::guard_after), seed) +
                     (pass == 0   ? ", packet array cleared"
                      : pass == 1 ? ", packet array holding other entries"
                                  : ", both frames inaccessible during packets()"));
            host::Frame input = placed_frame(in.width, in.height, in_bytes, in.pitch, Place::guard_after, seed);
            input.set_read_only(true);
            host::Frame output = placed_frame(out.width, out.height, live.out_bytes(), out.pitch,
                                              Place::guard_after, seed ^ 0x5a5a5a5au);
            // Copied while the output is still readable; the third pass takes that access away.
            const std::vector<uint8_t> before = bytes_of(output);

            // With threads() at 2 the array has 10 entries: 0 and 1 must be filled, 2 to 9 must
            // stay as they are.
            std::vector<softfilter_packet> packets(threads + 8);
            for (size_t i = 0; i < packets.size(); i++)
                packets[i] = pass == 0 ? softfilter_packet{nullptr, nullptr}
                                       : softfilter_packet{dummy_work, &sentinel[i]};
            if (pass == 2) {
                input.set_access(host::Access::none);
                output.set_access(host::Access::none);
            }
            live.set_packets_step(pass == 2 ? "packets() with both frames inaccessible (it may not read or write a pixel)"
                                            : "packets()");
            note_frames(&input, &output, pass != 2);
            live.instance().packets(packets, output.data(), out.pitch, input.data(), in.width, in.height,
                                    in.pitch);
            set_step("between calls");
            // Access must come back before the comparison below reads the output. The input
            // returns to read-only, so a work routine that writes to it still faults.
            if (pass == 2) {
                input.set_access(host::Access::read_only);
                output.set_access(host::Access::read_write);
            }

            if (bytes_of(output) != before)
                throw Failure("packets() wrote a pixel: " + first_difference(before, bytes_of(output), out.pitch));
            for (unsigned i = 0; i < threads; i++)
                if (!packets[i].work_cb || packets[i].work_cb == dummy_work)
                    throw Failure("packets() left work_cb of packet " + std::to_string(i) +
                                  " unset (threads() reports " + std::to_string(threads) + ")");
            for (size_t i = threads; i < packets.size(); i++) {
                const softfilter_packet expected = pass == 0 ? softfilter_packet{nullptr, nullptr}
                                                             : softfilter_packet{dummy_work, &sentinel[i]};
                if (packets[i].work_cb != expected.work_cb || packets[i].work_data != expected.work_data)
                    throw Failure("packets() filled packet " + std::to_string(i) + ", but threads() reports " +
                                  std::to_string(threads) + (threads == 1 ? " packet" : " packets"));
            }
            live.set_packets_step("packets()");
            // In the later passes the spare entries hold dummy_work, which does nothing if it is
            // run.
            live.work(packets);
            // The frames noted above are locals of this pass, so they are withdrawn before they
            // are destroyed.
            note_frames(nullptr, nullptr);
            frames++;
        }
    }
    // Asked after the last instance is gone, so that getter calls made during destroy() count too.
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames";
}

} // namespace check
