// The checks. Each one knows the contract only: it loads the plug-in, drives
// it as a host may, and throws Failure with what it saw when a rule breaks.
#include "check.h"
#include "heap_watch.h"

#include <elf_header.h>
#include <frame.h>
#include <instance.h>
#include <plugin.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace check {

namespace {

const unsigned known_formats[] = {SOFTFILTER_FMT_RGB565, SOFTFILTER_FMT_XRGB8888};
const unsigned all_known_formats = SOFTFILTER_FMT_RGB565 | SOFTFILTER_FMT_XRGB8888;

// Beyond this many packets a threads() result is taken as garbage.
const unsigned most_threads = 256;
// Output frames above this are not mapped: the plug-in's sizes are taken as
// garbage.
const size_t largest_frame = size_t(1) << 30;

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// A byte of the fill pattern at a signed offset from a frame's first byte:
// never zero, so a byte written as black, a byte left as it was and a byte
// copied from elsewhere all look different.
uint8_t pattern_byte(uint32_t seed, int64_t offset)
{
    uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull + seed * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<uint8_t>(1 + x % 255);
}

// ---------------------------------------------------------------------------
// Frames: the declared bytes, with margins around them that must stay as
// they were, placed against a no-access page or not.

enum class Place { guard_after, guard_before, padded };

const char *place_name(Place place)
{
    switch (place) {
    case Place::guard_after: return "no-access page after the frame";
    case Place::guard_before: return "no-access page before the frame";
    case Place::padded: return "frame inside margins";
    }
    return "?";
}

class Buffer {
public:
    // frame_bytes belong to the frame; margins before and after it are part
    // of the mapping but not of the frame. Everything is pattern-filled.
    Buffer(size_t frame_bytes, Place place, uint32_t seed, size_t pitch)
        : frame_bytes_(frame_bytes), seed_(seed)
    {
        if (frame_bytes > largest_frame)
            throw Failure("a frame of " + std::to_string(frame_bytes) +
                          " bytes is more than the checker maps");
        const size_t margin = 2 * pitch + 64;
        host::Guard guard = host::Guard::none;
        switch (place) {
        case Place::guard_after:
            pre_ = 64;
            guard = host::Guard::after;
            break;
        case Place::guard_before:
            post_ = margin;
            guard = host::Guard::before;
            break;
        case Place::padded:
            pre_ = margin;
            post_ = margin;
            break;
        }
        raw_ = host::Frame(static_cast<unsigned>(pre_ + frame_bytes + post_), 1, 1, 0, guard);
        uint8_t *bytes = raw_.data();
        for (size_t i = 0; i < raw_.size(); i++)
            bytes[i] = pattern_byte(seed, static_cast<int64_t>(i) - static_cast<int64_t>(pre_));
    }

    uint8_t *frame() { return raw_.data() + pre_; }
    const uint8_t *frame() const { return raw_.data() + pre_; }
    size_t frame_bytes() const { return frame_bytes_; }
    std::vector<uint8_t> frame_copy() const { return {frame(), frame() + frame_bytes_}; }

    void set_read_only(bool read_only) { raw_.set_read_only(read_only); }

    // Makes the frame's pages inaccessible, or gives them back prot.
    void protect(int prot)
    {
        if (raw_.size() == 0)
            return;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw_.data()) / page * page;
        const uintptr_t end = (reinterpret_cast<uintptr_t>(raw_.data()) + raw_.size() + page - 1) / page * page;
        if (mprotect(reinterpret_cast<void *>(start), end - start, prot) != 0)
            throw Failure("cannot change the protection of a frame");
    }

    // The offset from the frame's first byte of the first margin byte that
    // changed, when one did.
    bool margin_changed(int64_t *offset) const
    {
        const uint8_t *bytes = raw_.data();
        for (size_t i = 0; i < raw_.size(); i++) {
            if (i == pre_)
                i += frame_bytes_;
            if (i >= raw_.size())
                break;
            const int64_t at = static_cast<int64_t>(i) - static_cast<int64_t>(pre_);
            if (bytes[i] != pattern_byte(seed_, at)) {
                *offset = at;
                return true;
            }
        }
        return false;
    }

private:
    host::Frame raw_{0, 0, 1};
    size_t frame_bytes_;
    uint32_t seed_;
    size_t pre_ = 0;
    size_t post_ = 0;
};

// Where byte `offset` of a frame with this pitch lies, in words.
std::string where(int64_t offset, size_t pitch, size_t frame_bytes)
{
    if (offset < 0)
        return std::to_string(-offset) + " byte(s) before the frame's first byte";
    const uint64_t at = static_cast<uint64_t>(offset);
    if (at >= frame_bytes)
        return std::to_string(at - frame_bytes + 1) + " byte(s) past the frame's last byte";
    if (pitch == 0)
        return "byte " + std::to_string(at);
    return "row " + std::to_string(at / pitch) + ", byte " + std::to_string(at % pitch) +
           " of the row";
}

// ---------------------------------------------------------------------------
// The host side: the library, the configuration lent to create(), and
// instances driven in the host's order.

// The configuration lent to create(). It answers from the --set values, notes
// every key asked and its default, and notes any call made outside create().
class Settings {
public:
    explicit Settings(const host::Config &values) : values_(values) { live().push_back(this); }
    ~Settings()
    {
        std::vector<Settings *> &all = live();
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == this) {
                all.erase(all.begin() + static_cast<long>(i));
                break;
            }
    }
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    const softfilter_config *table() const { return &table_; }
    void *userdata() { return this; }

    // A table whose get_float is NULL, as a host may give.
    const softfilter_config *table_without_float() const { return &no_float_; }

    void creating(bool on) { in_create_ = on; }

    const std::vector<std::pair<std::string, int32_t>> &asked() const { return asked_; }
    const host::Config &values() const { return values_; }

    // The same keys, each moved off the value this one gave.
    host::Config altered() const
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

    void expect_no_late_call() const
    {
        if (!late_call_.empty())
            throw Failure(late_call_);
        expect_no_stray_call();
    }

    static void expect_no_stray_call()
    {
        if (!stray_call().empty())
            throw Failure(stray_call());
    }

private:
    static std::vector<Settings *> &live()
    {
        static std::vector<Settings *> all;
        return all;
    }

    // A getter called with a userdata that no configuration lent out: noted
    // here, as there is no Settings to note it on.
    static std::string &stray_call()
    {
        static std::string what;
        return what;
    }

    // The Settings that userdata names, or null when it names none.
    static Settings *self(void *userdata, const char *getter)
    {
        for (Settings *s : live())
            if (s == userdata)
                return s;
        if (stray_call().empty())
            stray_call() = std::string(getter) +
                           " was called with a userdata pointer other than the one given to create()";
        return nullptr;
    }

    // The checker's own allocations inside a getter are not the plug-in's:
    // an allocation failure meant for the plug-in waits until the getter
    // returns.
    struct HoldHeapFailure {
        HoldHeapFailure() { heap_fail_hold(1); }
        ~HoldHeapFailure() { heap_fail_hold(0); }
    };

    void misuse(const std::string &what)
    {
        if (late_call_.empty())
            late_call_ = what;
    }

    void note(const char *getter, const char *key)
    {
        if (!in_create_)
            misuse(std::string(getter) + "(\"" + (key ? key : "(null)") +
                   "\") was called outside create(): the configuration is lent for that call only");
    }

    static int get_int(void *userdata, const char *key, int32_t *value, int32_t default_value)
    {
        // Nothing may be thrown from here: the plug-in's frames lie between.
        Settings *found = self(userdata, "get_int");
        if (!found)
            return 0;
        Settings &s = *found;
        HoldHeapFailure hold;
        s.note("get_int", key);
        if (!key || !value) {
            s.misuse("get_int was called with a null key or value pointer");
            return 0;
        }
        bool known = false;
        for (const auto &k : s.asked_)
            known = known || k.first == key;
        if (!known)
            s.asked_.emplace_back(key, default_value);
        return s.values_.table()->get_int(s.values_.userdata(), key, value, default_value);
    }

    static int get_float(void *userdata, const char *key, float *value, float default_value)
    {
        Settings *found = self(userdata, "get_float");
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

    host::Config values_;
    softfilter_config table_{get_float, get_int};
    softfilter_config no_float_{nullptr, get_int};
    std::vector<std::pair<std::string, int32_t>> asked_;
    bool in_create_ = false;
    std::string late_call_;
};

struct Subject {
    explicit Subject(const Options &options)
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

    unsigned output_bytes(unsigned in_fmt) const
    {
        set_step("output_fmts()");
        const unsigned out = table->output_fmts(in_fmt);
        const unsigned bytes = host::pixel_bytes(out);
        if (bytes == 0)
            throw Failure("output_fmts(" + std::to_string(in_fmt) + ") returned " +
                          std::to_string(out) + ", not a known format");
        return bytes;
    }

    std::unique_ptr<host::Plugin> plugin;
    const softfilter_implementation *table = nullptr;
    std::vector<unsigned> formats;
};

struct Frame {
    unsigned width;
    unsigned height;
    size_t pitch;
};

std::string describe(unsigned fmt, const Frame &in, const Frame &out, const char *place, uint32_t seed)
{
    return std::string(host::format_name(fmt)) + ", input " + std::to_string(in.width) + "x" +
           std::to_string(in.height) + " pitch " + std::to_string(in.pitch) + ", output " +
           std::to_string(out.width) + "x" + std::to_string(out.height) + " pitch " +
           std::to_string(out.pitch) + ", " + place + ", seed " + std::to_string(seed);
}

// An instance, driven in the host's order.
class Live {
public:
    Live(const Subject &subject, unsigned fmt, Settings &settings, bool without_float = false)
        : table_(subject.table), fmt_(fmt), out_bytes_(subject.output_bytes(fmt))
    {
        set_step(without_float ? "create() with a configuration whose get_float is NULL" : "create()");
        settings.creating(true);
        handle_ = table_->create(without_float ? settings.table_without_float() : settings.table(),
                                 fmt, 0, 0, 0, 0, 0, settings.userdata());
        settings.creating(false);
        Settings::expect_no_stray_call();
        if (!handle_)
            throw Failure(std::string("create() returned NULL for format ") + host::format_name(fmt));
        set_step("threads()");
        threads_ = table_->threads(handle_);
        if (threads_ == 0)
            throw Failure("threads() reports 0 packets: no work could ever be done");
        if (threads_ > most_threads)
            throw Failure("threads() reports " + std::to_string(threads_) + " packets");
    }

    // Takes over an instance that create() already returned.
    Live(const Subject &subject, unsigned fmt, void *adopted)
        : table_(subject.table), fmt_(fmt), out_bytes_(subject.output_bytes(fmt)), handle_(adopted)
    {
        set_step("threads()");
        threads_ = table_->threads(handle_);
        if (threads_ == 0 || threads_ > most_threads)
            throw Failure("threads() reports " + std::to_string(threads_) + " packets");
    }

    ~Live()
    {
        set_step("destroy()");
        table_->destroy(handle_);
    }

    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;

    unsigned threads() const { return threads_; }
    unsigned out_bytes() const { return out_bytes_; }
    void *handle() const { return handle_; }

    host::Size output_size(unsigned width, unsigned height) const
    {
        set_step("output_size()");
        host::Size size{0xdeadbeefu, 0xdeadbeefu};
        table_->output_size(handle_, &size.width, &size.height, width, height);
        if (size.width == 0xdeadbeefu || size.height == 0xdeadbeefu)
            throw Failure("output_size() for " + std::to_string(width) + "x" +
                          std::to_string(height) + " left the output width or height unwritten");
        return size;
    }

    // One frame: packets(), then every packet's work_cb, as a host does. A
    // packet without work_cb is passed over, as a host does; the packets
    // check is the one that reports it. When watch is set, the blocks that
    // the work routines take from the heap are counted into *allocations.
    void run(Buffer &out, size_t out_pitch, const Buffer &in, unsigned width, unsigned height,
             size_t in_pitch, unsigned *allocations = nullptr, std::string *first = nullptr)
    {
        // Room past the reported count, so that a plug-in that fills too many
        // packets does not write over the checker.
        std::vector<softfilter_packet> packets(threads_ + 8, softfilter_packet{nullptr, nullptr});
        set_step("packets()");
        table_->packets(handle_, packets.data(), out.frame(), out_pitch, in.frame(), width, height,
                        in_pitch);
        work(packets, allocations, first);
    }

    void work(const std::vector<softfilter_packet> &packets, unsigned *allocations = nullptr,
              std::string *first = nullptr)
    {
        static const char *steps[] = {"work_cb of packet 0", "work_cb of packet 1",
                                      "work_cb of packet 2", "work_cb of packet 3"};
        for (unsigned i = 0; i < threads_; i++) {
            if (!packets[i].work_cb)
                continue;
            set_step(i < 4 ? steps[i] : "work_cb of a packet after the fourth");
            if (allocations)
                heap_watch_begin();
            packets[i].work_cb(handle_, packets[i].work_data);
            if (allocations) {
                size_t size = 0;
                const char *function = nullptr;
                const unsigned n = heap_watch_end(&size, &function);
                if (n && first && first->empty())
                    *first = std::string(function ? function : "?") + " of " + std::to_string(size) +
                             " bytes in packet " + std::to_string(i);
                *allocations += n;
            }
        }
        set_step("between calls");
    }

private:
    const softfilter_implementation *table_;
    unsigned fmt_;
    unsigned out_bytes_;
    void *handle_ = nullptr;
    unsigned threads_ = 0;
};

// A pitch for a row of row_bytes: 0 the row itself, 1 rounded up to a
// multiple of 64 past it, 2 one byte more than the row, which no pixel size
// divides.
size_t pitch_for(size_t row_bytes, unsigned kind)
{
    switch (kind) {
    case 0: return row_bytes;
    case 1: return (row_bytes + 64) / 64 * 64;
    default: return row_bytes + 1;
    }
}

// One frame of a case: the input filled with a pattern and read-only, the
// output pattern-filled; afterwards nothing outside the output frame may
// have changed. Returns the output frame's bytes.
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

// Fills the first row_bytes of every row by its place in the picture.
void fill_picture(uint8_t *frame, size_t pitch, unsigned rows, size_t row_bytes, uint32_t seed)
{
    for (unsigned y = 0; y < rows; y++)
        for (size_t i = 0; i < row_bytes; i++)
            frame[y * pitch + i] = pattern_byte(seed, static_cast<int64_t>(y * row_bytes + i));
}

std::vector<uint8_t> run_frame(Live &live, const Run &r)
{
    const unsigned in_bytes = host::pixel_bytes(r.fmt);
    const host::Size out_size = live.output_size(r.width, r.height);
    Frame in{r.width, r.height, r.in_pitch ? r.in_pitch : size_t(r.width) * in_bytes};
    Frame out{out_size.width, out_size.height,
              r.out_pitch ? r.out_pitch : size_t(out_size.width) * live.out_bytes()};
    set_case(describe(r.fmt, in, out, place_name(r.place), r.seed) +
             (r.context ? std::string(", ") + r.context : std::string()));
    if (out.height != 0 && out.pitch > largest_frame / out.height)
        throw Failure("output_size() declares " + std::to_string(out.width) + "x" +
                      std::to_string(out.height) + ", more than the checker maps");

    const Place in_place = r.place == Place::guard_before ? Place::guard_before : Place::guard_after;
    Buffer input(in.pitch * in.height, in_place, r.seed, in.pitch);
    Buffer output(out.pitch * out.height, r.place, r.seed ^ 0x5a5a5a5au, out.pitch);
    const size_t in_row = size_t(in.width) * in_bytes;
    const size_t out_row = size_t(out.width) * live.out_bytes();
    if (r.by_position) {
        // Seeds of their own: no picture byte may equal the padding's by chance.
        fill_picture(input.frame(), in.pitch, in.height, in_row, r.seed ^ 0x3c3c3c3cu);
        fill_picture(output.frame(), out.pitch, out.height, out_row, r.seed ^ 0x69696969u);
    }
    input.set_read_only(true);

    live.run(output, out.pitch, input, in.width, in.height, in.pitch, r.allocations,
             r.first_allocation);

    int64_t offset = 0;
    if (output.margin_changed(&offset))
        throw Failure("wrote outside the output frame: " +
                      where(offset, out.pitch, output.frame_bytes()));
    if (!r.by_position)
        return output.frame_copy();
    std::vector<uint8_t> picture;
    for (unsigned y = 0; y < out.height; y++)
        picture.insert(picture.end(), output.frame() + y * out.pitch, output.frame() + y * out.pitch + out_row);
    return picture;
}

std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t pitch)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return where(static_cast<int64_t>(i), pitch, a.size()) + " is " + hex(a[i]) + " then " + hex(b[i]);
    return "the sizes differ";
}

size_t declared_pitch(Live &live, unsigned width, unsigned height)
{
    return size_t(live.output_size(width, height).width) * live.out_bytes();
}

// ---------------------------------------------------------------------------
// The checks.

std::string check_load(const Options &options)
{
    set_step("reading the ELF header");
    try {
        host::check_loadable(options.plugin);
    } catch (const host::Error &e) {
        throw Failure(e.what());
    }
    set_step("dlopen()");
    const std::string file = options.plugin.find('/') == std::string::npos ? "./" + options.plugin
                                                                           : options.plugin;
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        throw Failure(std::string("cannot load: ") + (why ? why : "unknown error"));
    }
    void *symbol = dlsym(library, SOFTFILTER_ENTRY_NAME);
    if (!symbol)
        throw Failure("no " SOFTFILTER_ENTRY_NAME " is exported");
    auto entry = reinterpret_cast<softfilter_get_implementation_t>(symbol);

    set_step(SOFTFILTER_ENTRY_NAME "()");
    const softfilter_implementation *table = entry(0);
    if (!table)
        throw Failure(SOFTFILTER_ENTRY_NAME "(0) returned NULL");
    for (unsigned word : {0u, 1u, 2u, 3u, 0x80000000u, 0xffffffffu, 0u})
        if (entry(word) != table)
            throw Failure(SOFTFILTER_ENTRY_NAME "(" + std::to_string(word) +
                          ") returned another table than the first call");

    set_step("reading the table");
    if (table->interface_version != SOFTFILTER_INTERFACE_VERSION)
        throw Failure("interface version " + std::to_string(table->interface_version) +
                      ", expected " + std::to_string(SOFTFILTER_INTERFACE_VERSION));
    const std::pair<const char *, bool> entries[] = {
        {"input_fmts", table->input_fmts != nullptr},   {"output_fmts", table->output_fmts != nullptr},
        {"create", table->create != nullptr},           {"destroy", table->destroy != nullptr},
        {"threads", table->threads != nullptr},         {"output_size", table->output_size != nullptr},
        {"packets", table->packets != nullptr},
    };
    for (const auto &e : entries)
        if (!e.second)
            throw Failure(std::string("the table's ") + e.first + " entry is NULL");

    set_step("reading the names");
    const std::pair<const char *, const char *> names[] = {{"name", table->name},
                                                           {"short_name", table->short_name}};
    for (const auto &n : names) {
        if (!n.second)
            throw Failure(std::string(n.first) + " is NULL");
        const size_t length = strnlen(n.second, 257);
        if (length == 0)
            throw Failure(std::string(n.first) + " is empty");
        if (length > 256)
            throw Failure(std::string(n.first) + " is not a NUL-terminated name of 256 bytes or less");
    }

    set_step("input_fmts()");
    const unsigned fmts = table->input_fmts();
    if (fmts == 0)
        throw Failure("input_fmts() offers no format");
    if (fmts & ~all_known_formats)
        throw Failure("input_fmts() returned " + hex(fmts) + ": bits other than rgb565 (1) and xrgb8888 (2)");
    if (table->input_fmts() != fmts)
        throw Failure("input_fmts() changed between two calls");
    std::string formats;
    for (unsigned fmt : known_formats) {
        if (!(fmts & fmt))
            continue;
        set_step("output_fmts()");
        const unsigned out = table->output_fmts(fmt);
        if (host::pixel_bytes(out) == 0)
            throw Failure("output_fmts(" + std::to_string(fmt) + ") returned " + std::to_string(out) +
                          ", not a known format");
        formats += std::string(formats.empty() ? "" : ", ") + host::format_name(fmt) + " -> " +
                   host::format_name(out);
    }
    const std::string summary = "\"" + std::string(table->name) + "\" / \"" + table->short_name + "\", " + formats;
    set_step("dlclose()");
    dlclose(library);
    return summary;
}

// create() when the heap runs out: each allocation it makes fails in turn.
// It must then return NULL and leave nothing taken, or return an instance
// that still works. Returns how many failures were made.
unsigned check_create_out_of_memory(const Subject &subject, unsigned fmt, Settings &settings)
{
    const long most_allocations = 64;
    unsigned made = 0;
    for (long k = 0; k < most_allocations; k++) {
        const std::string which = std::string(host::format_name(fmt)) + ", allocation " +
                                  std::to_string(k + 1) + " made by create() fails";
        set_case(which);
        set_step("create() with an allocation failing");
        heap_watch_begin();
        heap_fail_after(k);
        settings.creating(true);
        void *handle = subject.table->create(settings.table(), fmt, 0, 0, 0, 0, 0, settings.userdata());
        settings.creating(false);
        const bool failed = heap_fail_happened();
        heap_fail_after(-1);
        heap_watch_end(nullptr, nullptr);
        if (!failed) {
            // create() makes no more than k allocations: each has failed once.
            if (!handle)
                throw Failure("create() returned NULL with no allocation failing");
            set_step("destroy()");
            subject.table->destroy(handle);
            break;
        }
        made++;
        if (!handle) {
            const long left = heap_watch_net();
            if (left != 0)
                throw Failure("create() returned NULL when its allocation " + std::to_string(k + 1) +
                              " failed, but left " + std::to_string(left) + " block(s) on the heap");
            continue;
        }
        // It carried on without the block: the instance must still work.
        set_case(which + ", and create() still returned an instance");
        Live live(subject, fmt, handle);
        const std::string context = "on an instance that create() returned when its allocation " +
                                    std::to_string(k + 1) + " failed";
        Run r{fmt, 16, 8};
        r.context = context.c_str();
        run_frame(live, r);
    }
    return made;
}

std::string check_lifecycle(const Options &options)
{
    Subject subject(options);
    set_step("destroy(NULL)");
    subject.table->destroy(nullptr);

    Settings settings(options.settings);
    const unsigned rounds = 200;
    unsigned failures = 0;
    for (unsigned fmt : subject.formats) {
        set_case(std::string(host::format_name(fmt)) + ", " + std::to_string(rounds) +
                 " instances created and destroyed without a frame");
        for (unsigned i = 0; i < rounds; i++) {
            Live live(subject, fmt, settings);
            if (i % 2)
                live.output_size(240, 160);
        }
        // What create() takes, destroy() gives back.
        if (heap_watch_mechanism()) {
            const unsigned watched = 50;
            set_case(std::string(host::format_name(fmt)) + ", " + std::to_string(watched) +
                     " instances created and destroyed, the heap watched");
            heap_watch_begin();
            for (unsigned i = 0; i < watched; i++) {
                Live live(subject, fmt, settings);
                live.output_size(240, 160);
            }
            heap_watch_end(nullptr, nullptr);
            const long left = heap_watch_net();
            if (left != 0)
                throw Failure(std::to_string(watched) + " instances created and destroyed left " +
                              std::to_string(left) + " block(s) on the heap: destroy() does not free what "
                              "create() took");
        }
        if (heap_fail_supported())
            failures += check_create_out_of_memory(subject, fmt, settings);

        set_case(std::string(host::format_name(fmt)) + ", a configuration without get_float");
        { Live live(subject, fmt, settings, true); }

        // Two at once, the second with every key it asked for moved: each
        // keeps its own output size, whatever the other was created with.
        set_case(std::string(host::format_name(fmt)) + ", two instances at once with different settings");
        Live first(subject, fmt, settings);
        const host::Size before = first.output_size(240, 160);
        Settings other(settings.altered());
        {
            Live second(subject, fmt, other);
            second.output_size(240, 160);
            const host::Size during = first.output_size(240, 160);
            if (during.width != before.width || during.height != before.height)
                throw Failure("creating a second instance with other settings changed the first "
                              "one's output size for 240x160 from " +
                              std::to_string(before.width) + "x" + std::to_string(before.height) +
                              " to " + std::to_string(during.width) + "x" + std::to_string(during.height));
        }
        const host::Size after = first.output_size(240, 160);
        if (after.width != before.width || after.height != before.height)
            throw Failure("destroying a second instance changed the first one's output size");
        other.expect_no_late_call();
    }
    settings.expect_no_late_call();
    std::string keys;
    for (const auto &k : settings.asked())
        keys += std::string(keys.empty() ? "" : ", ") + k.first + " (default " + std::to_string(k.second) + ")";
    const std::string out_of_memory =
        heap_fail_supported() ? std::to_string(failures) + " allocation failures in create()"
                              : "no allocation failures in create() (not possible in a sanitizer build)";
    return std::to_string(rounds * subject.formats.size()) + " instances; " + out_of_memory +
           "; settings asked: " + (keys.empty() ? "none" : keys);
}

void dummy_work(void *, void *) {}

std::string check_packets(const Options &options)
{
    Subject subject(options);
    Settings settings(options.settings);
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        Live live(subject, fmt, settings);
        const unsigned threads = live.threads();
        const unsigned in_bytes = host::pixel_bytes(fmt);
        const Frame in{240, 160, 240 * size_t(in_bytes)};
        const host::Size out_size = live.output_size(in.width, in.height);
        const Frame out{out_size.width, out_size.height, size_t(out_size.width) * live.out_bytes()};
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
            Buffer input(in.pitch * in.height, Place::guard_after, seed, in.pitch);
            input.set_read_only(true);
            Buffer output(out.pitch * out.height, Place::guard_after, seed ^ 0x5a5a5a5au, out.pitch);
            const std::vector<uint8_t> before = output.frame_copy();

            std::vector<softfilter_packet> packets(threads + 8);
            for (size_t i = 0; i < packets.size(); i++)
                packets[i] = pass == 0 ? softfilter_packet{nullptr, nullptr}
                                       : softfilter_packet{dummy_work, &sentinel[i]};
            if (pass == 2) {
                input.protect(PROT_NONE);
                output.protect(PROT_NONE);
            }
            set_step(pass == 2 ? "packets() with both frames inaccessible (it may not read or write a pixel)"
                               : "packets()");
            subject.table->packets(live.handle(), packets.data(), output.frame(), out.pitch,
                                   input.frame(), in.width, in.height, in.pitch);
            set_step("between calls");
            if (pass == 2) {
                input.protect(PROT_READ);
                output.protect(PROT_READ | PROT_WRITE);
            }

            if (output.frame_copy() != before)
                throw Failure("packets() wrote a pixel: " + first_difference(before, output.frame_copy(), out.pitch));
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
            live.work(packets);
            frames++;
        }
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames";
}

// Runs the same cases once for each placement, each time on a fresh
// instance so that every placement sees the same history, and requires the
// same output from all of them: a filter's output may not depend on where
// the host put its frames.
template <typename Cases>
unsigned run_placed(const Subject &subject, unsigned fmt, Settings &settings,
                    std::initializer_list<Place> places, const Cases &cases)
{
    std::vector<std::vector<uint8_t>> first;
    std::vector<size_t> pitches;
    unsigned frames = 0;
    bool is_first = true;
    for (Place place : places) {
        Live live(subject, fmt, settings);
        size_t i = 0;
        for (Run r : cases(live)) {
            r.place = place;
            std::vector<uint8_t> got = run_frame(live, r);
            frames++;
            if (is_first) {
                first.push_back(std::move(got));
            } else if (got != first[i]) {
                throw Failure("the same frame gave another output with the frames placed elsewhere in "
                              "memory (" + std::string(place_name(*places.begin())) + ", then " +
                              place_name(place) + "): " + first_difference(first[i], got, r.out_pitch));
            }
            i++;
        }
        is_first = false;
    }
    return frames;
}

std::string check_memory(const Options &options)
{
    Subject subject(options);
    Settings settings(options.settings);
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        const unsigned in_bytes = host::pixel_bytes(fmt);
        auto cases = [&](Live &live) {
            std::vector<Run> runs;
            for (const auto &size : {std::make_pair(240u, 160u), {97u, 61u}, {320u, 240u}})
                for (unsigned pitches = 0; pitches < 2; pitches++) {
                    Run r{fmt, size.first, size.second};
                    r.in_pitch = pitch_for(size_t(size.first) * in_bytes, pitches);
                    r.out_pitch = pitch_for(declared_pitch(live, size.first, size.second), pitches);
                    r.seed = options.seed + static_cast<uint32_t>(runs.size());
                    runs.push_back(r);
                }
            return runs;
        };
        frames += run_placed(subject, fmt, settings,
                             {Place::guard_after, Place::guard_before, Place::padded}, cases);
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames against no-access pages and margins";
}

std::string check_sizes(const Options &options)
{
    Subject subject(options);
    Settings settings(options.settings);
    const std::pair<unsigned, unsigned> sizes[] = {
        {0, 0},   {0, 1},    {1, 0},     {1, 1},     {0, 7},     {5, 0},     {2, 3},     {3, 2},     {7, 5},
        {13, 11}, {31, 17},  {64, 48},   {240, 160}, {241, 163}, {251, 181}, {320, 240}, {397, 263},
    };
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        const unsigned in_bytes = host::pixel_bytes(fmt);
        auto cases = [&](Live &live) {
            std::vector<Run> runs;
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
    return std::to_string(frames) + " frames, " + std::to_string(sizeof sizes / sizeof sizes[0]) +
           " sizes x 3 input x 3 output pitches";
}

// A frame's rows are found by its pitch: the same picture given with other
// pitches (whole pixels, so that no rounding comes in) and other bytes
// between its rows gives the same output picture.
std::string check_pitches(const Options &options)
{
    Subject subject(options);
    Settings settings(options.settings);
    const std::pair<unsigned, unsigned> sizes[] = {{240, 160}, {97, 61}, {13, 11}};
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        const unsigned in_bytes = host::pixel_bytes(fmt);
        for (const auto &size : sizes) {
            std::vector<uint8_t> first;
            std::string first_pitches;
            for (unsigned in_kind = 0; in_kind < 2; in_kind++)
                for (unsigned out_kind = 0; out_kind < 2; out_kind++) {
                    Live live(subject, fmt, settings);
                    Run r{fmt, size.first, size.second};
                    r.seed = options.seed;
                    r.by_position = true;
                    r.in_pitch = pitch_for(size_t(size.first) * in_bytes, in_kind);
                    const size_t out_row = declared_pitch(live, size.first, size.second);
                    r.out_pitch = pitch_for(out_row, out_kind);
                    const std::string pitches = "input pitch " + std::to_string(r.in_pitch) +
                                                " and output pitch " + std::to_string(r.out_pitch);
                    std::vector<uint8_t> picture = run_frame(live, r);
                    frames++;
                    if (first_pitches.empty()) {
                        first = std::move(picture);
                        first_pitches = pitches;
                    } else if (picture != first) {
                        throw Failure("the same picture gave another output with " + pitches + " than with " +
                                      first_pitches + ": " + first_difference(first, picture, out_row) +
                                      " (rows not found by their pitch?)");
                    }
                }
        }
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames, each picture with 2 input x 2 output pitches";
}

std::string check_determinism(const Options &options)
{
    Subject subject(options);
    Settings settings(options.settings);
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

        auto expect = [&](const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                          const std::string &when, size_t pitch) {
            if (got != want)
                throw Failure("the same input gave another output " + when + ": " +
                              first_difference(want, got, pitch));
        };
        const size_t pitch_a = [&] { Live live(subject, fmt, settings); return declared_pitch(live, 240, 160); }();
        const size_t pitch_b = [&] { Live live(subject, fmt, settings); return declared_pitch(live, 97, 61); }();

        Live live(subject, fmt, settings);
        for (unsigned i = 0; i < 3; i++, frames++)
            expect(run_frame(live, a), fresh_a, "on frame " + std::to_string(i + 1) + " of one instance", pitch_a);
        expect(run_frame(live, b), fresh_b, "after the frame size changed", pitch_b);
        expect(run_frame(live, a), fresh_a, "after the frame size changed back", pitch_a);
        frames += 2;

        // A second instance with other settings, alive and driven in
        // between, changes nothing for the first.
        Settings other(settings.altered());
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

std::string check_uninitialised(const Options &options)
{
    const char *mechanism = heap_watch_mechanism();
    if (!mechanism)
        throw Failure("this build of softfilter cannot fill the heap's fresh blocks");
    Subject subject(options);
    Settings settings(options.settings);
    const std::pair<unsigned, unsigned> sizes[] = {{240, 160}, {97, 61}};
    const int fills[] = {0xa5, 0x5a};
    unsigned frames = 0;
    for (unsigned fmt : subject.formats)
        for (const auto &size : sizes) {
            std::vector<uint8_t> outputs[2];
            size_t pitch = 0;
            for (unsigned f = 0; f < 2; f++) {
                heap_fill(fills[f]);
                Live live(subject, fmt, settings);
                Run r{fmt, size.first, size.second};
                r.seed = options.seed;
                pitch = declared_pitch(live, size.first, size.second);
                outputs[f] = run_frame(live, r);
                run_frame(live, r);
                frames += 2;
                heap_fill(-1);
            }
            if (outputs[0] != outputs[1])
                throw Failure("the output depends on uninitialised heap memory: " +
                              first_difference(outputs[0], outputs[1], pitch) + " when fresh heap blocks hold " +
                              hex(fills[0]) + ", then " + hex(fills[1]));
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
    Settings settings(options.settings);
    const std::pair<unsigned, unsigned> sizes[] = {{240, 160}, {1, 1}, {397, 263}, {240, 160}};
    unsigned frames = 0;
    for (unsigned fmt : subject.formats) {
        Live live(subject, fmt, settings);
        for (const auto &size : sizes) {
            unsigned allocations = 0;
            std::string first;
            Run r{fmt, size.first, size.second};
            r.seed = options.seed;
            r.allocations = &allocations;
            r.first_allocation = &first;
            run_frame(live, r);
            frames++;
            if (allocations)
                throw Failure("the work routine took " + std::to_string(allocations) +
                              " block(s) from the heap, the first by " + first);
        }
    }
    settings.expect_no_late_call();
    return std::to_string(frames) + " frames watched through the " + std::string(mechanism);
}

} // namespace

const std::vector<Check> &all_checks()
{
    static const std::vector<Check> checks = {
        {"load", "the entry, the table, its version, names and formats", check_load},
        {"lifecycle", "create and destroy, no leak, two instances at once, destroy(NULL)", check_lifecycle},
        {"packets", "packets() fills its packets only, each with work_cb, and touches no pixel", check_packets},
        {"memory", "no access outside the frames: no-access pages, read-only input, margins", check_memory},
        {"sizes", "0 and 1 rows and columns, odd, prime and large sizes, odd pitches", check_sizes},
        {"pitches", "rows are found by their pitch: the same picture with other pitches, the same output",
         check_pitches},
        {"determinism", "the same input gives the same output, frame after frame and across instances",
         check_determinism},
        {"uninitialised", "the output does not depend on uninitialised heap memory", check_uninitialised},
        {"no-alloc", "the work routine takes nothing from the heap", check_no_alloc},
    };
    return checks;
}

} // namespace check
