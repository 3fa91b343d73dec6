// A generalized inverse of a packed symmetric matrix by the sweep operator.
#pragma once

#include <cstdint>

// Replaces the packed symmetric matrix of order n (lower triangle by rows) by
// a generalized inverse of itself: every pivot is swept in order through the
// host's sweep service, and the row and column of a pivot that cannot be
// swept are set to 0. Pivot k is swept when its current diagonal exceeds
// tol x |d(k)|, d(k) being diagonal k before any sweep (tol itself when d(k)
// is exactly 0), so the test is relative: a pivot that the earlier sweeps
// have shrunk below that share of its start depends on the earlier columns.
// A singular or indefinite matrix is no error. Scratch comes from the host's
// default pool; a failed allocation ends the step (505/18, host error 1016).
void sweep_ginverse(double* matrix, int32_t n, double tol);
