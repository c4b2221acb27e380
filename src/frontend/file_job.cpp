// file_job.cpp - one file, from its name to its result.
#include "frontend/file_job.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "decoder/header.h"
#include "frontend/file_io.h"
#include "frontend/listing.h"
#include "frontend/output_name.h"
#include "frontend/progress.h"
#include "frontend/thread_plan.h"
#include "platform/platform.h"

namespace vostrel {

namespace {

// An open input file, closed when it goes out of scope unless it is a
// standard handle, which the run only borrows.
class file_handle {
 public:
  explicit file_handle(int handle) : handle_(handle) {}
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  ~file_handle() {
    if (handle_ > 2) {
      int ignored = 0;
      platform::close_file(handle_, ignored);
    }
  }
  int get() const { return handle_; }

 private:
  int handle_;
};

// One file: what it is called, what it expands to, and what is known of it.
struct file_job {
  std::string input_path;   // the argument, whole
  std::string output_name;  // derived from input_path
  // The opened input's status: its size, modification time and whether it
  // can be read again by offset, for the listing and the threads; its mode,
  // times and owner for the output to take. All zero (no mode) where the
  // system has none.
  platform::file_status input_status;
};

// True when the expansion into `to` succeeded; a failure is reported here.
bool expansion_succeeded(const file_job& job, const destination& to,
                         const expansion_result& result) {
  switch (result.status) {
    case expand_status::ok: return true;
    case expand_status::output_write_failed:
      if (!to.quiet_about(result.error)) {
        report_system_error(stderr, to.name_for_write_error(result.error), result.error);
      }
      return false;
    case expand_status::corrupt_input:
      say(stderr, job.input_path + ": corrupt input\n");
      return false;
    case expand_status::input_read_failed:
      report_system_error(stderr, job.input_path, result.error);
      return false;
    case expand_status::out_of_memory: say(stderr, "Not enough memory\n"); return false;
  }
  return false;
}

// Memory for `workers` workers, taken for the run's first expansion and
// kept: a later file takes what the first entry holds, and a worker past
// the first brings its own (thread_plan.h). False when not even the first
// can be had.
bool memory_for(run_state& run, unsigned workers) {
  if (run.memory.empty() || !run.memory[0].area) {
    run.memory = take_memory(workers);
    return !run.memory.empty();
  }
  run.memory.resize(workers);
  return true;
}

// The expansion, with its progress line where the run shows one; the line
// is gone when this returns, before anything else is said.
expansion_result expand_shown(run_state& run, const file_job& job, int input, byte_source& source,
                              const header_result& header, destination& to) {
  if (to.expands_itself()) return to.expand_itself(input, header, run.memory);
  byte_sink& sink = to.sink();
  if (!run.progress) return expand_file(input, source, header, run.memory, sink);
  std::atomic<std::uint64_t> input_read{header_size};
  counting_source counted(source, input_read);
  progress_line line(job.input_path, job.input_status.regular ? job.input_status.size : -1,
                     input_read);
  progress_sink shown(sink, line);
  const expansion_result result =
      expand_file(input, counted, header, run.memory, shown, &input_read);
  line.erase();
  return result;
}

bool expand_into(run_state& run, const file_job& job, int input, byte_source& source,
                 const header_result& header, destination& to) {
  if (!to.ready()) return false;
  // Taken before the output is begun, so that a shortage costs no file.
  if (!memory_for(run, workers_for(header, job.input_status, run.options.threads))) {
    say(stderr, "Not enough memory\n");
    return false;
  }
  if (!to.open()) return false;
  const expansion_result result = expand_shown(run, job, input, source, header, to);
  if (!expansion_succeeded(job, to, result)) {
    run.stopped = to.failure_ends_run();
    return false;
  }

  // Made before the output takes its name: once it has the name, the file
  // has succeeded and nothing may fail it.
  const std::string finished = to.completion_message();
  if (!to.complete()) return false;
  // Standard output may be gone or full; the file is the result either way.
  if (!run.options.quiet && !finished.empty()) run.console.say(finished);
  return true;
}

bool list(run_state& run, const file_job& job) {
  std::string text;
  if (!run.table_open) text = listing_heading();
  text += job.input_status.regular
              ? listing_row(job.input_status.mtime, job.input_status.size, job.output_name)
              : listing_row_without_status(job.output_name);
  run.table_open = true;
  run.console.say(text);
  return !listing_failed(run);
}

// Standard input as the file to read, or -1 when it cannot be (reported).
int standard_input() {
  if (platform::is_terminal(0)) {
    say(stderr,
        "vostrel: compressed data is not read from a terminal "
        "(name a file, or pipe the data in)\n");
    return -1;
  }
  platform::binary_mode(0);
  return 0;
}

}  // namespace

bool listing_failed(run_state& run) {
  if (run.console.error == 0) return false;
  if (!run.stdout_failed) report_system_error(stderr, "stdout", run.console.error);
  run.stdout_failed = true;
  return true;
}

bool process_file(run_state& run, const std::string& input_path) {
  const bool from_stdin = input_path == standard_stream_name;
  file_job job;
  // Standard input has no name to derive one from; its messages say stdin.
  job.input_path = from_stdin ? "stdin" : input_path;
  job.output_name = from_stdin ? input_path : output_name_for(input_path);
  if (run.outputs_beside_inputs) job.output_name = folder_of(input_path) + job.output_name;

  int error = 0;
  file_handle input(from_stdin ? standard_input()
                               : platform::open_input(job.input_path.c_str(), error));
  if (input.get() < 0) {
    if (!from_stdin) report_system_error(stderr, job.input_path, error);
    return false;
  }
  // Taken from the open file itself, so that the name cannot have been
  // pointed elsewhere in between. Without a status the listing shows the
  // start of 1970 and a size of 0.
  platform::file_status status;
  if (platform::status_of(input.get(), status)) job.input_status = status;
  // The threads read the stream by offset from the header's end; standard
  // input is read from where it stands, so only one thread reads it unless
  // it stands at the file's start.
  if (from_stdin && platform::position_of(input.get()) != 0) job.input_status.regular = false;

  file_source source(input.get());
  const header_result header = read_header(source);
  switch (header.status) {
    case header_status::ok: break;
    case header_status::not_compressed:
      say(stderr, job.input_path + ": not in compressed format\n");
      return false;
    case header_status::too_many_bits:
      say(stderr, job.input_path + ": compressed with " + std::to_string(header.max_width) +
                      " bits, can only handle " + std::to_string(largest_code_width) + " bits\n");
      return false;
    case header_status::read_failed:
      report_system_error(stderr, job.input_path, source.read_error());
      return false;
  }

  if (run.options.listing) return list(run, job);
  std::unique_ptr<destination> to;
  if (run.options.test) {
    to = std::make_unique<no_output>();
  } else if (run.options.to_stdout) {
    to = std::make_unique<standard_output>();
  } else {
    to = std::make_unique<named_output>(job.output_name, input.get(), job.input_status,
                                        run.options.force, run.made);
  }
  return expand_into(run, job, input.get(), source, header, *to);
}

}  // namespace vostrel
