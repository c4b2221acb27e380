// output_file.cpp - the output file's policy, the same on every system: which
// private file it is written into and in what order the ways are tried, the
// copy of a staged output over an old file, what a signal to end would
// remove at each moment, and what an abandoned output leaves. The platform
// layer gives the primitives.
#include "frontend/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "frontend/output_name.h"
#include "frontend/report.h"

namespace vostrel {

namespace {

// Calls `make(name)` for fresh hidden names in `folder` until it succeeds
// or fails for another reason than a name in use (EEXIST). Each name is
// armed for removal on a signal before anything can exist under it; none
// stays armed when all fail.
template <typename Make>
bool under_a_hidden_name(const std::string& folder, std::string& name, int& error, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + platform::hidden_name_candidate();
    platform::clean_up_on_signal(name);
    if (make(name)) return true;
    if (error != EEXIST) break;
  }
  platform::clean_up_on_signal("");
  return false;
}

}  // namespace

void output_file::begin_afresh(const std::string& name, bool replacing,
                               const platform::file_status& input) {
  abandon();
  name_ = name;
  replacing_ = replacing;
  input_ = input;
  permissions_ = platform::output_permissions(input);
  staging_folder_.clear();
  touched_ = false;
  size_first_ = false;
  size_ = 0;
  old_refused_ = false;
}

bool output_file::begin(const std::string& name, bool replacing, const platform::file_status& input,
                        int& error) {
  begin_afresh(name, replacing, input);
  error = platform::output_name_problem(name);
  if (error != 0) return false;

  // Without a name nothing of it can be left behind, whatever ends the run.
  int ignored = 0;
  // Beside the name, on its file system, so that it can take the name.
  handle_ = platform::open_unnamed(folder_of(name), platform::private_use::output, ignored);
  if (handle_ >= 0) {
    kind_ = kind::unnamed;
    return true;
  }
  handle_ = create_hidden(folder_of(name), platform::private_use::output, hidden_name_, error);
  if (handle_ >= 0) {
    kind_ = kind::hidden;
    return true;
  }
  // No file can be made beside the output. An old one that may be written
  // is then replaced in place, the only way left; where it cannot be, the
  // reason is the directory's, unless the old file itself was refused.
  if (!replacing) return false;
  int in_place_error = 0;
  if (begin_in_place(name, input, in_place_error)) return true;
  if (old_refused_) error = in_place_error;
  return false;
}

bool output_file::begin_in_place(const std::string& name, const platform::file_status& input,
                                 int& error) {
  begin_afresh(name, true, input);
  const int existing = platform::open_existing(name, error);
  if (existing < 0) return false;
  // From here on a failure is the old file's, and says why it is not
  // written. Held from here to the last byte: a second run on the same
  // name waits, rather than interleaving its copy with this one. Whether it
  // can be made private is known before anything is expanded.
  old_refused_ = true;
  int ignored = 0;
  if (!hold_against_other_runs(existing, error) || !old_file_can_be_private(existing, error)) {
    platform::close_file(existing, ignored);
    return false;
  }

  // A copy of the whole output made elsewhere costs the old contents only
  // if the copy fails.
  handle_ = open_staging_file(ignored);
  if (handle_ >= 0) {
    existing_ = existing;
    kind_ = kind::staged_elsewhere;
    return true;
  }
  // Nowhere else to write: the old file is written over, once an
  // expansion into nothing has shown the input good and its size. That
  // needs an input that can be read twice.
  if (!input.regular) {
    platform::close_file(existing, ignored);
    error = ESPIPE;
    return false;
  }
  handle_ = existing;
  kind_ = kind::in_place;
  size_first_ = true;
  return true;
}

bool output_file::needs_size_first() const {
  return kind_ == kind::in_place && size_first_ && !touched_;
}

bool output_file::reserve_size(std::uint64_t size, int& error) {
  if (!needs_size_first()) {
    error = EINVAL;
    return false;
  }
  if (!make_old_file_private(handle_, error) ||
      !platform::reserve_file_size(handle_, size, error)) {
    return false;
  }
  size_ = size;
  touched_ = true;
  platform::clean_up_on_signal(name_, handle_);
  return true;
}

std::string output_file::name_for_write_error(int error) const {
  bool full = error == ENOSPC;
#ifdef EDQUOT
  full = full || error == EDQUOT;
#endif
  if (!full || kind_ != kind::staged_elsewhere || staging_folder_.empty()) return name_;
  // The folder as the user would name it, without the separator it ends in.
  return staging_folder_.size() > 1 ? staging_folder_.substr(0, staging_folder_.size() - 1)
                                    : staging_folder_;
}

// Takes the lock on the old file open as `handle` at once, or, where
// another program holds one, says so and asks again every tenth of a
// second for lock_patience_seconds, never waiting silently. False with
// `error` set when it cannot be had (EWOULDBLOCK: still held).
bool output_file::hold_against_other_runs(int handle, int& error) const {
  bool elsewhere = false;
  if (platform::try_lock_exclusively(handle, elsewhere, error)) return true;
  if (!elsewhere) return false;
  say(stderr, name_ + ": waiting for another program to finish with it\n");
  for (int tenths = 0; tenths < lock_patience_seconds * 10; ++tenths) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (platform::try_lock_exclusively(handle, elsewhere, error)) return true;
    if (!elsewhere) return false;
  }
  error = EWOULDBLOCK;
  return false;
}

// Whether everyone may read the output: then any file it goes into shows
// nobody more than it does.
bool output_file::shown_to_all() const { return permissions_ < 0 || (permissions_ & 0004) != 0; }

// The mode for the output open as `handle`: the output's, less the group's
// bits where the file's group is not the input's (a folder's set-group-ID
// bit gives the folder's, and a process outside the input's group cannot
// give it that one), so that no group but the input's reads it.
int output_file::mode_for(int handle) const {
  platform::file_status now;
  if (input_.group >= 0 && platform::status_of(handle, now) && now.group != input_.group) {
    return permissions_ & ~070;
  }
  return permissions_;
}

// Whether the old file open as `handle` can be made as private as the
// output: asked before anything is expanded, changing nothing. False with
// `error` set (EPERM: its mode is not this process's to change; ETXTBSY:
// another program has it open; ENOLCK: the system cannot tell).
bool output_file::old_file_can_be_private(int handle, int& error) const {
  if (shown_to_all()) return true;
  platform::file_status old;
  if (!platform::status_of(handle, old) || !platform::may_change_mode(old)) {
    error = EPERM;
    return false;
  }
  if (!platform::hold_alone(handle, error)) return false;
  platform::let_go(handle);
  return true;
}

// Makes the old file open as `handle` exactly as private as the output,
// before a new byte goes into it: while nobody else has it open, its owner
// and group the output's where the system lets the process, no access
// list beyond its mode, and the output's mode. An output for everyone to
// read needs none of it, and a refusal of its mode fails nothing there.
// False with `error` set, as old_file_can_be_private.
bool output_file::make_old_file_private(int handle, int& error) const {
  if (shown_to_all()) {
    if (permissions_ >= 0) {
      int ignored = 0;
      platform::set_permissions(handle, permissions_, ignored);
    }
    return true;
  }
  platform::file_status old;
  if (!platform::status_of(handle, old) || !platform::may_change_mode(old)) {
    error = EPERM;
    return false;
  }
  if (!platform::hold_alone(handle, error)) return false;
  platform::take_owner(handle, input_);
  // The list goes first: without it, the group's bits of the mode, which
  // show the list's mask, would become the group's own.
  bool made = platform::drop_extended_access(handle, error) &&
              platform::set_permissions(handle, mode_for(handle), error);
  // Opened by another meanwhile, under the mode it had then.
  if (made && !platform::held_alone(handle)) {
    error = ETXTBSY;
    made = false;
  }
  platform::let_go(handle);
  return made;
}

// A new file under a fresh hidden name in `folder`; -1 with `error` set
// when none can be made.
int output_file::create_hidden(const std::string& folder, platform::private_use use,
                               std::string& name, int& error) {
  int fd = -1;
  under_a_hidden_name(folder, name, error, [&](const std::string& candidate) {
    fd = platform::create_private_file(candidate, use, error);
    return fd >= 0;
  });
  return fd;
}

// A private file to read and write in a temporary folder, which no name
// leads to: one without a name where the file system makes them, else a
// hidden one whose name is removed at once. -1 with `error` set when no
// folder can hold one.
int output_file::open_staging_file(int& error) {
  for (const std::string& folder : platform::temporary_folders()) {
    int fd = platform::open_unnamed(folder, platform::private_use::staging, error);
    if (fd >= 0) {
      staging_folder_ = folder;
      return fd;
    }
    // A name that could not be removed again would keep the copy's bytes.
    if (platform::names_stay_in(folder)) continue;
    std::string name;
    fd = create_hidden(folder, platform::private_use::staging, name, error);
    if (fd < 0) continue;
    const bool removed = platform::remove_name(name);
    platform::clean_up_on_signal("");
    if (removed) {
      staging_folder_ = folder;
      return fd;
    }
    // Nothing written yet: what stays under the name is empty.
    int ignored = 0;
    platform::close_file(fd, ignored);
  }
  return -1;
}

// Copies the whole staged file over the old output, emptied first, which
// from then on counts as written in place, whether or not the copy
// succeeds. It is made private before that, or, where that is needed and
// cannot be had, nothing is written at all.
bool output_file::copy_staged(int& error) {
  if (!make_old_file_private(existing_, error)) return false;
  platform::clean_up_on_signal(name_, existing_);
  const int staged = handle_;
  handle_ = existing_;
  existing_ = -1;
  kind_ = kind::in_place;
  touched_ = true;
  bool done = platform::set_file_size(handle_, 0, error);
  static std::uint8_t buffer[std::size_t{1} << 17];
  for (std::uint64_t offset = 0; done;) {
    const std::ptrdiff_t n = platform::read_file_at(staged, buffer, sizeof buffer, offset, error);
    if (n == 0) break;
    done = n > 0 && platform::write_file(handle_, buffer, static_cast<std::size_t>(n), error);
    offset += static_cast<std::uint64_t>(n);
  }
  int ignored = 0;
  platform::close_file(staged, ignored);
  return done;
}

// The contents made final while the file is open: its owner, mode and times
// before any name shows it, so that nobody the input keeps out can read it
// at any moment, and, when it replaces a file, on stable storage before the
// name moves, so that a power cut leaves the old file or the new one, never
// an empty one. A new file loses any access list its folder gave it, and
// the group's bits where its group is not the input's. An old file written
// in place was made private before it was written; written over, it is cut
// to the output's size.
bool output_file::settle_contents(int& error) {
  platform::take_owner(handle_, input_);
  if (permissions_ >= 0 && kind_ != kind::in_place &&
      !(platform::drop_extended_access(handle_, error) &&
        platform::set_permissions(handle_, mode_for(handle_), error))) {
    return false;
  }
  if (size_first_ && !platform::set_file_size(handle_, size_, error)) return false;
  platform::take_times(handle_, input_);
  if (replacing_ && !platform::flush_to_disk(handle_, error)) return false;
  return platform::push_pending_writes(handle_, error);
}

// An unnamed file cannot replace a name, so one that is to replace the old
// file takes a hidden name first, and is renamed over it from there; one
// for a new name takes that name at once, only if it is still free.
bool output_file::take_name(int& error) {
  if (!replacing_) return platform::link_unnamed(handle_, name_, error);
  const bool linked =
      under_a_hidden_name(folder_of(name_), hidden_name_, error, [&](const std::string& candidate) {
        return platform::link_unnamed(handle_, candidate, error);
      });
  if (linked) kind_ = kind::hidden;
  return linked;
}

bool output_file::complete(int& error) {
  if (needs_size_first()) {
    abandon();
    error = EINVAL;
    return false;
  }
  // Only from here on is an old file replaced in place at risk.
  bool done = kind_ != kind::staged_elsewhere || copy_staged(error);
  done = done && settle_contents(error);
  const bool linked_at_its_name = done && kind_ == kind::unnamed && !replacing_;
  if (done && kind_ == kind::unnamed) done = take_name(error);
  if (done && kind_ == kind::hidden) done = platform::keep_on_close(handle_, error);
  if (!done) {
    // Dropped while still open, so that a file written in place can be
    // emptied.
    abandon();
    return false;
  }
  int close_error = 0;
  done = platform::close_file(handle_, close_error);
  if (!done) error = close_error;
  handle_ = -1;
  if (done && kind_ == kind::hidden) {
    done = platform::rename_file(hidden_name_, name_, replacing_, error);
  }
  if (!done) {
    if (linked_at_its_name) platform::remove_name(name_);  // made by this run a moment ago
    abandon();
    return false;
  }
  platform::clean_up_on_signal("");
  kind_ = kind::none;
  return true;
}

void output_file::abandon() {
  int ignored = 0;
  const bool emptied = kind_ == kind::in_place && touched_;
  if (emptied) {
    // Emptied first, so that where its name cannot be removed it does not
    // look like a finished expansion; reopened if it was closed already.
    const int fd = handle_ >= 0 ? handle_ : platform::open_existing(name_, ignored);
    if (fd >= 0) platform::set_file_size(fd, 0, ignored);
    if (fd >= 0 && fd != handle_) platform::close_file(fd, ignored);
  }
  if (handle_ >= 0) platform::close_file(handle_, ignored);
  handle_ = -1;
  // A staged file vanishes as it is closed, and the old file was not
  // touched, nor one still waiting for its size.
  if (existing_ >= 0) platform::close_file(existing_, ignored);
  existing_ = -1;
  if (kind_ == kind::hidden) platform::remove_name(hidden_name_);
  if (emptied) platform::remove_name(name_);
  platform::clean_up_on_signal("");
  kind_ = kind::none;
  touched_ = false;
}

}  // namespace vostrel
