// SPDX-License-Identifier: MIT
// determinism: the same input gives the same output, frame after frame,
// after the size changed, and while another instance lives and runs.
#include "subject.h"

namespace check {

std::string check_determinism(const Options &options)
{
    Subject subject(options);
    ConfigSpy settings(options.settings);
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        Run a{fmt, 240, 160};
        a.seed = options.seed;
        Run b{fmt, 97, 61};
        b.seed = options.seed + 1;

        // Fresh instances: the outputs every later one must match.
        std::vector<uint8_t> fresh_a, fresh_b;
        { Live live(subject, fmt, settings); fresh_a = run_frame(live, a); }
        { Live live(subject, fmt, settings); fresh_b = run_frame(live, b); }
        frames += 2;

        const size_t pitch_a = [&] { Live live(subject, fmt, settings); return declared_pitch(live, 240, 160); }();
        const size_t pitch_b = [&] { Live live(subject, fmt, settings); return declared_pitch(live, 97, 61); }();
        auto expect = [&](const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                          const std::string &when, size_t pitch) {
            if (got == want)
                return;
            const Run &r = &want == &fresh_a ? a : b;
            Live shape(subject, fmt, settings);
            throw Failure("the same input gave another output " + when + ": " + first_difference(want, got, pitch) +
                          save_comparison(output_picture(shape, r, want), output_picture(shape, r, got)));
        };

        Live live(subject, fmt, settings);
        for (unsigned i = 0; i < 3; i++, frames++)
            expect(run_frame(live, a), fresh_a, "on frame " + std::to_string(i + 1) + " of one instance", pitch_a);
        expect(run_frame(live, b), fresh_b, "after the frame size changed", pitch_b);
        expect(run_frame(live, a), fresh_a, "after the frame size changed back", pitch_a);
        frames += 2;

        // A second instance with other settings, alive and driven in
        // between, changes nothing for the first.
        ConfigSpy other(settings.altered());
        Live second(subject, fmt, other);
        run_frame(second, b);
        expect(run_frame(live, a), fresh_a, "while a second instance with other settings lives", pitch_a);
        run_frame(second, a);
        expect(run_frame(live, b), fresh_b, "after a second instance with other settings ran a frame", pitch_b);
        frames += 4;
        other.expect_no_late_call();
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames";
}

} // namespace check
