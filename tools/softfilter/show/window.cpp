// SPDX-License-Identifier: MIT
// The show window: the input through the plug-in, composed on the screen,
// scaled up by whole numbers into an SDL2 window; the keys, the title and
// the overlay; a video played at its own rate.
#include "font.h"
#include "source.h"

#include "../picture.h"
#include "../show.h"

#include <tools/common/options.h>
#include <tools/common/text.h>

#include <host/error.h>
#include <host/format.h>

#include <softfilter.h>

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef SOFTFILTER_VERSION
#error "SOFTFILTER_VERSION names the build the module must belong to"
#endif

namespace cli {
namespace show {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The next event within ms milliseconds, looked for every step ms.
// SDL's own waiting is not used: to wake a wait, SDL sends an event to the
// window through a second connection to the X server, and one sent to a
// window that is already gone ends the process in Xlib's error handler.
bool wait_event(SDL_Event *event, int ms, int step)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (SDL_PollEvent(event))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        SDL_Delay(Uint32(std::min<long long>(step, left)));
    }
}

// SDL's video subsystem, for as long as the window lives.
struct SdlVideo {
    SdlVideo()
    {
        // The display the environment names, and no other: SDL would fall
        // back to a window in memory that nobody sees, or probe Wayland
        // and print its complaints. SDL_VIDEODRIVER still chooses, if set.
        const char *x11 = std::getenv("DISPLAY");
        const bool on_x11 = x11 && *x11;
        if (!std::getenv("SDL_VIDEODRIVER"))
            SDL_SetHint(SDL_HINT_VIDEODRIVER, on_x11 ? "x11" : "wayland");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            const char *wayland = std::getenv("WAYLAND_DISPLAY");
            const std::string display = on_x11 ? std::string("DISPLAY=") + x11
                                               : std::string("WAYLAND_DISPLAY=") + (wayland ? wayland : "");
            throw std::runtime_error("no display to open a window on: " + printable(display) +
                                     " cannot be opened (" + SDL_GetError() + ")");
        }
    }
    ~SdlVideo() { SDL_Quit(); }
};

class Window {
public:
    explicit Window(const ShowOptions &options) : options_(options), settings_(options.settings)
    {
        source_ = open_source(options.input, options.fmt, options.scale_width, options.scale_height);
        if (source_->still() && options.scale_width)
            throw UsageError("--scale is for video files, not pictures");
        filter_ = options.make_filter(settings_);
        if (!filter_->settings().empty())
            selected_ = 0;
        open_window();
    }
    ~Window()
    {
        if (staging_)
            SDL_FreeSurface(staging_);
        if (window_)
            SDL_DestroyWindow(window_);
    }

    int run()
    {
        current_ = source_->next();
        if (!current_)
            throw std::runtime_error(options_.input + ": holds no frame");
        shown_frame_ = 1;
        shown_ = 1;
        show_current();
        if (source_->still())
            paused_ = true; // nothing moves: only the keys change the picture
        clock_start_ = Clock::now();
        first_time_ = current_->time;
        interval_ = source_->rate() > 0 ? 1.0 / source_->rate() : 0.04;
        while (!quit_) {
            handle_events();
            if (quit_)
                break;
            if (!paused_ || step_)
                advance();
        }
        std::printf("%llu frame%s shown, %llu dropped\n", (unsigned long long)shown_,
                    shown_ == 1 ? "" : "s", (unsigned long long)dropped_);
        std::fflush(stdout);
        return exit_ok;
    }

private:
    void open_window()
    {
        const Screen &screen = options_.screen;
        zoom_ = options_.zoom;
        if (!zoom_) {
            SDL_Rect usable{0, 0, 1280, 960};
            SDL_GetDisplayUsableBounds(0, &usable);
            zoom_ = std::max(1u, std::min({4u, unsigned(usable.w) / screen.width,
                                           unsigned(usable.h) / screen.height}));
        }
        const uint64_t width = uint64_t(screen.width) * zoom_, height = uint64_t(screen.height) * zoom_;
        if (width > 16384 || height > 16384)
            throw UsageError("the window would be " + std::to_string(width) + "x" + std::to_string(height) +
                             ": a smaller --screen or --zoom");
        window_ = SDL_CreateWindow("softfilter show", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   int(width), int(height), 0);
        if (!window_)
            throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
        staging_ = SDL_CreateRGBSurfaceWithFormat(0, int(width), int(height), 32, SDL_PIXELFORMAT_RGB888);
        if (!staging_)
            throw std::runtime_error(std::string("cannot make the window's picture: ") + SDL_GetError());
    }

    // The next frame of a video, at its time: a frame whose time has passed
    // by more than a frame's length is dropped, unless it is the one step.
    void advance()
    {
        if (ended_) {
            if (options_.exit_at_end)
                quit_ = true;
            else
                SDL_Delay(20); // the keys are still read
            return;
        }
        std::unique_ptr<InputFrame> next = source_->next();
        if (!next) {
            ended_ = true;
            update_title();
            return;
        }
        frame_number_++;
        const double due = next->time - first_time_;
        if (step_) {
            step_ = false;
        } else {
            const double late = seconds_since(clock_start_) - due;
            if (late > interval_) {
                dropped_++;
                source_->recycle(std::move(next));
                return;
            }
            // Early: the events are seen while it waits.
            while (!quit_ && !paused_ && seconds_since(clock_start_) < due) {
                const double wait = due - seconds_since(clock_start_);
                SDL_Event event;
                if (wait_event(&event, std::max(1, int(wait * 1000)), 1))
                    handle_event(event);
            }
        }
        if (current_)
            source_->recycle(std::move(current_));
        current_ = std::move(next);
        shown_frame_ = frame_number_;
        shown_++;
        show_current();
    }

    void handle_events()
    {
        SDL_Event event;
        // Paused, the loop sleeps until something happens.
        if ((paused_ && !step_) ? wait_event(&event, 200, 10) : SDL_PollEvent(&event)) {
            handle_event(event);
            while (SDL_PollEvent(&event))
                handle_event(event);
        }
    }

    void handle_event(const SDL_Event &event)
    {
        if (event.type == SDL_QUIT) {
            quit_ = true;
            return;
        }
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            present();
            return;
        }
        if (event.type != SDL_KEYDOWN)
            return;
        switch (event.key.keysym.sym) {
        case SDLK_q:
        case SDLK_ESCAPE:
            quit_ = true;
            break;
        case SDLK_SPACE:
            if (source_->still())
                break;
            if (paused_) {
                // The clock goes on from the frame on screen.
                clock_start_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(current_->time - first_time_));
            }
            paused_ = !paused_;
            update_title();
            break;
        case SDLK_PERIOD:
        case SDLK_KP_PERIOD:
            if (paused_ && !source_->still())
                step_ = true;
            break;
        case SDLK_f:
            plugin_on_ = !plugin_on_;
            show_current();
            break;
        case SDLK_PLUS:
        case SDLK_EQUALS:
        case SDLK_KP_PLUS:
            change_setting(+1);
            break;
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            change_setting(-1);
            break;
        case SDLK_TAB:
            if (selected_ >= 0) {
                selected_ = int((size_t(selected_) + 1) % filter_->settings().size());
                update_title();
            }
            break;
        case SDLK_h:
            overlay_ = !overlay_;
            present();
            break;
        case SDLK_s:
            save();
            break;
        default:
            break;
        }
    }

    // The selected setting by one, the plug-in made again with it; a value
    // the plug-in refuses leaves the one it had.
    void change_setting(int by)
    {
        if (selected_ < 0)
            return;
        const auto &setting = filter_->settings()[size_t(selected_)];
        const int64_t wanted = int64_t(setting.second) + by;
        if (wanted > INT32_MAX || wanted < INT32_MIN)
            return;
        Settings changed = settings_;
        changed.sets.emplace_back(setting.first, int32_t(wanted));
        const std::string key = setting.first;
        try {
            std::unique_ptr<ShowFilter> remade = options_.make_filter(changed);
            remade->output_size(current_->frame.width(), current_->frame.height());
            filter_ = std::move(remade);
            settings_ = changed;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "softfilter show: %s = %lld refused: %s\n", printable(key).c_str(),
                         (long long)wanted, e.what());
            return;
        }
        // The same setting stays selected, wherever the plug-in now lists it.
        selected_ = -1;
        for (size_t i = 0; i < filter_->settings().size(); i++)
            if (filter_->settings()[i].first == key)
                selected_ = int(i);
        if (selected_ < 0 && !filter_->settings().empty())
            selected_ = 0;
        show_current();
    }

    // The frame on screen through the plug-in (or not), composed, shown.
    void show_current()
    {
        const host::Frame &input = current_->frame;
        const host::Frame *shown = &input;
        unsigned fmt = filter_->in_fmt();
        if (plugin_on_) {
            const host::Size size = filter_->output_size(input.width(), input.height());
            const unsigned bytes = host::pixel_bytes(filter_->out_fmt());
            if (output_.width() != size.width || output_.height() != size.height ||
                output_.pixel_bytes() != bytes)
                output_ = host::Frame(size.width, size.height, bytes);
            const Clock::time_point start = Clock::now();
            filter_->run(output_, input);
            plugin_seconds_ = seconds_since(start);
            shown = &output_;
            fmt = filter_->out_fmt();
        }
        const Screen &screen = options_.screen;
        if (screen_.pixel_bytes() != shown->pixel_bytes() || screen_.width() != screen.width)
            screen_ = host::Frame(screen.width, screen.height, shown->pixel_bytes());
        compose_screen(screen, *shown, screen_);
        screen_fmt_ = fmt;
        present();
        update_title();
    }

    // The screen, zoomed, into the window; the overlay over it.
    void present()
    {
        const unsigned zoom = zoom_, width = options_.screen.width;
        auto *pixels = static_cast<uint8_t *>(staging_->pixels);
        const size_t pitch = size_t(staging_->pitch);
        std::vector<uint32_t> line(size_t(width) * zoom);
        for (unsigned y = 0; y < options_.screen.height; y++) {
            const uint8_t *from = screen_.row(y);
            size_t at = 0;
            for (unsigned x = 0; x < width; x++) {
                uint32_t pixel;
                if (screen_fmt_ == SOFTFILTER_FMT_RGB565) {
                    // Widened as a picture is written: the high bits repeated.
                    uint16_t word;
                    std::memcpy(&word, from + 2 * size_t(x), 2);
                    const uint32_t r = word >> 11, g = (word >> 5) & 63, b = word & 31;
                    pixel = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
                } else {
                    std::memcpy(&pixel, from + 4 * size_t(x), 4);
                    pixel &= 0xffffff;
                }
                for (unsigned z = 0; z < zoom; z++)
                    line[at++] = pixel;
            }
            for (unsigned z = 0; z < zoom; z++)
                std::memcpy(pixels + (size_t(y) * zoom + z) * pitch, line.data(), line.size() * 4);
        }
        if (overlay_)
            draw_overlay(pixels, unsigned(staging_->w), unsigned(staging_->h), pitch);
        SDL_Surface *surface = SDL_GetWindowSurface(window_);
        if (!surface || SDL_BlitSurface(staging_, nullptr, surface, nullptr) != 0 ||
            SDL_UpdateWindowSurface(window_) != 0)
            throw std::runtime_error(std::string("cannot draw the window: ") + SDL_GetError());
    }

    // The keys, white on a darkened box at the top left.
    void draw_overlay(uint8_t *pixels, unsigned width, unsigned height, size_t pitch)
    {
        const unsigned scale = width >= 640 ? 2 : 1;
        std::vector<std::string> lines{"keys"};
        for (const char *const *key = show_keys; *key; key++)
            lines.push_back(*key);
        size_t longest = 0;
        for (const std::string &text : lines)
            longest = std::max(longest, text.size());
        const unsigned margin = 4 * scale;
        const unsigned box_w = std::min<unsigned>(width, unsigned(longest * glyph_advance * scale + 2 * margin));
        const unsigned box_h = std::min<unsigned>(height, unsigned(lines.size() * line_advance * scale + 2 * margin));
        for (unsigned y = 0; y < box_h; y++) {
            uint32_t *row = reinterpret_cast<uint32_t *>(pixels + size_t(y) * pitch);
            for (unsigned x = 0; x < box_w; x++)
                row[x] = (row[x] >> 2) & 0x3f3f3f; // a quarter as bright
        }
        for (size_t i = 0; i < lines.size(); i++)
            draw_text(pixels, width, height, pitch, margin, long(margin + i * line_advance * scale), scale,
                      lines[i], i == 0 ? 0xffff00 : 0xffffff);
    }

    void update_title()
    {
        std::string title = printable(filter_->name()) + ":";
        const auto &settings = filter_->settings();
        if (settings.empty())
            title += " no settings";
        for (size_t i = 0; i < settings.size(); i++) {
            const std::string text = printable(settings[i].first) + "=" + std::to_string(settings[i].second);
            title += " " + (settings.size() > 1 && int(i) == selected_ ? "[" + text + "]" : text);
        }
        if (!plugin_on_)
            title += " (off)";
        title += " | frame " + std::to_string(shown_frame_);
        char time[64];
        std::snprintf(time, sizeof time, " | %.2f ms", plugin_seconds_ * 1000);
        if (plugin_on_)
            title += time;
        if (!source_->still())
            title += " | " + std::to_string(dropped_) + " dropped";
        if (ended_)
            title += " | end";
        else if (paused_ && !source_->still())
            title += " | paused";
        SDL_SetWindowTitle(window_, title.c_str());
    }

    // The screen as it is on the window, without the overlay and at the
    // screen's size, as softfilter-show-N.png: the first N not taken.
    void save()
    {
        const std::vector<uint8_t> png = encode_png(frame_to_image(screen_, screen_fmt_));
        for (unsigned n = 1; n < 100000; n++) {
            const std::string name = "softfilter-show-" + std::to_string(n) + ".png";
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0) {
                std::fprintf(stderr, "softfilter show: cannot save %s: %s\n", name.c_str(), std::strerror(errno));
                return;
            }
            size_t done = 0;
            while (done < png.size()) {
                const ssize_t put = write(fd, png.data() + done, png.size() - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    break;
                done += size_t(put);
            }
            const bool closed = close(fd) == 0;
            if (done < png.size() || !closed) {
                std::fprintf(stderr, "softfilter show: cannot save %s: %s\n", name.c_str(), std::strerror(errno));
                unlink(name.c_str());
                return;
            }
            std::printf("saved %s\n", name.c_str());
            std::fflush(stdout);
            return;
        }
        std::fputs("softfilter show: cannot save: every softfilter-show-N.png name is taken\n", stderr);
    }

    const ShowOptions &options_;
    Settings settings_;
    std::unique_ptr<Source> source_;
    std::unique_ptr<ShowFilter> filter_;
    int selected_ = -1; // the setting + and - change; -1: none

    SDL_Window *window_ = nullptr;
    SDL_Surface *staging_ = nullptr; // the window's picture, XRGB8888
    unsigned zoom_ = 1;

    std::unique_ptr<InputFrame> current_;
    host::Frame output_;
    host::Frame screen_;
    unsigned screen_fmt_ = SOFTFILTER_FMT_XRGB8888;

    bool paused_ = false, step_ = false, quit_ = false, ended_ = false;
    bool plugin_on_ = true, overlay_ = false;
    Clock::time_point clock_start_;
    double first_time_ = 0, interval_ = 0.04;
    uint64_t frame_number_ = 1, shown_frame_ = 0;
    uint64_t shown_ = 0, dropped_ = 0;
    double plugin_seconds_ = 0;
};

int run_show(const ShowOptions &options)
{
    // The window's pixels are put on the display as they are, through the
    // windowing system's own framebuffer: no OpenGL context, no driver
    // threads, no filtering.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const SdlVideo video;
    Window window(options);
    return window.run();
}

} // namespace

} // namespace show

extern "C" __attribute__((visibility("default"))) const ShowModule softfilter_show_module = {
    SOFTFILTER_VERSION, show::run_show};

} // namespace cli
