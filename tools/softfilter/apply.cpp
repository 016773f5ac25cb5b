// SPDX-License-Identifier: MIT
// softfilter apply: runs a plug-in on a PNG picture, the test card, a raw
// video stream or a video file, as a host would.
#include "apply_options.h"
#include "commands.h"
#include "foreign_arch.h"
#include "foreign_video.h"
#include "input_file.h"
#include "output_file.h"
#include "picture.h"
#include "screen.h"
#include "video.h"

#include <tools/common/options.h>
#include <tools/common/progress.h>
#include <tools/common/settings.h>
#include <tools/common/text.h>

#include <host/filter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The plug-in negotiated for one input format (host::Filter refuses an
// output format softfilter cannot write). Its instance is made by
// create_instance(), once the input and the output are open: what create()
// does to the process (its folder, its umask) cannot move or spoil them.
host::Filter negotiate(const host::Plugin &plugin, unsigned fmt) { return host::Filter(plugin, fmt); }

// A video's filter whose frames are composed on the screen after the
// plug-in: the encoder sees screen-sized frames. The plug-in's own output
// frame is kept and reused, as the plain video path reuses its output.
class ScreenVideoFilter {
public:
    ScreenVideoFilter(const cli::Screen &screen, const cli::VideoFilter &inner) : screen_(screen), inner_(inner)
    {
        video_.in_fmt = inner.in_fmt;
        video_.out_fmt = inner.out_fmt;
        video_.output_size = [this](unsigned width, unsigned height) {
            size_for(width, height);
            return host::Size{screen_.width, screen_.height};
        };
        video_.run = [this](host::Frame &output, const host::Frame &input) {
            if (input.width() != in_width_ || input.height() != in_height_)
                size_for(input.width(), input.height());
            inner_.run(plugin_output_, input);
            cli::compose_screen(screen_, plugin_output_, output);
        };
        if (inner.finish)
            video_.finish = [this] { inner_.finish(); };
    }
    const cli::VideoFilter &video()
    {
        video_.out_fmt = inner_.out_fmt; // known once the plug-in was asked
        return video_;
    }

private:
    void size_for(unsigned width, unsigned height)
    {
        const host::Size size = inner_.output_size(width, height);
        video_.out_fmt = inner_.out_fmt;
        in_width_ = width;
        in_height_ = height;
        if (plugin_output_.width() != size.width || plugin_output_.height() != size.height)
            plugin_output_ = host::Frame(size.width, size.height, host::pixel_bytes(inner_.out_fmt));
    }

    cli::Screen screen_;
    const cli::VideoFilter &inner_;
    cli::VideoFilter video_;
    host::Frame plugin_output_;
    unsigned in_width_ = 0, in_height_ = 0;
};

// The video through the filter, composed on the screen when --screen asks.
void run_video_through(const cli::ApplyOptions &options, const cli::VideoFilter &video)
{
    if (options.screen.empty()) {
        cli::run_video(cli::video_options(options), video);
        return;
    }
    ScreenVideoFilter screen(cli::apply_screen(options), video);
    cli::run_video(cli::video_options(options), screen.video());
}

// Unless quiet, the keys the plug-in read go to standard error when it is a
// terminal.
void create_instance(host::Filter &filter, const host::Config &config, bool quiet)
{
    const std::string &path = filter.plugin().path();
    try {
        filter.create(config);
    } catch (const std::bad_alloc &) {
        throw host::Error(path + ": out of memory while creating an instance");
    }
    // What the plug-in read, said where a person watches; a key it never
    // read is warned about wherever standard error goes.
    if (!quiet && isatty(STDERR_FILENO) && !config.reads().empty())
        std::fprintf(stderr, "softfilter apply: %s read %s\n", cli::printable(path).c_str(),
                     cli::settings_read(config).c_str());
    cli::warn_unread_settings("apply", path, config);
}

void run_picture(const cli::ApplyOptions &options, const host::Config &config, unsigned fmt)
{
    const host::Plugin plugin(options.plugin);
    // The instance is destroyed before the file is kept: a plug-in that ends
    // the process there leaves no file.
    std::optional<host::Filter> filter(negotiate(plugin, fmt));

    cli::RgbImage picture;
    const std::string testcard = "testcard:";
    if (options.input.compare(0, testcard.size(), testcard) == 0) {
        const cli::Size size = cli::parse_size(options.input.substr(testcard.size()), "testcard:");
        picture = cli::make_testcard(size.width, size.height);
    } else {
        picture = cli::read_png(options.input);
    }
    cli::OutputFile file(options.output);
    create_instance(*filter, config, options.quiet);

    const host::Size out_size = cli::declared_output_size(*filter, picture.width, picture.height);
    host::Frame input(picture.width, picture.height, host::pixel_bytes(fmt));
    cli::image_to_frame(picture, fmt, input);
    const unsigned out_fmt = filter->out_fmt();
    host::Frame output(out_size.width, out_size.height, host::pixel_bytes(out_fmt));
    filter->run(output, input);
    filter.reset();
    if (!options.screen.empty()) {
        const cli::Screen screen = cli::apply_screen(options);
        host::Frame composed(screen.width, screen.height, output.pixel_bytes());
        cli::compose_screen(screen, output, composed);
        output = std::move(composed);
    }

    const std::vector<uint8_t> png = cli::encode_png(cli::frame_to_image(output, out_fmt));
    file.write(png.data(), png.size());
    file.commit();
}

void run_raw(const cli::ApplyOptions &options, const host::Config &config, unsigned fmt, cli::Size size)
{
    const host::Plugin plugin(options.plugin);
    // Destroyed before the file is kept, as for a picture.
    std::optional<host::Filter> filter(negotiate(plugin, fmt));
    cli::check_picture_size(size.width, size.height, "--raw");

    const std::string in_name = cli::input_name(options.input);
    const int in_fd = cli::open_input(options.input);
    struct Closer {
        int fd;
        ~Closer() { cli::close_input(fd); }
    } closer{in_fd};
    cli::OutputFile out(options.output);
    create_instance(*filter, config, options.quiet);
    const host::Size out_size = cli::declared_output_size(*filter, size.width, size.height);

    host::Frame input(size.width, size.height, host::pixel_bytes(fmt));
    // Zeroed once, black, and reused: what a filter leaves unwritten stays
    // as the previous frame left it.
    host::Frame output(out_size.width, out_size.height, host::pixel_bytes(filter->out_fmt()));
    // With --screen, each output frame composed on the screen is written.
    const bool on_screen = !options.screen.empty();
    const cli::Screen screen = on_screen ? cli::apply_screen(options) : cli::Screen{};
    host::Frame composed = on_screen ? host::Frame(screen.width, screen.height, output.pixel_bytes()) : host::Frame();
    const host::Frame &written = on_screen ? composed : output;
    cli::widen_pipe(in_fd, input.size());
    cli::widen_pipe(out.fd(), written.size());

    cli::Progress progress(options.quiet);
    unsigned long frames = 0;
    for (;;) {
        const size_t got = cli::read_full(in_fd, input.data(), input.size(), in_name);
        if (got == 0)
            break;
        if (got < input.size()) {
            // The whole frames are kept: a stream cut short still gave them.
            // With none, there is nothing to keep and an older file stays.
            if (frames > 0) {
                filter.reset();
                out.commit();
            }
            const std::string cut = in_name + ": the stream ends inside frame " +
                                    std::to_string(frames + 1) + " (" + std::to_string(got) +
                                    " of " + std::to_string(input.size()) + " bytes); ";
            if (frames == 0)
                throw std::runtime_error(cut + "no whole frame came before it, so nothing was written");
            throw std::runtime_error(cut + "the " + std::to_string(frames) + " whole frame" +
                                     (frames == 1 ? " before it was" : "s before it were") + " written");
        }
        filter->run(output, input);
        if (on_screen)
            cli::compose_screen(screen, output, composed);
        try {
            out.write(written.data(), written.size());
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(std::string(e.what()) + " after " + cli::frames_text(frames));
        }
        frames++;
        progress.update(frames);
    }
    // No frame is no video: an older file stays, as for a stream cut
    // inside its first frame.
    if (frames == 0)
        throw std::runtime_error(in_name + ": the stream is empty, not one whole frame of " +
                                 std::to_string(input.size()) + " bytes; nothing was written");
    filter.reset();
    out.commit();
    progress.finish(frames);
}

// Whether a name is one of a video file (by the suffixes of the containers
// and streams that apply writes): a picture written there would be a PNG
// under a video's name.
bool is_video_name(const std::string &output)
{
    static const char *const video_suffixes[] = {
        "mp4", "m4v", "mov", "mkv", "webm", "avi", "ogv", "ogg", "ts", "m2ts", "mts",
        "mpg", "mpeg", "vob", "flv", "nut", "wmv", "asf", "3gp", "y4m", "yuv", "rgb",
        "h264", "264", "hevc", "h265", "265", "mjpeg", "mjpg", "ivf", "m2v"};
    const size_t slash = output.rfind('/');
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string suffix = base.substr(dot + 1);
    for (char &c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *video : video_suffixes)
        if (suffix == video)
            return true;
    return false;
}

// The options that only a video takes, refused for a picture or a raw
// stream.
void refuse_video_options(const cli::ApplyOptions &options)
{
    const char *video_only = !options.codec.empty()     ? "--codec"
                             : options.crf >= 0         ? "--crf"
                             : !options.preset.empty()  ? "--preset"
                             : options.scale_width      ? "--scale"
                             : options.start >= 0       ? "--start"
                             : options.duration >= 0    ? "--duration"
                             : options.frames >= 0      ? "--frames"
                             : !options.audio.empty()   ? "--audio"
                             : !options.subtitles.empty() ? "--subtitles"
                             : options.keep_going       ? "--keep-going"
                                                        : nullptr;
    if (video_only)
        throw cli::UsageError(std::string(video_only) + " is for video files, not " +
                              (options.raw.empty() ? "pictures" : "raw streams"));
}

// --raw's pixel format, from --pix-fmt, checked against --format's fmt.
unsigned raw_format(const cli::ApplyOptions &options, unsigned fmt)
{
    unsigned raw_fmt = SOFTFILTER_FMT_XRGB8888;
    if (options.pix_fmt == "rgb565le")
        raw_fmt = SOFTFILTER_FMT_RGB565;
    else if (!options.pix_fmt.empty() && options.pix_fmt != "bgr0")
        throw cli::UsageError("--pix-fmt expects bgr0 or rgb565le, got \"" + options.pix_fmt + "\"");
    if (!options.format.empty() && fmt != raw_fmt)
        throw cli::UsageError("--format " + options.format + " does not match --pix-fmt " +
                              (options.pix_fmt.empty() ? "bgr0" : options.pix_fmt));
    return raw_fmt;
}

void run_video_file(const cli::ApplyOptions &options, const host::Config &config, unsigned fmt)
{
    // A plug-in for 32-bit ARM runs in the armhf build alone; the video is
    // read and written here.
    if (cli::is_foreign_plugin(options.plugin)) {
        cli::ForeignVideoFilter foreign(options.plugin, fmt, options.settings);
        run_video_through(options, foreign.video());
        return;
    }
    const host::Plugin plugin(options.plugin);
    // The instance is made when the video asks the first output size: its
    // input is open by then, and the output is named from the folder the
    // program started in (output_file.h). It is destroyed after the last
    // frame, before the file is kept.
    std::optional<host::Filter> filter(negotiate(plugin, fmt));
    bool created = false;
    cli::VideoFilter video{
        filter->in_fmt(), filter->out_fmt(),
        [&](unsigned width, unsigned height) {
            if (!created)
                create_instance(*filter, config, options.quiet);
            created = true;
            return cli::declared_output_size(*filter, width, height);
        },
        [&filter](host::Frame &output, const host::Frame &input) { filter->run(output, input); },
        [&filter] { filter.reset(); }};
    run_video_through(options, video);
}

} // namespace

int cli::command_apply(const CommandCall &call)
{
    ApplyOptions options;
    if (!parse_apply(call.argc, call.argv, options)) {
        std::fputs(apply_usage, stdout);
        return exit_ok;
    }
    const bool video = options.raw.empty() && is_video_input(options.input);
    const int handed_over = hand_over_foreign_plugin(call, options.plugin, options.plugin_at, video);
    if (handed_over >= 0)
        return handed_over;

    // As compressors do: a picture's bytes would only garble the terminal.
    if (options.output == "-" && options.raw.empty() && isatty(STDOUT_FILENO))
        throw std::runtime_error("standard output is a terminal: a PNG picture is not written to "
                                 "it (redirect it, or give an OUTPUT file)");

    // Before anything is read or the plug-in loaded: in every mode.
    if (options.input.compare(0, 9, "testcard:") != 0)
        refuse_output_over_input(options.input, options.output);

    unsigned fmt = SOFTFILTER_FMT_XRGB8888;
    if (!options.format.empty()) {
        fmt = parse_format(options.format);
        if (!fmt)
            throw UsageError("--format expects rgb565 or xrgb8888, got \"" + options.format + "\"");
    }

    if (video) {
        const host::Config config = options.settings.build();
        run_video_file(options, config, fmt);
        return exit_ok;
    }
    refuse_video_options(options);
    if (options.raw.empty()) {
        if (!options.pix_fmt.empty())
            throw UsageError("--pix-fmt is for raw video: give --raw WxH too");
        if (is_video_name(options.output))
            throw std::runtime_error(options.output + ": " + cli::input_name(options.input) +
                                     " is a picture, which gives one PNG picture: name the "
                                     "output *.png (a video output needs a video input)");
        const host::Config config = options.settings.build();
        try {
            run_picture(options, config, fmt);
        } catch (const std::bad_alloc &) {
            throw std::runtime_error("out of memory while filtering the picture " +
                                     cli::input_name(options.input));
        }
        return exit_ok;
    }

    const Size size = parse_size(options.raw, "--raw");
    const unsigned raw_fmt = raw_format(options, fmt);
    if (options.input.compare(0, 9, "testcard:") == 0)
        throw UsageError("the test card is a picture: it cannot be raw video input");
    const host::Config config = options.settings.build();
    try {
        run_raw(options, config, raw_fmt, size);
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("out of memory while filtering the raw stream " +
                                 cli::input_name(options.input));
    }
    return exit_ok;
}
