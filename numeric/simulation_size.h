// The number of samples a simulated p-value or quantile needs: with
// probability 1 - eps the simulated share is within acc of the true one, for
// a share near the level a: (sqrt(a(1 - a)) z(1 - eps/2) / acc)^2 - 2, z the
// standard normal quantile. A level that is missing or not in (0, 1) counts
// as 0.05, an eps or acc that is missing or not positive as 0.01 and 0.005.
// Not rounded.
#pragma once

double simulation_sample_size(double alpha, double eps, double acc);

// The most samples a simulation draws (NSAMP= of the simulated adjustment
// and of the simulated joint test): a larger request ends its step with an
// error.
inline constexpr double kMostSimulationSamples = 2147483647.0;
