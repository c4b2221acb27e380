// output_file.h - the output of an expansion, from its beginning to its name.
#pragma once

#include <cstdint>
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
  // the end (where another program holds it, the run says so and waits, at
  // most lock_patience_seconds) and the output is staged in a private file
  // in a temporary folder, copied over it once whole. Where no file can be
  // made there either, the old file is written itself, only once the whole
  // expansion is known good and its size set aside (needs_size_first).
  // Before the first new byte goes into it, the old file is made exactly
  // as private as the output: where the output is not for everyone to
  // read, that needs a file the process may change the mode of, with no
  // access list beyond its mode and nobody else holding it open; where that
  // cannot be had, nothing is written and the run fails with the reason.
  // Called directly by the tests, where the directory would take a file.
  bool begin_in_place(const std::string& name, const platform::file_status& input, int& error);

  // The last way of all: the old file is to be written over, and nothing
  // may go into it before reserve_size has been given the whole output's
  // size, from an expansion into nothing (checked_write.h).
  bool needs_size_first() const;

  // Makes the old file private and sets aside `size` bytes for it, still
  // holding its old contents: a full disk shows here. Only from then on is
  // it at risk, and a signal to end empties it. False with `error` set,
  // the old contents as they were.
  bool reserve_size(std::uint64_t size, int& error);

  // The name a failed write of the expansion is reported under: a full
  // temporary folder that the output was staged in, or the output name.
  std::string name_for_write_error(int error) const;

  static constexpr int lock_patience_seconds = 30;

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
    in_place,          // the old output itself, written over
  };

  // Drops whatever was begun and takes the settings of a new output.
  void begin_afresh(const std::string& name, bool replacing, const platform::file_status& input);
  int create_hidden(const std::string& folder, platform::private_use use, std::string& name,
                    int& error);
  int open_staging_file(int& error);
  bool hold_against_other_runs(int handle, int& error) const;
  bool shown_to_all() const;
  int mode_for(int handle) const;
  bool old_file_can_be_private(int handle, int& error) const;
  bool make_old_file_private(int handle, int& error) const;
  bool copy_staged(int& error);
  bool settle_contents(int& error);
  bool take_name(int& error);

  std::string name_;             // the output name
  bool replacing_ = false;       // the user agreed to replace what stands there
  platform::file_status input_;  // the input's status, for what the output takes
  int permissions_ = -1;         // the mode the output takes; -1 where none
  int handle_ = -1;              // open for writing while the file is being made
  kind kind_ = kind::none;
  std::string hidden_name_;     // for kind::hidden
  int existing_ = -1;           // for kind::staged_elsewhere: the old output, open for
                                // writing, held against other runs, untouched until the copy
  std::string staging_folder_;  // for kind::staged_elsewhere: where the copy is made
  // For kind::in_place: the old contents are gone (the copy or the writing
  // over them has begun), and the output's size when it was set aside first.
  bool touched_ = false;
  bool size_first_ = false;
  std::uint64_t size_ = 0;
  bool old_refused_ = false;  // begin_in_place failed for the old file's sake
};

}  // namespace vostrel
