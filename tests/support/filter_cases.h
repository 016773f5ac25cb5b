/* SPDX-License-Identifier: MIT */
/*
 * The frames that the filters' tests run, one table per filter, read by the
 * C++ tests (tolvane_test, kessrow_test) and by the host in C
 * (c_host/c_host_test.c): the same cases on every machine and C library.
 * Each output is compared byte by byte with the filter's model.
 */
#ifndef SOFTFILTER_TEST_FILTER_CASES_H
#define SOFTFILTER_TEST_FILTER_CASES_H

#include <softfilter.h>

#include <stddef.h>
#include <stdint.h>

#define FILTER_CASE_X SOFTFILTER_FMT_XRGB8888
#define FILTER_CASE_R SOFTFILTER_FMT_RGB565

/* tolvane: the layout, and the cut to 240 x 180. */
struct tolvane_case {
    unsigned fmt, width, height;
    size_t src_pitch; /* 0: width * pixel bytes */
    size_t dst_pitch; /* 0: 240 * pixel bytes */
};

static const struct tolvane_case tolvane_cases[] = {
    {FILTER_CASE_X, 240, 160, 0, 0},
    {FILTER_CASE_R, 240, 160, 0, 0},
    {FILTER_CASE_X, 240, 162, 0, 0},
    {FILTER_CASE_R, 240, 162, 0, 0},
    {FILTER_CASE_X, 240, 0, 0, 0},
    {FILTER_CASE_R, 240, 0, 0, 0},
    {FILTER_CASE_X, 240, 160, 992, 0},    /* input moves on 248 pixels a row */
    {FILTER_CASE_X, 240, 160, 962, 0},    /* rounded down to 240 pixels */
    {FILTER_CASE_R, 240, 160, 481, 0},    /* rounded down to 240 pixels */
    {FILTER_CASE_X, 240, 160, 0, 1024},   /* bytes past the picture untouched */
    {FILTER_CASE_R, 240, 160, 0, 483},    /* output pitch rounded down too */
    {FILTER_CASE_X, 100, 50, 0, 0},       /* pixels past width untouched */
    {FILTER_CASE_R, 1, 1, 0, 0},
    {FILTER_CASE_R, 3, 5, 0, 0},          /* rows shorter than 16 bytes */
    {FILTER_CASE_R, 7, 170, 15, 0},
    {FILTER_CASE_R, 8, 2, 0, 17},
    {FILTER_CASE_X, 2, 3, 0, 0},
    {FILTER_CASE_X, 3, 170, 13, 961},
    {FILTER_CASE_X, 4, 1, 0, 0},
    {FILTER_CASE_X, 320, 240, 0, 0},      /* writes cut to 240 x 180 */
    {FILTER_CASE_R, 320, 240, 0, 0},
    {FILTER_CASE_X, 241, 160, 0, 0},
    {FILTER_CASE_R, 241, 160, 0, 0},
    {FILTER_CASE_X, 240, 180, 0, 0},
    {FILTER_CASE_R, 240, 163, 0, 0},
    {FILTER_CASE_X, 640, 480, 2560, 2048},
};

/* kessrow: rows by pitch, cut or extended, 2 x px black rows, px clamped. */
struct kessrow_case {
    unsigned fmt, width, height;
    size_t src_pitch; /* 0: width * pixel bytes */
    size_t dst_pitch; /* 0: width * pixel bytes */
    int set_px;       /* 0: "px" is not set, the default holds */
    int32_t px;
    unsigned expected_px;
};

static const struct kessrow_case kessrow_cases[] = {
    {FILTER_CASE_X, 240, 160, 0, 0, 0, 0, 8},       /* the default */
    {FILTER_CASE_R, 240, 160, 0, 0, 0, 0, 8},
    {FILTER_CASE_X, 240, 160, 0, 0, 1, 0, 0},       /* px 0: output size is input size */
    {FILTER_CASE_R, 240, 160, 0, 0, 1, 0, 0},
    {FILTER_CASE_X, 240, 0, 0, 0, 1, 8, 8},         /* only the band, from the top */
    {FILTER_CASE_R, 240, 0, 0, 0, 0, 0, 8},
    {FILTER_CASE_X, 240, 160, 992, 992, 1, 8, 8},   /* equal pitches, bytes past the picture too */
    {FILTER_CASE_R, 240, 160, 500, 500, 1, 3, 3},
    {FILTER_CASE_X, 240, 160, 992, 960, 1, 8, 8},   /* each row cut to the output pitch */
    {FILTER_CASE_R, 240, 160, 992, 960, 1, 8, 8},
    {FILTER_CASE_X, 120, 160, 480, 512, 1, 8, 8},   /* each row extended with zero bytes */
    {FILTER_CASE_R, 240, 160, 480, 512, 1, 8, 8},
    {FILTER_CASE_X, 1, 1, 0, 0, 1, 1, 1},
    {FILTER_CASE_R, 7, 13, 17, 33, 1, 5, 5},        /* odd sizes, pitches not whole pixels */
    {FILTER_CASE_X, 4, 2, 0, 0, 1, -1, 0},          /* out-of-range px is clamped */
    {FILTER_CASE_X, 4, 2, 0, 0, 1, INT32_MIN, 0},
    {FILTER_CASE_R, 4, 2, 0, 0, 1, 4097, 4096},
    {FILTER_CASE_R, 4, 2, 0, 0, 1, INT32_MAX, 4096},
    {FILTER_CASE_X, 4, 2, 0, 0, 1, 4096, 4096},
};

#endif
