/* SPDX-License-Identifier: MIT */
// The checker's side of the host: the plug-in under check, the
// configuration lent to create(), instances driven through host::Instance
// with every step noted, and one frame of a case run against guarded,
// pattern-filled frames.
#pragma once

#include "check.h"

#include <host/format.h>
#include <host/frame.h>
#include <host/filter.h>
#include <host/instance.h>
#include <host/plugin.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace check {

extern const unsigned known_formats[2];

std::string hex(unsigned value);

// The configuration lent to create(). It answers from the --set values, notes
// every key asked and its default, and notes any call made outside create().
class Settings {
public:
    explicit Settings(const host::Config &values);
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    const softfilter_config *table() const { return &table_; }
    void *userdata() { return this; }

    // A table whose get_float is NULL, as a host may give.
    const softfilter_config *table_without_float() const { return &no_float_; }

    void creating(bool on) { in_create_ = on; }

    const std::vector<std::pair<std::string, int32_t>> &asked() const { return asked_; }

    // The same keys, each moved off the value this one gave.
    host::Config altered() const;

    // Throws Failure for a getter called outside create() or with a
    // userdata that no configuration lent out.
    void expect_no_late_call() const;
    static void expect_no_stray_call();
    // Throws Failure for the first getter called with a NULL key or value
    // pointer, which the host refused.
    void expect_no_null_call() const;

private:
    static int get_int(void *userdata, const char *key, int32_t *value, int32_t default_value);
    static int get_float(void *userdata, const char *key, float *value, float default_value);
    void misuse(const std::string &what);
    void note_null_call(const char *getter, const char *key);
    void note(const char *getter, const char *key);

    host::Config values_;
    softfilter_config table_{get_float, get_int};
    softfilter_config no_float_{nullptr, get_int};
    std::vector<std::pair<std::string, int32_t>> asked_;
    bool in_create_ = false;
    std::string late_call_;
    std::string null_call_;
};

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
    Live(const Subject &subject, unsigned fmt, Settings &settings, const Creation &how = Creation());
    ~Live();
    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;

    unsigned threads() const { return filter_->threads(); }
    unsigned out_bytes() const { return out_bytes_; }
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

        Settings *settings = nullptr;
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

// Where frames are placed in memory for a case.
enum class Place { guard_after, guard_before, padded };
const char *place_name(Place place);

// The most bytes a frame of a case takes with its margins. The checker fills
// every byte with the pattern and keeps copies of outputs: a larger frame
// could not be checked in a check's time, and the declared size is taken as
// garbage.
extern const uint64_t largest_mapping;

// The bytes a frame of height rows of pitch bytes takes with the margins of
// place, in 64 bits; UINT64_MAX when that does not fit.
uint64_t mapping_bytes(uint64_t pitch, uint64_t height, Place place);

// A frame of a case, pattern-filled with its margins, placed as asked.
// Throws Failure for a frame larger than largest_mapping, or when the system
// gives no memory for it.
host::Frame placed_frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                         Place place, uint32_t seed);
// The same in frame: a frame that holds one already is reshaped, in its
// mapping when the new one fits there.
void place_frame(host::Frame &frame, unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                 Place place, uint32_t seed);

// The frame's declared bytes.
std::vector<uint8_t> bytes_of(const host::Frame &frame);

struct Shape {
    unsigned width;
    unsigned height;
    size_t pitch;
};

// "rgb565, input 240x160 pitch 480, output ..., seed 1": the case.
std::string describe(unsigned fmt, const Shape &in, const Shape &out, const char *place,
                     uint32_t seed);

// Where byte `offset` of a frame with this pitch lies, in words.
std::string where(int64_t offset, size_t pitch, size_t frame_bytes);
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                             size_t pitch);

// A pitch for a row of row_bytes: 0 the row itself, 1 rounded up to a
// multiple of 64 past it, 2 one byte more than the row, which no pixel size
// divides.
size_t pitch_for(size_t row_bytes, unsigned kind);
size_t declared_pitch(Live &live, unsigned width, unsigned height);

// One frame of a case: the input filled with a pattern and read-only, the
// output pattern-filled; afterwards nothing outside the output frame may
// have changed. run_frame() returns the output frame's bytes.
struct Run {
    unsigned fmt;
    unsigned width, height;
    size_t in_pitch = 0;    // 0: the row
    size_t out_pitch = 0;   // 0: the row
    Place place = Place::padded;
    uint32_t seed = 1;
    unsigned *allocations = nullptr;
    std::string *first_allocation = nullptr;
    const char *context = nullptr; // said after the case, when set
    // Picture bytes (each row's width x pixel bytes) filled by their place in
    // the picture, not in the frame, so that the same picture comes with any
    // pitch; only the output's picture bytes are returned.
    bool by_position = false;
};

std::vector<uint8_t> run_frame(Live &live, const Run &r);

} // namespace check
