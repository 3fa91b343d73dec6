// The engine's floating-point convention around BLAS calls, and the BLAS
// routines it wraps (DAXPY, DASUM; IDAMAX unguarded).
//
// Around every DASUM and DAXPY call the control and status register is loaded
// with 0x1F80 (all exceptions masked, flags cleared). Afterwards the first of
// overflow, divide-by-zero and invalid operation whose flag the call raised is
// raised as the platform's floating-point exception of that kind (which ends
// the step). The hardware traps stay masked on this platform: the host's
// setting of the register is all exceptions masked, so nothing is unmasked.
#pragma once

#include <cstdint>

// y[i*incy] += a * x[i*incx] for i < n, by the BLAS under the guard.
void blas_daxpy_guarded(int32_t n, double a, const double* x, int32_t incx, double* y,
                        int32_t incy);

// Sum of |x[i*incx]| for i < n, by the BLAS under the guard.
double blas_dasum_guarded(int32_t n, const double* x, int32_t incx);

// 1-based index of the first element of largest magnitude, by the BLAS
// without the guard; 0 for n < 1.
int32_t blas_idamax(int32_t n, const double* x, int32_t incx);

// The guard itself, for a call that is not one of the above: clears the flags
// and masks every exception before, raises the first flagged exception after.
void fp_guard_begin();
void fp_guard_end();
