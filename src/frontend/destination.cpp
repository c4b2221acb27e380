// destination.cpp - the named output and its refusals.
#include "frontend/destination.h"

#include <algorithm>
#include <cerrno>

#include "frontend/checked_write.h"
#include "frontend/overwrite.h"
#include "frontend/report.h"

namespace vostrel {

bool outputs_made::holds(const std::string& name) const {
  platform::file_identity identity;
  if (!platform::identity_of(name, identity)) return false;
  return std::find(made_.begin(), made_.end(), identity) != made_.end();
}

void outputs_made::record(const std::string& name) noexcept {
  platform::file_identity identity;
  if (made_.size() < made_.capacity() && platform::identity_of(name, identity)) {
    made_.push_back(identity);
  }
}

bool named_output::ready() {
  exists_ = platform::name_exists(name_.c_str());
  if (!exists_) return true;
  // Two inputs that expand to one name: the second would replace the
  // first's result, which the user never saw. Not even -f allows that.
  if (made_.holds(name_)) {
    say(stderr, name_ + ": made from an earlier file of this run, not overwritten\n");
    return false;
  }
  if (!force_ && !confirm_overwrite(name_)) {
    say(stderr, "\tnot overwritten\n");
    return false;
  }
  // Replacing the input while it is being read would lose it.
  if (platform::is_same_file(input_, name_.c_str())) {
    say(stderr, name_ + ": cannot overwrite the input file\n");
    return false;
  }
  return true;
}

bool named_output::open() {
  // The expansion goes into a file of its own, which takes the output name
  // only once it is whole: until then the name keeps what it had. A name
  // that did not exist when looked at is not replaced unasked if something
  // appears under it meanwhile.
  int error = 0;
  if (!output_.begin(name_, exists_, input_status_, error)) {
    report_system_error(stderr, name_, error);
    return false;
  }
  sink_.emplace(output_.handle());
  return true;
}

expansion_result named_output::expand_itself(int input, const header_result& header,
                                             std::vector<expansion_memory>& memory) {
  return expand_checked_first(output_, input, header, memory, *sink_);
}

bool named_output::complete() {
  made_.make_room();
  int error = 0;
  if (!output_.complete(error)) {
    report_system_error(stderr, name_, error);
    return false;
  }
  made_.record(name_);
  return true;
}

bool standard_output::quiet_about(int error) const { return error == EPIPE; }

bool standard_output::open() {
  platform::binary_mode(1);
  sink_.emplace(1);
  return true;
}

}  // namespace vostrel
