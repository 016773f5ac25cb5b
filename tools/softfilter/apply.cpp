// SPDX-License-Identifier: MIT
// softfilter apply: runs a plug-in on a PNG picture, the test card or a raw
// video stream, as a host would.
#include "commands.h"
#include "foreign_arch.h"
#include "foreign_video.h"
#include <tools/common/settings.h>
#include <tools/common/text.h>
#include "picture.h"
#include "output_file.h"
#include <tools/common/options.h>
#include <tools/common/plugin_search.h>
#include <tools/common/progress.h>
#include "video.h"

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

const char apply_usage[] =
    "usage: softfilter apply PLUGIN [options] INPUT OUTPUT\n"
    "\n"
    "Runs a plug-in on a video file, on one picture, or on every frame of a raw\n"
    "video stream. PLUGIN is a file (a path with a '/'), or a name found as\n"
    "NAME.so on the plug-in search path (see 'softfilter --help').\n"
    "\n"
    "INPUT is a video file, a PNG file, \"-\" for a PNG on standard input, or\n"
    "testcard:WxH for the built-in colour bars. A file named *.png or starting\n"
    "with PNG's signature is a picture; any other file is read as video, in any\n"
    "format FFmpeg's libraries read. A picture's OUTPUT is a PNG file of the\n"
    "frame the plug-in declared, or \"-\" for standard output (not a terminal);\n"
    "a video's OUTPUT is a file whose name gives the container (out.mp4,\n"
    "out.mkv, ...). An output file appears only when the run succeeds; a failed\n"
    "or interrupted run leaves an existing file as it was, and a file replaced\n"
    "keeps its mode, owner and group.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE     a setting (an integer), e.g. --set px=4; repeatable\n"
    "  --config FILE       settings from FILE, \"key = value\" lines, '#' comments;\n"
    "                      --set wins over the file\n"
    "  --format FMT        the pixel format the plug-in is given: xrgb8888\n"
    "                      (default) or rgb565 (the picture is cut to 5, 6, 5 bits\n"
    "                      as a 16-bit screen shows it)\n"
    "  -q, --quiet         no progress line for video and raw streams, and no list\n"
    "                      of the settings the plug-in read (both are shown only\n"
    "                      when standard error is a terminal)\n"
    "  -h, --help          this text\n"
    "\n"
    "video files:\n"
    "  --scale WxH         resize the picture before the plug-in, e.g. 240x160;\n"
    "                      W:H too, where one side may be -1 (keep the aspect\n"
    "                      ratio) or -2 (keep it, rounded to even), e.g. 640:-2\n"
    "  --start T           start T into the input: seconds (12.5) or [HH:]MM:SS[.f]\n"
    "  --duration T        write at most T from the start, of every stream\n"
    "  --frames N          write at most N video frames\n"
    "  --codec NAME        the video encoder (ffmpeg -encoders lists them); default\n"
    "                      H.264 (libx264) where the container holds it, else the\n"
    "                      container's own (.avi MPEG-4, .mpg MPEG-1, .ogv Theora,\n"
    "                      .webm VP9); .h264, .hevc, .mjpeg, .y4m, .yuv (yuv420p)\n"
    "                      and .rgb (rgb24) hold that video alone\n"
    "  --crf N             the encoder's constant-quality setting, in its own range\n"
    "                      (libx264 0-51, libvpx 0-63); lower is better (default 20\n"
    "                      for libx264)\n"
    "  --preset NAME       the encoder's speed/size preset (libx264: ultrafast ...\n"
    "                      placebo)\n"
    "  --pix-fmt FMT       the encoder's pixel format, FFmpeg's names; default\n"
    "                      yuv420p, yuvj420p for MJPEG, or for a lossless codec\n"
    "                      (ffv1, rawvideo) the one closest to the plug-in's output\n"
    "  --audio POLICY      auto (default): copy audio the container can hold and\n"
    "                      re-encode the rest to its own codec; copy: copy, or\n"
    "                      refuse the run; none: leave audio out\n"
    "  --subtitles POLICY  the same for subtitle streams\n"
    "  --keep-going        a damaged or cut-short input is written as far as it can\n"
    "                      be read, with a warning, instead of failing\n"
    "  Frame count, rate and timestamps are kept. A size that yuv420p cannot hold\n"
    "  (odd) is padded with black, with a warning.\n"
    "\n"
    "raw video:\n"
    "  --raw WxH           INPUT and OUTPUT are raw video: tightly packed frames of\n"
    "                      WxH pixels in, frames of the declared size out\n"
    "  --pix-fmt FMT       raw pixel format, FFmpeg's names: bgr0 (XRGB8888,\n"
    "                      default) or rgb565le (RGB565); the output frames are in\n"
    "                      the plug-in's output format for it\n"
    "\n"
    "The output may not be the input file, under any name (a link included).\n"
    "\n"
    "exit status: 0 done, 1 the work could not be done (a raw stream cut inside a\n"
    "frame keeps the whole frames before it; one without a whole frame writes\n"
    "nothing), 2 a wrong command line\n"
    "\n"
    "examples:\n"
    "  softfilter apply kessrow.so --scale 240x160 in.mp4 out.mp4\n"
    "  softfilter apply tolvane.so --format rgb565 testcard:240x160 card.png\n";

struct ApplyOptions {
    cli::Settings settings;
    std::string format;
    std::string raw;
    std::string pix_fmt;
    bool quiet = false;
    std::string codec;
    int crf = -1;
    std::string preset;
    int scale_width = 0; // as cli::VideoOptions has them
    int scale_height = 0;
    int64_t start = -1;
    int64_t duration = -1;
    int64_t frames = -1;
    std::string audio;
    std::string subtitles;
    bool keep_going = false;
    std::string plugin;
    std::string input;
    std::string output;
};

// --scale: "WxH", or "W:H" where one side may be -1 (the aspect ratio
// kept) or -2 (kept, rounded to even).
void parse_scale(const std::string &text, ApplyOptions &options)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        const cli::Size size = cli::parse_size(text, "--scale");
        options.scale_width = int(size.width);
        options.scale_height = int(size.height);
        return;
    }
    int32_t width = 0, height = 0;
    const bool parsed = cli::parse_int32(text.substr(0, colon), &width) &&
                        cli::parse_int32(text.substr(colon + 1), &height);
    const auto side_ok = [](int32_t side) { return side > 0 || side == -1 || side == -2; };
    if (!parsed || !side_ok(width) || !side_ok(height) || (width < 0 && height < 0))
        throw cli::UsageError("--scale expects WxH or W:H with positive sizes, one of which may "
                              "be -1 (keep the aspect ratio) or -2 (keep it, even), got \"" +
                              text + "\"");
    if (width > int32_t(cli::max_side) || height > int32_t(cli::max_side))
        throw cli::UsageError("--scale " + text + " is larger than softfilter handles (" +
                              std::to_string(cli::max_side) + " pixels a side)");
    options.scale_width = width;
    options.scale_height = height;
}

// A time as FFmpeg's tools take one: seconds with an optional fraction
// ("12", "2.5") or [HH:]MM:SS[.fraction]; in microseconds.
int64_t parse_time(const std::string &text, const char *option)
{
    const auto refuse = [&]() -> int64_t {
        throw cli::UsageError(std::string(option) + " expects a time, seconds (2.5) or "
                              "[HH:]MM:SS[.fraction], got \"" + text + "\"");
    };
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (parts.size() > 3)
        return refuse();
    int64_t whole = 0;
    int64_t micros = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string &part = parts[i];
        const bool last = i + 1 == parts.size();
        const size_t dot = last ? part.find('.') : std::string::npos;
        const std::string digits = part.substr(0, dot);
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return refuse();
        const int64_t value = std::stoll(digits);
        if (i > 0 && value >= 60)
            return refuse();
        whole = whole * 60 + value;
        if (dot != std::string::npos) {
            const std::string fraction = part.substr(dot + 1);
            if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos)
                return refuse();
            int64_t scale = 100000;
            for (size_t d = 0; d < fraction.size() && d < 6; d++, scale /= 10)
                micros += (fraction[d] - '0') * scale;
        }
    }
    return whole * 1000000 + micros;
}

// The plug-in set up for one input format, checked to produce a format that
// softfilter can write. Unless quiet, the keys the plug-in read go to
// standard error when it is a terminal.
host::Filter set_up(const host::Plugin &plugin, unsigned fmt, const host::Config &config, bool quiet)
{
    const std::string &path = plugin.path();
    host::Filter filter(plugin, fmt);
    if (!host::pixel_bytes(filter.out_fmt()))
        throw host::Error(path + ": declares output format " + host::format_list(filter.out_fmt()) + " for " +
                          host::format_name(fmt) + " input, which softfilter cannot write");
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
    return filter;
}

void run_picture(const ApplyOptions &options, const host::Config &config, unsigned fmt)
{
    const host::Plugin plugin(options.plugin);
    // The instance is destroyed before the file is kept: a plug-in that ends
    // the process there leaves no file.
    std::optional<host::Filter> filter(set_up(plugin, fmt, config, options.quiet));

    cli::RgbImage picture;
    const std::string testcard = "testcard:";
    if (options.input.compare(0, testcard.size(), testcard) == 0) {
        const cli::Size size = cli::parse_size(options.input.substr(testcard.size()), "testcard:");
        picture = cli::make_testcard(size.width, size.height);
    } else {
        picture = cli::read_png(options.input);
    }

    const host::Size out_size = cli::declared_output_size(*filter, picture.width, picture.height);
    host::Frame input(picture.width, picture.height, host::pixel_bytes(fmt));
    cli::image_to_frame(picture, fmt, input);
    const unsigned out_fmt = filter->out_fmt();
    host::Frame output(out_size.width, out_size.height, host::pixel_bytes(out_fmt));
    filter->run(output, input);
    filter.reset();

    const std::vector<uint8_t> png = cli::encode_png(cli::frame_to_image(output, out_fmt));
    cli::OutputFile file(options.output);
    file.write(png.data(), png.size());
    file.commit();
}

void run_raw(const ApplyOptions &options, const host::Config &config, unsigned fmt,
             cli::Size size)
{
    const host::Plugin plugin(options.plugin);
    // Destroyed before the file is kept, as for a picture.
    std::optional<host::Filter> filter(set_up(plugin, fmt, config, options.quiet));
    cli::check_picture_size(size.width, size.height, "--raw");
    const host::Size out_size = cli::declared_output_size(*filter, size.width, size.height);

    host::Frame input(size.width, size.height, host::pixel_bytes(fmt));
    // Zeroed once, black, and reused: what a filter leaves unwritten stays
    // as the previous frame left it.
    host::Frame output(out_size.width, out_size.height, host::pixel_bytes(filter->out_fmt()));

    const std::string in_name = cli::input_name(options.input);
    const int in_fd = cli::open_input(options.input);
    struct Closer {
        int fd;
        ~Closer() { cli::close_input(fd); }
    } closer{in_fd};
    cli::OutputFile out(options.output);
    cli::widen_pipe(in_fd, input.size());
    cli::widen_pipe(out.fd(), output.size());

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
        try {
            out.write(output.data(), output.size());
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

// A video file, unless the input is standard input, the test card, a
// directory, named *.png or a regular file that begins with PNG's signature:
// those are pictures. A FIFO or device is not read here, so that the video
// reader gets all of it.
bool is_video_input(const std::string &input)
{
    if (input == "-" || input.compare(0, 9, "testcard:") == 0)
        return false;
    if (input.size() >= 4) {
        std::string suffix = input.substr(input.size() - 4);
        for (char &c : suffix)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".png")
            return false;
    }
    struct stat st;
    if (stat(input.c_str(), &st) != 0)
        return true; // the video reader says why it cannot be opened
    if (S_ISDIR(st.st_mode))
        return false;
    if (!S_ISREG(st.st_mode))
        return true;
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    unsigned char start[8] = {};
    const ssize_t got = read(fd, start, sizeof start);
    close(fd);
    static const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return !(got == 8 && std::memcmp(start, png_signature, 8) == 0);
}

cli::StreamPolicy stream_policy(const std::string &text, const char *option)
{
    if (text.empty() || text == "auto")
        return cli::StreamPolicy::automatic;
    if (text == "copy")
        return cli::StreamPolicy::copy;
    if (text == "none")
        return cli::StreamPolicy::none;
    throw cli::UsageError(std::string(option) + " expects copy, auto or none, got \"" + text + "\"");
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

cli::VideoOptions video_options(const ApplyOptions &options);

void run_video_file(const ApplyOptions &options, const host::Config &config, unsigned fmt)
{
    // A plug-in for 32-bit ARM runs in the armhf build alone; the video is
    // read and written here.
    if (cli::is_foreign_plugin(options.plugin)) {
        cli::ForeignVideoFilter foreign(options.plugin, fmt, options.settings);
        cli::run_video(video_options(options), foreign.video());
        return;
    }
    const host::Plugin plugin(options.plugin);
    // Destroyed after the last frame, before the file is kept.
    std::optional<host::Filter> filter(set_up(plugin, fmt, config, options.quiet));
    cli::VideoFilter video{
        filter->in_fmt(), filter->out_fmt(),
        [&filter](unsigned width, unsigned height) { return cli::declared_output_size(*filter, width, height); },
        [&filter](host::Frame &output, const host::Frame &input) { filter->run(output, input); },
        [&filter] { filter.reset(); }};
    cli::run_video(video_options(options), video);
}

cli::VideoOptions video_options(const ApplyOptions &options)
{
    cli::VideoOptions video_options;
    video_options.input = options.input;
    video_options.output = options.output;
    video_options.codec = options.codec;
    video_options.crf = options.crf;
    video_options.preset = options.preset;
    video_options.pix_fmt = options.pix_fmt;
    video_options.scale_width = options.scale_width;
    video_options.scale_height = options.scale_height;
    video_options.start = options.start < 0 ? 0 : options.start;
    video_options.duration = options.duration;
    video_options.frames = options.frames;
    video_options.audio = stream_policy(options.audio, "--audio");
    video_options.subtitles = stream_policy(options.subtitles, "--subtitles");
    video_options.keep_going = options.keep_going;
    video_options.quiet = options.quiet;
    return video_options;
}

// The command line into options; false when it asks for --help.
bool parse_apply(int argc, char **argv, ApplyOptions &options)
{
    using namespace cli;
    ArgScanner args(argc, argv);
    std::vector<std::string> positionals;
    std::string value;
    while (!args.done()) {
        if (args.flag("-h") || args.flag("--help")) {
            return false;
        } else if (args.value("--set", &value)) {
            options.settings.sets.push_back(parse_setting(value));
        } else if (args.value("--config", &value)) {
            options.settings.config_files.push_back(value);
        } else if (args.value("--format", &options.format)) {
        } else if (args.value("--raw", &options.raw)) {
        } else if (args.value("--pix-fmt", &options.pix_fmt)) {
        } else if (args.value("--codec", &options.codec)) {
        } else if (args.value("--crf", &value)) {
            // Its range is the encoder's own, checked when it is chosen.
            int32_t crf = 0;
            if (!parse_int32(value, &crf) || crf < 0)
                throw UsageError("--crf expects a whole number, 0 or more, got \"" + value + "\"");
            options.crf = crf;
        } else if (args.value("--preset", &options.preset)) {
            if (options.preset.empty())
                throw UsageError("--preset expects a preset's name");
        } else if (args.value("--scale", &value)) {
            parse_scale(value, options);
        } else if (args.value("--start", &value)) {
            options.start = parse_time(value, "--start");
        } else if (args.value("--duration", &value)) {
            options.duration = parse_time(value, "--duration");
            if (options.duration == 0)
                throw UsageError("--duration 0 leaves nothing to write");
        } else if (args.value("--frames", &value)) {
            int32_t frames = 0;
            if (!parse_int32(value, &frames) || frames <= 0)
                throw UsageError("--frames expects a whole number of frames, 1 or more, got \"" +
                                 value + "\"");
            options.frames = frames;
        } else if (args.value("--audio", &options.audio)) {
            stream_policy(options.audio, "--audio");
        } else if (args.value("--subtitles", &options.subtitles)) {
            stream_policy(options.subtitles, "--subtitles");
        } else if (args.flag("--keep-going")) {
            options.keep_going = true;
        } else if (args.flag("-q") || args.flag("--quiet")) {
            options.quiet = true;
        } else if (!args.separator()) {
            positionals.push_back(args.positional());
        }
    }
    if (positionals.size() != 3)
        throw UsageError(positionals.size() < 3 ? "expects PLUGIN.so INPUT OUTPUT"
                                                : "too many arguments: expects PLUGIN.so INPUT OUTPUT");
    options.plugin = find_plugin(positionals[0]);
    options.input = positionals[1];
    options.output = positionals[2];
    if (options.output.empty() || options.input.empty())
        throw UsageError("an empty file name");
    return true;
}

} // namespace

bool cli::apply_runs_foreign_video(int argc, char **argv)
{
    ApplyOptions options;
    try {
        if (!parse_apply(argc, argv, options))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    return options.raw.empty() && is_video_input(options.input) &&
           cli::is_foreign_plugin(options.plugin);
}

int cli::command_apply(int argc, char **argv)
{
    ApplyOptions options;
    if (!parse_apply(argc, argv, options)) {
        std::fputs(apply_usage, stdout);
        return exit_ok;
    }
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

    const bool video = options.raw.empty() && is_video_input(options.input);
    if (!video) {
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
            throw UsageError(std::string(video_only) + " is for video files, not " +
                             (options.raw.empty() ? "pictures" : "raw streams"));
    }
    if (video) {
        const host::Config config = options.settings.build();
        run_video_file(options, config, fmt);
        return exit_ok;
    }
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
