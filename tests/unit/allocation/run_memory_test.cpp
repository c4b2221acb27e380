// run_memory_test.cpp - a whole run under an allocator that fails from
// each of its allocations on: it fails and leaves no output, or names the
// whole output and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compressor.h"
#include "failing_allocator.h"
#include "frontend/run.h"

namespace vostrel {
namespace {

using namespace failing_allocator;  // NOLINT: the counters are the tests' own

TEST(allocation, a_run_that_names_its_output_reports_success_whatever_allocation_fails) {
  // Every allocation of a whole run fails from the k-th on: the run either
  // fails and leaves no output, or names the whole output and says so.
  // Nothing after the naming may turn it into a failure.
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  // A folder of this run's own: other builds' tests may run at once.
  const fs::path dir = fs::temp_directory_path() /
                       ("vostrel_allocation_run_" + std::to_string(std::random_device{}()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::current_path(dir);
  const std::string text = "naming is the end of the run, ";
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  {
    const std::vector<std::uint8_t> file =
        test::compress(data.data(), data.size(), {16, true, false});
    std::ofstream("ab.Z", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  char program[] = "vostrel";
  char input[] = "ab.Z";
  char* argv[] = {program, input, nullptr};
  bool struck = true;
  for (long k = 0; struck; ++k) {
    SCOPED_TRACE(k);
    fs::remove("ab");
    allocations_until_failure = k;
    const int status = run(2, argv);
    struck = allocations_until_failure <= 0;
    allocations_until_failure = -1;
    if (status == 0) {
      std::ifstream out("ab", std::ios::binary);
      const std::string got{std::istreambuf_iterator<char>(out), {}};
      EXPECT_EQ(got, text);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_FALSE(fs::exists("ab"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()),
              status == 0 ? 2 : 1);
  }
  fs::current_path(home);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vostrel
