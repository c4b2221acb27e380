// destination.h - where one file's expanded bytes go: a named output file,
// asked about and made whole before it takes its name, or nowhere (a test
// of the file). Each says its own refusals and failures, as it meets them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoder/byte_io.h"
#include "decoder/expansion.h"
#include "decoder/expansion_memory.h"
#include "decoder/header.h"
#include "frontend/file_io.h"
#include "frontend/output_file.h"
#include "platform/platform.h"

namespace vostrel {

class destination {
 public:
  virtual ~destination() = default;

  // Before any memory is taken for the file: whether it may go on (the
  // question, the refusals). False when it stops here, already reported.
  virtual bool ready() = 0;

  // Opens where the bytes go. False when it cannot, already reported.
  virtual bool open() = 0;

  // Where the expansion writes, once open.
  virtual byte_sink& sink() = 0;

  // The name a failed write is reported under.
  virtual const std::string& name() const = 0;

  // After a sound expansion: makes the result last. False when that
  // fails, already reported; from a true on, nothing may fail the file.
  virtual bool complete() = 0;

  // What the console says once the file is complete; empty for nothing
  // (the bytes went to standard output, or nowhere).
  virtual std::string completion_message() const { return {}; }

  // Whether a failure midway ends the whole run: the bytes already out
  // cannot be taken back, and the next file's would follow them.
  virtual bool failure_ends_run() const { return false; }

  // Whether a failed write with `error` goes unreported: a reader that
  // has had enough and closed its pipe is no fault to tell.
  virtual bool quiet_about(int /*error*/) const { return false; }

  // The name a failed write with `error` is reported under.
  virtual std::string name_for_write_error(int /*error*/) const { return name(); }

  // Whether the expansion must go through expand_itself (an old file
  // written over itself is checked whole first) rather than straight into
  // sink().
  virtual bool expands_itself() const { return false; }
  virtual expansion_result expand_itself(int /*input*/, const header_result& /*header*/,
                                         std::vector<expansion_memory>& /*memory*/) {
    return {};
  }
};

// The outputs a run has named, so that it never replaces one of them with
// another file's bytes.
class outputs_made {
 public:
  bool holds(const std::string& name) const;
  // Room for one more, taken before the output is named (record() must not fail).
  void make_room() { made_.reserve(made_.size() + 1); }
  void record(const std::string& name) noexcept;

 private:
  std::vector<platform::file_identity> made_;
};

// The output file `name` (output_file.h), made from the open `input`:
// what stands under the name is replaced only when the user agrees, or
// `force` says so, and never when it is the input or an output of this run.
class named_output final : public destination {
 public:
  named_output(std::string name, int input, const platform::file_status& input_status, bool force,
               outputs_made& made)
      : name_(std::move(name)),
        input_(input),
        input_status_(input_status),
        force_(force),
        made_(made) {}

  bool ready() override;
  bool open() override;
  byte_sink& sink() override { return *sink_; }
  const std::string& name() const override { return name_; }
  bool complete() override;
  std::string completion_message() const override {
    return "finished decompressing " + name_ + "\n";
  }
  std::string name_for_write_error(int error) const override {
    return output_.name_for_write_error(error);
  }
  bool expands_itself() const override { return output_.needs_size_first(); }
  expansion_result expand_itself(int input, const header_result& header,
                                 std::vector<expansion_memory>& memory) override;

 private:
  std::string name_;
  int input_;
  const platform::file_status& input_status_;
  bool force_;
  outputs_made& made_;
  bool exists_ = false;  // something stood under the name when looked at
  output_file output_;
  std::optional<file_sink> sink_;  // writes output_ once open
};

// Standard output, for a filter: nothing is asked or made. Its bytes go
// out as they come, so a failure midway leaves those before it written.
class standard_output final : public destination {
 public:
  bool ready() override { return true; }
  bool open() override;
  byte_sink& sink() override { return *sink_; }
  const std::string& name() const override { return name_; }
  bool complete() override { return true; }
  bool failure_ends_run() const override { return true; }
  bool quiet_about(int error) const override;

 private:
  std::string name_ = "stdout";
  std::optional<file_sink> sink_;
};

// Takes every byte and keeps none.
class discard_sink final : public byte_sink {
 public:
  bool write(const std::uint8_t*, std::size_t) override { return true; }
  bool reads_after_write() const override { return false; }
  int write_error() const override { return 0; }
};

// Nowhere: the file is expanded for its verdict alone.
class no_output final : public destination {
 public:
  bool ready() override { return true; }
  bool open() override { return true; }
  byte_sink& sink() override { return sink_; }
  const std::string& name() const override { return name_; }
  bool complete() override { return true; }

 private:
  std::string name_;
  discard_sink sink_;
};

}  // namespace vostrel
