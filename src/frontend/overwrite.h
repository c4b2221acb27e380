// overwrite.h - asking before an existing file is replaced.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace vostrel {

// Reads up to `size` bytes of the user's reply: the count, 0 at the end of
// the reply stream, -1 on failure with `error` set.
using reply_reader = std::function<std::ptrdiff_t(char* data, std::size_t size, int& error)>;

// Asks on `err` whether `output_name` may be overwritten and reads the reply
// line through `read_reply`, dropping all but its first byte. Returns true
// when the reply begins with y. A failed read is reported for "stderr"; the
// end of the reply stream ends the line, so no reply at all counts as no.
bool confirm_overwrite(const std::string& output_name, const reply_reader& read_reply,
                       std::FILE* err);

// The question as a run asks it on stderr: the reply read through
// platform::read_reply, its source made ready before the question shows
// and let go as soon as the reply is read.
bool confirm_overwrite(const std::string& output_name);

}  // namespace vostrel
