// run.h - the command line: vostrel [OPTION]... [l] FILE...
#pragma once

namespace vostrel {

// Runs the whole program over the process's standard streams and returns
// the exit status: 0 when every file named was expanded (or listed, or
// tested) as asked, 1 after any failure or refusal. Every message is
// written here or below, never by the engine.
int run(int argc, char** argv);

}  // namespace vostrel
