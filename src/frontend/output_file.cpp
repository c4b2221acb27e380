// output_file.cpp - the output file's policy, the same on every system: which
// private file it is written into and in what order the ways are tried, the
// copy of a staged output over an old file, what a signal to end would
// remove at each moment, and what an abandoned output leaves. The platform
// layer gives the primitives.
#include "frontend/output_file.h"

#include <cerrno>
#include <cstdint>

#include "frontend/output_name.h"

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

// Bits of an old file's mode that let someone read who could not read the
// output: a private input's bytes must not go into the old file while it
// still has them.
bool shows_more_than(const platform::file_status& old, int permissions) {
  return permissions >= 0 && old.permissions >= 0 && (old.permissions & ~permissions & 0444) != 0;
}

}  // namespace

void output_file::start_over(const std::string& name, bool replacing,
                             const platform::file_status& input) {
  abandon();
  name_ = name;
  replacing_ = replacing;
  input_ = input;
  permissions_ = platform::output_permissions(input);
}

bool output_file::begin(const std::string& name, bool replacing, const platform::file_status& input,
                        int& error) {
  start_over(name, replacing, input);
  error = platform::output_name_problem(name);
  if (error != 0) return false;

  // Without a name nothing of it can be left behind, whatever ends the run.
  int ignored = 0;
  // Beside the name, on its file system, so that it can take the name.
  handle_ = platform::open_unnamed(folder_of(name), platform::private_use::output, ignored);
  if (handle_ >= 0) {
    held_ = kind::unnamed;
    return true;
  }
  handle_ = create_hidden(folder_of(name), platform::private_use::output, hidden_name_, error);
  if (handle_ >= 0) {
    held_ = kind::hidden;
    return true;
  }
  // No file can be made beside the output. An old one that may be written
  // is then replaced in place, the only way left; where it cannot be, the
  // reason is the directory's, unless the old file itself was refused.
  if (!replacing) return false;
  int in_place_error = 0;
  if (begin_in_place(name, input, in_place_error)) return true;
  if (in_place_error == EPERM) error = EPERM;
  return false;
}

bool output_file::begin_in_place(const std::string& name, const platform::file_status& input,
                                 int& error) {
  start_over(name, true, input);
  const int existing = platform::open_existing(name, error);
  if (existing < 0) return false;
  // Held from here to the last byte: a second run on the same name waits,
  // rather than interleaving its copy with this one.
  int ignored = 0;
  if (!platform::lock_exclusively(existing, error)) {
    platform::close_file(existing, ignored);
    return false;
  }

  // A copy of the whole output made elsewhere costs the old contents only
  // if the copy fails.
  handle_ = open_staging_file(ignored);
  if (handle_ >= 0) {
    existing_ = existing;
    held_ = kind::staged_elsewhere;
    return true;
  }
  // Nowhere else to write: the old file goes now, its mode narrowed before
  // the first new byte.
  handle_ = existing;
  if (!narrow_old_file(handle_, error)) {
    platform::close_file(handle_, ignored);
    handle_ = -1;
    return false;
  }
  held_ = kind::in_place;
  platform::clean_up_on_signal(name_, handle_);
  if (!platform::set_file_size(handle_, 0, error)) {
    abandon();
    return false;
  }
  return true;
}

// Gives the old file open as `handle` the output's mode, before a new byte
// goes into it. False with `error` set where that is refused and the old
// mode lets others read what the output would not; a refusal that shows
// nobody more fails nothing.
bool output_file::narrow_old_file(int handle, int& error) const {
  platform::file_status old;
  return permissions_ < 0 || platform::set_permissions(handle, permissions_, error) ||
         !platform::status_of(handle, old) || !shows_more_than(old, permissions_);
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
    if (fd >= 0) return fd;
    std::string name;
    fd = create_hidden(folder, platform::private_use::staging, name, error);
    if (fd >= 0) {
      platform::remove_name(name);
      platform::clean_up_on_signal("");
      return fd;
    }
  }
  return -1;
}

// Copies the whole staged file over the old output, emptied first, which
// from then on counts as written in place, whether or not the copy
// succeeds. Its mode is narrowed before that, or, where a narrower mode is
// needed and refused, nothing is written at all.
bool output_file::copy_staged(int& error) {
  if (!narrow_old_file(existing_, error)) return false;
  platform::clean_up_on_signal(name_, existing_);
  const int staged = handle_;
  handle_ = existing_;
  existing_ = -1;
  held_ = kind::in_place;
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
// an empty one. An old file written in place may belong to another user,
// who alone may change its mode: there a refusal does not fail it (its
// mode was narrowed before it was written, where that mattered).
bool output_file::settle_contents(int& error) {
  platform::take_owner(handle_, input_);
  int refusal = 0;
  if (permissions_ >= 0 && !platform::set_permissions(handle_, permissions_, refusal) &&
      held_ != kind::in_place) {
    error = refusal;
    return false;
  }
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
  if (linked) held_ = kind::hidden;
  return linked;
}

bool output_file::complete(int& error) {
  // Only from here on is an old file replaced in place at risk.
  bool done = held_ != kind::staged_elsewhere || copy_staged(error);
  done = done && settle_contents(error);
  const bool named = done && held_ == kind::unnamed && !replacing_;
  if (done && held_ == kind::unnamed) done = take_name(error);
  if (done && held_ == kind::hidden) done = platform::keep_on_close(handle_, error);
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
  if (done && held_ == kind::hidden) {
    done = platform::rename_file(hidden_name_, name_, replacing_, error);
  }
  if (!done) {
    if (named) platform::remove_name(name_);  // made by this run a moment ago
    abandon();
    return false;
  }
  platform::clean_up_on_signal("");
  held_ = kind::none;
  return true;
}

void output_file::abandon() {
  int ignored = 0;
  if (held_ == kind::in_place) {
    // Emptied first, so that where its name cannot be removed it does not
    // look like a finished expansion; reopened if it was closed already.
    const int fd = handle_ >= 0 ? handle_ : platform::open_existing(name_, ignored);
    if (fd >= 0) platform::set_file_size(fd, 0, ignored);
    if (fd >= 0 && fd != handle_) platform::close_file(fd, ignored);
  }
  if (handle_ >= 0) platform::close_file(handle_, ignored);
  handle_ = -1;
  // A staged file vanishes as it is closed, and the old file was not touched.
  if (existing_ >= 0) platform::close_file(existing_, ignored);
  existing_ = -1;
  if (held_ == kind::hidden) platform::remove_name(hidden_name_);
  if (held_ == kind::in_place) platform::remove_name(name_);
  platform::clean_up_on_signal("");
  held_ = kind::none;
}

}  // namespace vostrel
