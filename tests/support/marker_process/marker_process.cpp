// A process to be scanned. It puts the text of its command line's last word, reversed, at the end
// of a read-only page that is followed by an inaccessible one; writes that page's address to its
// standard output; and lives until its standard input is closed.

#include <windows.h>

#include <algorithm>
#include <string_view>

int main(int argc, char** argv) {
  constexpr size_t kPageSize = 4096;
  const std::string_view reversed = argv[argc - 1];
  auto* page = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPageSize, MEM_RESERVE, PAGE_NOACCESS));
  if (!page || !VirtualAlloc(page, kPageSize, MEM_COMMIT, PAGE_READWRITE)) return 1;
  std::ranges::reverse_copy(reversed, page + kPageSize - reversed.size());

  DWORD ignored = 0;
  VirtualProtect(page, kPageSize, PAGE_READONLY, &ignored);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &page, sizeof(page), &ignored, nullptr);
  char input = 0;
  ReadFile(GetStdHandle(STD_INPUT_HANDLE), &input, 1, &ignored, nullptr);
  return 0;
}
