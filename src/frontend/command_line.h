// command_line.h - the arguments of a run, turned into options and the list
// of files, before anything is opened.
//
// Options come first, POSIX style: an argument that begins with '-' before
// the first file is an option (short ones may be joined, as -qf; long ones
// are --name or --name=value), and "--" ends them. The first argument that
// is not an option is the listing letter when it begins with l (l, list and
// letters.Z all select the listing) and neither -l nor "--" came before it;
// every argument after it is a file, whatever its first character. The
// file "-" is standard input; -c without a file reads it too.
#pragma once

#include <string>
#include <vector>

namespace vostrel {

// The file name that stands for standard input.
constexpr char standard_stream_name[] = "-";

// What the user asked of the run, file by file.
struct run_options {
  bool listing = false;    // describe each file instead of expanding it
  bool force = false;      // replace an existing output without asking
  bool test = false;       // expand each file and keep nothing
  bool quiet = false;      // no banner and no completion messages
  bool to_stdout = false;  // every file's bytes to standard output, nothing made
  unsigned threads = 0;    // at most this many threads expand a file; 0: the plan's own
};

// What the run is to do, as the arguments say.
enum class command_kind {
  run_files,  // the files, with the options
  usage,      // no file named: the usage line, status 1
  help,       // -h, --help (or /? on Windows): the help text, status 0
  version,    // -V, --version: the program's name and version, status 0
  bad_option  // an unknown option or a bad value: `problem` says which
};

struct command_line {
  command_kind kind = command_kind::usage;
  run_options options;
  std::vector<std::string> files;  // in the order given
  std::string problem;             // for bad_option: "unknown option: -x" and the like
};

// The arguments after the program's name. `slash_help`: "/?" in the place
// of an option asks for the help, as Windows programs do.
command_line parse_command_line(const std::vector<std::string>& args, bool slash_help);

// The help: the usage and every option, one line each; with `slash_help`
// it names /? beside --help.
std::string help_text(bool slash_help);

// The program's name and version, as -V prints it.
std::string version_text();

}  // namespace vostrel
