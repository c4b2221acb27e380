// output_file.h - the output of an expansion, from its beginning to its name.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vostrel {

// The file an expansion writes, which appears under its name whole or not
// at all (platform.h says how each system makes it). Dropped by its
// destructor unless completed, so that every way out of a run, an
// exception's too, leaves what stood under the name as it was.
class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file() { platform::abandon_output(file_); }  // nothing to drop once named

  // Begins the file for `name`, where something stands that the user agreed
  // to replace when `replacing`; it takes from `input` (the input's status)
  // what platform::output_file says. Nothing is expanded into a name that
  // cannot be made: a directory there is refused at once. False with
  // `error` set when no file can be begun.
  bool begin(const std::string& name, bool replacing, const platform::file_status& input,
             int& error);

  // Where the expansion writes, while the file is being made.
  int handle() const { return file_.handle; }

  // Closes the whole file and gives it its name. False with `error` set
  // when that fails; the file is dropped then.
  bool complete(int& error) { return platform::complete_output(file_, error); }

 private:
  platform::output_file file_;
};

}  // namespace vostrel
