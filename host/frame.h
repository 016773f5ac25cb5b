// Frames owned by the host: pixel memory with a pitch, optionally placed
// against a no-access page so that a filter's overrun faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Where a no-access page sits next to the frame's bytes.
enum class Guard {
    none,
    after,  // the frame's last byte is followed by the page
    before, // the page ends right before the frame's first byte
};

class Frame {
public:
    // A frame of width x height pixels of pixel_bytes each. pitch 0 means
    // width * pixel_bytes; a smaller pitch is raised to it. The frame holds
    // height rows of a full pitch each, the last row included, zero-filled.
    // Throws host::Error when memory cannot be had.
    Frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch = 0,
          Guard guard = Guard::none);
    ~Frame();
    Frame(Frame &&other) noexcept;
    Frame &operator=(Frame &&other) noexcept;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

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

    // Makes the frame's pages read-only, or writable again.
    void set_read_only(bool read_only);

private:
    void release();

    unsigned width_ = 0;
    unsigned height_ = 0;
    unsigned pixel_bytes_ = 0;
    size_t pitch_ = 0;
    uint8_t *data_ = nullptr;
    uint8_t *map_ = nullptr;     // the whole mapping, guard page included
    size_t map_size_ = 0;
    uint8_t *pages_ = nullptr;   // the accessible pages that hold the frame
    size_t pages_size_ = 0;
};

} // namespace host
