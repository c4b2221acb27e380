// run.cpp - the run sequence: arguments, names, header, question, expansion.
//
// Every path through here ends in an exit status, and every message the user
// sees is written here (or by the listing and the question this calls), at
// the moment the failure is known. The engine only reports statuses.
#include "frontend/run.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "decoder/expansion.h"
#include "decoder/header.h"
#include "frontend/checked_write.h"
#include "frontend/file_io.h"
#include "frontend/listing.h"
#include "frontend/output_file.h"
#include "frontend/output_name.h"
#include "frontend/overwrite.h"
#include "frontend/report.h"
#include "frontend/thread_plan.h"
#include "platform/platform.h"

namespace vostrel {

namespace {

constexpr char banner[] = "UNIX-style decompressor, modified by Quillane version 1.0 08/2000\n";
constexpr char usage[] = "Usage: vostrel [l] infile\n";

// What one run knows about its files.
struct run_context {
  std::string input_path;     // the file argument, whole
  std::string output_name;    // derived from input_path; made in the current directory
  bool listing_mode = false;  // the first argument begins with l
  // The opened input's status: its size, modification time and whether it
  // can be read again by offset, for the listing and the threads; its mode,
  // times and owner for the output to take. All zero (no mode) where the
  // system has none.
  platform::file_status input_status;
};

// An open input file, closed when it goes out of scope.
class file_handle {
 public:
  explicit file_handle(int handle) : handle_(handle) {}
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  ~file_handle() {
    if (handle_ >= 0) {
      int ignored = 0;
      platform::close_file(handle_, ignored);
    }
  }
  int get() const { return handle_; }

 private:
  int handle_;
};

// Console text for standard output, flushed at once so that it keeps its
// place among the messages on standard error. The first failure is kept:
// for a listing, the text is the result.
struct console_output {
  int error = 0;  // the system's error code of the first failed write

  // Never throws: after an output is named, nothing may turn the run into
  // a failure (the text is converted for a Windows console on the way).
  void say(const std::string& text) noexcept {
    int failure = 0;
    bool written = false;
    try {
      written = platform::write_text(stdout, text.data(), text.size(), failure);
    } catch (const std::bad_alloc&) {
      failure = ENOMEM;
    }
    if (!written && error == 0) error = failure;
  }
};

// Reports a failed expansion; true when it succeeded.
bool report(const run_context& ctx, const expansion_result& result) {
  switch (result.status) {
    case expand_status::ok: return true;
    case expand_status::output_write_failed:
      report_system_error(stderr, ctx.output_name, result.error);
      return false;
    case expand_status::corrupt_input:
      vostrel::say(stderr, ctx.input_path + ": corrupt input\n");
      return false;
    case expand_status::input_read_failed:
      report_system_error(stderr, ctx.input_path, result.error);
      return false;
    case expand_status::out_of_memory: vostrel::say(stderr, "Not enough memory\n"); return false;
  }
  return false;
}

int expand_to_output(const run_context& ctx, int input, byte_source& source,
                     const header_result& header, console_output& console) {
  const bool exists = platform::name_exists(ctx.output_name.c_str());
  if (exists) {
    if (!confirm_overwrite(ctx.output_name)) {
      vostrel::say(stderr, "\tnot overwritten\n");
      return 1;
    }
    // Replacing the input while it is being read would lose it.
    if (platform::is_same_file(input, ctx.output_name.c_str())) {
      vostrel::say(stderr, ctx.output_name + ": cannot overwrite the input file\n");
      return 1;
    }
  }

  // Taken before the output is begun, so that a shortage costs no file.
  std::vector<expansion_memory> memory = take_memory(workers_for(header, ctx.input_status, 0));
  if (memory.empty()) {
    vostrel::say(stderr, "Not enough memory\n");
    return 1;
  }

  // The expansion goes into a file of its own, which takes the output name
  // only once it is whole: until then the name keeps what it had. A name
  // that did not exist when looked at is not replaced unasked if something
  // appears under it meanwhile.
  int error = 0;
  output_file output;
  if (!output.begin(ctx.output_name, exists, ctx.input_status, error)) {
    report_system_error(stderr, ctx.output_name, error);
    return 1;
  }
  file_sink sink(output.handle());
  const expansion_result result = output.needs_size_first()
                                      ? expand_checked_first(output, input, header, memory, sink)
                                      : expand_file(input, source, header, memory, sink);
  if (result.status == expand_status::output_write_failed) {
    report_system_error(stderr, output.name_for_write_error(result.error), result.error);
    return 1;
  }
  if (!report(ctx, result)) return 1;
  // Made before the output takes its name: once it has the name, the run
  // has succeeded and nothing may fail it.
  const std::string finished = "finished decompressing " + ctx.output_name + "\n";
  if (!output.complete(error)) {
    report_system_error(stderr, ctx.output_name, error);
    return 1;
  }

  // Standard output may be gone or full; the file is the result either way.
  console.say(finished);
  return 0;
}

int run_sequence(int argc, char** argv) {
  console_output console;
  console.say(banner);
  if (argc < 2) {
    vostrel::say(stderr, usage);
    return 1;
  }

  run_context ctx;
  // Only the first character counts: l, list and letters.Z all select the
  // listing (a file named like that is expanded as .\letters.Z).
  ctx.listing_mode = argv[1][0] == 'l';
  const int path_arg = ctx.listing_mode ? 2 : 1;
  if (argc <= path_arg) {
    vostrel::say(stderr, usage);
    return 1;
  }
  ctx.input_path = argv[path_arg];
  ctx.output_name = output_name_for(ctx.input_path);

  int error = 0;
  file_handle input(platform::open_input(ctx.input_path.c_str(), error));
  if (input.get() < 0) {
    report_system_error(stderr, ctx.input_path, error);
    return 1;
  }
  // Taken from the open file itself, so that the name cannot have been
  // pointed elsewhere in between. Without a status the listing shows the
  // start of 1970 and a size of 0.
  platform::file_status status;
  if (platform::status_of(input.get(), status)) {
    ctx.input_status = status;
  }

  file_source source(input.get());
  const header_result header = read_header(source);
  switch (header.status) {
    case header_status::ok: break;
    case header_status::not_compressed:
      vostrel::say(stderr, ctx.input_path + ": not in compressed format\n");
      return 1;
    case header_status::too_many_bits:
      vostrel::say(stderr, ctx.input_path + ": compressed with " +
                               std::to_string(header.max_width) + " bits, can only handle " +
                               std::to_string(largest_code_width) + " bits\n");
      return 1;
    case header_status::read_failed:
      report_system_error(stderr, ctx.input_path, source.read_error());
      return 1;
  }

  if (ctx.listing_mode) {
    console.say(listing_text(ctx.input_status.mtime, ctx.input_status.size, ctx.output_name));
    if (console.error != 0) {
      report_system_error(stderr, "stdout", console.error);
      return 1;
    }
    return 0;
  }
  return expand_to_output(ctx, input.get(), source, header, console);
}

}  // namespace

int run(int argc, char** argv) {
  // Memory short anywhere else (a name, a thread's state) ends the run as a
  // shortage of the tables does; the unwinding drops an unfinished output.
  try {
    return run_sequence(argc, argv);
  } catch (const std::bad_alloc&) {
    vostrel::say(stderr, "Not enough memory\n");
    return 1;
  }
}

}  // namespace vostrel
