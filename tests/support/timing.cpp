/*
 * median sorts its own copy and takes the middle value, or the mean of the two middles: {4, 1, 3,
 * 2} gives (2 + 3) / 2 = 2.5. median_ms times each run on the steady clock; zero runs give 0.
 */
#include "timing.h"

#include <algorithm>
#include <chrono>

namespace tallyvane::testing {

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(std::move(times));
}

}  // namespace tallyvane::testing
