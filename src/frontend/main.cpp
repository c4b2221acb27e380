// main.cpp - entry point of vostrel.
#include "frontend/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  vostrel::platform::start_process();
  vostrel::platform::take_arguments(argc, argv);
  return vostrel::run(argc, argv);
}
