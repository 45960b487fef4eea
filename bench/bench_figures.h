#pragma once
// Small helpers the benchmarks share.

#include <algorithm>
#include <vector>

namespace faehre::bench {

// The median of samples in seconds, in milliseconds.
inline double median_ms(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t mid = samples.size() / 2;
  const double m = samples.size() % 2 == 1 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
  return m * 1e3;
}

}  // namespace faehre::bench
