// run.cpp - the run sequence: arguments, names, header, question, expansion.
//
// Every path through here ends in an exit status, and every message the user
// sees is written here (or by the listing and the question this calls), at
// the moment the failure is known. The engine only reports statuses.
#include "frontend/run.h"

#include <cerrno>
#include <cstdio>

#include "decoder/expansion.h"
#include "decoder/header.h"
#include "frontend/file_io.h"
#include "frontend/listing.h"
#include "frontend/output_name.h"
#include "frontend/overwrite.h"
#include "frontend/report.h"
#include "platform/platform.h"

namespace vostrel {

namespace {

constexpr char banner[] =
    "UNIX-style decompressor, modified by Quillane version 1.0 08/2000\n";
constexpr char usage[] = "Usage: vostrel [l] infile\n";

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

  void say(const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                         std::fflush(stdout) == 0;
    if (!written && error == 0) error = errno != 0 ? errno : EIO;
  }
};

// The output file while it is made: dropped, leaving what stood under its
// name, unless it was completed.
class output_in_progress {
 public:
  output_in_progress() = default;
  output_in_progress(const output_in_progress&) = delete;
  output_in_progress& operator=(const output_in_progress&) = delete;
  ~output_in_progress() { abandon(); }

  platform::output_file file;

  void abandon() {
    if (file.held != platform::output_file::kind::none) platform::abandon_output(file);
  }
};

// Expands into `output` and reports any failure; true when every byte is
// written. The sink is gone before this returns, so nothing writes the file
// any more whatever the outcome.
bool expand_into(const run_context& ctx, byte_source& source, expansion_memory& tables,
                 const platform::output_file& output, const header_result& header) {
  expand_status status;
  int write_error = 0;
  {
    file_sink sink(output.handle);
    decoder_state state = decoder_state_from_header(header);
    status = expand_codes(state, tables, source, sink);
    write_error = sink.write_error();
  }  // waits for a block still under way after a failure of the input
  switch (status) {
    case expand_status::ok:
      return true;
    case expand_status::output_write_failed:
      report_system_error(stderr, ctx.output_name, write_error);
      return false;
    case expand_status::corrupt_input:
      std::fprintf(stderr, "%s: corrupt input\n", ctx.input_path.c_str());
      return false;
    case expand_status::input_read_failed:
      report_system_error(stderr, ctx.input_path, source.read_error());
      return false;
  }
  return false;
}

int expand_to_output(const run_context& ctx, int input, byte_source& source,
                     const header_result& header, console_output& console) {
  const bool exists = platform::name_exists(ctx.output_name.c_str());
  if (exists) {
    const reply_reader reader = platform::read_reply;
    if (!confirm_overwrite(ctx.output_name, reader, stderr)) {
      std::fputs("\tnot overwritten\n", stderr);
      return 1;
    }
    // Replacing the input while it is being read would lose it.
    if (platform::is_same_file(input, ctx.output_name.c_str())) {
      std::fprintf(stderr, "%s: cannot overwrite the input file\n",
                   ctx.output_name.c_str());
      return 1;
    }
  }

  // Taken before the output is begun, so that a shortage costs no file.
  expansion_memory tables;
  if (!allocate_expansion_memory(tables, platform::prefer_large_pages)) {
    std::fputs("Not enough memory\n", stderr);
    return 1;
  }

  // The expansion goes into a file of its own, which takes the output name
  // only once it is whole: until then the name keeps what it had. A name
  // that did not exist when looked at is not replaced unasked if something
  // appears under it meanwhile.
  int error = 0;
  output_in_progress output;
  if (!begin_output(output.file, ctx.output_name, exists, ctx.input_permissions, error)) {
    report_system_error(stderr, ctx.output_name, error);
    return 1;
  }
  if (!expand_into(ctx, source, tables, output.file, header)) return 1;
  if (!platform::complete_output(output.file, error)) {
    report_system_error(stderr, ctx.output_name, error);
    return 1;
  }

  // Standard output may be gone or full; the file is the result either way.
  console.say("finished decompressing " + ctx.output_name + "\n");
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  console_output console;
  console.say(banner);
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 1;
  }

  run_context ctx;
  // Only the first character counts: l, list and letters.Z all select the
  // listing (a file named like that is expanded as .\letters.Z).
  ctx.listing_mode = argv[1][0] == 'l' ? 1 : 0;
  const int path_arg = ctx.listing_mode ? 2 : 1;
  if (argc <= path_arg) {
    std::fputs(usage, stderr);
    return 1;
  }
  ctx.input_path = argv[path_arg];
  ctx.output_name = derive_output_name(ctx.input_path, platform::is_lead_byte);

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
    ctx.input_size = status.size;
    ctx.input_mtime = status.mtime;
    ctx.input_permissions = status.permissions;
  }

  file_source source(input.get());
  const header_result header = read_header(source);
  switch (header.status) {
    case header_status::ok:
      break;
    case header_status::not_compressed:
      std::fprintf(stderr, "%s: not in compressed format\n", ctx.input_path.c_str());
      return 1;
    case header_status::too_many_bits:
      std::fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n",
                   ctx.input_path.c_str(), header.max_width, largest_code_width);
      return 1;
    case header_status::read_failed:
      report_system_error(stderr, ctx.input_path, source.read_error());
      return 1;
  }

  if (ctx.listing_mode) {
    console.say(listing_text(ctx.input_mtime, ctx.input_size, ctx.output_name));
    if (console.error != 0) {
      report_system_error(stderr, "stdout", console.error);
      return 1;
    }
    return 0;
  }
  return expand_to_output(ctx, input.get(), source, header, console);
}

}  // namespace vostrel
