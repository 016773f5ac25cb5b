#include <host/frame.h>

#include <host/error.h>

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

uint8_t pattern_byte(uint32_t seed, int64_t offset)
{
    uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull + seed * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<uint8_t>(1 + x % 255);
}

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
    pitch_ = pitch < row_bytes ? row_bytes : pitch;
    if (height != 0 && pitch_ > SIZE_MAX / height)
        throw Error("frame of " + std::to_string(height) + " rows of " + std::to_string(pitch_) +
                    " bytes does not fit in memory");
    const size_t frame_bytes = pitch_ * height;
    if (margin_before_ > SIZE_MAX / 4 || margin_after_ > SIZE_MAX / 4 || frame_bytes > SIZE_MAX / 4)
        throw Error("frame of " + std::to_string(frame_bytes) + " bytes and its margins do not fit in memory");
    const size_t bytes = margin_before_ + frame_bytes + margin_after_;

    // Fresh anonymous pages are zero-filled.
    pages_size_ = round_up_to_pages(bytes == 0 ? 1 : bytes);
    map_size_ = pages_size_ + (placement.guard == Guard::none ? 0 : page_size());
    void *map = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw Error("cannot map a frame of " + std::to_string(frame_bytes) + " bytes");
    map_ = static_cast<uint8_t *>(map);

    uint8_t *first = nullptr; // the first byte of the before margin
    switch (placement.guard) {
    case Guard::none:
        pages_ = map_;
        first = pages_;
        break;
    case Guard::after:
        pages_ = map_;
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
        margin_before_ = other.margin_before_;
        margin_after_ = other.margin_after_;
        map_ = other.map_;
        map_size_ = other.map_size_;
        pages_ = other.pages_;
        pages_size_ = other.pages_size_;
        other.map_ = nullptr;
        other.data_ = nullptr;
    }
    return *this;
}

void Frame::fill_pattern(uint32_t seed)
{
    const int64_t before = static_cast<int64_t>(margin_before_);
    const int64_t end = static_cast<int64_t>(size() + margin_after_);
    for (int64_t at = -before; at < end; at++)
        data_[at] = pattern_byte(seed, at);
}

bool Frame::margin_changed(uint32_t seed, int64_t *offset) const
{
    const int64_t before = static_cast<int64_t>(margin_before_);
    const int64_t frame_end = static_cast<int64_t>(size());
    const int64_t end = frame_end + static_cast<int64_t>(margin_after_);
    for (int64_t at = -before; at < end; at++) {
        if (at == 0)
            at = frame_end;
        if (at >= end)
            break;
        if (data_[at] != pattern_byte(seed, at)) {
            *offset = at;
            return true;
        }
    }
    return false;
}

void Frame::set_access(Access access)
{
    const int prot = access == Access::none        ? PROT_NONE
                     : access == Access::read_only ? PROT_READ
                                                   : PROT_READ | PROT_WRITE;
    protect(pages_, pages_size_, prot);
}

} // namespace host
