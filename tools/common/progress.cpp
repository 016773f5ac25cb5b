// SPDX-License-Identifier: MIT
#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli {

namespace {

// Measures how fast frames are done and draws the result as one line on standard error that is
// rewritten in place. Progress::update() feeds two RateWindows, one counting frames and one
// counting seconds of video, then fills a ProgressState that progress_text() turns into words. The
// first rate is the fps shown, the second gives the time left. finish() replaces the line with a
// summary, and shown_length_ tells the destructor whether a line is still open.
double now_seconds()
{
    timespec now;
    // The monotonic clock does not jump when the system time is set, so elapsed times never go
    // backwards.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The line is redrawn this often at most: often enough to look live, rarely
// enough to cost nothing next to the frames.
const double redraw_interval = 0.25;

// Shorter spans than this give rates that jump about.
const double shortest_span = 0.05;

} // namespace

std::string frames_text(unsigned long frames)
{
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

std::string clock_text(double seconds)
{
    // Rounding to hundredths before splitting lets the carry reach every field: 59.999 becomes
    // 6000 and prints 00:01:00.00, not 60 seconds.
    const long long centis = std::llround(std::max(seconds, 0.0) * 100);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", centis / 360000,
                  centis / 6000 % 60, centis / 100 % 60, centis % 100);
    return text;
}

std::string span_text(double seconds)
{
    seconds = std::max(seconds, 0.0);
    char text[48];
    // The limits sit where rounding would spill into the next form: 9.97 would print as "10.0 s"
    // here, so it falls through to "10 s", and 59.7 becomes "1 min 00 s".
    if (seconds < 9.95) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 3600 - 0.5) {
        const long long whole = std::llround(seconds);
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        // Whole minutes are rounded first, so 3599.6 seconds gives 60 and prints "1 h 00 min".
        const long long minutes = std::llround(seconds / 60);
        std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
    }
    return text;
}

void RateWindow::add(double t, double count)
{
    // Samples closer together than this are merged, so that a fast stream
    // keeps a short list.
    if (samples_.size() >= 2 && t - samples_[samples_.size() - 2].t < window_ / 100) {
        // The distance is taken from the sample before the last, so with a window of 1 s the last
        // one is overwritten until it lies 10 ms past its predecessor. The newest count is thus
        // always kept.
        samples_.back() = Sample{t, count};
    } else {
        samples_.push_back(Sample{t, count});
    }
    // The oldest sample kept is the newest one at least a window old.
    while (samples_.size() >= 2 && t - samples_[1].t >= window_)
        samples_.pop_front();
}

double RateWindow::rate() const
{
    if (samples_.size() < 2)
        return -1;
    const Sample &first = samples_.front();
    const Sample &last = samples_.back();
    const double span = last.t - first.t;
    // A window shorter than shortest_span is its own limit; otherwise it might never give a rate.
    if (span < std::min(shortest_span, window_))
        return -1;
    return (last.count - first.count) / span;
}

std::string progress_text(const ProgressState &state)
{
    std::string text = frames_text(state.frames);
    char part[128];
    if (state.fps >= 0) {
        std::snprintf(part, sizeof part, ", %.1f fps", state.fps);
        text += part;
    }
    if (state.position >= 0) {
        text += ", " + clock_text(state.position);
        if (state.duration > 0) {
            // A position past the stated duration shows as 100%. Rounding down below keeps 99.6%
            // at 99%, so 100% appears only at the end.
            const double share = std::min(std::max(state.position / state.duration, 0.0), 1.0);
            std::snprintf(part, sizeof part, " of %s (%.0f%%)", clock_text(state.duration).c_str(),
                          std::floor(share * 100));
            text += part;
        }
    }
    if (state.left >= 0)
        text += ", " + span_text(state.left) + " left";
    return text;
}

std::string summary_text(unsigned long frames, double seconds)
{
    std::string text = frames_text(frames) + " in " + span_text(seconds);
    if (seconds > 0) {
        char part[64];
        std::snprintf(part, sizeof part, ", %.1f fps on average", double(frames) / seconds);
        text += part;
    }
    return text;
}

Progress::Progress(bool quiet, double duration)
    : on_(!quiet && isatty(STDERR_FILENO)), duration_(duration), start_(now_seconds())
{
    // A zero sample at the start lets the first update() already yield a rate. media_rate_ has
    // none, so it needs two positions.
    frame_rate_.add(0, 0);
}

Progress::~Progress()
{
    if (shown_length_)
        std::fputc('\n', stderr);
}

void Progress::update(unsigned long frames, double position)
{
    if (!on_)
        return;
    const double elapsed = now_seconds() - start_;
    // Samples are added before the redraw test, so updates that draw nothing still count towards
    // the rates.
    frame_rate_.add(elapsed, double(frames));
    if (position >= 0)
        media_rate_.add(elapsed, position);
    // shown_at_ is negative until the first draw, so the first update draws at once.
    if (shown_at_ >= 0 && elapsed - shown_at_ < redraw_interval)
        return;
    shown_at_ = elapsed;

    ProgressState state;
    state.frames = frames;
    state.fps = frame_rate_.rate();
    state.position = position;
    state.duration = duration_;
    const double speed = media_rate_.rate();
    // With 10 seconds of video to go at a speed of 2, 5 seconds are left. Without a known length,
    // position or speed, left stays negative and is not shown.
    if (duration_ > 0 && position >= 0 && speed > 0)
        state.left = std::max(duration_ - position, 0.0) / speed;
    show(progress_text(state));
}

void Progress::finish(unsigned long frames)
{
    if (!on_)
        return;
    show(summary_text(frames, now_seconds() - start_));
    std::fputc('\n', stderr);
    // The line is closed, so the destructor must not add another newline.
    shown_length_ = 0;
}

void Progress::show(const std::string &text)
{
    const std::string line = "softfilter apply: " + text;
    // Spaces over what a longer line before it left on the screen.
    const size_t pad = shown_length_ > line.size() ? shown_length_ - line.size() : 0;
    // The carriage return goes back to the line's start, and the empty string printed at width pad
    // gives the spaces: 35 characters after 40 are followed by 5.
    std::fprintf(stderr, "\r%s%*s", line.c_str(), int(pad), "");
    std::fflush(stderr);
    shown_length_ = std::max<size_t>(line.size(), 1);
}

} // namespace cli
