// Timings for the benchmarks: the median of samples, and of repeated runs.
#pragma once

#include <functional>
#include <vector>

namespace tallyvane::testing {

// The median of `samples` (the mean of the middle two for an even count);
// 0 for none.
double median(std::vector<double> samples);

// The median of `runs` timings of `work`, in milliseconds.
double median_ms(int runs, const std::function<void()>& work);

}  // namespace tallyvane::testing
