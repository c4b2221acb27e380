// run.cpp - the run sequence: arguments, names, header, question, expansion.
//
// Every path through here ends in an exit status, and every message the user
// sees is written here (or by the listing and the question this calls), at
// the moment the failure is known. The engine only reports statuses.
#include "frontend/run.h"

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

// An open file handle, closed when it goes out of scope unless closed first.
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
  // Closes now; false (with `error` set) when the system reports a failure.
  bool close(int& error) {
    if (handle_ < 0) return true;
    const int h = handle_;
    handle_ = -1;
    return platform::close_file(h, error);
  }

 private:
  int handle_;
};

// Console text for standard output, flushed at once so that it keeps its
// place among the messages on standard error.
void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A write to the output failed: report it for the output name, and delete
// the incomplete file (closed first, as some systems cannot delete an open
// file).
int fail_output_write(const run_context& ctx, file_handle& output, int error) {
  report_system_error(stderr, ctx.output_name, error);
  int ignored = 0;
  output.close(ignored);
  platform::remove_file(ctx.output_name.c_str());
  return 1;
}

// The expansion stopped for a reason of the input: drop the incomplete file.
void discard_output(const run_context& ctx, file_handle& output) {
  int ignored = 0;
  output.close(ignored);
  platform::remove_file(ctx.output_name.c_str());
}

int expand_to_output(const run_context& ctx, int input, byte_source& source,
                     const header_result& header) {
  const bool exists = platform::name_exists(ctx.output_name.c_str());
  if (exists) {
    const reply_reader reader = platform::read_reply;
    if (!confirm_overwrite(ctx.output_name, reader, stderr)) {
      std::fputs("\tnot overwritten\n", stderr);
      return 1;
    }
    // Emptying the input while it is being read would lose it.
    if (platform::is_same_file(input, ctx.output_name.c_str())) {
      std::fprintf(stderr, "%s: cannot overwrite the input file\n",
                   ctx.output_name.c_str());
      return 1;
    }
  }

  // Taken before the output is opened, so that a shortage costs no file.
  expansion_memory tables;
  if (!allocate_expansion_memory(tables, platform::prefer_large_pages)) {
    std::fputs("Not enough memory\n", stderr);
    return 1;
  }

  int error = 0;
  // A name that did not exist when looked at must not be replaced unasked
  // if something appears under it meanwhile.
  file_handle output(platform::open_output(ctx.output_name.c_str(), exists, error));
  if (output.get() < 0) {
    report_system_error(stderr, ctx.output_name, error);
    return 1;
  }

  file_sink sink(output.get());
  decoder_state state = decoder_state_from_header(header);
  switch (expand_codes(state, tables, source, sink)) {
    case expand_status::ok:
      break;
    case expand_status::output_write_failed:
      return fail_output_write(ctx, output, sink.write_error());
    case expand_status::corrupt_input:
      discard_output(ctx, output);
      std::fprintf(stderr, "%s: corrupt input\n", ctx.input_path.c_str());
      return 1;
    case expand_status::input_read_failed:
      discard_output(ctx, output);
      report_system_error(stderr, ctx.input_path, source.read_error());
      return 1;
  }
  // Some systems report a late write error only when the file is closed.
  if (!output.close(error)) return fail_output_write(ctx, output, error);

  say("finished decompressing " + ctx.output_name + "\n");
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  say(banner);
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
    say(listing_text(ctx.input_mtime, ctx.input_size, ctx.output_name));
    return 0;
  }
  return expand_to_output(ctx, input.get(), source, header);
}

}  // namespace vostrel
