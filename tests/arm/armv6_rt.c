/* SPDX-License-Identifier: MIT */
/*
 * The compiler run-time routines that musl's build needs, for the ARMv6 test
 * sysroot. Debian's libgcc has them only as ARMv7 and Thumb-2 code, which an
 * ARM1176 cannot run. ARMv6 has no divide instruction and VFPv2 no 64-bit
 * integer conversion, so the compiler calls these for such operations.
 *
 * All are hidden: musl's dynamic loader calls some of them before it has
 * relocated itself, when no call may go through the PLT. Nothing here uses
 * an operation that the compiler would turn into a call of one of them.
 * __aeabi_uldivmod and __aeabi_ldivmod return in four registers, which C
 * cannot say: they are in armv6_rt_arm.S, around the 64-bit division here.
 */
#include <stdint.h>

#define RT_HIDDEN __attribute__((visibility("hidden")))
/* The AEABI helpers take and return floating-point values in core
 * registers, in the hard-float ABI too. */
#define RT_BASE_PCS __attribute__((pcs("aapcs")))

/* Division by zero: the AEABI leaves it to __aeabi_idiv0, which may return
 * anything; these give all ones, and the dividend as the remainder. */

/* Shift and subtract, one quotient bit a step. */
RT_HIDDEN uint64_t softfilter_rt_udivmod64(uint64_t n, uint64_t d, uint64_t *rem)
{
    uint64_t q = 0, r = 0;
    int i;
    if (d == 0) {
        *rem = n;
        return ~(uint64_t)0;
    }
    for (i = 63; i >= 0; i--) {
        const uint64_t carry = r >> 63;
        r = (r << 1) | ((n >> i) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= (uint64_t)1 << i;
        }
    }
    *rem = r;
    return q;
}

static uint32_t udivmod32(uint32_t n, uint32_t d, uint32_t *rem)
{
    uint32_t q = 0, r = 0;
    int i;
    if (d == 0) {
        *rem = n;
        return ~(uint32_t)0;
    }
    for (i = 31; i >= 0; i--) {
        const uint32_t carry = r >> 31;
        r = (r << 1) | ((n >> i) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= (uint32_t)1 << i;
        }
    }
    *rem = r;
    return q;
}

/* Quotient and remainder truncated toward zero; the remainder takes the
 * dividend's sign. INT64_MIN / -1 wraps to INT64_MIN. */
RT_HIDDEN int64_t softfilter_rt_sdivmod64(int64_t n, int64_t d, int64_t *rem)
{
    const uint64_t un = n < 0 ? -(uint64_t)n : (uint64_t)n;
    const uint64_t ud = d < 0 ? -(uint64_t)d : (uint64_t)d;
    uint64_t ur;
    uint64_t uq = softfilter_rt_udivmod64(un, ud, &ur);
    if ((n < 0) != (d < 0))
        uq = -uq;
    *rem = (int64_t)(n < 0 ? -ur : ur);
    return (int64_t)uq;
}

RT_HIDDEN uint32_t __aeabi_uidiv(uint32_t n, uint32_t d)
{
    uint32_t r;
    return udivmod32(n, d, &r);
}

/* Quotient in r0, remainder in r1: the low and high words of the result. */
RT_HIDDEN uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d)
{
    uint32_t r;
    const uint32_t q = udivmod32(n, d, &r);
    return (uint64_t)r << 32 | q;
}

static int32_t sdivmod32(int32_t n, int32_t d, int32_t *rem)
{
    const uint32_t un = n < 0 ? -(uint32_t)n : (uint32_t)n;
    const uint32_t ud = d < 0 ? -(uint32_t)d : (uint32_t)d;
    uint32_t ur;
    uint32_t uq = udivmod32(un, ud, &ur);
    if ((n < 0) != (d < 0))
        uq = -uq;
    *rem = (int32_t)(n < 0 ? -ur : ur);
    return (int32_t)uq;
}

RT_HIDDEN int32_t __aeabi_idiv(int32_t n, int32_t d)
{
    int32_t r;
    return sdivmod32(n, d, &r);
}

RT_HIDDEN uint64_t __aeabi_idivmod(int32_t n, int32_t d)
{
    int32_t r;
    const int32_t q = sdivmod32(n, d, &r);
    return (uint64_t)(uint32_t)r << 32 | (uint32_t)q;
}

/* Both halves convert exactly and the sum rounds once, so the result is the
 * correctly rounded double. */
RT_HIDDEN RT_BASE_PCS double __aeabi_l2d(int64_t v)
{
    return (double)(int32_t)(v >> 32) * 4294967296.0 + (double)(uint32_t)v;
}

/* Truncates toward zero. Out of range and NaN are undefined in C; they give
 * whatever the 32-bit conversions saturate to. */
RT_HIDDEN RT_BASE_PCS int64_t __aeabi_d2lz(double v)
{
    const double a = v < 0 ? -v : v;
    const uint32_t hi = (uint32_t)(a * (1.0 / 4294967296.0));
    const uint32_t lo = (uint32_t)(a - (double)hi * 4294967296.0); /* exact */
    const uint64_t u = (uint64_t)hi << 32 | lo;
    return (int64_t)(v < 0 ? -u : u);
}

RT_HIDDEN RT_BASE_PCS int64_t __aeabi_f2lz(float v)
{
    return __aeabi_d2lz((double)v);
}

/* Complex products with the recovery of C99 Annex G: a product that comes
 * out NaN + NaN i from an infinite factor is made infinite again. */
#define RT_MULC3(name, real, complex_type, inf, is_nan, is_inf, copysign)                \
    RT_HIDDEN complex_type name(real a, real b, real c, real d)                             \
    {                                                                                       \
        const real ac = a * c, bd = b * d, ad = a * d, bc = b * c;                          \
        real x = ac - bd, y = ad + bc;                                                      \
        if (is_nan(x) && is_nan(y)) {                                                       \
            int recalc = 0;                                                                 \
            if (is_inf(a) || is_inf(b)) {                                                   \
                a = copysign(is_inf(a) ? 1 : 0, a);                                         \
                b = copysign(is_inf(b) ? 1 : 0, b);                                         \
                if (is_nan(c)) c = copysign(0, c);                                          \
                if (is_nan(d)) d = copysign(0, d);                                          \
                recalc = 1;                                                                 \
            }                                                                               \
            if (is_inf(c) || is_inf(d)) {                                                   \
                c = copysign(is_inf(c) ? 1 : 0, c);                                         \
                d = copysign(is_inf(d) ? 1 : 0, d);                                         \
                if (is_nan(a)) a = copysign(0, a);                                          \
                if (is_nan(b)) b = copysign(0, b);                                          \
                recalc = 1;                                                                 \
            }                                                                               \
            if (!recalc && (is_inf(ac) || is_inf(bd) || is_inf(ad) || is_inf(bc))) {        \
                if (is_nan(a)) a = copysign(0, a);                                          \
                if (is_nan(b)) b = copysign(0, b);                                          \
                if (is_nan(c)) c = copysign(0, c);                                          \
                if (is_nan(d)) d = copysign(0, d);                                          \
                recalc = 1;                                                                 \
            }                                                                               \
            if (recalc) {                                                                   \
                x = inf * (a * c - b * d);                                                  \
                y = inf * (a * d + b * c);                                                  \
            }                                                                               \
        }                                                                                   \
        {                                                                                   \
            complex_type z;                                                                 \
            __real__ z = x;                                                                 \
            __imag__ z = y;                                                                 \
            return z;                                                                       \
        }                                                                                   \
    }

RT_MULC3(__muldc3, double, _Complex double, __builtin_inf(), __builtin_isnan, __builtin_isinf,
         __builtin_copysign)
RT_MULC3(__mulsc3, float, _Complex float, __builtin_inff(), __builtin_isnan, __builtin_isinf,
         __builtin_copysignf)
