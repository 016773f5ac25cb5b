// SPDX-License-Identifier: MIT
#include <host/frame.h>

#include <host/error.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace host {

namespace {

size_t page_size()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// With 4096-byte pages, 1 gives 4096 and 4097 gives 8192. 0 stays 0, which is why callers pass 1
// for an empty frame: mmap() refuses a length of 0.
size_t round_up_to_pages(size_t bytes)
{
    const size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

// pages must lie on a page boundary, as mprotect() demands.
void protect(void *pages, size_t size, int prot)
{
    if (mprotect(pages, size, prot) != 0)
        throw Error("cannot change the protection of a frame's pages");
}

} // namespace

namespace {

// The bytes of a frame and its margins: throws Error when they do not fit
// in memory. *frame_bytes gets the frame's own.
size_t frame_extent(unsigned height, size_t pitch, const Placement &placement, size_t *frame_bytes)
{
    // Divides so that the test itself cannot overflow; a height of 0 skips the division.
    if (height != 0 && pitch > SIZE_MAX / height)
        throw Error("frame of " + std::to_string(height) + " rows of " + std::to_string(pitch) +
                    " bytes does not fit in memory");
    *frame_bytes = pitch * height;
    // With each part at most a quarter of the range, the sum cannot wrap, and there is room left
    // for page rounding and guard pages.
    if (placement.margin_before > SIZE_MAX / 4 || placement.margin_after > SIZE_MAX / 4 ||
        *frame_bytes > SIZE_MAX / 4)
        throw Error("frame of " + std::to_string(*frame_bytes) + " bytes and its margins do not fit in memory");
    return placement.margin_before + *frame_bytes + placement.margin_after;
}

} // namespace

Frame::Frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch, Guard guard)
    : Frame(width, height, pixel_bytes, pitch, Placement{guard, 0, 0})
{
}

Frame::Frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
             const Placement &placement)
    : width_(width), height_(height), pixel_bytes_(pixel_bytes),
      margin_before_(placement.margin_before), margin_after_(placement.margin_after)
{
    const size_t row_bytes = static_cast<size_t>(width) * pixel_bytes;
    // A pitch too small for one row, including 0, is raised to the row's size.
    pitch_ = pitch < row_bytes ? row_bytes : pitch;
    size_t frame_bytes = 0;
    const size_t bytes = frame_extent(height, pitch_, placement, &frame_bytes);

    // Fresh anonymous pages are zero-filled.
    pages_size_ = round_up_to_pages(bytes == 0 ? 1 : bytes);
    map_size_ = pages_size_ + (placement.guard == Guard::none ? 0 : page_size());
    void *map = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw Error("out of memory while mapping a frame of " + std::to_string(frame_bytes) + " bytes");
    map_ = static_cast<uint8_t *>(map);

    uint8_t *first = nullptr; // the first byte of the before margin
    switch (placement.guard) {
    case Guard::none:
        pages_ = map_;
        first = pages_;
        break;
    case Guard::after:
        pages_ = map_;
        // Pushes the bytes to the end of the pages so that the first byte past the after margin is
        // in the guard page. With 100 bytes in a 4096-byte page, first is at offset 3996.
        first = pages_ + pages_size_ - bytes;
        protect(map_ + pages_size_, page_size(), PROT_NONE);
        break;
    case Guard::before:
        pages_ = map_ + page_size();
        first = pages_;
        protect(map_, page_size(), PROT_NONE);
        break;
    }
    data_ = first + margin_before_;
    // All pages except the guard count as open, which is the range set_access() works on.
    open_begin_ = 0;
    open_end_ = pages_size_;
}


// Gives the frame a new shape, keeping its mapping where that is large enough. Reused pages are
// not cleared, so they may still hold bytes of an earlier shape. The sizes are worked out first,
// so a shape that is too large throws before the old frame is touched.
void Frame::reshape(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch,
                    const Placement &placement)
{
    const size_t row_bytes = static_cast<size_t>(width) * pixel_bytes;
    const size_t new_pitch = pitch < row_bytes ? row_bytes : pitch;
    size_t frame_bytes = 0;
    const size_t bytes = frame_extent(height, new_pitch, placement, &frame_bytes);
    const size_t needed = round_up_to_pages(bytes == 0 ? 1 : bytes);
    const size_t page = page_size();
    // Only a mapping made here is reused, as it has a closed page on both sides and so serves
    // either guard.
    if (!reusable_ || pages_size_ < needed) {
        release();
        // Everything starts closed, and only the pages a shape needs are opened later. The outer
        // two pages never are.
        void *map = mmap(nullptr, needed + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw Error("out of memory while mapping a frame of " + std::to_string(frame_bytes) + " bytes");
        map_ = static_cast<uint8_t *>(map);
        map_size_ = needed + 2 * page;
        pages_ = map_ + page;
        pages_size_ = needed;
        reusable_ = true;
        open_begin_ = open_end_ = 0;
    }
    // Against the page after, or the page before; a frame without a guard
    // lies at the start.
    const size_t offset = placement.guard == Guard::after ? pages_size_ - bytes : 0;
    // With 4096-byte pages, 5000 bytes placed at the end of 16384 start at offset 11384, so the
    // open range is 8192 to 16384.
    const size_t begin = offset / page * page;
    const size_t end = round_up_to_pages(offset + bytes);
    // Closes the pages the last shape held and this one does not, and opens
    // this one's, or only those it adds when the last was writable.
    protect_pages(open_begin_, std::min(open_end_, begin), PROT_NONE);
    protect_pages(std::max(open_begin_, end), open_end_, PROT_NONE);
    // When set_access() has taken writing away, the pages shared with the last shape need their
    // protection reset too, so the whole range is set.
    if (!writable_) {
        protect_pages(begin, end, PROT_READ | PROT_WRITE);
    } else {
        protect_pages(begin, std::min(end, open_begin_), PROT_READ | PROT_WRITE);
        protect_pages(std::max(begin, open_end_), end, PROT_READ | PROT_WRITE);
    }
    open_begin_ = begin;
    open_end_ = end;
    writable_ = true;
    width_ = width;
    height_ = height;
    pixel_bytes_ = pixel_bytes;
    pitch_ = new_pitch;
    margin_before_ = placement.margin_before;
    margin_after_ = placement.margin_after;
    data_ = pages_ + offset + margin_before_;
}

// Takes offsets from pages_. An empty or reversed range does nothing, so reshape() can pass its
// min and max results without testing them.
void Frame::protect_pages(size_t lo, size_t hi, int prot)
{
    if (hi > lo)
        protect(pages_ + lo, hi - lo, prot);
}

Frame::~Frame() { release(); }

// Can be called again, since map_ is then null. Clearing reusable_ makes the next reshape() map
// new pages.
void Frame::release()
{
    if (map_)
        munmap(map_, map_size_);
    map_ = nullptr;
    data_ = nullptr;
    reusable_ = false;
    writable_ = true;
}

Frame::Frame(Frame &&other) noexcept { *this = std::move(other); }

Frame &Frame::operator=(Frame &&other) noexcept
{
    // Without this test, assigning a frame to itself would unmap the pages it is about to keep.
    if (this != &other) {
        release();
        width_ = other.width_;
        height_ = other.height_;
        pixel_bytes_ = other.pixel_bytes_;
        pitch_ = other.pitch_;
        data_ = other.data_;
        margin_before_ = other.margin_before_;
        margin_after_ = other.margin_after_;
        map_ = other.map_;
        map_size_ = other.map_size_;
        pages_ = other.pages_;
        pages_size_ = other.pages_size_;
        reusable_ = other.reusable_;
        writable_ = other.writable_;
        open_begin_ = other.open_begin_;
        open_end_ = other.open_end_;
        // The mapping now has one owner: with map_ null, the other frame's destructor does not
        // unmap it.
        other.map_ = nullptr;
        other.reusable_ = false;
        other.data_ = nullptr;
    }
    return *this;
}

// Applies to all open pages, margins included, and leaves guard pages closed. writable_ records
// the result for the next reshape().
void Frame::set_access(Access access)
{
    const int prot = access == Access::none        ? PROT_NONE
                     : access == Access::read_only ? PROT_READ
                                                   : PROT_READ | PROT_WRITE;
    protect_pages(open_begin_, open_end_, prot);
    writable_ = access == Access::read_write;
}

} // namespace host
