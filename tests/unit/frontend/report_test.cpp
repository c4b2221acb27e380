// report_test.cpp - the "name: reason" form.
#include "frontend/report.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

TEST(system_error_line, name_and_colon_only_when_there_is_a_name) {
  EXPECT_EQ(system_error_line("notes.txt", "Permission denied"), "notes.txt: Permission denied\n");
  EXPECT_EQ(system_error_line("", "No such file or directory"), "No such file or directory\n");
}

}  // namespace
}  // namespace vostrel
