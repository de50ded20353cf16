// The end-to-end tests' hands: starts Tindrel.exe with an exact command line
// and works its windows as a user would, reporting what it sees on stdout:
//   dialog title=.. filter=.. name=.. folder=..  (texts in hexadecimal)
//   box caption=.. text=.. buttons=..           (texts in hexadecimal)
//   exit=N | timeout
//   time box_ms=.. peak_working_set=.. peak_private=..   (when the box shows)
//   time exit_ms=.. peak_working_set=.. peak_private=..
// Usage: driver [--cwd DIR] [--dialog cancel|type:HEX] [--hold PATH]
//               [--timeout MS] --command HEX
// --hold keeps PATH open for writing by this process while the run goes on.
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static const char kDialogTitle[] = "Select a projector (EXE) file";

static double Milliseconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * (double)now.QuadPart / (double)frequency.QuadPart;
}

static std::string FromHex(const char *hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    bytes += (char)strtoul(pair, nullptr, 16);
  }
  return bytes;
}

static std::string ToHex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The text of another process's control, through the marshalled message.
static std::string ControlText(HWND control) {
  static char text[65536];
  text[0] = 0;
  DWORD_PTR ignored;
  if (control) SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 10000, &ignored);
  return text;
}

// An item of another process's combo box; Wine marshals it only as UTF-16.
static std::string ComboItem(HWND combo, WPARAM index) {
  static wchar_t wide[4096];
  static char narrow[8192];
  wide[0] = 0;
  DWORD_PTR ignored;
  if (combo) SendMessageTimeoutW(combo, CB_GETLBTEXT, index, (LPARAM)wide, SMTO_ABORTIFHUNG, 2000, &ignored);
  WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

// A visible dialog window of the process under test, or none.
static HWND FindDialogOf(DWORD processId) {
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, "#32770", nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == processId && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

// The dialog has its name field, its filter and the folder it shows.
static bool DialogIsFilled(HWND dialog) {
  DWORD_PTR filters = 0, folder = (DWORD_PTR)CB_ERR;
  if (!GetDlgItem(dialog, 0x47C)) return false;
  SendMessageTimeoutA(GetDlgItem(dialog, 0x470), CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &filters);
  SendMessageTimeoutA(GetDlgItem(dialog, 0x471), CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &folder);
  return filters > 0 && (int)folder != CB_ERR;
}

static void ReportDialog(HWND dialog) {
  char title[512] = "";
  GetWindowTextA(dialog, title, sizeof title);
  HWND folders = GetDlgItem(dialog, 0x471);
  DWORD_PTR selected = 0;
  SendMessageTimeoutA(folders, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 2000, &selected);
  printf("dialog title=%s filter=%s name=%s folder=%s\n", ToHex(title).c_str(),
         ToHex(ComboItem(GetDlgItem(dialog, 0x470), 0)).c_str(),
         ToHex(ControlText(GetDlgItem(dialog, 0x47C))).c_str(),
         ToHex(ComboItem(folders, selected)).c_str());
}

static void ReportBox(HWND box) {
  // A report always has its summary; on a loaded machine the text may take a moment.
  std::string text = ControlText(GetDlgItem(box, 0xFFFF));
  for (int tries = 0; text.empty() && tries < 100; ++tries) {
    Sleep(50);
    text = ControlText(GetDlgItem(box, 0xFFFF));
  }
  char caption[512] = "";
  GetWindowTextA(box, caption, sizeof caption);
  std::string buttons;
  HWND button = nullptr;
  while ((button = FindWindowExA(box, button, "Button", nullptr)) != nullptr)
    if (IsWindowVisible(button)) buttons += (buttons.empty() ? "" : ",") + std::to_string(GetDlgCtrlID(button));
  printf("box caption=%s text=%s buttons=%s\n", ToHex(caption).c_str(), ToHex(text).c_str(), buttons.c_str());
}

// The time since the start and the process's peak memory (which Wine
// reports as 0 once the process has ended).
static void ReportTime(const char *event, double milliseconds, HANDLE process) {
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(process, &memory, sizeof memory);
  printf("time %s=%.1f peak_working_set=%lu peak_private=%lu\n", event, milliseconds,
         (unsigned long)memory.PeakWorkingSetSize, (unsigned long)memory.PeakPagefileUsage);
}

int main(int argc, char **argv) {
  std::string command, dialogAction = "cancel", cwd, hold;
  DWORD timeout = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--command")) command = FromHex(argv[i + 1]);
    else if (!strcmp(argv[i], "--dialog")) dialogAction = argv[i + 1];
    else if (!strcmp(argv[i], "--cwd")) cwd = argv[i + 1];
    else if (!strcmp(argv[i], "--hold")) hold = argv[i + 1];
    else if (!strcmp(argv[i], "--timeout")) timeout = strtoul(argv[i + 1], nullptr, 10);
  }
  // Wine opens the dialog where the last confirmed one was; start afresh.
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\LastVisitedMRU");

  HANDLE held = INVALID_HANDLE_VALUE;
  if (!hold.empty()) {
    held = CreateFileA(hold.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      printf("hold failed=%lu\n", GetLastError());
      return 3;
    }
  }

  double startedAt = Milliseconds();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string mutableCommand = command;
  if (!CreateProcessA(nullptr, &mutableCommand[0], nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
    printf("start failed=%lu\n", GetLastError());
    return 3;
  }

  bool dialogDone = false, boxDone = false;
  DWORD started = GetTickCount();
  while (WaitForSingleObject(process.hProcess, 2) == WAIT_TIMEOUT) {
    if (GetTickCount() - started > timeout) {
      printf("timeout\n");
      TerminateProcess(process.hProcess, 1);
      return 2;
    }
    HWND window = FindDialogOf(process.dwProcessId);
    if (!window) continue;
    char title[512] = "";
    GetWindowTextA(window, title, sizeof title);
    if (!strcmp(title, kDialogTitle)) {
      if (dialogDone || !DialogIsFilled(window)) continue;
      ReportDialog(window);
      if (!strncmp(dialogAction.c_str(), "type:", 5)) {
        std::string name = FromHex(dialogAction.c_str() + 5);
        DWORD_PTR ignored;
        SendMessageTimeoutA(GetDlgItem(window, 0x47C), WM_SETTEXT, 0, (LPARAM)name.c_str(), SMTO_ABORTIFHUNG, 2000,
                            &ignored);
        PostMessageA(window, WM_COMMAND, IDOK, 0);
      } else {
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
      }
      dialogDone = true;
    } else if (!boxDone && GetDlgItem(window, 0xFFFF)) {
      ReportTime("box_ms", Milliseconds() - startedAt, process.hProcess);
      ReportBox(window);
      PostMessageA(window, WM_COMMAND, IDOK, 0);
      boxDone = true;
    }
  }
  ReportTime("exit_ms", Milliseconds() - startedAt, process.hProcess);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  printf("exit=%lu\n", exitCode);
  fflush(stdout);
  return 0;
}
