// overwrite.cpp - the overwrite question and its reply.
#include "frontend/overwrite.h"

#include <algorithm>
#include <cstdio>

#include "frontend/output_name.h"
#include "frontend/report.h"
#include "platform/platform.h"

namespace vostrel {

bool confirm_overwrite(const std::string& output_name, const reply_reader& read_reply,
                       std::FILE* err) {
  // Byte 0 is the answer, preset to no; byte 1 receives the rest of the line
  // one byte at a time until the newline. Byte 1 starts as 0, never a
  // newline, so a reply of Enter alone (which lands in byte 0) waits for the
  // next line.
  char reply[2] = {'n', 0};
  // The question in one piece, built on the stack: asking takes nothing
  // from the heap, so that a run short of memory fails where its tables
  // are taken, as before.
  char question[2 * max_output_name_text + 64];
  const int length = std::snprintf(question, sizeof question,
                                   "%s already exists; do you wish to overwrite %s (y or n)? ",
                                   output_name.c_str(), output_name.c_str());
  const std::size_t size =
      length < 0 ? 0 : std::min(sizeof question - 1, static_cast<std::size_t>(length));
  int ignored = 0;
  platform::write_text(err, question, size, ignored);

  int error = 0;
  // A failure of this first read is not reported: the loop reads again and
  // reports a failure there.
  if (read_reply(reply, 2, error) != 0) {
    while (reply[1] != '\n') {
      const std::ptrdiff_t n = read_reply(reply + 1, 1, error);
      if (n < 0) {
        report_system_error(err, "stderr", error);
        break;
      }
      if (n == 0) break;  // the reply stream has ended
    }
  }
  return reply[0] == 'y';
}

bool confirm_overwrite(const std::string& output_name) {
  platform::open_reply();
  const bool agreed = confirm_overwrite(output_name, platform::read_reply, stderr);
  platform::close_reply();
  return agreed;
}

}  // namespace vostrel
