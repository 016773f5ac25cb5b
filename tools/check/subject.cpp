// SPDX-License-Identifier: MIT
#include "subject.h"

#include <tools/check/heap_watch.h>

#include <cstdio>
#include <cstring>

namespace check {

const unsigned known_formats[2] = {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888};
const uint64_t largest_mapping = uint64_t(64) << 20;

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// ---------------------------------------------------------------------------
// The configuration lent to create().

namespace {

std::vector<Settings *> &live_settings()
{
    static std::vector<Settings *> all;
    return all;
}

// A getter called with a userdata that no configuration lent out: noted
// here, as there is no Settings to note it on.
std::string &stray_call()
{
    static std::string what;
    return what;
}

// The Settings that userdata names, or null when it names none.
Settings *lent(void *userdata, const char *getter)
{
    for (Settings *s : live_settings())
        if (s == userdata)
            return s;
    if (stray_call().empty())
        stray_call() = std::string(getter) +
                       " was called with a userdata pointer other than the one given to create()";
    return nullptr;
}

// The checker's own allocations inside a getter are not the plug-in's: an
// allocation failure meant for the plug-in waits until the getter returns.
struct HoldHeapFailure {
    HoldHeapFailure() { heap_fail_hold(1); }
    ~HoldHeapFailure() { heap_fail_hold(0); }
};

} // namespace

Settings::Settings(const host::Config &values) : values_(values) { live_settings().push_back(this); }

Settings::~Settings()
{
    std::vector<Settings *> &all = live_settings();
    for (size_t i = 0; i < all.size(); i++)
        if (all[i] == this) {
            all.erase(all.begin() + static_cast<long>(i));
            break;
        }
}

host::Config Settings::altered() const
{
    host::Config changed = values_;
    for (const auto &key : asked_) {
        int32_t value = key.second;
        auto it = values_.values().find(key.first);
        if (it != values_.values().end())
            value = it->second;
        changed.set(key.first, value == INT32_MAX ? value - 1 : value + 1);
    }
    return changed;
}

void Settings::expect_no_late_call() const
{
    if (!late_call_.empty())
        throw Failure(late_call_);
    expect_no_stray_call();
}

void Settings::expect_no_stray_call()
{
    if (!stray_call().empty())
        throw Failure(stray_call());
}

void Settings::misuse(const std::string &what)
{
    if (late_call_.empty())
        late_call_ = what;
}

void Settings::note_null_call(const char *getter, const char *key)
{
    if (null_call_.empty())
        null_call_ = std::string(getter) + " was called with a NULL " + (key ? "value pointer" : "key") +
                     " (the host refused the call)";
}

void Settings::expect_no_null_call() const
{
    if (!null_call_.empty())
        throw Failure(null_call_);
}

void Settings::note(const char *getter, const char *key)
{
    if (!in_create_)
        misuse(std::string(getter) + "(\"" + (key ? key : "(null)") +
               "\") was called outside create(): the configuration is lent for that call only");
}

int Settings::get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
{
    // Nothing may be thrown from here: the plug-in's frames lie between.
    Settings *found = lent(userdata, "get_int");
    if (!found)
        return 0;
    Settings &s = *found;
    HoldHeapFailure hold;
    s.note("get_int", key);
    if (!key || !value) {
        s.note_null_call("get_int", key);
        if (value)
            *value = default_value;
        return 0;
    }
    bool known = false;
    for (const auto &k : s.asked_)
        known = known || k.first == key;
    if (!known)
        s.asked_.emplace_back(key, default_value);
    return s.values_.table()->get_int(s.values_.userdata(), key, value, default_value);
}

int Settings::get_float(void *userdata, const char *key, float *value, float default_value)
{
    Settings *found = lent(userdata, "get_float");
    if (!found)
        return 0;
    Settings &s = *found;
    HoldHeapFailure hold;
    s.note("get_float", key);
    if (!key || !value) {
        s.note_null_call("get_float", key);
        if (value)
            *value = default_value;
        return 0;
    }
    return s.values_.table()->get_float(s.values_.userdata(), key, value, default_value);
}

// ---------------------------------------------------------------------------
// The plug-in and its instances.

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
        if (how->kind == Creation::failing_allocation) {
            set_step("create() with an allocation failing");
            heap_watch_begin();
            heap_fail_after(how->allocation);
        } else {
            set_step(how->kind == Creation::without_float
                         ? "create() with a configuration whose get_float is NULL"
                         : "create()");
        }
        settings->creating(true);
        break;
    case Call::threads:
        if (how->kind == Creation::failing_allocation && *how->failed)
            set_case(how->case_text + ", and create() still returned an instance");
        set_step("threads()");
        break;
    case Call::output_size: set_step("output_size()"); break;
    case Call::packets: set_step(packets_step); break;
    case Call::work:
        set_step(packet < 4 ? steps[packet] : "work_cb of a packet after the fourth");
        if (allocations)
            heap_watch_begin();
        break;
    case Call::destroy: set_step("destroy()"); break;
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
        } else {
            Settings::expect_no_stray_call();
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
}

void Live::Watch::frame_done() { set_step("between calls"); }

Live::Live(const Subject &subject, unsigned fmt, Settings &settings, const Creation &how)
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

// ---------------------------------------------------------------------------
// Frames and cases.

const char *place_name(Place place)
{
    switch (place) {
    case Place::guard_after: return "no-access page after the frame";
    case Place::guard_before: return "no-access page before the frame";
    case Place::padded: return "frame inside margins";
    }
    return "?";
}

namespace {

// Bytes that are not the frame's, on a side without a page.
uint64_t margin_for(uint64_t pitch) { return 2 * pitch + 64; }

host::Placement placement_for(uint64_t pitch, Place place)
{
    const size_t margin = static_cast<size_t>(margin_for(pitch));
    switch (place) {
    // 64: as in mapping_bytes().
    case Place::guard_after: return host::Placement{host::Guard::after, 64, 0};
    case Place::guard_before: return host::Placement{host::Guard::before, 0, margin};
    case Place::padded: break;
    }
    return host::Placement{host::Guard::none, margin, margin};
}

// Frames of a megabyte and more take their bytes from one long pattern,
// worked out once and copied from: the window that starts where the seed
// says. Working the pattern out byte by byte for each of hundreds of frames
// of up to 64 MiB would take most of a check's time, the more so under an
// emulator. Smaller frames get the pattern of their seed itself.
const size_t kept_from = size_t(1) << 20;
const size_t kept_windows = size_t(1) << 20; // where a window may start

void copy_pattern(uint8_t *to, size_t count, uint32_t seed)
{
    if (count < kept_from) {
        host::fill_pattern_bytes(to, count, seed, 0);
        return;
    }
    static std::vector<uint8_t> kept;
    if (kept.size() < kept_windows + count) {
        // Grown to the largest frame yet.
        const size_t had = kept.size();
        kept.resize(kept_windows + count);
        host::fill_pattern_bytes(kept.data() + had, kept.size() - had, 0, static_cast<int64_t>(had));
    }
    // An odd factor spreads the seeds over every start.
    const size_t start = size_t(seed * 2654435761u) % kept_windows;
    std::memcpy(to, kept.data() + start, count);
}

// As frame.fill_pattern(seed) fills it, the margins of placement included;
// a frame of a megabyte or more gets its window of the long pattern.
void fill_placed(host::Frame &frame, const host::Placement &placement, uint32_t seed)
{
    const int64_t before = static_cast<int64_t>(placement.margin_before);
    host::fill_pattern_bytes(frame.data() - before, placement.margin_before, seed, -before);
    copy_pattern(frame.data(), frame.size(), seed);
    host::fill_pattern_bytes(frame.data() + frame.size(), placement.margin_after, seed,
                             static_cast<int64_t>(frame.size()));
}

} // namespace

uint64_t mapping_bytes(uint64_t pitch, uint64_t height, Place place)
{
    // Within these, no product or sum below can wrap.
    if (pitch > (uint64_t(1) << 40) || height > (uint64_t(1) << 32))
        return UINT64_MAX;
    if (height != 0 && pitch > UINT64_MAX / 8 / height)
        return UINT64_MAX;
    const uint64_t margins = place == Place::guard_after    ? 64
                             : place == Place::guard_before ? margin_for(pitch)
                                                            : 2 * margin_for(pitch);
    return pitch * height + margins;
}

void place_frame(host::Frame &frame, unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                 Place place, uint32_t seed)
{
    const uint64_t bytes = mapping_bytes(pitch, height, place);
    if (bytes > largest_mapping)
        throw Failure("a frame of " + std::to_string(height) + " rows of " + std::to_string(pitch) +
                      " bytes is too large for the checker, which maps frames of up to " +
                      std::to_string(largest_mapping) + " bytes with their margins");
    try {
        const host::Placement placement = placement_for(pitch, place);
        if (frame.empty())
            frame = host::Frame(width, height, pixel_bytes, pitch, placement);
        else
            frame.reshape(width, height, pixel_bytes, pitch, placement);
        fill_placed(frame, placement, seed);
    } catch (const host::Error &) {
        throw Failure("out of memory while mapping a frame of " + std::to_string(bytes) +
                      " bytes with its margins");
    }
}

host::Frame placed_frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                         Place place, uint32_t seed)
{
    host::Frame frame;
    place_frame(frame, width, height, pixel_bytes, pitch, place, seed);
    return frame;
}

std::vector<uint8_t> bytes_of(const host::Frame &frame)
{
    return std::vector<uint8_t>(frame.data(), frame.data() + frame.size());
}

std::string describe(unsigned fmt, const Shape &in, const Shape &out, const char *place, uint32_t seed)
{
    return std::string(host::format_name(fmt)) + ", input " + std::to_string(in.width) + "x" +
           std::to_string(in.height) + " pitch " + std::to_string(in.pitch) + ", output " +
           std::to_string(out.width) + "x" + std::to_string(out.height) + " pitch " +
           std::to_string(out.pitch) + ", " + place + ", seed " + std::to_string(seed);
}

std::string where(int64_t offset, size_t pitch, size_t frame_bytes)
{
    if (offset < 0)
        return std::to_string(-offset) + " byte(s) before the frame's first byte";
    const uint64_t at = static_cast<uint64_t>(offset);
    if (at >= frame_bytes)
        return std::to_string(at - frame_bytes + 1) + " byte(s) past the frame's last byte";
    if (pitch == 0)
        return "byte " + std::to_string(at);
    return "row " + std::to_string(at / pitch) + ", byte " + std::to_string(at % pitch) + " of the row";
}

std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t pitch)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return where(static_cast<int64_t>(i), pitch, a.size()) + " is " + hex(a[i]) + " then " + hex(b[i]);
    return "the sizes differ";
}

size_t pitch_for(size_t row_bytes, unsigned kind)
{
    switch (kind) {
    case 0: return row_bytes;
    case 1: return (row_bytes + 64) / 64 * 64;
    default: return row_bytes + 1;
    }
}

size_t declared_pitch(Live &live, unsigned width, unsigned height)
{
    return size_t(live.mapped_output_size(width, height).width) * live.out_bytes();
}

namespace {

// Fills the first row_bytes of every row by its place in the picture.
void fill_picture(host::Frame &frame, size_t row_bytes, uint32_t seed)
{
    for (unsigned y = 0; y < frame.height(); y++)
        host::fill_pattern_bytes(frame.row(y), row_bytes, seed, static_cast<int64_t>(y * row_bytes));
}

} // namespace

std::vector<uint8_t> run_frame(Live &live, const Run &r)
{
    const unsigned in_bytes = host::pixel_bytes(r.fmt);
    const std::string context = r.context ? std::string(", ") + r.context : std::string();
    // Said before the output's size is known, for a size refused as too large.
    set_case(std::string(host::format_name(r.fmt)) + ", input " + std::to_string(r.width) + "x" +
             std::to_string(r.height) + ", " + place_name(r.place) + ", seed " + std::to_string(r.seed) + context);
    const host::Size out_size = live.mapped_output_size(r.width, r.height);
    const Shape in{r.width, r.height, r.in_pitch ? r.in_pitch : size_t(r.width) * in_bytes};
    const Shape out{out_size.width, out_size.height,
                    r.out_pitch ? r.out_pitch : size_t(out_size.width) * live.out_bytes()};
    set_case(describe(r.fmt, in, out, place_name(r.place), r.seed) + context);

    const Place in_place = r.place == Place::guard_before ? Place::guard_before : Place::guard_after;
    // Kept from case to case and reshaped: mapped once, at the largest size
    // a check asks for, rather than for every frame.
    static host::Frame input, output;
    place_frame(input, in.width, in.height, in_bytes, in.pitch, in_place, r.seed);
    const uint32_t out_seed = r.seed ^ 0x5a5a5a5au;
    place_frame(output, out.width, out.height, live.out_bytes(), out.pitch, r.place, out_seed);
    const size_t out_row = size_t(out.width) * live.out_bytes();
    if (r.by_position) {
        // Seeds of their own: no picture byte may equal the padding's by chance.
        fill_picture(input, size_t(in.width) * in_bytes, r.seed ^ 0x3c3c3c3cu);
        fill_picture(output, out_row, r.seed ^ 0x69696969u);
    }
    input.set_read_only(true);

    live.run(output, input, r.allocations, r.first_allocation);

    int64_t offset = 0;
    if (output.margin_changed(out_seed, &offset))
        throw Failure("wrote outside the output frame: " + where(offset, out.pitch, output.size()));
    if (!r.by_position)
        return bytes_of(output);
    std::vector<uint8_t> picture;
    for (unsigned y = 0; y < out.height; y++)
        picture.insert(picture.end(), output.row(y), output.row(y) + out_row);
    return picture;
}

} // namespace check
