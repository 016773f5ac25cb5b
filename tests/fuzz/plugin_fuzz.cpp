// SPDX-License-Identifier: MIT
// Fuzzes one plug-in, loaded as a host loads it: the fuzzer picks the format,
// the sizes, the pitches, where the output frame lies and, for kessrow, px;
// every frame's output must equal the plain model's, and no byte outside
// the declared output frame may change. A frame of a second size follows on
// the same instance when the input asks for it.
#include <host/format.h>
#include <host/instance.h>
#include <host/plugin.h>
#include <host/pattern.h>
#include <reference.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Frames stay small, so that every run is fast.
const unsigned most_width = 300;
const unsigned most_height = 200;

host::Plugin *plugin = nullptr;

// Kept from one input to the next, so that an input costs what the plug-in
// does: the output frame is mapped once, at the largest size asked, and
// reshaped for each input, guard pages included; the buffers keep their
// room.
host::Frame output_frame;

// The input frames: read-only pages of the pattern, mapped once, in
// segments that each end against a no-access page. An input of n bytes is
// the last n bytes of the segment its seed picks, so that it needs neither
// a fill nor a change of protection, and a read past its end faults.
const size_t input_segments = 16;
size_t input_segment_bytes = 0;
size_t input_stride = 0; // a segment and the no-access page after it
uint8_t *input_arena = nullptr;

const uint8_t *input_at(uint32_t seed, size_t count)
{
    return input_arena + (seed % input_segments) * input_stride + input_segment_bytes - count;
}
std::vector<uint8_t> model_bytes;

// The C library's own copy and comparison, for the target's copies of whole
// frames: the sanitizer's versions check every byte's shadow, which costs
// more than the plug-in's work on a frame. The plug-in's calls are still
// checked.
using copy_function = void *(*)(void *, const void *, size_t);
using compare_function = int (*)(const void *, const void *, size_t);
copy_function copy_bytes = std::memcpy;
compare_function compare_bytes = std::memcmp;

// The fill: the host's pattern computed once, each seed a window of it at
// an offset of its own. Larger than any frame of an input with its margins.
const size_t seed_stride = 131;
std::vector<uint8_t> fill_source;

// Where fill() takes the pattern of seed from, when the window fits.
const uint8_t *filled_from(size_t count, uint32_t seed)
{
    const size_t from = size_t(seed & 0xffff) * seed_stride % (fill_source.size() / 2);
    return from + count <= fill_source.size() ? fill_source.data() + from : nullptr;
}

void fill(uint8_t *to, size_t count, uint32_t seed)
{
    if (const uint8_t *from = filled_from(count, seed))
        copy_bytes(to, from, count);
    else
        host::fill_pattern_bytes(to, count, seed, 0);
}

// Reads the fuzzer's bytes; zeros once they run out.
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned u16() { return u8() | unsigned(u8()) << 8; }
    bool more() const { return at_ < size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void mismatch(const char *what, size_t at, unsigned fmt, unsigned width, unsigned height,
                           size_t in_pitch, size_t out_pitch, int32_t px)
{
    std::fprintf(stderr,
                 "%s at byte %zu: format %u, input %ux%u pitch %zu, output pitch %zu, px %d\n",
                 what, at, fmt, width, height, in_pitch, out_pitch, px);
    std::abort();
}

// The px the filter uses for a configured value.
[[maybe_unused]] int32_t effective_px(int32_t px)
{
    return px < 0 ? 0 : px > 4096 ? 4096 : px;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Another build of the same filter may be named instead, e.g. to see a
    // change to it fail here.
    const char *path = std::getenv("SOFTFILTER_FUZZ_PLUGIN");
    plugin = new host::Plugin(path && *path ? path : FUZZ_PLUGIN_PATH);
    if (void *copy = dlsym(RTLD_NEXT, "memcpy"))
        copy_bytes = reinterpret_cast<copy_function>(copy);
    if (void *compare = dlsym(RTLD_NEXT, "memcmp"))
        compare_bytes = reinterpret_cast<compare_function>(compare);
    fill_source.resize(size_t(2) << 20);
    host::fill_pattern_bytes(fill_source.data(), fill_source.size(), 1, 0);

    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t largest = (size_t(most_width) * 4 + 23) * most_height;
    input_segment_bytes = (largest + page - 1) / page * page;
    input_stride = input_segment_bytes + page;
    void *arena = mmap(nullptr, input_segments * input_stride, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arena == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    input_arena = static_cast<uint8_t *>(arena);
    for (size_t i = 0; i < input_segments; i++) {
        uint8_t *segment = input_arena + i * input_stride;
        host::fill_pattern_bytes(segment, input_segment_bytes, uint32_t(i), 0);
        if (mprotect(segment, input_segment_bytes, PROT_READ) != 0 ||
            mprotect(segment + input_segment_bytes, page, PROT_NONE) != 0) {
            std::perror("mprotect");
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in(data, size);
    const unsigned fmt = in.u8() & 1 ? SOFTFILTER_FMT_XRGB8888 : SOFTFILTER_FMT_RGB565;
    const unsigned bytes = host::pixel_bytes(fmt);

    host::Config config;
    int32_t px = 8;
#if defined(FUZZ_MODEL_kessrow)
    // Mostly small values, either sign; now and then one at or past the
    // bounds, with a narrow frame so that the tall band stays cheap.
    const uint8_t px_mode = in.u8();
    bool narrow = false;
    if (px_mode < 16) {
        // Not configured: the default.
    } else if (px_mode < 232) {
        px = static_cast<int8_t>(in.u8());
        config.set("px", px);
    } else {
        static const int32_t edges[] = {INT32_MIN, -1, 4095, 4096, 4097, INT32_MAX};
        px = edges[in.u8() % 6];
        config.set("px", px);
        narrow = effective_px(px) > 256;
    }
#endif

    host::Instance instance(*plugin, fmt, config);

    for (unsigned frame = 0; frame < 2; frame++) {
        unsigned width = in.u16() % (most_width + 1);
        const unsigned height = in.u16() % (most_height + 1);
#if defined(FUZZ_MODEL_kessrow)
        if (narrow)
            width %= 9;
#endif
        const size_t in_pitch = size_t(width) * bytes + in.u8() % 24;
        const uint8_t out_extra = in.u8();
        const unsigned place = out_extra % 3; // guard after, guard before, margins
        const uint32_t seed = in.u8();

        const host::Size out = instance.output_size(width, height);
#if defined(FUZZ_MODEL_tolvane)
        if (out.width != reference::tolvane_width || out.height != reference::tolvane_height)
            mismatch("output size", 0, fmt, width, height, in_pitch, 0, px);
#else
        if (out.width != width || out.height != height + 2 * unsigned(effective_px(px)))
            mismatch("output size", 0, fmt, width, height, in_pitch, 0, px);
#endif
        const size_t out_pitch = size_t(out.width) * bytes + out_extra / 3 % 24;

        const uint8_t *const input = input_at(seed, in_pitch * height);

        // The declared frame, with a margin on the side that has no guard.
        const size_t frame_bytes = out_pitch * out.height;
        const size_t pre = place == 1 ? 0 : out_pitch + 7;
        const size_t post = place == 0 ? 0 : out_pitch + 5;
        const host::Guard guard = place == 0 ? host::Guard::after : place == 1 ? host::Guard::before : host::Guard::none;
        host::Frame &output = output_frame;
        output.reshape(out.width, out.height, bytes, out_pitch, host::Placement{guard, pre, post});
        uint8_t *const mapped = output.data() - pre; // the before margin's first byte
        const size_t mapped_bytes = pre + frame_bytes + post;
        fill(mapped, mapped_bytes, seed + 101);

        // What the margins must still hold, and the model's output frame.
        std::vector<uint8_t> pattern;
        const uint8_t *before = filled_from(mapped_bytes, seed + 101);
        if (!before) {
            pattern.assign(mapped, mapped + mapped_bytes);
            before = pattern.data();
        }
        std::vector<uint8_t> &model = model_bytes;
        model.resize(frame_bytes);
        copy_bytes(model.data(), before + pre, frame_bytes);
#if defined(FUZZ_MODEL_tolvane)
        reference::tolvane(model, out_pitch, out.height, input, in_pitch, width, height, bytes);
#else
        reference::kessrow(model, out_pitch, input, in_pitch, height, unsigned(effective_px(px)));
#endif

        instance.run(output.data(), out_pitch, input, width, height, in_pitch);

        if (compare_bytes(mapped, before, pre) != 0 || compare_bytes(mapped + pre, model.data(), frame_bytes) != 0 ||
            compare_bytes(mapped + pre + frame_bytes, before + pre + frame_bytes, post) != 0)
            for (size_t i = 0; i < mapped_bytes; i++) {
                const bool outside = i < pre || i >= pre + frame_bytes;
                if (mapped[i] != (outside ? before[i] : model[i - pre]))
                    mismatch(outside ? "a byte outside the output frame changed" : "the output differs from the model",
                             i, fmt, width, height, in_pitch, out_pitch, px);
            }
        if (!in.more())
            break;
    }
    return 0;
}
