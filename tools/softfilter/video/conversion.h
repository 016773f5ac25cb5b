/* SPDX-License-Identifier: MIT */
// The pictures between the decoder, the plug-in and the encoder: decoded
// frames upright at the plug-in's size and in its format, and the plug-in's
// output padded and in the encoder's format. One FrameConverter holds all
// the state a stream's frames need, so that each thread that converts
// frames can own one; its two directions share none, so that one thread may
// run to_plugin() while another runs to_encoder().
#pragma once

#include "colours.h"
#include "ffmpeg.h"

#include <host/frame.h>

#include <memory>
#include <vector>

namespace cli {
namespace video {

// A picture as a scaler sees it. matrix is an SWS_CS_* code; it and
// full_range matter only for YUV.
struct PictureShape {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int matrix = SWS_CS_DEFAULT;
    bool full_range = true;

    bool operator==(const PictureShape &other) const;
    bool operator!=(const PictureShape &other) const { return !(*this == other); }
};

// The shape of a decoded frame, its colours as frame_colours() reads them.
PictureShape frame_shape(const AVFrame *frame);

// The contract's pixel format as FFmpeg names it.
AVPixelFormat filter_pix_fmt(unsigned fmt);

// One conversion from one shape to another through one swscale context. It
// is built at the first picture and again only when either shape changes,
// and its colour details are set every time it is built, so that every
// frame of a stream is converted alike.
class Scaler {
public:
    explicit Scaler(int flags) : flags_(flags) {}

    // Throws std::runtime_error starting with what when swscale cannot
    // convert between the shapes.
    void scale(const PictureShape &from, const uint8_t *const planes[], const int pitches[],
               const PictureShape &to, uint8_t *const to_planes[], const int to_pitches[],
               const std::string &what);

private:
    int flags_;
    ScalerPtr context_;
    PictureShape from_, to_;
};

// The plug-in's RGB to 8-bit planar YUV: swscale reads RGB through plain C
// routines for subsampled chroma, where this costs no more than swscale's
// conversion the other way. It gives the picture swscale's bicubic
// conversion gives: the matrix and range swscale would use (the matrix read
// from swscale's own table), RGB565 widened by shifting as swscale widens
// it, each chroma sample from the mean of the pairs of pixels beside each
// other that it covers, and for 4:2:0 those rows filtered down to half the
// height by swscale's bicubic filter (eight taps, chroma centred between
// two rows). A filter of two rows alone keeps more of a noisy picture's
// chroma noise, which costs an encoder's bits (13 % more with x264 on a
// noisy 720p clip). The video tests hold the result to swscale's.
class RgbToYuv {
public:
    // Whether to is a format and size this converter writes: yuv420p,
    // yuv422p, yuv444p (and their full-range yuvj forms), whole chroma
    // samples.
    static bool writes(const PictureShape &to);

    // matrix is an SWS_CS_* code.
    RgbToYuv(int matrix, bool full_range);

    // rgb, XRGB8888 or RGB565, into the planes of a picture of to's format
    // and of rgb's size.
    void convert(const host::Frame &rgb, const PictureShape &to, uint8_t *const planes[],
                 const int pitches[]);

    static const int taps = 8;           // of the vertical chroma filter
    static const int tap_precision = 12; // bits of its factors' fractions
    static const int ring_rows = 16;     // rows of half-width chroma kept for it

private:
    static const int precision = 15; // bits of the factors' fractions

    template <int Bytes, int ShiftX>
    void rows(const host::Frame &rgb, uint8_t *const planes[], const int pitches[]) const;
    template <int Bytes>
    void rows420(const host::Frame &rgb, uint8_t *const planes[], const int pitches[]);

    int y_[3], u_[3], v_[3]; // R, G and B factors of each plane
    int y_offset_;
    short vertical_[taps]; // the vertical chroma filter, summing to 1 << tap_precision
    // The last ring_rows rows' chroma at half width, U's ring then V's, in
    // 15 bits (the 8-bit value times 128), as swscale holds them between
    // its horizontal and vertical steps.
    std::vector<int16_t> chroma_rows_;
};

// What the frames of one stream go through.
struct ConversionPlan {
    unsigned filter_in_fmt = 0;  // the plug-in's input format (SOFTFILTER_FMT_*)
    unsigned filter_out_fmt = 0; // and the one it declares for it
    unsigned in_width = 0;       // the plug-in's input, upright and scaled
    unsigned in_height = 0;
    int turns = 0;               // clockwise quarter turns that make a decoded frame upright
    unsigned out_width = 0;      // the plug-in's output
    unsigned out_height = 0;
    unsigned encoded_width = 0;  // the encoder's frame: the output padded with black
    unsigned encoded_height = 0;
    PictureShape encoder;        // the encoder's format, matrix and range (its size: encoded_*)
    std::string input_name;      // for messages
    std::string output_name;
};

class FrameConverter {
public:
    explicit FrameConverter(const ConversionPlan &plan);

    // The decoded frame, turned upright and scaled, in the plug-in's input
    // format, into input (of the plan's input size and format).
    void to_plugin(const AVFrame *frame, host::Frame &input);

    // The plug-in's output (of the plan's output size and format) with the
    // padding black, into encoded: a writable frame of the encoder's size
    // and format.
    void to_encoder(const host::Frame &output, AVFrame *encoded);

private:
    ConversionPlan plan_;
    Scaler decoded_to_rgb_;
    Scaler rgb_to_encoder_;
    std::unique_ptr<RgbToYuv> rgb_to_yuv_; // made at the first frame it converts
    host::Frame rgb_{1, 1, 4};      // XRGB8888 before the cut to RGB565
    host::Frame unturned_{1, 1, 4}; // XRGB8888 before the turn
    host::Frame padded_{1, 1, 4};   // the output on its black padding
};

// How far the stream asks to be turned clockwise for display (a phone held
// upright), in quarter turns, as players and FFmpeg's tools turn it.
int quarter_turns(const AVStream *stream);

} // namespace video
} // namespace cli
