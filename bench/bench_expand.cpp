// bench_expand.cpp - the engine alone, in memory: MB/s of output per file.
//
// Usage: vostrel_bench_expand [--benchmark_... flags] FILE.Z...
// Each file is read into memory once; every iteration reads its header and
// expands it from memory into a sink that only counts, so the figure leaves
// out the file system. As in the program, each iteration takes its memory
// afresh, with the large-page hint, and gives it back: the first touch of
// its pages is in the figure. MB/s counts output bytes, 1 MB = 1,000,000
// bytes. Beside each expansion, scan/FILE times the segment scan over the
// same file with the program's own least segment, so that it finds the
// program's starts: MB/s there counts the file's output bytes, so the two
// figures compare directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/expansion.h"
#include "decoder/header.h"
#include "decoder/segment_scan.h"
#include "expand_file.h"
#include "memory_byte_io.h"
#include "platform/platform.h"

namespace {

using namespace vostrel;

class memory_source final : public byte_source {
 public:
  explicit memory_source(const std::vector<std::uint8_t>& data) : data_(data) {}
  std::size_t read(std::uint8_t* out, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size() - pos_);
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  int read_error() const override { return 0; }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t pos_ = 0;
};

// The shortest segment the program gives a worker (least_segment_input in
// src/frontend/thread_plan.cpp).
constexpr std::uint64_t program_least_segment = std::uint64_t{384} << 10;

void expand_file(benchmark::State& state, const std::vector<std::uint8_t>* file) {
  std::uint64_t output_bytes = 0;
  for (auto _ : state) {
    expansion_memory tables;
    if (!allocate_expansion_memory(tables, platform::prefer_large_pages)) {
      state.SkipWithError("cannot allocate the code tables");
      return;
    }
    memory_source in(*file);
    test::counting_sink out;
    const test::file_expansion r = test::expand_file(in, tables, out);
    if (r.header.status != header_status::ok || r.status != expand_status::ok) {
      state.SkipWithError("not a sound compressed file");
      return;
    }
    output_bytes = out.count;
  }
  // Shown as MB=.../s: output megabytes per second.
  state.counters["MB"] = benchmark::Counter(static_cast<double>(output_bytes) / 1e6,
                                            benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_MB"] = static_cast<double>(output_bytes) / 1e6;
}

void scan_file(benchmark::State& state, const std::vector<std::uint8_t>* file) {
  // The scan learns nothing of the output: one expansion tells its size.
  std::uint64_t output_bytes = 0;
  {
    expansion_memory tables;
    memory_source in(*file);
    test::counting_sink out;
    if (allocate_expansion_memory(tables)) test::expand_file(in, tables, out);
    output_bytes = out.count;
  }
  std::uint64_t segments = 0;
  for (auto _ : state) {
    memory_source in(*file);
    const header_result h = read_header(in);
    if (h.status != header_status::ok) {
      state.SkipWithError("not a compressed file");
      return;
    }
    segment_scan scan(h, in, program_least_segment);
    segment_start start;
    segments = 1;
    while (scan.next(start)) ++segments;
  }
  state.counters["MB"] = benchmark::Counter(static_cast<double>(output_bytes) / 1e6,
                                            benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_MB"] = static_cast<double>(output_bytes) / 1e6;
  state.counters["segments"] = static_cast<double>(segments);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--benchmark_... flags] FILE.Z...\n", argv[0]);
    return 2;
  }
  // The files live until the end of main, after the benchmarks have run.
  std::vector<std::vector<std::uint8_t>> files;
  files.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[i]);
      return 2;
    }
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string name = argv[i];
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    benchmark::RegisterBenchmark(name.c_str(), expand_file, &files.back())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("scan/" + name).c_str(), scan_file, &files.back())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
