// SPDX-License-Identifier: MIT
// The progress line's text and its rate: what a user reads while a stream
// runs through softfilter apply.
#include <tools/common/progress.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgressText, FramesSingularAndPlural)
{
    EXPECT_EQ(cli::frames_text(0), "0 frames");
    EXPECT_EQ(cli::frames_text(1), "1 frame");
    EXPECT_EQ(cli::frames_text(2), "2 frames");
    EXPECT_EQ(cli::frames_text(21), "21 frames");
}

TEST(ProgressText, ClockAndSpans)
{
    struct Case {
        double seconds;
        const char *clock;
        const char *span;
    };
    const Case cases[] = {
        {0, "00:00:00.00", "0.0 s"},
        {0.404, "00:00:00.40", "0.4 s"},
        {2, "00:00:02.00", "2.0 s"},
        {59.996, "00:01:00.00", "1 min 00 s"},
        {75.5, "00:01:15.50", "1 min 16 s"},
        {3599.7, "00:59:59.70", "1 h 00 min"},
        // Each side of each bound between the forms.
        {9.94, "00:00:09.94", "9.9 s"},
        {9.95, "00:00:09.95", "10 s"},
        {59.4, "00:00:59.40", "59 s"},
        {59.5, "00:00:59.50", "1 min 00 s"},
        {3599.4, "00:59:59.40", "59 min 59 s"},
        {3599.5, "00:59:59.50", "1 h 00 min"},
        {7630, "02:07:10.00", "2 h 07 min"},
        {7080, "01:58:00.00", "1 h 58 min"},
        {-3, "00:00:00.00", "0.0 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(cli::clock_text(c.seconds), c.clock);
        EXPECT_EQ(cli::span_text(c.seconds), c.span);
    }
}

TEST(ProgressText, LineShowsOnlyWhatIsKnown)
{
    cli::ProgressState state;
    state.frames = 1;
    EXPECT_EQ(cli::progress_text(state), "1 frame");

    state.frames = 12;
    state.fps = 29.94;
    EXPECT_EQ(cli::progress_text(state), "12 frames, 29.9 fps");

    state.position = 0.4;
    EXPECT_EQ(cli::progress_text(state), "12 frames, 29.9 fps, 00:00:00.40");

    state.duration = 2;
    state.left = 2.2;
    EXPECT_EQ(cli::progress_text(state),
              "12 frames, 29.9 fps, 00:00:00.40 of 00:00:02.00 (20%), 2.2 s left");

    // A position past a duration that was a guess never shows more than 100%.
    state.position = 2.5;
    state.left = 0;
    EXPECT_EQ(cli::progress_text(state),
              "12 frames, 29.9 fps, 00:00:02.50 of 00:00:02.00 (100%), 0.0 s left");
}

TEST(ProgressText, Summary)
{
    EXPECT_EQ(cli::summary_text(60, 2.1), "60 frames in 2.1 s, 28.6 fps on average");
    EXPECT_EQ(cli::summary_text(1, 0.5), "1 frame in 0.5 s, 2.0 fps on average");
    EXPECT_EQ(cli::summary_text(0, 0), "0 frames in 0.0 s");
}

// Frames counted at fps from t0 for a span, added every step seconds.
double feed(cli::RateWindow &window, double t0, double span, double fps, double count,
            double step = 1.0 / 240)
{
    for (double t = t0; t <= t0 + span + 1e-9; t += step)
        window.add(t, count + (t - t0) * fps);
    return count + span * fps;
}

TEST(ProgressRate, IsTheRateOfTheLastSecondNotAnAverageSinceTheStart)
{
    cli::RateWindow window(1.0);
    EXPECT_LT(window.rate(), 0) << "nothing measured yet";
    window.add(0, 0);
    EXPECT_LT(window.rate(), 0);

    // A slow start (a source warming up), then a live 30 fps: the average
    // since the start stays far below 30, the window's rate does not.
    double count = feed(window, 0, 5, 1.5, 0);
    EXPECT_NEAR(window.rate(), 1.5, 0.05);
    count = feed(window, 5, 3, 30, count);
    EXPECT_NEAR(window.rate(), 30, 0.5);
    EXPECT_LT(count / 8, 15) << "an average since the start would show this";

    // It follows a drop as fast.
    feed(window, 8, 1.5, 10, count);
    EXPECT_NEAR(window.rate(), 10, 0.5);
}

TEST(ProgressRate, UsesWhatThereIsBeforeAWholeWindowAndMergesCloseSamples)
{
    cli::RateWindow window(1.0);
    feed(window, 0, 0.5, 60, 0);
    EXPECT_NEAR(window.rate(), 60, 1);

    // A million samples within a few seconds: the rate stays right.
    cli::RateWindow fast(1.0);
    feed(fast, 0, 3, 100000, 0, 1.0 / 300000);
    EXPECT_NEAR(fast.rate(), 100000, 1000);
}

// Two samples are enough for a rate, once they are the shortest span apart
// (or the window, when that is shorter): the rate of a slow stream shows
// from its second frame.
TEST(ProgressRate, TwoSamplesGiveARateFromTheShortestSpanOn)
{
    const struct {
        double window, start, t, count;
        double rate; // negative: none yet
    } cases[] = {
        {1.0, 0, 0.5, 15, 30},
        {1.0, 0, 0.05, 2, 40},    // the shortest span
        {1.0, 0, 0.04, 2, -1},    // under it
        {0.01, 0, 0.01, 1, 100},  // a window shorter than the shortest span
        {0.01, 0, 0.005, 1, -1},
        {1.0, 5, 5.5, 15, 30},    // a clock that starts later than 0
        {1.0, 2, 4, 60, 30},      // a first sample more than a window old
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.window) + " " + std::to_string(c.start) + " " + std::to_string(c.t));
        cli::RateWindow window(c.window);
        window.add(c.start, 0);
        window.add(c.t, c.count);
        if (c.rate < 0)
            EXPECT_LT(window.rate(), 0);
        else
            EXPECT_NEAR(window.rate(), c.rate, 1e-6);
    }
}

} // namespace
