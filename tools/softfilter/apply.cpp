// softfilter apply: runs a plug-in on a PNG picture, the test card or a raw
// video stream, as a host would.
#include "commands.h"
#include "filter_setup.h"
#include "image.h"
#include "io.h"
#include "options.h"

#include <host/instance.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char apply_usage[] =
    "usage: softfilter apply PLUGIN.so [options] INPUT OUTPUT\n"
    "\n"
    "Runs a plug-in on one picture, or on every frame of a raw video stream.\n"
    "\n"
    "INPUT is a PNG file, \"-\" for standard input, or testcard:WxH for the\n"
    "built-in colour bars. OUTPUT is a PNG file of the frame the plug-in\n"
    "declared, or \"-\" for standard output. An output file appears only when\n"
    "the run succeeds; a failed run leaves an existing file as it was.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE     a setting (an integer), e.g. --set px=4; repeatable\n"
    "  --config FILE       settings from FILE, \"key = value\" lines, '#' comments;\n"
    "                      --set wins over the file\n"
    "  --format FMT        the pixel format the plug-in is given: xrgb8888\n"
    "                      (default) or rgb565 (the picture is cut to 5, 6, 5 bits\n"
    "                      as a 16-bit screen shows it)\n"
    "  --raw WxH           INPUT and OUTPUT are raw video: tightly packed frames of\n"
    "                      WxH pixels in, frames of the declared size out\n"
    "  --pix-fmt FMT       raw pixel format, FFmpeg's names: bgr0 (XRGB8888,\n"
    "                      default) or rgb565le (RGB565); the output frames are in\n"
    "                      the plug-in's output format for it\n"
    "  -q, --quiet         no progress line for raw video, and no list of the\n"
    "                      settings the plug-in read (shown on a terminal)\n"
    "  -h, --help          this text\n"
    "\n"
    "exit status: 0 done, 1 the work could not be done (a raw stream cut inside a\n"
    "frame keeps the whole frames before it), 2 a wrong command line\n"
    "\n"
    "example:\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt bgr0 -s 240x160 - |\n"
    "    softfilter apply kessrow.so --raw 240x160 --pix-fmt bgr0 - - |\n"
    "    ffmpeg -f rawvideo -pix_fmt bgr0 -s 240x176 -i - out.mp4\n";

struct ApplyOptions {
    cli::Settings settings;
    std::string format;
    std::string raw;
    std::string pix_fmt;
    bool quiet = false;
    std::string plugin;
    std::string input;
    std::string output;
};

// A plug-in with an instance for one input format, checked to produce a
// format that softfilter can write.
struct Filter {
    host::Plugin plugin;
    unsigned in_fmt;
    unsigned out_fmt;
    std::unique_ptr<host::Instance> instance;

    // list_settings: the keys the plug-in read go to standard error.
    Filter(const std::string &path, unsigned fmt, const host::Config &config, bool list_settings)
        : plugin(path), in_fmt(fmt), out_fmt(0)
    {
        const softfilter_implementation &table = plugin.table();
        const unsigned accepted = table.input_fmts();
        // Refused before create(): the contract lets a host pick only from
        // input_fmts().
        if (!(accepted & fmt))
            throw host::Error(path + ": does not accept " + host::format_name(fmt) +
                              " input (it accepts " + cli::format_list(accepted) + ")");
        out_fmt = table.output_fmts(fmt);
        if (!host::pixel_bytes(out_fmt))
            throw host::Error(path + ": declares output format " + cli::format_list(out_fmt) +
                              " for " + host::format_name(fmt) +
                              " input, which softfilter cannot write");
        try {
            instance.reset(new host::Instance(plugin, fmt, config));
        } catch (const std::bad_alloc &) {
            throw host::Error(path + ": out of memory while creating an instance");
        }
        // What the plug-in read, said where a person watches; a key it
        // never read is warned about wherever standard error goes.
        if (list_settings && !config.reads().empty())
            std::fprintf(stderr, "softfilter apply: %s read %s\n", path.c_str(),
                         cli::settings_read(config).c_str());
        cli::warn_unread_settings("apply", path, config);
    }

    host::Size output_size(unsigned width, unsigned height) const
    {
        const host::Size out = instance->output_size(width, height);
        cli::check_picture_size(out.width, out.height,
                                plugin.path() + ": the output it declares for " +
                                    std::to_string(width) + "x" + std::to_string(height) +
                                    " input");
        return out;
    }
};

void run_picture(const ApplyOptions &options, const host::Config &config, unsigned fmt)
{
    Filter filter(options.plugin, fmt, config, !options.quiet && isatty(STDERR_FILENO));

    cli::RgbImage picture;
    const std::string testcard = "testcard:";
    if (options.input.compare(0, testcard.size(), testcard) == 0) {
        const cli::Size size = cli::parse_size(options.input.substr(testcard.size()), "testcard:");
        picture = cli::make_testcard(size.width, size.height);
    } else {
        picture = cli::read_png(options.input);
    }

    const host::Size out_size = filter.output_size(picture.width, picture.height);
    host::Frame input(picture.width, picture.height, host::pixel_bytes(fmt));
    cli::image_to_frame(picture, fmt, input);
    host::Frame output(out_size.width, out_size.height, host::pixel_bytes(filter.out_fmt));
    filter.instance->run(output, input);

    const std::vector<uint8_t> png = cli::encode_png(cli::frame_to_image(output, filter.out_fmt));
    cli::OutputFile file(options.output);
    file.write(png.data(), png.size());
    file.commit();
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// "N frames, F fps" on standard error, rewritten in place, when standard
// error is a terminal. The line is ended when the object goes, so that an
// error message starts on a line of its own.
class Progress {
public:
    explicit Progress(bool quiet) : on_(!quiet && isatty(STDERR_FILENO))
    {
        clock_gettime(CLOCK_MONOTONIC, &start_);
    }
    ~Progress()
    {
        if (shown_)
            std::fputc('\n', stderr);
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void update(unsigned long frames, bool last = false)
    {
        if (!on_)
            return;
        const double elapsed = seconds_since(start_);
        if (!last && elapsed - shown_at_ < 0.25)
            return;
        shown_at_ = elapsed;
        std::fprintf(stderr, "\rsoftfilter apply: %lu frames, %.1f fps ", frames,
                     elapsed > 0 ? double(frames) / elapsed : 0.0);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    bool on_;
    bool shown_ = false;
    double shown_at_ = -1;
    timespec start_;
};

void run_raw(const ApplyOptions &options, const host::Config &config, unsigned fmt,
             cli::Size size)
{
    Filter filter(options.plugin, fmt, config, !options.quiet && isatty(STDERR_FILENO));
    cli::check_picture_size(size.width, size.height, "--raw");
    const host::Size out_size = filter.output_size(size.width, size.height);

    host::Frame input(size.width, size.height, host::pixel_bytes(fmt));
    // Zeroed once, black, and reused: what a filter leaves unwritten stays
    // as the previous frame left it.
    host::Frame output(out_size.width, out_size.height, host::pixel_bytes(filter.out_fmt));

    const std::string in_name = cli::input_name(options.input);
    const int in_fd = cli::open_input(options.input);
    struct Closer {
        int fd;
        ~Closer() { cli::close_input(fd); }
    } closer{in_fd};
    cli::OutputFile out(options.output);

    Progress progress(options.quiet);
    unsigned long frames = 0;
    for (;;) {
        const size_t got = cli::read_full(in_fd, input.data(), input.size(), in_name);
        if (got == 0)
            break;
        if (got < input.size()) {
            // The whole frames are kept: a stream cut short still gave them.
            // With none, there is nothing to keep and an older file stays.
            if (frames > 0)
                out.commit();
            progress.update(frames, true);
            throw std::runtime_error(in_name + ": the stream ends inside frame " +
                                     std::to_string(frames + 1) + " (" + std::to_string(got) +
                                     " of " + std::to_string(input.size()) + " bytes); the " +
                                     std::to_string(frames) + " whole frames before it were written");
        }
        filter.instance->run(output, input);
        try {
            out.write(output.data(), output.size());
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(std::string(e.what()) + " after " + std::to_string(frames) +
                                     " frames");
        }
        frames++;
        progress.update(frames);
    }
    out.commit();
    progress.update(frames, true);
}

} // namespace

int cli::command_apply(int argc, char **argv)
{
    ArgScanner args(argc, argv);
    ApplyOptions options;
    std::vector<std::string> positionals;
    std::string value;
    while (!args.done()) {
        if (args.flag("-h") || args.flag("--help")) {
            std::fputs(apply_usage, stdout);
            return exit_ok;
        } else if (args.value("--set", &value)) {
            options.settings.sets.push_back(parse_setting(value));
        } else if (args.value("--config", &value)) {
            options.settings.config_files.push_back(value);
        } else if (args.value("--format", &options.format)) {
        } else if (args.value("--raw", &options.raw)) {
        } else if (args.value("--pix-fmt", &options.pix_fmt)) {
        } else if (args.flag("-q") || args.flag("--quiet")) {
            options.quiet = true;
        } else if (!args.separator()) {
            positionals.push_back(args.positional());
        }
    }
    if (positionals.size() != 3)
        throw UsageError(positionals.size() < 3 ? "expects PLUGIN.so INPUT OUTPUT"
                                                : "too many arguments: expects PLUGIN.so INPUT OUTPUT");
    options.plugin = positionals[0];
    options.input = positionals[1];
    options.output = positionals[2];
    if (options.output.empty() || options.input.empty())
        throw UsageError("an empty file name");

    unsigned fmt = SOFTFILTER_FMT_XRGB8888;
    if (!options.format.empty()) {
        fmt = parse_format(options.format);
        if (!fmt)
            throw UsageError("--format expects rgb565 or xrgb8888, got \"" + options.format + "\"");
    }

    if (options.raw.empty()) {
        if (!options.pix_fmt.empty())
            throw UsageError("--pix-fmt is for raw video: give --raw WxH too");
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
    unsigned raw_fmt = SOFTFILTER_FMT_XRGB8888;
    if (options.pix_fmt == "rgb565le")
        raw_fmt = SOFTFILTER_FMT_RGB565;
    else if (!options.pix_fmt.empty() && options.pix_fmt != "bgr0")
        throw UsageError("--pix-fmt expects bgr0 or rgb565le, got \"" + options.pix_fmt + "\"");
    if (!options.format.empty() && fmt != raw_fmt)
        throw UsageError("--format " + options.format + " does not match --pix-fmt " +
                         (options.pix_fmt.empty() ? "bgr0" : options.pix_fmt));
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
