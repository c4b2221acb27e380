// overwrite_test.cpp - the question and every kind of reply.
#include "frontend/overwrite.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vostrel {
namespace {

// A reply stream scripted as a list of reads: each is the bytes one read
// returns (cut to the size asked for), "<end>" for the end of the stream, or
// "<fail>" for a failed read. Past the script the stream has ended.
struct scripted_reply {
  std::vector<std::string> reads;
  std::size_t next = 0;
  int calls = 0;

  std::ptrdiff_t operator()(char* data, std::size_t size, int& error) {
    ++calls;
    if (next >= reads.size()) return 0;
    std::string& r = reads[next];
    if (r == "<end>") return ++next, 0;
    if (r == "<fail>") return ++next, error = EIO, -1;
    const std::size_t n = std::min(size, r.size());
    std::memcpy(data, r.data(), n);
    r.erase(0, n);
    if (r.empty()) ++next;
    return static_cast<std::ptrdiff_t>(n);
  }
};

long test_process_id() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

struct asked {
  bool agreed;
  std::string said;  // what went to the error stream
  int calls;
};

// The error stream goes to a file of this process's own: under Wine a
// tmpfile() of one test process once showed another one's text.
asked ask(std::vector<std::string> reads) {
  const std::string name = "overwrite_test_" + std::to_string(test_process_id()) + ".txt";
  std::FILE* err = std::fopen(name.c_str(), "w+b");
  EXPECT_NE(err, nullptr);
  scripted_reply reply{std::move(reads)};
  const bool agreed = confirm_overwrite(
      "out", [&](char* d, std::size_t n, int& e) { return reply(d, n, e); }, err);
  std::string said(256, '\0');
  std::rewind(err);
  said.resize(std::fread(&said[0], 1, said.size(), err));
  std::fclose(err);
  std::remove(name.c_str());
  return {agreed, said, reply.calls};
}

const std::string question = "out already exists; do you wish to overwrite out (y or n)? ";

TEST(confirm_overwrite, replies) {
  struct row {
    const char* what;
    std::vector<std::string> reads;
    bool agreed;
    int calls;  // the rest of the line is read one byte at a time
  };
  const row rows[] = {
      {"y and Enter", {"y\n"}, true, 1},
      {"yes", {"yes\n"}, true, 3},
      {"Y", {"Y\n"}, false, 1},
      {"n", {"n\n"}, false, 1},
      {"other", {"sure\n"}, false, 4},
      // Enter alone lands in the answer byte; the next line ends the reply.
      {"Enter alone, then y", {"\n", "y\n"}, false, 3},
      {"no reply at all", {"<end>"}, false, 1},
      {"y, then the stream ends", {"y", "<end>"}, true, 2},
      {"yes, then the stream ends", {"yes", "<end>"}, true, 3},
      {"Enter alone, then the stream ends", {"\n", "<end>"}, false, 2},
  };
  for (const row& r : rows) {
    const asked a = ask(r.reads);
    EXPECT_EQ(a.agreed, r.agreed) << r.what;
    EXPECT_EQ(a.said, question) << r.what;
    EXPECT_EQ(a.calls, r.calls) << r.what;
  }
}

TEST(confirm_overwrite, failed_reads) {
  const std::string failure = "stderr: " + std::string(std::strerror(EIO)) + "\n";
  // A failure of the first read is silent; the one after it is reported.
  asked a = ask({"<fail>", "<fail>"});
  EXPECT_FALSE(a.agreed);
  EXPECT_EQ(a.said, question + failure);
  // What arrived before a failure still counts.
  a = ask({"y", "<fail>"});
  EXPECT_TRUE(a.agreed);
  EXPECT_EQ(a.said, question + failure);
}

}  // namespace
}  // namespace vostrel
