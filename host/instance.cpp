// SPDX-License-Identifier: MIT
#include <host/instance.h>

#include <host/format.h>

#include <string>

namespace host {

// Drives one plug-in instance through its table from create() to destroy(), with observer hooks
// around each call. Construction obtains a handle, then start() fixes the packet count that sizes
// packets_ and bounds every later frame. A frame passes through packets(), which lets the plug-in
// describe its jobs, and then work(), which runs them one after another on the calling thread.
// Both halves must receive the same array, in that order.
Instance::Instance(const Plugin &plugin, unsigned in_fmt, const Config &config, Observer *observer)
    : Instance(plugin, in_fmt, config.table(), config.userdata(), observer)
{
    // The instance is whole here, so ~Instance gives it back.
    if (!config.misuse().empty())
        throw Error(Error::Kind::config_misuse, path_ + ": in create(), " + config.misuse(),
                    config.misuse());
}

// Holding library_ keeps the plug-in's code mapped, so table_ stays valid until after destroy(). A
// null observer is replaced by none_, so the hooks need no null test.
Instance::Instance(const Plugin &plugin, unsigned in_fmt, const softfilter_config *config,
                   void *userdata, Observer *observer)
    : library_(plugin.library()), table_(&plugin.table()), path_(plugin.path()),
      observer_(observer ? observer : &none_)
{
    observer_->before(Call::create, 0);
    handle_ = table_->create(config, in_fmt, 0, 0, 0, 0, 0, userdata);
    observer_->after(Call::create, 0);
    if (!handle_)
        throw Error(Error::Kind::create_failed,
                    path_ + ": create failed for format " + format_name(in_fmt) + " (" +
                        std::to_string(in_fmt) + ")",
                    format_name(in_fmt));
    start();
}

void Instance::start()
{
    observer_->before(Call::threads, 0);
    threads_ = table_->threads(handle_);
    observer_->after(Call::threads, 0);
    // Tested before packets_ is sized: 1 to 256 pass, while 0 and 257 are refused.
    if (threads_ == 0 || threads_ > most_threads) {
        // ~Instance does not run for a constructor that throws: the instance
        // is given back here.
        observer_->before(Call::destroy, 0);
        table_->destroy(handle_);
        observer_->after(Call::destroy, 0);
        // The message is built only after destroy(), so a failed allocation here cannot leak the
        // handle.
        const std::string what = "threads() reports " + std::to_string(threads_) + " packets" +
                                 (threads_ == 0 ? std::string(": no work could ever be done")
                                                : ", more than the " + std::to_string(most_threads) +
                                                      " a host lends");
        throw Error(Error::Kind::bad_threads, path_ + ": " + what, what);
    }
    packets_.resize(threads_);
}

Instance::~Instance()
{
    observer_->before(Call::destroy, 0);
    table_->destroy(handle_);
    observer_->after(Call::destroy, 0);
}

// If preset is 0x0 and the plug-in writes only a width of 640, the result is 640x0.
Size Instance::output_size(unsigned width, unsigned height, Size preset) const
{
    Size size = preset;
    observer_->before(Call::output_size, 0);
    table_->output_size(handle_, &size.width, &size.height, width, height);
    observer_->after(Call::output_size, 0);
    return size;
}

// The output's width and height are not passed on: the caller must have sized it from
// output_size().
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
    packets(packets_, output, output_pitch, input, width, height, input_pitch);
    work(packets_);
}

void Instance::packets(std::vector<softfilter_packet> &packets, void *output, size_t output_pitch,
                       const void *input, unsigned width, unsigned height, size_t input_pitch)
{
    // Refused before the plug-in is called, since it may fill threads_ entries: with 3 packets, an
    // array of 2 throws and one of 5 is accepted.
    if (packets.size() < threads_)
        throw Error("a packet array of " + std::to_string(packets.size()) + " entries for " +
                    std::to_string(threads_) + " packets");
    observer_->before(Call::packets, 0);
    table_->packets(handle_, packets.data(), output, output_pitch, input, width, height,
                    input_pitch);
    observer_->after(Call::packets, 0);
}

void Instance::work(const std::vector<softfilter_packet> &packets)
{
    // Empty packets are skipped but keep their index, so the observer may see packets 0 and 2
    // without 1.
    for (unsigned i = 0; i < threads_ && i < packets.size(); i++) {
        if (!packets[i].work_cb)
            continue;
        observer_->before(Call::work, i);
        packets[i].work_cb(handle_, packets[i].work_data);
        observer_->after(Call::work, i);
    }
    // Reported even when no packet had a routine to run.
    observer_->frame_done();
}

} // namespace host
