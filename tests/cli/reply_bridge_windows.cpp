// reply_bridge_windows.cpp - starts a Windows program whose handle 2 is a
// connected TCP socket, for the whole-program tests under Wine.
//
//   reply_bridge.exe PORT PROGRAM [ARGUMENT...]
//
// Wine gives a process started from Linux a write-only handle 2, so the
// program could never read a reply there. A socket is read and written
// through the same handle, as the socket pair of the POSIX tests is: the test
// listens on 127.0.0.1:PORT, sends the reply and half-closes its end, and
// receives everything the program writes to handle 2. Handles 0 and 1 are
// passed on unchanged; the exit status is the program's.
// winsock2.h must come before windows.h, which would bring the older
// interface otherwise.
#include <winsock2.h>
// (a block of its own, so that the includes are not sorted together)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "quote_windows.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "reply_bridge: %s failed (%lu)\n", what,
               static_cast<unsigned long>(GetLastError()));
  return 125;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: reply_bridge PORT PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("WSAStartup");
  // Without the overlapped flag the socket serves plain ReadFile and
  // WriteFile calls, as a file handle does.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  if (s == INVALID_SOCKET) return fail("WSASocket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::wcstoul(argv[1], nullptr, 10)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return fail("connect");
  }
  const HANDLE socket_handle = reinterpret_cast<HANDLE>(s);
  if (!SetHandleInformation(socket_handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return fail("SetHandleInformation");
  }

  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += L' ';
    append_quoted(line, argv[i]);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = socket_handle;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &child)) {
    return fail("CreateProcess");
  }
  // The program holds the only handle now, so its end of the connection
  // closes when it exits.
  closesocket(s);
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
