#include "instance.h"

#include <string>

namespace host {

Instance::Instance(const Plugin &plugin, unsigned in_fmt, const Config &config)
    : library_(plugin.library()), table_(&plugin.table()), in_fmt_(in_fmt)
{
    handle_ = table_->create(config.table(), in_fmt, 0, 0, 0, 0, 0, config.userdata());
    if (!handle_)
        throw Error(plugin.path() + ": create failed for format " + format_name(in_fmt) + " (" +
                    std::to_string(in_fmt) + ")");
    threads_ = table_->threads(handle_);
    // One entry at least, so that a filter that reports no threads still
    // writes into the array rather than through a null pointer.
    packets_.resize(threads_ ? threads_ : 1);
}

Instance::~Instance() { table_->destroy(handle_); }

Size Instance::output_size(unsigned width, unsigned height) const
{
    Size size{0, 0};
    table_->output_size(handle_, &size.width, &size.height, width, height);
    return size;
}

void Instance::run(Frame &output, const Frame &input)
{
    run(output.data(), output.pitch(), input.data(), input.width(), input.height(), input.pitch());
}

void Instance::run(void *output, size_t output_pitch, const void *input, unsigned width,
                   unsigned height, size_t input_pitch)
{
    // Cleared each frame, so that a packet left unfilled is seen as such
    // rather than run with a stale routine.
    for (softfilter_packet &packet : packets_)
        packet = softfilter_packet{nullptr, nullptr};
    table_->packets(handle_, packets_.data(), output, output_pitch, input, width, height,
                    input_pitch);
    for (const softfilter_packet &packet : packets_)
        if (packet.work_cb)
            packet.work_cb(handle_, packet.work_data);
}

} // namespace host
