/* SPDX-License-Identifier: MIT */
// How a YUV picture's colours are read: the matrix and range the video code
// converts with. It is the rule of apply and of the show window alike, so
// both modules compile this file.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace cli {
namespace video {

// The matrix between RGB and YUV, as an SWS_CS_* code: the tagged one when
// there is one, else BT.709 from 720 rows up and BT.601 below, as players
// assume.
int yuv_matrix(AVColorSpace tagged, int height);

// The yuvj formats: YUV whose range is full by definition.
bool is_jpeg_range_format(AVPixelFormat fmt);

// A decoded YUV frame's colours: its matrix as yuv_matrix() reads its tag
// and height, and its range as tagged, or full for the JPEG formats.
struct FrameColours {
    int matrix;
    bool full_range;
};
FrameColours frame_colours(const AVFrame *frame);

} // namespace video
} // namespace cli
