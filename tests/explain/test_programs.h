// Programs for the report tests: the golden cases' inputs and random ones
// from the reference generator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reference/generator.h"

namespace relrule::testprograms {

inline std::vector<std::string> goldenInputs() {
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(RELRULE_CASES_DIR)) {
    std::ifstream in(entry.path() / "input.txt", std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

inline std::vector<std::string> programs(std::uint64_t generated) {
  std::vector<std::string> all = goldenInputs();
  for (std::uint64_t seed = 1; seed <= generated; ++seed)
    all.push_back(reference::Generator(seed).file());
  return all;
}

}  // namespace relrule::testprograms
