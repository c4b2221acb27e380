// edge_streams.h - the hand-laid code streams for the edge cases of the code
// reader and the expansion: one table, read by the unit tests and, through
// the test encoder (--edge-streams), by the fuzz corpus script.
#pragma once

#include <string>
#include <vector>

#include "code_writer.h"

namespace vostrel::test {

// What the expansion must make of a stream, where the case pins it down;
// every stream is also held against the literal reference expansion.
enum class edge_verdict {
  unpinned,  // only the reference's verdict and bytes count
  ok,        // the stream ends normally, having written `output`
  corrupt,   // a code no sound stream holds stops it
};

struct edge_stream {
  const char* name;  // a short name, also the fuzz seed's (seed-NAME)
  int flags;         // the header's flags byte
  std::vector<code_token> tokens;
  edge_verdict verdict = edge_verdict::unpinned;
  std::string output = {};  // with edge_verdict::ok, every byte written
};

const std::vector<edge_stream>& edge_streams();

// The whole file of a stream, header first.
inline std::vector<std::uint8_t> file_of(const edge_stream& e) {
  return lay_out(e.flags, e.tokens);
}

}  // namespace vostrel::test
