#include "frame.h"

#include "plugin.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace host {

namespace {

size_t page_size()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up_to_pages(size_t bytes)
{
    const size_t page = page_size();
    return (bytes + page - 1) / page * page;
}

void protect(void *pages, size_t size, int prot)
{
    if (mprotect(pages, size, prot) != 0)
        throw Error("cannot change the protection of a frame's pages");
}

} // namespace

Frame::Frame(unsigned width, unsigned height, unsigned pixel_bytes, size_t pitch, Guard guard)
    : width_(width), height_(height), pixel_bytes_(pixel_bytes)
{
    const size_t row_bytes = static_cast<size_t>(width) * pixel_bytes;
    pitch_ = pitch < row_bytes ? row_bytes : pitch;
    if (height != 0 && pitch_ > SIZE_MAX / height)
        throw Error("frame of " + std::to_string(height) + " rows of " + std::to_string(pitch_) +
                    " bytes does not fit in memory");
    const size_t bytes = pitch_ * height;

    // Fresh anonymous pages are zero-filled.
    pages_size_ = round_up_to_pages(bytes == 0 ? 1 : bytes);
    map_size_ = pages_size_ + (guard == Guard::none ? 0 : page_size());
    void *map = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw Error("cannot map a frame of " + std::to_string(bytes) + " bytes");
    map_ = static_cast<uint8_t *>(map);

    switch (guard) {
    case Guard::none:
        pages_ = map_;
        data_ = pages_;
        break;
    case Guard::after:
        pages_ = map_;
        data_ = pages_ + pages_size_ - bytes;
        protect(map_ + pages_size_, page_size(), PROT_NONE);
        break;
    case Guard::before:
        pages_ = map_ + page_size();
        data_ = pages_;
        protect(map_, page_size(), PROT_NONE);
        break;
    }
}

Frame::~Frame() { release(); }

void Frame::release()
{
    if (map_)
        munmap(map_, map_size_);
    map_ = nullptr;
}

Frame::Frame(Frame &&other) noexcept { *this = std::move(other); }

Frame &Frame::operator=(Frame &&other) noexcept
{
    if (this != &other) {
        release();
        width_ = other.width_;
        height_ = other.height_;
        pixel_bytes_ = other.pixel_bytes_;
        pitch_ = other.pitch_;
        data_ = other.data_;
        map_ = other.map_;
        map_size_ = other.map_size_;
        pages_ = other.pages_;
        pages_size_ = other.pages_size_;
        other.map_ = nullptr;
        other.data_ = nullptr;
    }
    return *this;
}

void Frame::set_read_only(bool read_only)
{
    protect(pages_, pages_size_, read_only ? PROT_READ : PROT_READ | PROT_WRITE);
}

} // namespace host
