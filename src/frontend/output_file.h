// output_file.h - the output of an expansion, from its beginning to its name.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vostrel {

// The file an expansion writes, which appears under its name whole or not
// at all. It is written into a private file of its own in the current
// directory (the same file system as the name) and named only once it is
// complete and closed; until then a failure, an interruption or a signal to
// end leaves what stood under the name as it was. Dropped by its destructor
// unless completed, so that every way out of a run, an exception's too,
// does the same.
//
// Where the directory takes no new file, an old file the user agreed to
// replace is replaced in place (begin_in_place), the only way left.
class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file() { abandon(); }

  // Begins the file for `name`, where something stands that the user agreed
  // to replace when `replacing`. It takes from `input` (the input's status)
  // its permission bits less the file-creation mask, and where the system
  // lets the process its times, owner and group, all set on the open file
  // before it is named. Nothing is expanded into a name that cannot be
  // made: a directory there is refused at once. False with `error` set
  // when no file can be begun.
  bool begin(const std::string& name, bool replacing, const platform::file_status& input,
             int& error);

  // The way begin takes for an old file when no file can be made beside it:
  // the old file, a regular one, is held against other runs from here to
  // the end and the output is staged in a private file in a temporary
  // folder, copied over it once whole; where no file can be made there
  // either, the old file is emptied and written itself. Its mode is
  // narrowed to the output's before the first new byte goes into it; where
  // that is refused and the old mode lets others read what the output would
  // not, nothing is written and the run fails with the system's reason.
  // Called directly by the tests, where the directory would take a file.
  bool begin_in_place(const std::string& name, const platform::file_status& input, int& error);

  // Where the expansion writes, while the file is being made.
  int handle() const { return handle_; }

  // Closes the whole file and gives it its name: a new name only if nothing
  // has appeared under it meanwhile (EEXIST otherwise), a replaced one in
  // one step, after the new contents are on stable storage. A staged file is
  // copied over the old one instead: only during that copy is the old file
  // at risk. False with `error` set when any of it fails; the file is
  // dropped then.
  bool complete(int& error);

  // Drops an unfinished output. What stood under the name stays, except
  // when it was being written in place: that incomplete file is emptied and
  // its name removed (left empty where the name cannot be removed).
  void abandon();

 private:
  enum class kind {
    none,              // nothing begun, or already named or dropped
    unnamed,           // a file without a name, which vanishes with the process
    hidden,            // a hidden name of its own beside the output name
    staged_elsewhere,  // a private file in a temporary folder, copied over
                       // the old output (existing_) once whole
    in_place,          // the old output itself, emptied and written
  };

  void start_over(const std::string& name, bool replacing, const platform::file_status& input);
  int create_hidden(const std::string& folder, platform::private_use use, std::string& name,
                    int& error);
  int open_staging_file(int& error);
  bool narrow_old_file(int handle, int& error) const;
  bool copy_staged(int& error);
  bool settle_contents(int& error);
  bool take_name(int& error);

  std::string name_;             // the output name
  bool replacing_ = false;       // the user agreed to replace what stands there
  platform::file_status input_;  // the input's status, for what the output takes
  int permissions_ = -1;         // the mode the output takes; -1 where none
  int handle_ = -1;              // open for writing while the file is being made
  kind held_ = kind::none;
  std::string hidden_name_;  // for kind::hidden
  int existing_ = -1;        // for kind::staged_elsewhere: the old output, open for
                             // writing, held against other runs, untouched until the copy
};

}  // namespace vostrel
