/* SPDX-License-Identifier: MIT */
// Frames owned by the host: pixel memory with a pitch, optionally placed
// against a no-access page and between margins, so that a filter's overrun
// faults at once or shows in bytes that were not its to write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Where a no-access page sits next to the frame's bytes (and its margins).
enum class Guard {
    none,
    after,  // the last byte (of the after margin, if any) is followed by the page
    before, // the page ends right before the first byte (of the before margin)
};

// Where a frame lies in its mapping: bytes that belong to the mapping but
// not to the frame may sit on either side, between the frame and its guard.
struct Placement {
    Guard guard = Guard::none;
    size_t margin_before = 0;
    size_t margin_after = 0;
};

// What a filter may do with a frame's pages (its margins included).
enum class Access { none, read_only, read_write };

class Frame {
public:
    // An empty frame: 0x0 pixels, nothing mapped, data() null. It may be
    // assigned a frame, or given a shape by reshape().
    Frame() = default;
    // A frame of width x height pixels of pixel_bytes each. pitch 0 means
    // width * pixel_bytes; a smaller pitch is raised to it. The frame holds
    // height rows of a full pitch each, the last row included, zero-filled,
    // margins too. Throws host::Error when memory cannot be had.
    Frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch = 0,
          Guard guard = Guard::none);
    Frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
          const Placement &placement);
    ~Frame();
    Frame(Frame &&other) noexcept;
    Frame &operator=(Frame &&other) noexcept;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // Lays the frame out again as the constructor would for these values,
    // in the mapping it has when that holds them: a frame reshaped for each
    // of many inputs maps once, at its largest size, with a no-access page
    // on either side. The pages that hold the frame and its margins are
    // readable and writable again; the rest of the mapping allows no access,
    // so that the frame has no-access pages around it as a fresh one has.
    // The bytes are not cleared (they are what the last shape left). Changing
    // the protection costs in proportion to the frame, not the mapping.
    // Throws host::Error as the constructor does.
    void reshape(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                 const Placement &placement);

    bool empty() const { return map_ == nullptr; }
    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    unsigned pixel_bytes() const { return pixel_bytes_; }
    size_t pitch() const { return pitch_; }
    // pitch * height: every byte that belongs to the frame.
    size_t size() const { return pitch_ * height_; }

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    uint8_t *row(unsigned y) { return data_ + y * pitch_; }
    const uint8_t *row(unsigned y) const { return data_ + y * pitch_; }

    // The bytes that belong to the mapping, not to the frame, right before
    // its first byte and right after its last.
    size_t margin_before() const { return margin_before_; }
    size_t margin_after() const { return margin_after_; }

    // Changes what the frame's pages allow, or makes them read-only or
    // writable again. Throws host::Error when the system refuses.
    void set_access(Access access);
    void set_read_only(bool read_only) { set_access(read_only ? Access::read_only : Access::read_write); }

private:
    void release();
    // Sets prot on the pages from offset lo to hi of pages_, if any.
    void protect_pages(size_t lo, size_t hi, int prot);

    unsigned width_ = 0;
    unsigned height_ = 0;
    unsigned pixel_bytes_ = 0;
    size_t pitch_ = 0;
    uint8_t *data_ = nullptr;
    size_t margin_before_ = 0;
    size_t margin_after_ = 0;
    uint8_t *map_ = nullptr;     // the whole mapping, guard page included
    size_t map_size_ = 0;
    uint8_t *pages_ = nullptr;   // the accessible pages that hold the frame
    size_t pages_size_ = 0;
    bool reusable_ = false;      // mapped by reshape(): a page on either side
    bool writable_ = true;
    // The pages of pages_ that hold the frame and its margins, as offsets:
    // those that set_access() changes. Every page outside them allows no
    // access in a reshaped frame.
    size_t open_begin_ = 0;
    size_t open_end_ = 0;
};

} // namespace host
