/*
 * Drives a plug-in under test through its whole life and turns what it does wrong into a Failure
 * that names the step and the case. A Subject loads the plug-in and keeps its table; a Live
 * creates one instance from it, lending it a Settings whose getters the plug-in calls back. Those
 * getters cannot throw through the plug-in, so they only note a misuse, and the expect functions
 * throw it later. The Watch inside a Live runs before and after the instance's calls, where it
 * sets the current step and switches heap watching on and off. run_frame() ties this together for
 * one picture: it asks for the output size, places both frames, runs the packets, checks the
 * margins and returns the output bytes.
 */
#include "subject.h"

#include <heap_watch.h>

#include <cstdio>
#include <cstring>

namespace check {

const unsigned known_formats[2] = {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888};
// 1 GiB, the most bytes that one frame may take, padding of its rows included.
const size_t largest_frame = size_t(1) << 30;

// At least two digits: 5 gives "0x05". The longest result, "0x" with eight digits and the
// terminator, takes 11 of the 16 bytes.
std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// ---------------------------------------------------------------------------
// The configuration lent to create().

namespace {

// Addresses of the Settings alive now, not owned: the constructor adds one and the destructor
// takes it out. Being a local static, the list is made on first use, so it is there for whichever
// Settings comes first.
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
    // The pointer is only compared, not followed, until it matches a live Settings, so a wild
    // userdata is noted instead of read through.
    for (Settings *s : live_settings())
        if (s == userdata)
            return s;
    // The first stray call is kept and later ones are dropped. Nothing clears the text, so once it
    // is set every later expect_no_stray_call() throws it again.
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

// A configuration that differs in each integer key the plug-in asked for, so that a second
// create() sees other values. A key that was set moves on from its set value, one that was not
// moves on from the default the plug-in gave: default 5 becomes 6. Keys read through get_float are
// not recorded and keep their values.
host::Config Settings::altered() const
{
    host::Config changed = values_;
    for (const auto &key : asked_) {
        int32_t value = key.second;
        auto it = values_.values().find(key.first);
        if (it != values_.values().end())
            value = it->second;
        // Adding 1 to INT32_MAX would overflow, so 2147483647 becomes 2147483646 instead.
        changed.set(key.first, value == INT32_MAX ? value - 1 : value + 1);
    }
    return changed;
}

// Throws the first misuse noted on this Settings, which may also be a null key or value pointer,
// and then looks for a stray call.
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

// Notes a getter that runs while in_create_ is false; the Watch sets that through creating()
// around create(). It runs before the getters test for null, so key may be null here.
void Settings::note(const char *getter, const char *key)
{
    if (!in_create_)
        misuse(std::string(getter) + "(\"" + (key ? key : "(null)") +
               "\") was called outside create(): the configuration is lent for that call only");
}

// Finds the Settings behind userdata, notes any misuse, records the key and then forwards to the
// real configuration's table. An unknown userdata or a null pointer returns 0 with nothing written
// to value.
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
        s.misuse("get_int was called with a null key or value pointer");
        return 0;
    }
    // Each key is recorded once, with the default of its first request; altered() starts from that
    // default when the key has no set value.
    bool known = false;
    for (const auto &k : s.asked_)
        known = known || k.first == key;
    if (!known)
        s.asked_.emplace_back(key, default_value);
    return s.values_.table()->get_int(s.values_.userdata(), key, value, default_value);
}

// Works as get_int() does, except that the key is not recorded for altered().
int Settings::get_float(void *userdata, const char *key, float *value, float default_value)
{
    Settings *found = lent(userdata, "get_float");
    if (!found)
        return 0;
    Settings &s = *found;
    HoldHeapFailure hold;
    s.note("get_float", key);
    if (!key || !value) {
        s.misuse("get_float was called with a null key or value pointer");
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
    // A bit set: each known format whose bit is set is taken, in the order of known_formats, and
    // other bits are ignored.
    const unsigned fmts = table->input_fmts();
    for (unsigned fmt : known_formats)
        if (fmts & fmt)
            formats.push_back(fmt);
    if (formats.empty())
        throw Failure("input_fmts() offers no known format");
}

// Bytes per output pixel for in_fmt. A zero from pixel_bytes() means that the plug-in's answer is
// no known format, so callers can multiply and divide by the result.
unsigned Subject::output_bytes(unsigned in_fmt) const
{
    set_step("output_fmts()");
    const unsigned out = table->output_fmts(in_fmt);
    const unsigned bytes = host::pixel_bytes(out);
    if (bytes == 0)
        throw Failure("output_fmts(" + std::to_string(in_fmt) + ") returned " + std::to_string(out) +
                      ", not a known format");
    return bytes;
}

void Live::Watch::before(host::Instance::Call call, unsigned packet)
{
    using Call = host::Instance::Call;
    static const char *steps[] = {"work_cb of packet 0", "work_cb of packet 1", "work_cb of packet 2",
                                  "work_cb of packet 3"};
    switch (call) {
    case Call::create:
        // The step is set before the failure is armed, so that the checker's own work for it
        // cannot use up the allocation that is meant to fail.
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
        // Reached only if create() gave an instance although an allocation failed in it; the case
        // text then says so for whatever goes wrong later.
        if (how->kind == Creation::failing_allocation && *how->failed)
            set_case(how->case_text + ", and create() still returned an instance");
        set_step("threads()");
        break;
    case Call::output_size: set_step("output_size()"); break;
    case Call::packets: set_step(packets_step); break;
    case Call::work:
        // The step comes before heap_watch_begin(), which keeps anything set_step() allocates out
        // of the plug-in's count.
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
        // Whether the failure took place is read before -1 disarms it, and the watch that before()
        // began is ended here.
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
        // Only the first allocation is described, such as "malloc of 64 bytes in packet 2", while
        // the count below adds up over all packets of the run.
        if (n && first && first->empty())
            *first = std::string(function ? function : "?") + " of " + std::to_string(size) +
                     " bytes in packet " + std::to_string(packet);
        *allocations += n;
    }
}

void Live::Watch::frame_done() { set_step("between calls"); }

// An unusable output format throws from output_bytes() before any instance is created.
Live::Live(const Subject &subject, unsigned fmt, Settings &settings, const Creation &how)
    : out_bytes_(subject.output_bytes(fmt)), how_(how)
{
    // The watch must be filled in before the Instance is made, as create() already runs under it.
    // It points to this object's own copy of how, but to the caller's settings, which must outlive
    // their use here.
    watch_.settings = &settings;
    watch_.how = &how_;
    const softfilter_config *config =
        how.kind == Creation::without_float ? settings.table_without_float() : settings.table();
    try {
        instance_ = std::make_unique<host::Instance>(*subject.plugin, fmt, config, settings.userdata(),
                                                     &watch_);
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
}

Live::~Live() = default;

host::Size Live::output_size(unsigned width, unsigned height) const
{
    // Both fields start at a marker value, so a field that still holds it afterwards counts as
    // unwritten.
    const host::Size size = instance_->output_size(width, height, host::Size{0xdeadbeefu, 0xdeadbeefu});
    if (size.width == 0xdeadbeefu || size.height == 0xdeadbeefu)
        throw Failure("output_size() for " + std::to_string(width) + "x" + std::to_string(height) +
                      " left the output width or height unwritten");
    return size;
}

void Live::run(host::Frame &out, const host::Frame &in, unsigned *allocations, std::string *first)
{
    // Room past the reported count, so that a plug-in that fills too many
    // packets does not write over the checker.
    std::vector<softfilter_packet> packets(threads() + 8, softfilter_packet{nullptr, nullptr});
    // Counting is on only while these are set; with allocations null the Watch leaves the heap
    // alone during work calls.
    watch_.allocations = allocations;
    watch_.first = first;
    instance_->packets(packets, out.data(), out.pitch(), in.data(), in.width(), in.height(), in.pitch());
    instance_->work(packets);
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

// Maps a frame with its guard page or margins and fills it from seed. A pitch of 100 gives margins
// of 2 * 100 + 64 = 264 bytes, so a plug-in that runs two rows too far still lands in them.
host::Frame placed_frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                         Place place, uint32_t seed)
{
    const size_t frame_bytes = pitch * height;
    if (frame_bytes > largest_frame)
        throw Failure("a frame of " + std::to_string(frame_bytes) + " bytes is more than the checker maps");
    // Margins: bytes that are not the frame's, on the side without a page.
    const size_t margin = 2 * pitch + 64;
    host::Placement placement;
    switch (place) {
    case Place::guard_after: placement = host::Placement{host::Guard::after, 64, 0}; break;
    case Place::guard_before: placement = host::Placement{host::Guard::before, 0, margin}; break;
    case Place::padded: placement = host::Placement{host::Guard::none, margin, margin}; break;
    }
    host::Frame frame(width, height, pixel_bytes, pitch, placement);
    frame.fill_pattern(seed);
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

// Puts an offset from the frame's first byte into words. With pitch 100 and 1000 bytes, -3 is 3
// bytes before the frame, 1000 is 1 byte past its end, and 250 is row 2, byte 50.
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

// Meant for buffers already known to differ: when the shared length matches, the answer is that
// the sizes differ, even for equal buffers.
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
    // The next multiple of 64 above row_bytes, so there is always padding: 100 gives 128, and 128
    // gives 192.
    case 1: return (row_bytes + 64) / 64 * 64;
    // One byte of padding: an even row length gives an odd pitch, so every second row starts at an
    // odd offset.
    default: return row_bytes + 1;
    }
}

size_t declared_pitch(Live &live, unsigned width, unsigned height)
{
    return size_t(live.output_size(width, height).width) * live.out_bytes();
}

namespace {

// Fills the first row_bytes of every row by its place in the picture.
void fill_picture(host::Frame &frame, size_t row_bytes, uint32_t seed)
{
    for (unsigned y = 0; y < frame.height(); y++)
        for (size_t i = 0; i < row_bytes; i++)
            frame.row(y)[i] = host::pattern_byte(seed, static_cast<int64_t>(y * row_bytes + i));
}

} // namespace

// Runs one frame and returns the whole output, padding included, or just the picture rows packed
// together when by_position is set, which lets runs of different pitches be compared.
std::vector<uint8_t> run_frame(Live &live, const Run &r)
{
    const unsigned in_bytes = host::pixel_bytes(r.fmt);
    const host::Size out_size = live.output_size(r.width, r.height);
    // A pitch of 0 in the Run stands for rows without padding.
    const Shape in{r.width, r.height, r.in_pitch ? r.in_pitch : size_t(r.width) * in_bytes};
    const Shape out{out_size.width, out_size.height,
                    r.out_pitch ? r.out_pitch : size_t(out_size.width) * live.out_bytes()};
    set_case(describe(r.fmt, in, out, place_name(r.place), r.seed) +
             (r.context ? std::string(", ") + r.context : std::string()));
    // Dividing keeps pitch times height from overflowing on a huge declared size, and a height of
    // 0 is let through without a division by zero.
    if (out.height != 0 && out.pitch > largest_frame / out.height)
        throw Failure("output_size() declares " + std::to_string(out.width) + "x" +
                      std::to_string(out.height) + ", more than the checker maps");

    // The input has a guard page in every case, also when the output is only padded.
    const Place in_place = r.place == Place::guard_before ? Place::guard_before : Place::guard_after;
    host::Frame input = placed_frame(in.width, in.height, in_bytes, in.pitch, in_place, r.seed);
    const uint32_t out_seed = r.seed ^ 0x5a5a5a5au;
    host::Frame output = placed_frame(out.width, out.height, live.out_bytes(), out.pitch, r.place, out_seed);
    const size_t out_row = size_t(out.width) * live.out_bytes();
    if (r.by_position) {
        // Seeds of their own: no picture byte may equal the padding's by chance.
        fill_picture(input, size_t(in.width) * in_bytes, r.seed ^ 0x3c3c3c3cu);
        fill_picture(output, out_row, r.seed ^ 0x69696969u);
    }
    // Must follow the fills, which write to the input; from here on the plug-in may only read it.
    input.set_read_only(true);

    live.run(output, input, r.allocations, r.first_allocation);

    int64_t offset = 0;
    // Needs the same out_seed that placed_frame() filled the output with.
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
