// SPDX-License-Identifier: MIT
// softfilter serve-frames: the armhf build's end of an ARM plug-in's frames
// on a video, as frame_exchange.h describes it. Started by this program of
// another machine, never by a user.
#include "commands.h"
#include "frame_exchange.h"

#include <tools/common/options.h>
#include <tools/common/settings.h>
#include <tools/common/text.h>

#include <host/filter.h>
#include <host/format.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The memory file, mapped as far as the parent has made it.
class SharedFrames {
public:
    ~SharedFrames()
    {
        if (data_)
            munmap(data_, size_);
    }
    // The mapping, holding at least bytes; throws when the file is smaller.
    uint8_t *map(size_t bytes)
    {
        // A mapping that is large enough is reused. A larger request may move it, so a pointer
        // from an earlier call must not be kept.
        if (bytes <= size_)
            return static_cast<uint8_t *>(data_);
        struct stat st;
        // Checked before mapping, because touching pages past the end of a mapped file raises
        // SIGBUS.
        if (fstat(cli::frame_memory_fd, &st) != 0 || uint64_t(st.st_size) < bytes)
            throw std::runtime_error("the frame memory is smaller than a frame");
        if (data_)
            munmap(data_, size_);
        // Cleared before mmap, so that if it fails the destructor does not unmap the old range a
        // second time.
        data_ = nullptr;
        size_ = 0;
        // The whole file is mapped rather than just bytes, so later requests within its size need
        // no new mapping. MAP_SHARED makes the output visible to the other process.
        void *data = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, cli::frame_memory_fd, 0);
        if (data == MAP_FAILED)
            throw std::bad_alloc();
        data_ = data;
        size_ = size_t(st.st_size);
        return static_cast<uint8_t *>(data_);
    }

private:
    void *data_ = nullptr;
    size_t size_ = 0;
};

// One request answered; false at a line that is no request.
bool answer(const std::string &request, host::Filter &filter, SharedFrames &frames, cli::LineChannel &channel)
{
    std::istringstream words(request);
    std::string verb;
    unsigned width = 0, height = 0, out_width = 0, out_height = 0;
    words >> verb >> width >> height;
    if (verb == "size" && words) {
        const host::Size out = filter.output_size(width, height);
        channel.send("output " + std::to_string(out.width) + " " + std::to_string(out.height));
        return true;
    }
    // A failed read leaves the stream failed, so the one test below covers all four numbers, as in
    // "frame 320 240 640 480".
    words >> out_width >> out_height;
    if (verb != "frame" || !words)
        return false;
    // Rows are packed without padding: 320 pixels of 4 bytes make a pitch of 1280, and 240 such
    // rows take 307200 bytes. The input lies at the start of the memory and the output at offset.
    const size_t in_pitch = size_t(width) * host::pixel_bytes(filter.in_fmt());
    const size_t out_pitch = size_t(out_width) * host::pixel_bytes(filter.out_fmt());
    const size_t offset = cli::output_offset(in_pitch * height);
    uint8_t *memory = frames.map(offset + out_pitch * out_height);
    filter.instance().run(memory + offset, out_pitch, memory, width, height, in_pitch);
    // Sent only once run() has returned, so the output is complete when the other side reads this.
    channel.send("done");
    return true;
}

} // namespace

int cli::command_serve_frames(const CommandCall &call)
{
    ArgScanner args(call.argc, call.argv);
    Settings settings;
    std::string format, plugin_name;
    while (!args.done()) {
        // Nothing is left to do here: the condition itself has consumed the option and its value.
        if (settings.take(args) || args.value("--format", &format)) {
        } else if (!args.separator()) {
            plugin_name = args.positional();
        }
    }
    const unsigned fmt = parse_format(format);
    if (!fmt || plugin_name.empty())
        throw UsageError("serve-frames is started by softfilter apply, with --format FMT -- PLUGIN");

    // Made outside the try block so that the handlers can still send on it. The usage errors above
    // are thrown before it exists and go to the caller instead.
    LineChannel channel(frame_socket_fd);
    try {
        const host::Config config = settings.build();
        const host::Plugin plugin(plugin_name);
        // Declared after plugin and therefore destroyed before it.
        host::Filter filter(plugin, fmt);
        filter.create(config);
        warn_unread_settings("apply", plugin.path(), config);
        channel.send("name " + printable(plugin.table().name));
        // Comes after create(), so that settings read while the filter is created are included.
        // Those read as floats are left out.
        for (const host::Config::Read &read : config.reads())
            if (!read.as_float)
                channel.send("setting " + std::to_string(int32_t(read.value)) + " " + printable(read.key));
        channel.send(std::string("ready ") + host::format_name(filter.out_fmt()));
        SharedFrames frames;
        std::string request;
        // The greeting is finished by now: name, any settings, then ready. From here each request
        // gets one reply, and the loop ends normally when receive() returns false.
        while (channel.receive(&request))
            if (!answer(request, filter, frames, channel))
                throw std::runtime_error("serve-frames: a request it does not know: " + printable(request));
    } catch (const std::bad_alloc &) {
        // Also reached when SharedFrames::map() cannot map the file. This handler must precede the
        // general one, which would otherwise catch bad_alloc too.
        channel.send("error out of memory in the armhf build");
        return exit_failure;
    } catch (const std::exception &e) {
        // The parent says it, as the command's error.
        channel.send("error " + printable(e.what()));
        return exit_failure;
    }
    return exit_ok;
}
