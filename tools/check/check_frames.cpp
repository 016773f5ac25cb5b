// SPDX-License-Identifier: MIT
// memory, sizes, pitches: frames against no-access pages and inside
// margins, of every size and pitch a host may give, and the same output
// wherever and however the frames lie.
#include "subject.h"

#include <initializer_list>
#include <memory>

namespace check {

namespace {

// Runs every case once for each placement, each placement on an instance of
// its own that gets the cases in their order, and compares each case's
// outputs as they come: one output is kept at a time, whatever the frame's
// size.
template <typename Cases>
unsigned run_placed(const Subject &subject, unsigned fmt, ConfigSpy &settings,
                    std::initializer_list<Place> places, const Cases &cases)
{
    // Both vectors are indexed by placement: lives[p] is the instance that gets every frame of
    // placement p, and runs[p] is its list of cases. All the instances stay alive until this
    // function returns or throws.
    std::vector<std::unique_ptr<Live>> lives;
    std::vector<std::vector<Run>> runs;
    for (size_t p = 0; p < places.size(); p++) {
        lives.push_back(std::make_unique<Live>(subject, fmt, settings));
        // The list is built once for each instance, because a case's output pitch comes from what
        // that instance declares. Entry i must mean the same case in every list, so cases has to
        // give the same number of runs in the same order each time.
        runs.push_back(cases(*lives.back()));
    }
    unsigned frames = 0;
    // Cases are the outer loop and placements the inner one, so an output is compared as soon as
    // it exists and only the first one is held. Reading runs[0] needs at least one placement.
    for (size_t i = 0; i < runs[0].size(); i++) {
        std::vector<uint8_t> first;
        size_t p = 0;
        for (Place place : places) {
            // The run is copied and its placement set here; the generators leave that field alone.
            Run r = runs[p][i];
            r.place = place;
            std::vector<uint8_t> got = run_frame(*lives[p], r);
            frames++;
            // The first placement gives the reference for this case. Moving from got is fine, as
            // it is not read again in this pass.
            if (p == 0) {
                first = std::move(got);
            } else if (got != first) {
                throw Failure("the same frame gave another output with the frames placed elsewhere in "
                              "memory (" + std::string(place_name(*places.begin())) + ", then " +
                              place_name(place) + "): " + first_difference(first, got, r.out_pitch) +
                              save_comparison(output_picture(*lives[p], r, first), output_picture(*lives[p], r, got)));
            }
            p++;
        }
    }
    return frames;
}

} // namespace

std::string check_memory(const Options &options)
{
    Subject subject(options);
    ConfigSpy settings(options.settings);
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        const unsigned in_bytes = host::pixel_bytes(fmt);
        auto cases = [&](Live &live) {
            std::vector<Run> runs;
            // Three sizes with two pitch kinds make 6 runs for each instance, so three placements
            // give 18 frames for each input format.
            for (const auto &size : {std::make_pair(240u, 160u), {97u, 61u}, {320u, 240u}})
                for (unsigned pitches = 0; pitches < 2; pitches++) {
                    Run r{fmt, size.first, size.second};
                    // The width is widened to size_t before the multiplication, so the row's byte
                    // count is not computed in unsigned.
                    r.in_pitch = pitch_for(size_t(size.first) * in_bytes, pitches);
                    // The output pitch starts from the row this instance declares for the input
                    // size, not from the input width, since the plug-in decides its output size.
                    r.out_pitch = pitch_for(declared_pitch(live, size.first, size.second), pitches);
                    // runs.size() is read before the push, so with seed 1 the six runs get seeds 1
                    // to 6. Each placement's list repeats the same seeds, which is what makes
                    // their outputs comparable.
                    r.seed = options.seed + static_cast<uint32_t>(runs.size());
                    runs.push_back(r);
                }
            return runs;
        };
        frames += run_placed(subject, fmt, settings,
                             {Place::guard_after, Place::guard_before, Place::padded}, cases);
    }
    // The instances lived inside run_placed(), so all of them are destroyed by now.
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames against no-access pages and margins";
}

std::string check_sizes(const Options &options)
{
    Subject subject(options);
    ConfigSpy settings(options.settings);
    // Empty frames come first, with no width, no height or neither, then tiny and odd sizes, then
    // larger ones. One instance gets them in this order, so it also has to cope with its frame
    // size changing from case to case.
    const std::pair<unsigned, unsigned> sizes[] = {
        {0, 0},   {0, 1},    {1, 0},     {1, 1},     {0, 7},     {5, 0},     {2, 3},     {3, 2},     {7, 5},
        {13, 11}, {31, 17},  {64, 48},   {240, 160}, {241, 163}, {251, 181}, {320, 240}, {397, 263},
    };
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        const unsigned in_bytes = host::pixel_bytes(fmt);
        auto cases = [&](Live &live) {
            std::vector<Run> runs;
            // 17 sizes with 3 input and 3 output pitch kinds make 153 runs for each instance, and
            // two placements make 306 frames for each input format.
            for (const auto &size : sizes)
                for (unsigned in_kind = 0; in_kind < 3; in_kind++)
                    for (unsigned out_kind = 0; out_kind < 3; out_kind++) {
                        Run r{fmt, size.first, size.second};
                        r.in_pitch = pitch_for(size_t(size.first) * in_bytes, in_kind);
                        r.out_pitch = pitch_for(declared_pitch(live, size.first, size.second), out_kind);
                        r.seed = options.seed + static_cast<uint32_t>(runs.size());
                        runs.push_back(r);
                    }
            return runs;
        };
        frames += run_placed(subject, fmt, settings, {Place::guard_after, Place::guard_before}, cases);
    }
    settings.expect_no_late_call();
    // The number of sizes is taken from the array, so the summary stays right when a size is
    // added.
    return std::to_string(frames) + " frames, " + std::to_string(sizeof sizes / sizeof sizes[0]) +
           " sizes x 3 input x 3 output pitches";
}

// A frame's rows are found by its pitch: the same picture given with other
// pitches (whole pixels, so that no rounding comes in) and other bytes
// between its rows gives the same output picture.
std::string check_pitches(const Options &options)
{
    Subject subject(options);
    ConfigSpy settings(options.settings);
    const std::pair<unsigned, unsigned> sizes[] = {{240, 160}, {97, 61}, {13, 11}};
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        const unsigned in_bytes = host::pixel_bytes(fmt);
        for (const auto &size : sizes) {
            std::vector<uint8_t> first;
            std::string first_pitches;
            // Four runs for each size: the first, with both kinds 0, is the reference for the
            // other three.
            for (unsigned in_kind = 0; in_kind < 2; in_kind++)
                for (unsigned out_kind = 0; out_kind < 2; out_kind++) {
                    // Each combination gets a new instance, so nothing kept from an earlier frame
                    // can account for a difference.
                    Live live(subject, fmt, settings);
                    Run r{fmt, size.first, size.second};
                    // All four runs share one seed, unlike the runs of check_sizes(), because here
                    // they are compared with each other.
                    r.seed = options.seed;
                    r.by_position = true;
                    r.in_pitch = pitch_for(size_t(size.first) * in_bytes, in_kind);
                    // The declared row is kept apart from r.out_pitch: the latter changes between
                    // the runs compared, so the difference is located with the former.
                    const size_t out_row = declared_pitch(live, size.first, size.second);
                    r.out_pitch = pitch_for(out_row, out_kind);
                    const std::string pitches = "input pitch " + std::to_string(r.in_pitch) +
                                                " and output pitch " + std::to_string(r.out_pitch);
                    std::vector<uint8_t> picture = run_frame(live, r);
                    frames++;
                    // The text marks whether a reference exists, as it is never empty once set,
                    // whereas a picture could have no bytes.
                    if (first_pitches.empty()) {
                        first = std::move(picture);
                        first_pitches = pitches;
                    } else if (picture != first) {
                        throw Failure("the same picture gave another output with " + pitches + " than with " +
                                      first_pitches + ": " + first_difference(first, picture, out_row) +
                                      " (rows not found by their pitch?)" +
                                      save_comparison(output_picture(live, r, first), output_picture(live, r, picture)));
                    }
                }
        }
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames, each picture with 2 input x 2 output pitches";
}

} // namespace check
