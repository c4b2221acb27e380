// windows_detail.h - what the Windows files of the platform layer share:
// platform_windows.cpp, console_text_windows.cpp and output_file_windows.cpp. Internal to the
// layer; the rest of the program includes platform.h alone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "base/utf16_text.h"

namespace vostrel::platform::detail {

// The Win32 handle behind a runtime handle, or INVALID_HANDLE_VALUE when
// there is none (some runtimes mark a standard handle that was missing at
// start with -2).
HANDLE os_handle(int fd);

// The few system errors that naming, creating and reading files meet, as
// the runtime's error codes, whose texts the messages show; one that the
// runtime has no code for (a sharing violation, a device name) as
// windows_error, whose text is the system's own (error_text).
int errno_from(DWORD error);

// A Windows system error code carried in the int that platform.h passes
// errors in, past every runtime error code.
constexpr int windows_error_base = 0x10000;
inline int windows_error(DWORD error) { return windows_error_base + static_cast<int>(error); }

// A name (the program's text, UTF-8) as the system's UTF-16 calls take it.
inline std::wstring wide(const std::string& name) { return utf16_from_text<std::wstring>(name); }

// Message text as a console shows it: UTF-16, each newline as CR LF, as the
// runtime's text mode writes it to a file or a pipe.
std::wstring console_text(const std::string& text);

// Message text for a pipe or a file, in the console's output code page
// where the process has a console, else the ANSI one: ? for each
// character the code page lacks, never a look-alike that would name
// another file.
std::string code_page_text(const std::string& text);

// True when `name` names a device, not a file: a DOS device name (con, nul,
// aux.txt, com1 and the like) by the system's own path rules, or one of
// the console's two names (output_file_windows.cpp).
bool names_a_device(const std::string& name);

// Has Ctrl-C, Ctrl-Break and closing the console remove an unfinished
// output first (output_file_windows.cpp); called once, at start_process.
void arm_cleanup_on_console_events();

}  // namespace vostrel::platform::detail
