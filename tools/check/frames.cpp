// SPDX-License-Identifier: MIT
#include "frames.h"

#include "fault.h"

#include <algorithm>
#include <cstring>

namespace check {

const uint64_t largest_mapping = uint64_t(64) << 20;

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

namespace {

// The margin bytes on one side of a frame that no longer hold the pattern:
// how many, and the nearest and the farthest, as distances from the
// frame's edge (1: the byte next to it).
struct SideWrites {
    uint64_t count = 0;
    uint64_t nearest = 0;
    uint64_t farthest = 0;
};

// The count margin bytes at `at`, whose pattern starts at offset from the
// frame's first byte; edge turns an offset into a distance.
template <typename Distance>
SideWrites side_writes(const uint8_t *at, size_t count, uint32_t seed, int64_t offset, Distance distance)
{
    SideWrites w;
    uint8_t expected[4096];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, sizeof expected);
        host::fill_pattern_bytes(expected, n, seed, offset + static_cast<int64_t>(done));
        if (std::memcmp(at + done, expected, n) != 0)
            for (size_t i = 0; i < n; i++)
                if (at[done + i] != expected[i]) {
                    const uint64_t d = distance(offset + static_cast<int64_t>(done + i));
                    w.nearest = w.count == 0 || d < w.nearest ? d : w.nearest;
                    w.farthest = d > w.farthest ? d : w.farthest;
                    w.count++;
                }
        done += n;
    }
    return w;
}

std::string byte_count(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// "row 161, bytes 0 to 479" for the bytes that lie at row and byte a, then b.
std::string row_span(int64_t row_a, uint64_t a, int64_t row_b, uint64_t b)
{
    if (row_a != row_b)
        return "rows " + std::to_string(std::min(row_a, row_b)) + " to " + std::to_string(std::max(row_a, row_b));
    if (a == b)
        return "row " + std::to_string(row_a) + ", byte " + std::to_string(a);
    return "row " + std::to_string(row_a) + ", bytes " + std::to_string(std::min(a, b)) + " to " +
           std::to_string(std::max(a, b));
}

std::string side_text(const SideWrites &w, bool before, size_t pitch, unsigned height)
{
    const char *side = before ? " before its first byte" : " past its last byte";
    std::string text = w.count == 1 ? byte_count(w.nearest) + side
                                    : std::to_string(w.count) + side + ", from " + std::to_string(w.nearest) +
                                          " to " + byte_count(w.farthest) + (before ? " before it" : " past it");
    if (pitch == 0)
        return text;
    // Rows past the frame go on from its height; rows before it count
    // back from -1.
    auto row = [&](uint64_t d) {
        return before ? -1 - static_cast<int64_t>((d - 1) / pitch) : static_cast<int64_t>(height + (d - 1) / pitch);
    };
    auto byte = [&](uint64_t d) { return before ? pitch - 1 - (d - 1) % pitch : (d - 1) % pitch; };
    return text + " (" + row_span(row(w.nearest), byte(w.nearest), row(w.farthest), byte(w.farthest)) +
           " at its pitch of " + std::to_string(pitch) + ")";
}

} // namespace

std::string outside_writes(const host::Frame &frame, const host::Placement &placement, uint32_t seed)
{
    const int64_t before = static_cast<int64_t>(placement.margin_before);
    const int64_t size = static_cast<int64_t>(frame.size());
    const SideWrites sides[2] = {
        side_writes(frame.data() - before, placement.margin_before, seed, -before,
                    [](int64_t o) { return static_cast<uint64_t>(-o); }),
        side_writes(frame.data() + size, placement.margin_after, seed, size,
                    [size](int64_t o) { return static_cast<uint64_t>(o - size + 1); }),
    };
    if (sides[0].count + sides[1].count == 0)
        return "";
    std::string text = "wrote " + byte_count(sides[0].count + sides[1].count) + " outside the output frame: ";
    for (int i = 0; i < 2; i++)
        if (sides[i].count)
            text += (i == 1 && sides[0].count ? "; " : "") + side_text(sides[i], i == 0, frame.pitch(), frame.height());
    return text;
}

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

    note_frames(&input, &output);
    note_input(&input, r.fmt);
    live.run(output, input, r.allocations, r.first_allocation);
    note_frames(nullptr, nullptr);

    const host::Placement placement = placement_for(out.pitch, r.place);
    const std::string outside = outside_writes(output, placement, out_seed);
    if (!outside.empty())
        throw Failure(outside + save_margins(output, placement.margin_before, placement.margin_after, out_seed,
                                             live.out_fmt()));
    if (!r.by_position)
        return bytes_of(output);
    std::vector<uint8_t> picture;
    for (unsigned y = 0; y < out.height; y++)
        picture.insert(picture.end(), output.row(y), output.row(y) + out_row);
    return picture;
}

FramePicture output_picture(Live &live, const Run &r, const std::vector<uint8_t> &bytes)
{
    const host::Size size = live.mapped_output_size(r.width, r.height);
    const size_t row = size_t(size.width) * live.out_bytes();
    const size_t pitch = r.by_position || r.out_pitch == 0 ? row : r.out_pitch;
    const unsigned rows = pitch == 0 ? 0 : static_cast<unsigned>(std::min<size_t>(size.height, bytes.size() / pitch));
    return FramePicture{bytes.data(), size.width, rows, pitch, live.out_fmt()};
}

} // namespace check
