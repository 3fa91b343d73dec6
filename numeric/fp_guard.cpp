#include "numeric/fp_guard.h"

#include <xmmintrin.h>

#include "host/platform.h"

extern "C" {
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y,
            const int* incy);
double dasum_(const int* n, const double* x, const int* incx);
int idamax_(const int* n, const double* x, const int* incx);
// Present when the BLAS is OpenBLAS: keeps its kernels on the calling thread,
// whose status register the guard reads.
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads() __attribute__((weak));
}

namespace {

constexpr unsigned kAllMaskedFlagsClear = 0x1F80;
constexpr unsigned kFlagInvalid = 0x1;
constexpr unsigned kFlagDivideByZero = 0x4;
constexpr unsigned kFlagOverflow = 0x8;

void blas_single_threaded() {
  static const bool done = [] {
    // Setting the count again would start the worker pool anew after a
    // host ended it (qor does before a program runs).
    if (openblas_set_num_threads != nullptr &&
        (openblas_get_num_threads == nullptr || openblas_get_num_threads() != 1)) {
      openblas_set_num_threads(1);
    }
    return true;
  }();
  (void)done;
}

}  // namespace

void fp_guard_begin() {
  blas_single_threaded();
  _mm_setcsr(kAllMaskedFlagsClear);
}

void fp_guard_end() {
  const unsigned csr = _mm_getcsr();
  if ((csr & kFlagOverflow) != 0) {
    platform_fp_raise(boundary::kFpOverflow);
  }
  if ((csr & kFlagDivideByZero) != 0) {
    platform_fp_raise(boundary::kFpDivideByZero);
  }
  if ((csr & kFlagInvalid) != 0) {
    platform_fp_raise(boundary::kFpInvalid);
  }
}

void blas_daxpy_guarded(int32_t n, double a, const double* x, int32_t incx, double* y,
                        int32_t incy) {
  fp_guard_begin();
  daxpy_(&n, &a, x, &incx, y, &incy);
  fp_guard_end();
}

double blas_dasum_guarded(int32_t n, const double* x, int32_t incx) {
  fp_guard_begin();
  const double s = dasum_(&n, x, &incx);
  fp_guard_end();
  return s;
}

int32_t blas_idamax(int32_t n, const double* x, int32_t incx) {
  if (n < 1) {
    return 0;
  }
  blas_single_threaded();
  return idamax_(&n, x, &incx);
}
