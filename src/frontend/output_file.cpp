// output_file.cpp - how an output file is begun.
#include "frontend/output_file.h"

namespace vostrel {

bool output_file::begin(const std::string& name, bool replacing, const platform::file_status& input,
                        int& error) {
  platform::abandon_output(file_);
  file_ = platform::output_file{};
  file_.name = name;
  file_.replacing = replacing;
  file_.input = input;
  error = platform::output_name_problem(name);
  if (error != 0) return false;
  if (platform::create_private_file(file_, error)) return true;
  // No file can be made beside the output. An existing one that may be
  // written is then replaced in place, the only way left: by a copy of the
  // whole output made elsewhere, so that only a failure of the copy costs
  // the old contents, or, where nothing can be made elsewhere either, by
  // writing into it, emptied, so that any failure does.
  int ignored = 0;
  if (replacing && platform::open_in_place(file_, ignored)) return true;
  file_ = platform::output_file{};
  return false;
}

}  // namespace vostrel
