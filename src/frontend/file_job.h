// file_job.h - one file's life in a run: its input opened, its header
// judged, then the action the options ask (a listing row, a test, an
// expansion into a named output), and every message of it.
#pragma once

#include <string>
#include <vector>

#include "decoder/expansion_memory.h"
#include "frontend/command_line.h"
#include "frontend/destination.h"
#include "frontend/report.h"

namespace vostrel {

// What lasts across the files of one run.
struct run_state {
  run_options options;
  console_output console;                // standard output's text
  std::vector<expansion_memory> memory;  // taken for the first file that needs it, kept after
  outputs_made made;                     // the outputs this run has named
  bool table_open = false;               // the listing's heading has been printed
  bool stdout_failed = false;            // a failed write of the listing has been reported
  bool outputs_beside_inputs = false;    // each output goes into its input's folder
  bool progress = false;  // a progress line for a long file (standard error is a terminal)
  bool stopped = false;   // a file failed midway on standard output: the rest would follow
                          // bytes that are not whole
};

// Processes the file `input_path` as `run` says; true when it succeeded.
// A failure or a refusal is reported before it returns.
bool process_file(run_state& run, const std::string& input_path);

// True when standard output has failed the listing (reported once, when
// first seen): the table is then not whole.
bool listing_failed(run_state& run);

}  // namespace vostrel
