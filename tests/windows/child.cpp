// A small program the Win32 layer's tests start, doing what its first argument says:
//   echo <code>     copies its input to its output line by line, then exits with <code>
//   count           reads its input to its end, writes how many bytes came, exits 0
//   args            writes each further argument and its working folder, one per line (UTF-8)
//   tree <depth>    writes its process number, starts itself as "tree <depth - 1>" while depth
//                   is above 1, and waits forever
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void put(const std::string& text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    if (!::WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &put,
                     nullptr))
      std::exit(20);
    done += put;
  }
}

std::string utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

// A read of the whole input; false at its end.
bool read_some(std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) ||
      got == 0)
    return false;
  into.append(buffer, got);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 10;
  const std::wstring mode = argv[1];
  if (mode == L"echo" && argc == 3) {
    std::string pending;
    while (read_some(pending)) {
      const std::size_t end = pending.rfind('\n');
      if (end == std::string::npos) continue;
      put(pending.substr(0, end + 1));
      pending.erase(0, end + 1);
    }
    put(pending);
    return std::wcstol(argv[2], nullptr, 10);
  }
  if (mode == L"count") {
    std::string all;
    while (read_some(all)) {
    }
    put(std::to_string(all.size()) + "\n");
    return 0;
  }
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) put(utf8(argv[i]) + "\n");
    wchar_t folder[4096];
    ::GetCurrentDirectoryW(4096, folder);
    put(utf8(folder) + "\n");
    return 0;
  }
  if (mode == L"tree" && argc == 3) {
    const long depth = std::wcstol(argv[2], nullptr, 10);
    put(std::to_string(::GetCurrentProcessId()) + "\n");
    if (depth > 1) {
      wchar_t self[4096];
      ::GetModuleFileNameW(nullptr, self, 4096);
      std::wstring line = L"\"" + std::wstring(self) + L"\" tree " + std::to_wstring(depth - 1);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
      PROCESS_INFORMATION info{};
      if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &startup, &info))
        return 11;
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
    }
    ::Sleep(INFINITE);
  }
  return 12;
}
