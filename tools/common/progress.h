/* SPDX-License-Identifier: MIT */
// The progress line of softfilter apply for raw and video streams, as video
// tools show it: frames done, the current rate, the position in the video
// and, when the length is known, the share done and the time left.
#pragma once

#include <deque>
#include <string>

namespace cli {

// "1 frame", "0 frames", "12 frames".
std::string frames_text(unsigned long frames);

// A position or length in a video as HH:MM:SS.cc, hours at two digits or more.
std::string clock_text(double seconds);

// A wall-clock span for people: "0.4 s", "42 s", "3 min 05 s", "2 h 07 min".
std::string span_text(double seconds);

// The rate of a count over the last window seconds of wall-clock time, as a
// user watching a live counter sees it: not an average since the start.
class RateWindow {
public:
    explicit RateWindow(double window = 1.0) : window_(window) {}

    // The count reached at time t (seconds, never decreasing).
    void add(double t, double count);
    // The count per second over the window that ends at the last add(), or
    // over all of it when less time has passed; negative while there is not
    // yet a measurable span.
    double rate() const;

private:
    struct Sample {
        double t;
        double count;
    };
    double window_;
    std::deque<Sample> samples_;
};

// What one progress line shows. Negative fields are unknown and left out.
struct ProgressState {
    unsigned long frames = 0;
    double fps = -1;      // the current rate
    double position = -1; // seconds into the video
    double duration = -1; // the video's length in seconds
    double left = -1;     // seconds of wall-clock time still to go
};

// "12 frames, 29.9 fps, 00:00:00.40 of 00:00:02.00 (20%), 2 s left", without
// the parts that are unknown.
std::string progress_text(const ProgressState &state);

// "60 frames in 2.1 s, 28.6 fps on average".
std::string summary_text(unsigned long frames, double seconds);

// The progress line on standard error, rewritten in place at most a few
// times a second, shown only when standard error is a terminal and the
// user did not ask for quiet. finish() ends it with the summary line; an
// object destroyed without finish() (a failed run) ends the line so that an
// error message starts on a line of its own.
class Progress {
public:
    // duration: the video's length in seconds, negative when unknown.
    explicit Progress(bool quiet, double duration = -1);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // frames done so far; position: seconds into the video of the last one,
    // negative when the stream has no clock.
    void update(unsigned long frames, double position = -1);
    void finish(unsigned long frames);

private:
    void show(const std::string &text);

    bool on_;
    double duration_;
    double start_;
    double shown_at_ = -1;
    size_t shown_length_ = 0;
    RateWindow frame_rate_;
    RateWindow media_rate_; // seconds of video per second of wall-clock time
};

} // namespace cli
