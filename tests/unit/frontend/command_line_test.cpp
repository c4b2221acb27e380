// command_line_test.cpp - arguments into options and files, the listing
// letter's place among them, and the thread cap reaching the plan.
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include "frontend/output_name.h"
#include "frontend/thread_plan.h"

namespace vostrel {
namespace {

// One command line and the parse expected from it. The four flags are plain bools in a fixed
// order, so a new row must keep listing, force, test, quiet. A threads value of 0 stands both for
// no thread option and for an explicit 0, as the "--threads 0" row shows.
struct row {
  std::vector<std::string> args;
  command_kind kind;
  std::vector<std::string> files;
  bool listing, force, test, quiet;
  unsigned threads;
};

// Options count only up to the first file or "--"; from there on even "-f" and "--help" are file
// names. The listing letter is taken from the first word that is not an option, and any word
// beginning with l will do: "letters.Z" switches the listing on and is dropped from the files.
// Once -l or "--" has come before it, "l.Z" stays a file.
TEST(parse_command_line, options_the_listing_letter_and_files) {
  using k = command_kind;
  const row rows[] = {
      {{}, k::usage, {}, false, false, false, false, 0},
      {{"x.Z"}, k::run_files, {"x.Z"}, false, false, false, false, 0},
      {{"l"}, k::usage, {}, true, false, false, false, 0},
      {{"l", "x.Z"}, k::run_files, {"x.Z"}, true, false, false, false, 0},
      {{"letters.Z", "x.Z"}, k::run_files, {"x.Z"}, true, false, false, false, 0},
      {{"x.Z", "l", "-f"}, k::run_files, {"x.Z", "l", "-f"}, false, false, false, false, 0},
      {{"-qf", "l", "a", "b"}, k::run_files, {"a", "b"}, true, true, false, true, 0},
      {{"-l", "l.Z"}, k::run_files, {"l.Z"}, true, false, false, false, 0},
      {{"--", "l.Z", "-x"}, k::run_files, {"l.Z", "-x"}, false, false, false, false, 0},
      {{"-t", "--", "--"}, k::run_files, {"--"}, false, false, true, false, 0},
      {{"-", "x"}, k::run_files, {"-", "x"}, false, false, false, false, 0},
      {{"-T4", "x"}, k::run_files, {"x"}, false, false, false, false, 4},
      {{"-T", "4", "x"}, k::run_files, {"x"}, false, false, false, false, 4},
      {{"-fT", "2", "x"}, k::run_files, {"x"}, false, true, false, false, 2},
      {{"--threads=3", "x"}, k::run_files, {"x"}, false, false, false, false, 3},
      {{"--threads", "0", "x"}, k::run_files, {"x"}, false, false, false, false, 0},
      {{"-kd", "--keep", "--decompress", "x"}, k::run_files, {"x"}, false, false, false, false, 0},
      {{"--force", "--test", "--quiet", "x"}, k::run_files, {"x"}, false, true, true, true, 0},
      {{"-q"}, k::usage, {}, false, false, false, true, 0},
      {{"-h", "-x"}, k::help, {}, false, false, false, false, 0},
      {{"-f", "--help"}, k::help, {}, false, true, false, false, 0},
      {{"-V"}, k::version, {}, false, false, false, false, 0},
      {{"--version", "x"}, k::version, {}, false, false, false, false, 0},
      {{"x", "--help"}, k::run_files, {"x", "--help"}, false, false, false, false, 0},
  };
  for (const row& r : rows) {
    const command_line line = parse_command_line(r.args, false);
    std::string shown;
    for (const std::string& a : r.args) shown += " " + a;
    SCOPED_TRACE(shown);
    EXPECT_EQ(line.kind, r.kind);
    // Help and version rows are checked for their kind alone, so their other columns are not
    // compared. Usage rows go on: a lone "l" names no file, yet must still report the listing.
    if (r.kind != k::run_files && r.kind != k::usage) continue;
    EXPECT_EQ(line.files, r.files);
    EXPECT_EQ(line.options.listing, r.listing);
    EXPECT_EQ(line.options.force, r.force);
    EXPECT_EQ(line.options.test, r.test);
    EXPECT_EQ(line.options.quiet, r.quiet);
    EXPECT_EQ(line.options.threads, r.threads);
  }
}

// The message is compared in full, so the quoted argument and the wording are part of the
// contract. An empty word after -T counts as a value given and is quoted as '', whereas -T as the
// last word has no value at all.
TEST(parse_command_line, mistakes_are_named) {
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"-x", "a"}, "unknown option: '-x'"},
      {{"--list=1", "a"}, "option '--list' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
      {{"-T", "x1", "a"}, "invalid number of threads: 'x1'"},
      {{"-T", "", "a"}, "invalid number of threads: ''"},
      {{"-T99999", "a"}, "invalid number of threads: '99999'"},
      {{"-T"}, "option '-T' needs a number"},
      {{"-t", "l", "a"}, "a listing (l, -l) and a test (-t) cannot be asked together"},
  };
  for (const auto& [args, problem] : rows) {
    const command_line line = parse_command_line(args, false);
    // Naming the row by args[0] requires every row to hold at least one argument.
    EXPECT_EQ(line.kind, command_kind::bad_option) << args[0];
    EXPECT_EQ(line.problem, problem);
  }
}

TEST(parse_command_line, slash_question_mark_is_help_only_where_asked) {
  EXPECT_EQ(parse_command_line({"/?"}, true).kind, command_kind::help);
  EXPECT_EQ(parse_command_line({"-q", "/?"}, true).kind, command_kind::help);
  // Without the flag "/?" is an ordinary path, so it must come back as a file to run.
  const command_line posix = parse_command_line({"/?"}, false);
  EXPECT_EQ(posix.kind, command_kind::run_files);
  EXPECT_EQ(posix.files, std::vector<std::string>{"/?"});
  // After the first file it is a file again.
  EXPECT_EQ(parse_command_line({"a", "/?"}, true).files, (std::vector<std::string>{"a", "/?"}));
}

TEST(workers_for, the_thread_option_caps_the_plan) {
  header_result header;
  header.status = header_status::ok;
  header.block_mode = true;
  header.max_width = 16;
  platform::file_status big;
  big.size = std::int64_t{64} << 20;
  big.regular = true;
  // A cap of 0 means no cap, which gives the plan the other calls are measured against.
  const unsigned planned = workers_for(header, big, 0);
  EXPECT_EQ(workers_for(header, big, 1), 1u);
  // The minimum keeps this true where the uncapped plan is a single worker: a cap lowers the plan
  // and never raises it.
  EXPECT_EQ(workers_for(header, big, 2), std::min(planned, 2u));
  EXPECT_EQ(workers_for(header, big, 1000), planned);
}

// The folder runs through the last slash, backslash or drive colon and keeps that character, so a
// file name can be appended directly. "C:" must not gain a backslash, which would turn the drive's
// current folder into its root.
TEST(folder_of, keeps_the_folder_part_by_windows_rules) {
  EXPECT_EQ(folder_of("notes.txt.Z"), "");
  EXPECT_EQ(folder_of("C:notes.Z"), "C:");
  EXPECT_EQ(folder_of("C:\\data\\notes.Z"), "C:\\data\\");
  EXPECT_EQ(folder_of("a/b\\c.Z"), "a/b\\");
}

}  // namespace
}  // namespace vostrel
