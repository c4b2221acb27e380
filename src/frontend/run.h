// run.h - the command line: vostrel [l] infile.
#pragma once

#include <cstdint>
#include <string>

namespace vostrel {

// What one run knows about its files.
struct run_context {
  std::string input_path;   // the file argument, whole
  std::string output_name;  // derived from input_path; the file created in the current directory
  int listing_mode = 0;     // 1 when the first argument begins with l
  std::int64_t input_size = 0;   // the input's size, from the opened file
  std::int64_t input_mtime = 0;  // its last modification, seconds since 1970 UTC
  int input_permissions = -1;    // its permission bits, which the output takes; -1 unknown
  bool input_regular = false;    // it can be read again by offset (not a pipe or a terminal)
};

// Runs the whole program over the process's standard streams and returns
// the exit status: 0 after an expansion or a listing, 1 after any failure or
// refusal. Every message is written here or below, never by the engine.
int run(int argc, char** argv);

}  // namespace vostrel
