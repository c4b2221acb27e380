// main.cpp - entry point of vostrel.
#include "frontend/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  vostrel::platform::start_process();
  return vostrel::run(argc, argv);
}
