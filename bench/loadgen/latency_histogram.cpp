/*
 * Maps each value to a bucket by its highest set bit and the six bits after it, and reads
 * quantiles back by walking the counts upwards. bucket_of and highest_value_in must stay inverse
 * to each other, or quantiles come out wrong.
 */
#include "bench/loadgen/latency_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelo::bench {

std::size_t LatencyHistogram::bucket_of(std::uint64_t value) {
  if (value < (1u << exact_bits)) return static_cast<std::size_t>(value);
  const int top_bit = std::bit_width(value) - 1;  // at least exact_bits
  const int shift = top_bit - sub_bits;
  // For 1000, top_bit is 9 and shift 3, so sub is 125 - 64 = 61 and the bucket 128 + 2 * 64 + 61 =
  // 317.
  const std::uint64_t sub = (value >> shift) - (1u << sub_bits);  // 0 .. 63
  return (1u << exact_bits) + static_cast<std::size_t>(top_bit - exact_bits) * (1u << sub_bits) +
         static_cast<std::size_t>(sub);
}

std::uint64_t LatencyHistogram::highest_value_in(std::size_t bucket) {
  if (bucket < (1u << exact_bits)) return bucket;
  const std::size_t past_exact = bucket - (1u << exact_bits);
  const int top_bit = static_cast<int>(past_exact >> sub_bits) + exact_bits;
  const std::uint64_t sub = past_exact & ((1u << sub_bits) - 1);
  const int shift = top_bit - sub_bits;
  // Bucket 317 gives (126 << 3) - 1 = 1007. In the last bucket the shift wraps to 0, and
  // subtracting 1 gives the largest uint64_t.
  return (((1ull << sub_bits) + sub + 1) << shift) - 1;
}

void LatencyHistogram::record(std::uint64_t nanoseconds) {
  ++buckets_[bucket_of(nanoseconds)];
  ++count_;
  sum_ += nanoseconds;
  max_ = std::max(max_, nanoseconds);
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  for (std::size_t i = 0; i < bucket_count; ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  sum_ += other.sum_;
  max_ = std::max(max_, other.max_);
}

std::uint64_t LatencyHistogram::quantile(double fraction) const {
  if (count_ == 0) return 0;
  const auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < bucket_count; ++i) {
    seen += buckets_[i];
    // A rank of at least 1 skips empty leading buckets at fraction 0; max_ caps a bucket edge
    // above every recorded value.
    if (seen >= std::max<std::uint64_t>(rank, 1)) return std::min(highest_value_in(i), max_);
  }
  return max_;
}

}  // namespace kelo::bench
