#pragma once

// Answer latencies in nanoseconds, kept in log-linear buckets: exact below 128 ns, then 64
// buckets per power of two (within 1.6% of the true value), so that recording costs an index
// computation and histograms of several threads merge by adding counts.

#include <array>
#include <cstdint>

namespace kelo::bench {

class LatencyHistogram {
 public:
  void record(std::uint64_t nanoseconds);
  void merge(const LatencyHistogram& other);

  std::uint64_t count() const { return count_; }
  // The value below which this fraction (0 to 1) of the recorded values lie; 0 when empty.
  std::uint64_t quantile(double fraction) const;
  std::uint64_t max() const { return max_; }
  double mean() const { return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_); }

 private:
  static constexpr int exact_bits = 7;  // values below 2^7 have a bucket each
  static constexpr int sub_bits = 6;    // then 2^6 buckets per power of two
  static constexpr std::size_t bucket_count = (1u << exact_bits) + (64 - exact_bits) * (1u << sub_bits);

  static std::size_t bucket_of(std::uint64_t value);
  static std::uint64_t highest_value_in(std::size_t bucket);

  std::array<std::uint64_t, bucket_count> buckets_{};
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace kelo::bench
