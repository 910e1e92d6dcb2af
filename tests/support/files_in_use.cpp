#include "support/files_in_use.h"

#include <string_view>

namespace vqsm::test {
namespace {

constexpr wchar_t kKey[] = LR"(System\CurrentControlSet\Control\Session Manager)";
constexpr wchar_t kValue[] = L"PendingFileRenameOperations";

void WINAPI OnlyYield(DWORD) { SwitchToThread(); }

void ForgetPendingMoves() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, kValue); }

}  // namespace

OwnedHandle HoldInUse(const std::wstring& path, DWORD sharing) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW");
  return OwnedHandle(file);
}

PendingMoves::PendingMoves(HMODULE module) : sleep_(module, "Sleep", &OnlyYield) {
  ForgetPendingMoves();
}

PendingMoves::~PendingMoves() { ForgetPendingMoves(); }

std::vector<std::wstring> PendingMoves::List(const std::wstring& folder) const {
  std::vector<wchar_t> texts(0x4000);
  DWORD size = texts.size();
  RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_MULTI_SZ, nullptr, texts.data(), &size);

  const std::wstring prefix = LR"(\??\)" + folder + L'\\';
  const wchar_t* next = texts.data();
  const auto take = [&] {
    std::wstring path = next;
    next += path.size() + 1;
    if (const size_t at = path.find(prefix); at != path.npos) path.erase(at, prefix.size());
    return path == L"!" ? std::wstring() : path;
  };
  std::vector<std::wstring> moves;
  while (*next) {
    const std::wstring source = take();
    moves.push_back(source + L" > " + take());
  }
  return moves;
}

}  // namespace vqsm::test
