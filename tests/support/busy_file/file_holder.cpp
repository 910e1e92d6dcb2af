// Holds a file open as a running program does: others may read it, but neither write, delete nor
// rename it. It says "held" once the file is open, and lets go when its standard input ends.

#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD count = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &count, nullptr);
  char input = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &input, 1, &count, nullptr) && count != 0) {
  }
  CloseHandle(file);
  return 0;
}
