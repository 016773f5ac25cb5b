/* SPDX-License-Identifier: MIT */
@ The AEABI's 64-bit division helpers for the ARMv6 test sysroot: quotient
@ in r0:r1, remainder in r2:r3, which C cannot return. Each calls the C
@ division in armv6_rt.c with a pointer to a stack slot for the remainder.
@ Hidden, like the rest: musl's loader may call them before it is relocated.
	.syntax unified
	.arm
	.text

	.macro divmod64 name, worker
	.global \name
	.hidden \name
	.type \name, %function
	.p2align 2
\name:
	push	{r4, lr}
	sub	sp, sp, #16		@ [sp]: the 5th argument; [sp, #8]: the remainder
	add	r4, sp, #8
	str	r4, [sp]
	bl	\worker
	ldr	r2, [sp, #8]
	ldr	r3, [sp, #12]
	add	sp, sp, #16
	pop	{r4, pc}
	.size \name, . - \name
	.endm

	divmod64 __aeabi_uldivmod, softfilter_rt_udivmod64
	divmod64 __aeabi_ldivmod, softfilter_rt_sdivmod64

	.section .note.GNU-stack,"",%progbits
