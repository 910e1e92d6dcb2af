// A product-information library that answers from the environment: `PX_NAME` gives the name and
// `PX_VERSION` the three numbers. A function fails while its variable is not set. A
// question for the name sets `PX_ASKED`.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iterator>

extern "C" uint32_t WINAPI GetAppName(uint32_t capacity, wchar_t* name, uint32_t* length) {
  SetEnvironmentVariableW(L"PX_ASKED", L"1");
  wchar_t text[MAX_PATH];
  *length = GetEnvironmentVariableW(L"PX_NAME", text, std::size(text));
  if (*length == 0) return 1;
  lstrcpynW(name, text, static_cast<int>(capacity));
  return 0;
}

extern "C" uint32_t WINAPI GetAppVersion(uint32_t /*capacity*/, uint32_t* numbers) {
  char text[MAX_PATH];
  if (GetEnvironmentVariableA("PX_VERSION", text, std::size(text)) == 0) return 1;
  return std::sscanf(text, "%u.%u.%u", &numbers[0], &numbers[1], &numbers[2]) == 3 ? 0 : 1;
}
