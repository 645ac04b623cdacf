// Deterministic data shared by the workload generator and the in-memory
// benchmarks: a small seeded random source (the same sequence on every
// platform, unlike the standard distributions) and the parent forest of the
// join2 workload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace relrule_bench {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, bound); bound > 0. The slight modulo bias does not matter here.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// Fisher-Yates with the seeded source.
template <typename T>
void shuffle(std::vector<T>& items, Random& random) {
  for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[random.below(i)]);
}

// The parent relation of join2: nodes 0..n-1 form a random forest in which
// each node but the first picks its parent among the earlier nodes. Each pair
// is (parent, child); pairs come in shuffled order. Joining the relation with
// itself on child = parent gives about n grandparent rows.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> parentForest(std::size_t n,
                                                                         std::uint64_t seed) {
  Random random(seed);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(n);
  for (std::size_t child = 1; child < n; ++child)
    pairs.emplace_back(static_cast<std::uint32_t>(random.below(child)),
                       static_cast<std::uint32_t>(child));
  shuffle(pairs, random);
  return pairs;
}

// A short prefix followed by a number: n123456. (Built by appending, which
// also keeps GCC 12 from a false -Wrestrict warning on "literal" + string.)
inline std::string tagged(const char* prefix, std::uint64_t number) {
  std::string text(prefix);
  text.append(std::to_string(number));
  return text;
}

// The text of a node id: n123456.
inline std::string nodeId(std::uint32_t node) {
  return tagged("n", node);
}

}  // namespace relrule_bench
