// One filter instance, driven in the host's calling order:
// create -> threads and output size -> for each frame, packets then the
// work_cb of each filled packet -> destroy.
#pragma once

#include "config.h"
#include "frame.h"
#include "plugin.h"

#include <memory>
#include <vector>

namespace host {

struct Size {
    unsigned width;
    unsigned height;
};

class Instance {
public:
    // Calls create() with config's accessor, the input format and zeros for
    // the host's own values. Throws Error when create() returns NULL.
    Instance(const Plugin &plugin, unsigned in_fmt, const Config &config);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    unsigned in_fmt() const { return in_fmt_; }
    unsigned threads() const { return threads_; }
    Size output_size(unsigned width, unsigned height) const;
    void *handle() const { return handle_; }

    // One frame: packets(), then the work_cb of every packet it filled.
    void run(Frame &output, const Frame &input);
    void run(void *output, size_t output_pitch, const void *input, unsigned width,
             unsigned height, size_t input_pitch);

private:
    std::shared_ptr<void> library_;
    const softfilter_implementation *table_;
    unsigned in_fmt_;
    void *handle_ = nullptr;
    unsigned threads_ = 0;
    std::vector<softfilter_packet> packets_;
};

} // namespace host
