// console_text_windows.cpp - names and messages between the program's
// text (UTF-8), UTF-16 and the code pages: the ANSI code page's spelling of
// a name, and each message as a console shows it or as a pipe or a file
// receives it.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/windows_detail.h"

namespace vostrel::platform {

using detail::errno_from;
using detail::os_handle;

namespace {

// `wide` in `code_page`. With `exact`, false when the code page cannot
// spell every character; otherwise each character it lacks is ?. Never a
// best-fit character.
std::string code_page_form(const std::wstring& wide, bool* exact, UINT code_page = CP_ACP) {
  if (exact != nullptr) *exact = true;
  if (wide.empty()) return std::string();
  // A UTF-8 code page has every character, but takes neither the best-fit
  // flag nor a default character; it can still meet a lone surrogate.
  const bool utf8 = (code_page == CP_ACP ? GetACP() : code_page) == CP_UTF8;
  const DWORD flags = utf8 ? (exact != nullptr ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* const defaulted_at = utf8 ? nullptr : &defaulted;
  const char* const question_mark = utf8 ? nullptr : "?";
  const int units = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0,
                                         question_mark, defaulted_at);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(code_page, flags, wide.data(), units, &text[0], length, question_mark,
                        defaulted_at);
  }
  if (exact != nullptr) *exact = length > 0 && !defaulted;
  return text;
}

}  // namespace

bool code_page_spelling(const std::string& name, std::string& bytes) {
  bool exact = false;
  bytes = code_page_form(detail::wide(name), &exact);
  return exact;
}

std::string from_code_page(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, &wide[0], units);
  return text_from_utf16(wide);
}

std::string detail::code_page_text(const std::string& text) {
  // Where the run has a console, what it writes to a pipe or a file is
  // shown by the console's own programs (type, more), which read the
  // console's output code page; without one, the ANSI code page serves.
  const UINT console = GetConsoleOutputCP();
  return code_page_form(wide(text), nullptr, console != 0 ? console : CP_ACP);
}

std::wstring detail::console_text(const std::string& text) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return wide(lines);
}

bool write_text(std::FILE* stream, const char* text, std::size_t size, int& error) {
  DWORD mode = 0;
  const HANDLE h = os_handle(_fileno(stream));
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    // The runtime would hand a console the bytes of a double-byte code
    // page one at a time, which the console cannot put together.
    std::fflush(stream);
    const std::wstring wide = detail::console_text(std::string(text, size));
    DWORD written = 0;
    if (!wide.empty() &&
        !WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      error = errno_from(GetLastError());
      return false;
    }
    return true;
  }
  const std::string bytes = detail::code_page_text(std::string(text, size));
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
      std::fflush(stream) == 0) {
    return true;
  }
  error = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace vostrel::platform
