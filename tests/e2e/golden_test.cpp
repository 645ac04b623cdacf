// Golden runs of the program: every directory under the cases directory holds
// input.txt and may hold expected.txt (the exact result file; without it no
// result file may appear), expected_stderr.txt (the exact stderr text, empty
// when absent) and status (the exit status, 0 when absent). Each case runs the program once on a
// copy of its input in a fresh directory, as `relrule input.txt result.txt`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_binary.h"

namespace relrule::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kCasesDir = RELRULE_CASES_DIR;

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kCasesDir, ec))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readOptional(const fs::path& path, const std::string& fallback) {
  return fs::exists(path) ? readFile(path.string()) : fallback;
}

class GoldenTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTest, ResultStderrAndStatus) {
  const fs::path dir = kCasesDir / GetParam();
  const bool hasExpected = fs::exists(dir / "expected.txt");
  const std::string expectedErr = readOptional(dir / "expected_stderr.txt", "");
  const int expectedStatus = std::stoi(readOptional(dir / "status", "0"));

  ScratchDir work;
  writeFile(work.file("input.txt"), readFile((dir / "input.txt").string()));
  // Run inside the directory, so that diagnostics name the input "input.txt".
  RunResult run = runRelrule({"input.txt", "result.txt"}, StdoutTo::kFile, work.path());

  EXPECT_EQ(run.status, expectedStatus) << run;
  EXPECT_EQ(run.err, expectedErr);
  if (expectedStatus == 0) {
    EXPECT_EQ(run.out, "\n");
  }
  if (hasExpected) {
    ASSERT_TRUE(fs::exists(work.file("result.txt")));
    EXPECT_EQ(readFile(work.file("result.txt")), readFile((dir / "expected.txt").string()));
  } else {
    EXPECT_FALSE(fs::exists(work.file("result.txt")));
  }
}

// Test names may hold only letters, digits and underscores.
std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest, ::testing::ValuesIn(caseNames()), testName);

TEST(GoldenCases, DirectoryHoldsCases) {
  EXPECT_FALSE(caseNames().empty()) << "no cases found under " << kCasesDir;
}

}  // namespace
}  // namespace relrule::e2e
