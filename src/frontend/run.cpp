// run.cpp - a run over every file named: the command line turned into
// options and files, the banner, each file's life in turn, the listing's
// table around its rows, and the exit status.
//
// Every message the user sees is written here or by the file's own life
// (file_job.cpp) and what it calls, at the moment the failure is known.
// The engine only reports statuses.
#include "frontend/run.h"

#include <cerrno>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "frontend/command_line.h"
#include "frontend/file_job.h"
#include "frontend/listing.h"
#include "frontend/report.h"
#include "platform/platform.h"

namespace vostrel {

namespace {

constexpr char banner[] = "UNIX-style decompressor, modified by Quillane version 1.0 08/2000\n";
constexpr char usage[] = "Usage: vostrel [l] infile\n";

#ifdef _WIN32
constexpr bool slash_help = true;
#else
constexpr bool slash_help = false;
#endif

// The files that the arguments stand for (platform::names_matching).
std::vector<std::string> files_named(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    std::vector<std::string> names = platform::names_matching(argument);
    files.insert(files.end(), std::make_move_iterator(names.begin()),
                 std::make_move_iterator(names.end()));
  }
  return files;
}

int run_files(const command_line& line) {
  run_state state;
  state.options = line.options;
  const std::vector<std::string> files = files_named(line.files);
  // Standard input has no name for an output: where it is read, every
  // file's bytes go to standard output, which then carries them alone.
  for (const std::string& file : files) {
    if (file == standard_stream_name && !state.options.listing) state.options.to_stdout = true;
  }
  const bool bytes_to_stdout =
      state.options.to_stdout && !state.options.test && !state.options.listing;
  if (bytes_to_stdout && !state.options.force && platform::is_terminal(1)) {
    say(stderr,
        "vostrel: expanded data is not written to a terminal "
        "(redirect it, or give -f)\n");
    return 1;
  }
  if (bytes_to_stdout && platform::was_closed_at_start(1)) {
    report_system_error(stderr, "stdout", EBADF);
    return 1;
  }
  if (!state.options.quiet && !bytes_to_stdout) state.console.say(banner);
  state.progress = !state.options.quiet && platform::is_terminal(2);
  // Explorer's window closes when the run ends: the outputs go beside their
  // inputs (the current folder is the program's own there), and the window
  // stays until the user has read what the run said.
  const bool own_console = platform::console_closes_with_run();
  state.outputs_beside_inputs = own_console;

  bool all_succeeded = true;
  for (const std::string& file : files) {
    if (process_file(state, file)) continue;
    all_succeeded = false;
    if (state.stopped) break;
  }
  if (state.table_open) {
    state.console.say(listing_footer());
    if (listing_failed(state)) all_succeeded = false;
  }
  if (own_console) {
    say(stdout, "Press Enter to close this window.\n");
    platform::wait_for_enter();
  }
  return all_succeeded ? 0 : 1;
}

int run_sequence(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const command_line line = parse_command_line(args, slash_help);
  console_output console;
  switch (line.kind) {
    case command_kind::run_files: return run_files(line);
    case command_kind::help: console.say(help_text(slash_help)); return console.error == 0 ? 0 : 1;
    case command_kind::version: console.say(version_text()); return console.error == 0 ? 0 : 1;
    case command_kind::usage:
      if (!line.options.quiet) console.say(banner);
      say(stderr, usage);
      return 1;
    case command_kind::bad_option:
      console.say(banner);
      say(stderr, "vostrel: " + line.problem + "\n" + usage +
                      "Try 'vostrel --help' for more information.\n");
      return 1;
  }
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  // Memory short anywhere else (a name, a thread's state) ends the run as a
  // shortage of the tables does; the unwinding drops an unfinished output.
  try {
    return run_sequence(argc, argv);
  } catch (const std::bad_alloc&) {
    say(stderr, "Not enough memory\n");
    return 1;
  }
}

}  // namespace vostrel
