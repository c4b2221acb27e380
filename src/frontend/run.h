// run.h - the command line: vostrel [l] infile.
#pragma once

namespace vostrel {

// Runs the whole program over the process's standard streams and returns
// the exit status: 0 after an expansion or a listing, 1 after any failure or
// refusal. Every message is written here or below, never by the engine.
int run(int argc, char** argv);

}  // namespace vostrel
