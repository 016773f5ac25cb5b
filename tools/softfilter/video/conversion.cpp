// SPDX-License-Identifier: MIT
#include "conversion.h"

#include "../picture.h"

#include <host/format.h>
#include <tools/common/cores.h>

#include <softfilter.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace cli {
namespace video {

namespace {

// Bicubic, as FFmpeg's tools scale by default: a picture is given to the
// plug-in exactly as ffmpeg -vf format=bgr0 shows it. SWS_ACCURATE_RND
// would change that, and it brings the round trip no closer to the input
// (measured on 1280x720 BT.709 clips: the same luma, chroma 0.8 dB
// further off).
const int scaler_flags = SWS_BICUBIC;

// from, of 4-byte pixels, turned clockwise by quarter turns into to, whose
// size is from's turned.
void turn(const host::Frame &from, host::Frame &to, int turns)
{
    const unsigned w = from.width(), h = from.height();
    for (unsigned y = 0; y < to.height(); y++) {
        uint8_t *row = to.row(y);
        for (unsigned x = 0; x < to.width(); x++) {
            const uint8_t *pixel = turns == 1   ? from.row(h - 1 - x) + size_t(y) * 4
                                   : turns == 2 ? from.row(h - 1 - y) + size_t(w - 1 - x) * 4
                                                : from.row(x) + size_t(w - 1 - y) * 4;
            std::memcpy(row + size_t(x) * 4, pixel, 4);
        }
    }
}

PictureShape frame_shape_of(const host::Frame &frame, AVPixelFormat fmt)
{
    PictureShape shape;
    shape.width = int(frame.width());
    shape.height = int(frame.height());
    shape.format = fmt;
    return shape;
}

} // namespace

bool PictureShape::operator==(const PictureShape &other) const
{
    return width == other.width && height == other.height && format == other.format &&
           matrix == other.matrix && full_range == other.full_range;
}

PictureShape frame_shape(const AVFrame *frame)
{
    PictureShape shape;
    shape.width = frame->width;
    shape.height = frame->height;
    shape.format = AVPixelFormat(frame->format);
    if (is_rgb(shape.format))
        return shape;
    const FrameColours colours = frame_colours(frame);
    shape.matrix = colours.matrix;
    shape.full_range = colours.full_range;
    return shape;
}

AVPixelFormat filter_pix_fmt(unsigned fmt)
{
    // XRGB8888 is B, G, R, X in memory: FFmpeg's bgr0. RGB565 is a
    // little-endian 16-bit word.
    return fmt == SOFTFILTER_FMT_RGB565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGR0;
}

#if LIBSWSCALE_VERSION_MAJOR >= 6
namespace {

// The picture is the caller's: the scaler holds it only during the call.
void keep(void *, uint8_t *) {}

// An AVFrame over planes that stay the caller's, with a buffer reference
// that frees nothing, so that the scaler takes the planes as they are.
FramePtr frame_over(const PictureShape &shape, const uint8_t *const planes[], const int pitches[])
{
    FramePtr frame(checked(av_frame_alloc(), "a conversion"));
    frame->format = shape.format;
    frame->width = shape.width;
    frame->height = shape.height;
    for (int i = 0; i < 4; i++) {
        frame->data[i] = const_cast<uint8_t *>(planes[i]);
        frame->linesize[i] = pitches[i];
    }
    frame->buf[0] = checked(av_buffer_create(frame->data[0], 1, keep, nullptr, 0), "a conversion");
    return frame;
}

// Each picture is cut into bands of rows that threads of the scaler's own
// convert at once, each from the whole picture, so that the result is the
// one thread's to the byte: a conversion of a large picture then takes a
// fraction of a frame's time, as in FFmpeg's filters. Four bring a 1080p
// conversion well under the encoder's time for a frame; more only cost
// memory and wake-ups. Only for widths of whole 16-pixel blocks: swscale's
// vector code writes rows in blocks, and with other widths (250, 426, 1278
// pixels: 426x240 is common) threads gave a different picture on each run,
// one thread always the same.
int scaler_threads(const PictureShape &from, const PictureShape &to)
{
    if (from.width % 16 != 0 || to.width % 16 != 0)
        return 1;
    return int(std::min(usable_cores(), 4u));
}

} // namespace
#endif

void Scaler::scale(const PictureShape &from, const uint8_t *const planes[], const int pitches[],
                   const PictureShape &to, uint8_t *const to_planes[], const int to_pitches[],
                   const std::string &what)
{
    if (!context_ || from != from_ || to != to_) {
        context_.reset();
#if LIBSWSCALE_VERSION_MAJOR >= 6
        context_.reset(checked(sws_alloc_context(), "a conversion"));
        SwsContext *c = context_.get();
        const bool set = av_opt_set_int(c, "srcw", from.width, 0) >= 0 &&
                         av_opt_set_int(c, "srch", from.height, 0) >= 0 &&
                         av_opt_set_int(c, "src_format", from.format, 0) >= 0 &&
                         av_opt_set_int(c, "dstw", to.width, 0) >= 0 &&
                         av_opt_set_int(c, "dsth", to.height, 0) >= 0 &&
                         av_opt_set_int(c, "dst_format", to.format, 0) >= 0 &&
                         av_opt_set_int(c, "sws_flags", flags_, 0) >= 0 &&
                         av_opt_set_int(c, "threads", scaler_threads(from, to), 0) >= 0;
        if (!set || sws_init_context(c, nullptr, nullptr) < 0)
            context_.reset();
#else
        context_.reset(sws_getContext(from.width, from.height, from.format, to.width, to.height,
                                      to.format, flags_, nullptr, nullptr, nullptr));
#endif
        if (!context_)
            fail(what + ": cannot convert " + pix_fmt_name(from.format) + " pictures to " +
                 pix_fmt_name(to.format));
        // Set on every new context: a context takes its defaults otherwise,
        // which are BT.601 and, for some formats, the wrong range.
        sws_setColorspaceDetails(context_.get(), sws_getCoefficients(from.matrix),
                                 from.full_range, sws_getCoefficients(to.matrix), to.full_range,
                                 0, 1 << 16, 1 << 16);
        from_ = from;
        to_ = to;
    }
#if LIBSWSCALE_VERSION_MAJOR >= 6
    FramePtr source = frame_over(from, planes, pitches);
    FramePtr target = frame_over(to, to_planes, to_pitches);
    const int scaled = sws_scale_frame(context_.get(), target.get(), source.get());
    if (scaled < 0)
        fail(what + ": cannot convert a " + pix_fmt_name(from.format) + " picture to " +
             pix_fmt_name(to.format) + ": " + av_error(scaled));
#else
    sws_scale(context_.get(), planes, pitches, 0, from.height, to_planes, to_pitches);
#endif
}

bool RgbToYuv::writes(const PictureShape &to)
{
    switch (to.format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
        break;
    default:
        return false;
    }
    int shift_x = 0, shift_y = 0;
    av_pix_fmt_get_chroma_sub_sample(to.format, &shift_x, &shift_y);
    return to.width % (1 << shift_x) == 0 && to.height % (1 << shift_y) == 0;
}

RgbToYuv::RgbToYuv(int matrix, bool full_range)
{
    // swscale's table holds the factors from YUV to RGB of the matrix, for
    // limited range: cr_v = 2 (1 - kr) 255/224, cb_u = 2 (1 - kb) 255/224.
    const int *table = sws_getCoefficients(matrix);
    const double limited = 65536.0 * 255 / 224;
    const double kr = 1 - table[0] / (2 * limited), kb = 1 - table[1] / (2 * limited);
    const double weights[3] = {kr, 1 - kr - kb, kb};
    const double luma = full_range ? 1 : 219.0 / 255, chroma = full_range ? 1 : 224.0 / 255;
    const double one = 1 << precision;
    for (int i = 0; i < 3; i++) {
        // U = (B - Y) / (2 (1 - kb)), V = (R - Y) / (2 (1 - kr)).
        const double blue = (i == 2) - weights[i], red = (i == 0) - weights[i];
        y_[i] = int(std::lround(weights[i] * luma * one));
        u_[i] = int(std::lround(blue / (2 * (1 - kb)) * chroma * one));
        v_[i] = int(std::lround(red / (2 * (1 - kr)) * chroma * one));
    }
    y_offset_ = ((full_range ? 0 : 16) << precision) + (1 << (precision - 1));

    // swscale's bicubic (B = 0, C = 0.6) halving the height: tap j reads
    // the row j - 3.5 rows from the chroma sample's centre, half that far
    // on the filter's scale. Rounded so that the taps sum to exactly one,
    // each tap's error carried into the next.
    const auto bicubic = [](double x) {
        const double b = 0, c = 0.6;
        x = std::fabs(x);
        if (x < 1)
            return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
        if (x < 2)
            return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                    (8 * b + 24 * c)) / 6;
        return 0.0;
    };
    double factors[taps], sum = 0;
    for (int j = 0; j < taps; j++) {
        factors[j] = bicubic((j - 3.5) / 2);
        sum += factors[j];
    }
    double cumulative = 0;
    long given = 0;
    for (int j = 0; j < taps; j++) {
        cumulative += factors[j] / sum * (1 << tap_precision);
        const long upto = std::lround(cumulative);
        vertical_[j] = short(upto - given);
        given = upto;
    }
}

namespace {

struct Rgb {
    int r, g, b;
};

// A pixel's 8-bit components; RGB565's widened by shifting alone, as
// swscale reads RGB565.
template <int Bytes>
inline Rgb rgb_pixel(const uint8_t *row, unsigned x)
{
    if (Bytes == 4) {
        uint32_t word;
        std::memcpy(&word, row + size_t(x) * 4, 4);
        return {int((word >> 16) & 0xff), int((word >> 8) & 0xff), int(word & 0xff)};
    }
    uint16_t word;
    std::memcpy(&word, row + size_t(x) * 2, 2);
    return {int(word >> 11) << 3, int((word >> 5) & 0x3f) << 2, int(word & 0x1f) << 3};
}

inline uint8_t clamped(int value) { return uint8_t(std::min(std::max(value, 0), 255)); }

// The shift and offset that make a pair of pixels' chroma 15-bit: the 8-bit
// value times 128, rounded.
const int pair_shift = 15 + 1 - 7;
const int pair_offset = (128 << (15 + 1)) + (1 << (pair_shift - 1));

// The vertical chroma filter's sums, 15-bit values times factors with
// tap_precision bits of fraction, into 8 bits, rounded.
const int filter_shift = 7 + RgbToYuv::tap_precision;
const int filter_rounding = 1 << (filter_shift - 1);

// The vertical chroma filter's sum of taps rows at x into 8 bits.
inline uint8_t filtered(const int16_t *const rows[], const short factors[], unsigned x)
{
    int sum = filter_rounding;
    for (int j = 0; j < RgbToYuv::taps; j++)
        sum += factors[j] * rows[j][x];
    return clamped(sum >> filter_shift);
}

// Factors 2p and 2p + 1 in the low and high 16 bits of one 32-bit lane, as
// the vector filters multiply two rows' samples at once.
inline int tap_pair(const short factors[], int p)
{
    return int(uint32_t(uint16_t(factors[2 * p])) | (uint32_t(uint16_t(factors[2 * p + 1])) << 16));
}

} // namespace

#if defined(__SSE2__)
namespace {

// One XRGB8888 row into its luma and its 15-bit chroma at half width:
// where it is read and written, and the factors, as the loops of
// RgbToYuv::rows420() use them.
struct Row420 {
    const uint8_t *source;
    uint8_t *y_row;
    int16_t *u_row, *v_row;
    unsigned width;
    short y[3], u[3], v[3]; // R, G, B factors of each plane
    int y_offset, chroma_offset, precision, chroma_shift;
};

// The four 32-bit sums of each pair of neighbouring lanes of a and b:
// a0 + a1, a2 + a3, b0 + b1, b2 + b3.
inline __m128i pair_sums(__m128i a, __m128i b)
{
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four pixels' B, G, R, X bytes times B, G, R factors: their luma (plus the
// offset) shifted down, as 32-bit lanes.
inline __m128i luma4(__m128i pixels, __m128i factors, __m128i offset, int precision)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), factors);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), factors);
    return _mm_srai_epi32(_mm_add_epi32(pair_sums(low, high), offset), precision);
}

// Eight pixels' B, G, R, X bytes as the sums of each pair of them, in
// 16-bit lanes: pairs 0 and 1, then 2 and 3.
inline void pair_pixels(const __m128i pixels[2], __m128i pairs[2])
{
    const __m128i zero = _mm_setzero_si128();
    for (int half = 0; half < 2; half++) {
        const __m128i low = _mm_unpacklo_epi8(pixels[half], zero), high = _mm_unpackhi_epi8(pixels[half], zero);
        pairs[half] = _mm_add_epi16(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
    }
}

// The chroma of four pairs of pixels from their sums, as 32-bit lanes.
inline __m128i chroma4(const __m128i pairs[2], __m128i factors, __m128i offset, int shift)
{
    const __m128i sums = pair_sums(_mm_madd_epi16(pairs[0], factors), _mm_madd_epi16(pairs[1], factors));
    return _mm_srai_epi32(_mm_add_epi32(sums, offset), shift);
}

// Pixels from done on, eight at a time, with SSE2 (which every x86-64 has);
// returns the pixels converted.
unsigned row420_sse2(const Row420 &b, unsigned done)
{
    const __m128i y_factors = _mm_setr_epi16(b.y[2], b.y[1], b.y[0], 0, b.y[2], b.y[1], b.y[0], 0);
    const __m128i u_factors = _mm_setr_epi16(b.u[2], b.u[1], b.u[0], 0, b.u[2], b.u[1], b.u[0], 0);
    const __m128i v_factors = _mm_setr_epi16(b.v[2], b.v[1], b.v[0], 0, b.v[2], b.v[1], b.v[0], 0);
    const __m128i luma_offset = _mm_set1_epi32(b.y_offset);
    const __m128i chroma_offset = _mm_set1_epi32(b.chroma_offset);
    for (; done + 8 <= b.width; done += 8) {
        __m128i pixels[2];
        for (int half = 0; half < 2; half++)
            pixels[half] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.source + size_t(done + 4 * half) * 4));
        const __m128i luma = _mm_packs_epi32(luma4(pixels[0], y_factors, luma_offset, b.precision),
                                             luma4(pixels[1], y_factors, luma_offset, b.precision));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b.y_row + done), _mm_packus_epi16(luma, luma));
        __m128i pairs[2];
        pair_pixels(pixels, pairs);
        const __m128i uv = _mm_packs_epi32(chroma4(pairs, u_factors, chroma_offset, b.chroma_shift),
                                           chroma4(pairs, v_factors, chroma_offset, b.chroma_shift));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b.u_row + done / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(b.v_row + done / 2), _mm_srli_si128(uv, 8));
    }
    return done;
}

// The vertical chroma filter over eight samples at a time from done on;
// returns the samples written.
unsigned filtered_sse2(const int16_t *const rows[], const short factors[], uint8_t *out,
                       unsigned width, unsigned done)
{
    __m128i pairs[RgbToYuv::taps / 2];
    for (int p = 0; p < RgbToYuv::taps / 2; p++)
        pairs[p] = _mm_set1_epi32(tap_pair(factors, p));
    const __m128i rounding = _mm_set1_epi32(filter_rounding);
    for (; done + 8 <= width; done += 8) {
        __m128i low = rounding, high = rounding;
        for (int p = 0; p < RgbToYuv::taps / 2; p++) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * p] + done));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[2 * p + 1] + done));
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[p]));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[p]));
        }
        const __m128i words =
            _mm_packs_epi32(_mm_srai_epi32(low, filter_shift), _mm_srai_epi32(high, filter_shift));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + done), _mm_packus_epi16(words, words));
    }
    return done;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define SOFTFILTER_AVX2 1

// The same, sixteen pixels at a time with AVX2, for the processors that
// have it (chosen at run time). Each 128-bit half of a vector works as the
// SSE2 code does; the halves are put in order when the values are stored.
__attribute__((target("avx2"))) inline __m256i pair_sums_avx2(__m256i a, __m256i b)
{
    const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Eight pixels' luma in order, as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i luma8_avx2(__m256i pixels, __m256i factors,
                                                          __m256i offset, int precision)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), factors);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), factors);
    return _mm256_srai_epi32(_mm256_add_epi32(pair_sums_avx2(low, high), offset), precision);
}

// Sixteen pixels' sums of pairs, in 16-bit lanes: pairs 0, 1 | 2, 3 of
// the first eight pixels, then of the second.
__attribute__((target("avx2"))) inline void pair_pixels_avx2(const __m256i pixels[2], __m256i pairs[2])
{
    const __m256i zero = _mm256_setzero_si256();
    for (int half = 0; half < 2; half++) {
        const __m256i low = _mm256_unpacklo_epi8(pixels[half], zero);
        const __m256i high = _mm256_unpackhi_epi8(pixels[half], zero);
        pairs[half] = _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
    }
}

// The chroma of eight pairs of pixels, as 32-bit lanes in the order 0, 1,
// 4, 5 | 2, 3, 6, 7.
__attribute__((target("avx2"))) inline __m256i chroma8_avx2(const __m256i pairs[2], __m256i factors,
                                                            __m256i offset, int shift)
{
    const __m256i sums = pair_sums_avx2(_mm256_madd_epi16(pairs[0], factors),
                                        _mm256_madd_epi16(pairs[1], factors));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, offset), shift);
}

// The vertical chroma filter over sixteen samples at a time from done on;
// returns the samples written.
__attribute__((target("avx2"))) unsigned filtered_avx2(const int16_t *const rows[], const short factors[],
                                                       uint8_t *out, unsigned width, unsigned done)
{
    __m256i pairs[RgbToYuv::taps / 2];
    for (int p = 0; p < RgbToYuv::taps / 2; p++)
        pairs[p] = _mm256_set1_epi32(tap_pair(factors, p));
    const __m256i rounding = _mm256_set1_epi32(filter_rounding);
    for (; done + 16 <= width; done += 16) {
        __m256i low = rounding, high = rounding;
        for (int p = 0; p < RgbToYuv::taps / 2; p++) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[2 * p] + done));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[2 * p + 1] + done));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[p]));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[p]));
        }
        // Samples 0-7 | 8-15 as 16-bit lanes, then bytes 0-7 and 8-15 in
        // the low quarters of the halves.
        const __m256i words =
            _mm256_packs_epi32(_mm256_srai_epi32(low, filter_shift), _mm256_srai_epi32(high, filter_shift));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + done), _mm256_castsi256_si128(bytes));
    }
    return done;
}

__attribute__((target("avx2"))) unsigned row420_avx2(const Row420 &b, unsigned done)
{
    const __m256i y_factors = _mm256_setr_epi16(b.y[2], b.y[1], b.y[0], 0, b.y[2], b.y[1], b.y[0], 0,
                                                b.y[2], b.y[1], b.y[0], 0, b.y[2], b.y[1], b.y[0], 0);
    const __m256i u_factors = _mm256_setr_epi16(b.u[2], b.u[1], b.u[0], 0, b.u[2], b.u[1], b.u[0], 0,
                                                b.u[2], b.u[1], b.u[0], 0, b.u[2], b.u[1], b.u[0], 0);
    const __m256i v_factors = _mm256_setr_epi16(b.v[2], b.v[1], b.v[0], 0, b.v[2], b.v[1], b.v[0], 0,
                                                b.v[2], b.v[1], b.v[0], 0, b.v[2], b.v[1], b.v[0], 0);
    const __m256i luma_offset = _mm256_set1_epi32(b.y_offset);
    const __m256i chroma_offset = _mm256_set1_epi32(b.chroma_offset);
    for (; done + 16 <= b.width; done += 16) {
        __m256i pixels[2];
        for (int half = 0; half < 2; half++)
            pixels[half] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b.source + size_t(done + 8 * half) * 4));
        // 16-bit lanes y0-3 y8-11 | y4-7 y12-15, then in order.
        const __m256i luma = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(luma8_avx2(pixels[0], y_factors, luma_offset, b.precision),
                               luma8_avx2(pixels[1], y_factors, luma_offset, b.precision)),
            _MM_SHUFFLE(3, 1, 2, 0));
        // Bytes y0-7 in the low quarter of the first half, y8-15 in that of
        // the second.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma, luma), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b.y_row + done), _mm256_castsi256_si128(bytes));
        __m256i pairs[2];
        pair_pixels_avx2(pixels, pairs);
        // 16-bit lanes u0 u1 u4 u5 v0 v1 v4 v5 | u2 u3 u6 u7 v2 v3 v6 v7;
        // pairs of them interleaved are in order.
        const __m256i uv = _mm256_packs_epi32(chroma8_avx2(pairs, u_factors, chroma_offset, b.chroma_shift),
                                              chroma8_avx2(pairs, v_factors, chroma_offset, b.chroma_shift));
        const __m128i low = _mm256_castsi256_si128(uv), high = _mm256_extracti128_si256(uv, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b.u_row + done / 2), _mm_unpacklo_epi32(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b.v_row + done / 2), _mm_unpackhi_epi32(low, high));
    }
    return done;
}

// Whether this processor has AVX2, asked once.
bool has_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

unsigned row420_vectors(const Row420 &b)
{
    unsigned done = 0;
#if defined(SOFTFILTER_AVX2)
    if (has_avx2())
        done = row420_avx2(b, done);
#endif
    return row420_sse2(b, done);
}

unsigned filtered_vectors(const int16_t *const rows[], const short factors[], uint8_t *out, unsigned width)
{
    unsigned done = 0;
#if defined(SOFTFILTER_AVX2)
    if (has_avx2())
        done = filtered_avx2(rows, factors, out, width, done);
#endif
    return filtered_sse2(rows, factors, out, width, done);
}

} // namespace
#endif

template <int Bytes, int ShiftX>
void RgbToYuv::rows(const host::Frame &rgb, uint8_t *const planes[], const int pitches[]) const
{
    const unsigned width = rgb.width();
    const int shift = precision + ShiftX;
    const int chroma_offset = (128 << shift) + (1 << (shift - 1));
    const int yr = y_[0], yg = y_[1], yb = y_[2], y_offset = y_offset_;
    const int ur = u_[0], ug = u_[1], ub = u_[2];
    const int vr = v_[0], vg = v_[1], vb = v_[2];
    // Each row's luma, then its chroma from the sums of each 1 << ShiftX
    // pixels.
    for (unsigned y = 0; y < rgb.height(); y++) {
        const uint8_t *row = rgb.row(y);
        uint8_t *y_row = planes[0] + ptrdiff_t(y) * pitches[0];
        uint8_t *u_row = planes[1] + ptrdiff_t(y) * pitches[1];
        uint8_t *v_row = planes[2] + ptrdiff_t(y) * pitches[2];
        for (unsigned x = 0; x < width; x++) {
            const Rgb p = rgb_pixel<Bytes>(row, x);
            y_row[x] = uint8_t((yr * p.r + yg * p.g + yb * p.b + y_offset) >> precision);
        }
        for (unsigned x = 0; x < width >> ShiftX; x++) {
            int r = 0, g = 0, b = 0;
            for (int j = 0; j <= ShiftX; j++) {
                const Rgb p = rgb_pixel<Bytes>(row, (x << ShiftX) + unsigned(j));
                r += p.r;
                g += p.g;
                b += p.b;
            }
            u_row[x] = clamped((ur * r + ug * g + ub * b + chroma_offset) >> shift);
            v_row[x] = clamped((vr * r + vg * g + vb * b + chroma_offset) >> shift);
        }
    }
}

template <int Bytes>
void RgbToYuv::rows420(const host::Frame &rgb, uint8_t *const planes[], const int pitches[])
{
    const unsigned width = rgb.width(), height = rgb.height(), half = width / 2;
    const int yr = y_[0], yg = y_[1], yb = y_[2], y_offset = y_offset_;
    const int ur = u_[0], ug = u_[1], ub = u_[2];
    const int vr = v_[0], vg = v_[1], vb = v_[2];
    const size_t stride = (size_t(half) + 15) / 16 * 16;
    chroma_rows_.resize(2 * ring_rows * stride);
    const auto chroma_row = [&](unsigned y, int plane) {
        return chroma_rows_.data() + (size_t(plane) * ring_rows + y % ring_rows) * stride;
    };
    // Chroma row k is centred between rows 2k and 2k + 1 and reads rows
    // 2k - 3 to 2k + 4, those past an edge taken as the edge's own; each is
    // written as soon as its last row is in, while the ring still holds its
    // first.
    unsigned written = 0;
    const auto write_chroma = [&](unsigned upto) {
        for (; written < upto; written++) {
            for (int plane = 0; plane < 2; plane++) {
                const int16_t *rows[taps];
                for (int j = 0; j < taps; j++) {
                    const int y = int(2 * written) - 3 + j;
                    rows[j] = chroma_row(unsigned(std::min(std::max(y, 0), int(height) - 1)), plane);
                }
                uint8_t *out = planes[1 + plane] + ptrdiff_t(written) * pitches[1 + plane];
                unsigned done = 0;
#if defined(__SSE2__)
                done = filtered_vectors(rows, vertical_, out, half);
#endif
                for (unsigned x = done; x < half; x++)
                    out[x] = filtered(rows, vertical_, x);
            }
        }
    };
    for (unsigned y = 0; y < height; y++) {
        const uint8_t *row = rgb.row(y);
        uint8_t *y_row = planes[0] + ptrdiff_t(y) * pitches[0];
        int16_t *u_row = chroma_row(y, 0), *v_row = chroma_row(y, 1);
        unsigned done = 0; // pixels converted by vector code
#if defined(__SSE2__)
        // XRGB8888, the common case, by vectors: the same sums, shifts and
        // clamps as the loops below, so the same values.
        if (Bytes == 4) {
            const Row420 vectors = {row,
                                    y_row,
                                    u_row,
                                    v_row,
                                    width,
                                    {short(yr), short(yg), short(yb)},
                                    {short(ur), short(ug), short(ub)},
                                    {short(vr), short(vg), short(vb)},
                                    y_offset,
                                    pair_offset,
                                    precision,
                                    pair_shift};
            done = row420_vectors(vectors);
        }
#endif
        for (unsigned x = done; x < width; x++) {
            const Rgb p = rgb_pixel<Bytes>(row, x);
            y_row[x] = uint8_t((yr * p.r + yg * p.g + yb * p.b + y_offset) >> precision);
        }
        for (unsigned x = done / 2; x < half; x++) {
            const Rgb a = rgb_pixel<Bytes>(row, 2 * x), b = rgb_pixel<Bytes>(row, 2 * x + 1);
            const int r = a.r + b.r, g = a.g + b.g, bl = a.b + b.b;
            u_row[x] = int16_t((ur * r + ug * g + ub * bl + pair_offset) >> pair_shift);
            v_row[x] = int16_t((vr * r + vg * g + vb * bl + pair_offset) >> pair_shift);
        }
        if (y % 2 == 1)
            write_chroma(y + 1 == height ? height / 2 : y >= 5 ? (y - 5) / 2 + 1 : 0);
    }
}

void RgbToYuv::convert(const host::Frame &rgb, const PictureShape &to, uint8_t *const planes[],
                       const int pitches[])
{
    int shift_x = 0, shift_y = 0;
    av_pix_fmt_get_chroma_sub_sample(to.format, &shift_x, &shift_y);
    const bool wide = rgb.pixel_bytes() == 4;
    if (shift_y)
        wide ? rows420<4>(rgb, planes, pitches) : rows420<2>(rgb, planes, pitches);
    else if (shift_x)
        wide ? rows<4, 1>(rgb, planes, pitches) : rows<2, 1>(rgb, planes, pitches);
    else
        wide ? rows<4, 0>(rgb, planes, pitches) : rows<2, 0>(rgb, planes, pitches);
}

FrameConverter::FrameConverter(const ConversionPlan &plan)
    : plan_(plan), decoded_to_rgb_(scaler_flags), rgb_to_encoder_(scaler_flags)
{
    if (plan_.filter_in_fmt == SOFTFILTER_FMT_RGB565)
        rgb_ = host::Frame(plan_.in_width, plan_.in_height, 4);
    if (plan_.turns)
        unturned_ = plan_.turns % 2 ? host::Frame(plan_.in_height, plan_.in_width, 4)
                                    : host::Frame(plan_.in_width, plan_.in_height, 4);
    // Zeroed once, black, and reused: only the plug-in's rows are copied in.
    if (plan_.encoded_width != plan_.out_width || plan_.encoded_height != plan_.out_height)
        padded_ = host::Frame(plan_.encoded_width, plan_.encoded_height,
                              host::pixel_bytes(plan_.filter_out_fmt));
}

void FrameConverter::to_plugin(const AVFrame *frame, host::Frame &input)
{
    // Into XRGB8888 at the plug-in's size, then, for RGB565, cut to 5, 6
    // and 5 bits as a PNG input is, so that the plug-in sees what a 16-bit
    // screen shows.
    const bool cut = plan_.filter_in_fmt == SOFTFILTER_FMT_RGB565;
    host::Frame &rgb = cut ? rgb_ : input;
    host::Frame &converted = plan_.turns ? unturned_ : rgb;
    const PictureShape from = frame_shape(frame);
    const PictureShape to = frame_shape_of(converted, AV_PIX_FMT_BGR0);
    uint8_t *planes[4] = {converted.data(), nullptr, nullptr, nullptr};
    const int pitches[4] = {int(converted.pitch()), 0, 0, 0};
    decoded_to_rgb_.scale(from, frame->data, frame->linesize, to, planes, pitches,
                          plan_.input_name);
    if (plan_.turns)
        turn(unturned_, rgb, plan_.turns);
    if (cut)
        cut_to_rgb565(rgb_, input);
}

void FrameConverter::to_encoder(const host::Frame &output, AVFrame *encoded)
{
    const host::Frame *picture = &output;
    if (plan_.encoded_width != plan_.out_width || plan_.encoded_height != plan_.out_height) {
        const size_t row = size_t(plan_.out_width) * output.pixel_bytes();
        for (unsigned y = 0; y < plan_.out_height; y++)
            std::memcpy(padded_.row(y), output.row(y), row);
        picture = &padded_;
    }
    const PictureShape from = frame_shape_of(*picture, filter_pix_fmt(plan_.filter_out_fmt));
    PictureShape to = plan_.encoder;
    to.width = int(plan_.encoded_width);
    to.height = int(plan_.encoded_height);
    if (RgbToYuv::writes(to)) {
        if (!rgb_to_yuv_)
            rgb_to_yuv_.reset(new RgbToYuv(to.matrix, to.full_range));
        rgb_to_yuv_->convert(*picture, to, encoded->data, encoded->linesize);
        return;
    }
    const uint8_t *planes[4] = {picture->data(), nullptr, nullptr, nullptr};
    const int pitches[4] = {int(picture->pitch()), 0, 0, 0};
    rgb_to_encoder_.scale(from, planes, pitches, to, encoded->data, encoded->linesize,
                          plan_.output_name);
}

int quarter_turns(const AVStream *stream)
{
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVPacketSideData *data =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    const uint8_t *matrix = data && data->size >= 9 * sizeof(int32_t) ? data->data : nullptr;
#else
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t))
        matrix = nullptr;
#endif
    if (!matrix)
        return 0;
    int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    const double counterclockwise = av_display_rotation_get(values);
    if (std::isnan(counterclockwise))
        return 0;
    const long turns = std::lround(-counterclockwise / 90);
    return int(((turns % 4) + 4) % 4);
}

} // namespace video
} // namespace cli
