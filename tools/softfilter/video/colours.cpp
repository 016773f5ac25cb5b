// SPDX-License-Identifier: MIT
#include "colours.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace cli {
namespace video {

// Settles which matrix and range a decoded frame is read with, frame_colours() combining the two
// answers.
int yuv_matrix(AVColorSpace tagged, int height)
{
    // A usable tag is returned unchanged because SWS_CS_* codes share libavutil's numbering:
    // BT.709 is 1 in both.
    if (tagged != AVCOL_SPC_UNSPECIFIED && tagged != AVCOL_SPC_RGB && tagged != AVCOL_SPC_RESERVED)
        return tagged;
    return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

bool is_jpeg_range_format(AVPixelFormat fmt)
{
    return fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P ||
           fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUVJ440P ||
           fmt == AV_PIX_FMT_YUVJ411P;
}

FrameColours frame_colours(const AVFrame *frame)
{
    return {yuv_matrix(frame->colorspace, frame->height),
            frame->color_range == AVCOL_RANGE_JPEG || is_jpeg_range_format(AVPixelFormat(frame->format))};
}

} // namespace video
} // namespace cli
