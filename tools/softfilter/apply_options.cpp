// SPDX-License-Identifier: MIT
#include "apply_options.h"

#include "size_limits.h"

#include <tools/common/options.h>
#include <tools/common/plugin_search.h>

#include <string>
#include <vector>

// Turns the command line of softfilter apply into an ApplyOptions, and that in turn into what the
// video and screen code take. parse_apply goes through the arguments once, converting numbers and
// times as it meets them, and leaves the rules that join several options until the last argument
// is read. The screen and stream-policy values are checked during parsing but kept as text;
// apply_screen and video_options parse them again when a run needs them. A value these functions
// refuse leaves as UsageError, and the text below is what the command prints when parse_apply
// returns false.
const char cli::apply_usage[] =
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
    "  --screen WxH        each output frame as a frontend shows it: centred on a\n"
    "                      black WxH screen, e.g. 320x240; any input\n"
    "  --screen-fit MODE   how the frame is scaled onto the screen: integer\n"
    "                      (default: the largest whole number that fits; a frame\n"
    "                      larger than the screen is shrunk as fit does), fit\n"
    "                      (the aspect kept, as large as fits) or none (as it is,\n"
    "                      cut at the screen's edges)\n"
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

namespace {

// --scale: "WxH", or "W:H" where one side may be -1 (the aspect ratio
// kept) or -2 (kept, rounded to even).
void parse_scale(const std::string &text, cli::ApplyOptions &options)
{
    // The colon alone chooses the form: "240x160" goes to parse_size, while "640:-2" is read here,
    // where a side may be negative.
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
    // Zero fails along with every negative number other than the two marks, so "640:0" and
    // "640:-3" are both refused.
    const auto side_ok = [](int32_t side) { return side > 0 || side == -1 || side == -2; };
    // At least one side has to be a real size, because two marks such as "-1:-2" would leave
    // nothing to work the other side out from.
    if (!parsed || !side_ok(width) || !side_ok(height) || (width < 0 && height < 0))
        throw cli::UsageError("--scale expects WxH or W:H with positive sizes, one of which may "
                              "be -1 (keep the aspect ratio) or -2 (keep it, even), got \"" +
                              text + "\"");
    // The comparison is signed so that -1 and -2 pass it; taken as unsigned they would be huge
    // numbers, and "640:-1" would be refused as too large.
    if (width > int32_t(cli::max_side) || height > int32_t(cli::max_side))
        throw cli::UsageError("--scale " + text + " is larger than softfilter handles (" +
                              std::to_string(cli::max_side) + " pixels a side)");
    // A mark is stored as it is, not resolved, since the input's size is not known yet. The width
    // is never 0 here, and refuse_video_options relies on that: a non-zero scale_width tells it
    // that --scale was given.
    options.scale_width = width;
    options.scale_height = height;
}

// A time as FFmpeg's tools take one: seconds with an optional fraction
// ("12", "2.5") or [HH:]MM:SS[.fraction]; in microseconds.
int64_t parse_time(const std::string &text, const char *option)
{
    // Always throws. The declared return type only lets the checks below write "return refuse()"
    // in a function that returns a number.
    const auto refuse = [&]() -> int64_t {
        throw cli::UsageError(std::string(option) + " expects a time, seconds (2.5) or "
                              "[HH:]MM:SS[.fraction], got \"" + text + "\"");
    };
    std::vector<std::string> parts;
    size_t from = 0;
    // Splits at each colon: "1:02:03.5" gives "1", "02" and "03.5". Text without a colon gives one
    // part, and empty text gives one empty part, which the digit check below refuses.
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
    // Each part multiplies what came before by 60, so one, two or three parts need no separate
    // cases: "1:02:03.5" goes 1, 62, 3723 in whole seconds, with 500000 in micros, and returns
    // 3723500000.
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string &part = parts[i];
        const bool last = i + 1 == parts.size();
        // Only the last part may have a fraction. In an earlier one the dot stays among the digits
        // and is refused there, so "1.5:00" is not a time.
        const size_t dot = last ? part.find('.') : std::string::npos;
        const std::string digits = part.substr(0, dot);
        // Nine digits keep stoll from overflowing and the result within 64 bits: 999999999 hours
        // come to about 3.6e18 microseconds, below the limit of about 9.2e18. A sign is not a
        // digit, so no time is negative, which leaves negative values free to mean that the option
        // was not given.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return refuse();
        const int64_t value = std::stoll(digits);
        // The first part has no such limit: "90" and "90:00" are accepted, "1:75" is not.
        if (i > 0 && value >= 60)
            return refuse();
        whole = whole * 60 + value;
        if (dot != std::string::npos) {
            const std::string fraction = part.substr(dot + 1);
            // A dot needs digits on both sides: "12." is refused here, and ".5" by the digit check
            // above.
            if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos)
                return refuse();
            // The first decimal is worth 100000 microseconds and each next one a tenth of that, so
            // "2.5" adds 500000. Digits past the sixth are checked but dropped, not rounded:
            // "0.1234567" gives 123456.
            int64_t scale = 100000;
            for (size_t d = 0; d < fraction.size() && d < 6; d++, scale /= 10)
                micros += (fraction[d] - '0') * scale;
        }
    }
    return whole * 1000000 + micros;
}

// Empty text counts as auto, because that is what the option holds when it was not given.
// parse_apply calls this for its refusal alone, video_options for the value.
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

} // namespace

// Works from the text on every call and keeps nothing, so parse_apply can use it as a check and
// the run can use it again for the result. Callers test that options.screen is not empty first.
cli::Screen cli::apply_screen(const ApplyOptions &options)
{
    const Size size = parse_size(options.screen, "--screen");
    // The area is multiplied in 64 bits so that it cannot wrap round to a small number and pass:
    // in 32 bits, 65536 x 65536 would come to 0.
    if (size.width > max_side || size.height > max_side || uint64_t(size.width) * size.height > max_pixels)
        throw UsageError("--screen " + options.screen + " is larger than softfilter handles (" +
                         std::to_string(max_side) + " pixels a side, " + std::to_string(max_pixels) + " in all)");
    Screen screen;
    screen.width = size.width;
    screen.height = size.height;
    // Without --screen-fit, the fit that a new Screen starts with stays.
    if (!options.screen_fit.empty())
        screen.fit = parse_screen_fit(options.screen_fit, "--screen-fit");
    return screen;
}

// Expects options that parse_apply has accepted, and copies them without checking how they
// combine; whether a codec, CRF or pixel format suits the output is not decided here.
cli::VideoOptions cli::video_options(const ApplyOptions &options)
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
    // A negative start means that --start was not given, and becomes the beginning of the input.
    // The duration and frame limits are passed on as they are, a negative one standing for no
    // option given.
    video_options.start = options.start < 0 ? 0 : options.start;
    video_options.duration = options.duration;
    video_options.frames = options.frames;
    // For options that came through parse_apply neither of these calls throws, since the same
    // words were checked there.
    video_options.audio = stream_policy(options.audio, "--audio");
    video_options.subtitles = stream_policy(options.subtitles, "--subtitles");
    video_options.keep_going = options.keep_going;
    video_options.quiet = options.quiet;
    return video_options;
}

// Returns false for a request for help alone; every refusal is an exception. After false, options
// may be half filled and plugin, input and output are not set, so the caller must not use them.
bool cli::parse_apply(int argc, char **argv, ApplyOptions &options)
{
    ArgScanner args(argc, argv);
    std::vector<std::string> positionals;
    std::string value;
    // Each test in the chain says whether it took the current argument, so an empty branch means
    // the value is already stored. Names come last, once no option has matched.
    while (!args.done()) {
        // Help ends the scan at once: what follows it is not looked at, but a wrong value before
        // it is still refused.
        if (args.flag("-h") || args.flag("--help")) {
            return false;
        } else if (options.settings.take(args)) {
        } else if (args.value("--format", &options.format)) {
        } else if (args.value("--raw", &options.raw)) {
        } else if (args.value("--pix-fmt", &options.pix_fmt)) {
        } else if (args.value("--codec", &options.codec)) {
        } else if (args.value("--crf", &value)) {
            // Its range is the encoder's own, checked when it is chosen.
            int32_t crf = 0;
            // Negative numbers are refused for every encoder, because a negative crf is how the
            // rest of the program knows that --crf was not given.
            if (!parse_int32(value, &crf) || crf < 0)
                throw UsageError("--crf expects a whole number, 0 or more, got \"" + value + "\"");
            options.crf = crf;
        } else if (args.value("--preset", &options.preset)) {
            // An empty preset elsewhere means that none was given, so an explicit empty one would
            // otherwise be ignored without a word.
            if (options.preset.empty())
                throw UsageError("--preset expects a preset's name");
        } else if (args.value("--scale", &value)) {
            parse_scale(value, options);
        } else if (args.value("--start", &value)) {
            options.start = parse_time(value, "--start");
        } else if (args.value("--duration", &value)) {
            options.duration = parse_time(value, "--duration");
            // Tested after conversion, so "0:00" is refused too, and so is "0.0000001", whose only
            // non-zero digit is dropped.
            if (options.duration == 0)
                throw UsageError("--duration 0 leaves nothing to write");
        } else if (args.value("--frames", &value)) {
            int32_t frames = 0;
            if (!parse_int32(value, &frames) || frames <= 0)
                throw UsageError("--frames expects a whole number of frames, 1 or more, got \"" +
                                 value + "\"");
            options.frames = frames;
        } else if (args.value("--audio", &options.audio)) {
            // The result is dropped: the call is there to refuse a wrong word now, before any
            // video is opened.
            stream_policy(options.audio, "--audio");
        } else if (args.value("--subtitles", &options.subtitles)) {
            stream_policy(options.subtitles, "--subtitles");
        } else if (args.value("--screen", &options.screen)) {
        } else if (args.value("--screen-fit", &options.screen_fit)) {
        } else if (args.flag("--keep-going")) {
            options.keep_going = true;
        } else if (args.flag("-q") || args.flag("--quiet")) {
            options.quiet = true;
        } else if (!args.separator()) {
            // Options may stand before, between or after the three names, which are told apart by
            // their order alone. The scanner's position for the first is kept because
            // hand_over_foreign_plugin takes it along with the original arguments.
            positionals.push_back(args.positional());
            if (positionals.size() == 1)
                options.plugin_at = args.last();
        }
    }
    if (positionals.size() != 3)
        throw UsageError(positionals.size() < 3 ? "expects PLUGIN.so INPUT OUTPUT"
                                                : "too many arguments: expects PLUGIN.so INPUT OUTPUT");
    // Comes after the count check, which makes the three indexes valid. What is kept is the result
    // of the search, not the word that was typed.
    options.plugin = find_plugin(positionals[0]);
    options.input = positionals[1];
    options.output = positionals[2];
    // An empty argument, such as a quoted shell variable that is unset, still counts as a name and
    // passes the count above.
    if (options.output.empty() || options.input.empty())
        throw UsageError("an empty file name");
    // Checked after the loop so that --screen-fit may come before --screen on the command line.
    if (!options.screen_fit.empty() && options.screen.empty())
        throw UsageError("--screen-fit is for --screen: give --screen WxH too");
    // Called for its checks only; a bad size or fit is refused here, before the plug-in is loaded
    // or the output is opened.
    if (!options.screen.empty())
        apply_screen(options);
    return true;
}

