#include "quarantine/object_store.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "vqsm/quarantine.h"

namespace vqsm::standin {
namespace {

constexpr const wchar_t* kObjectExtension = L".hld";
constexpr const wchar_t* kDraftExtension = L".new";
constexpr const wchar_t* kReservationExtension = L".id";
constexpr uint32_t kFileMagic = 0x31444C48;  // "HLD1"
constexpr int kReservationAttempts = 1000;
constexpr int kDecimal = 10;

[[noreturn]] void ThrowLastError() {
  const DWORD error = GetLastError();
  throw StoreError{error == ERROR_SHARING_VIOLATION ? DWORD{VQSM_HLD_ERROR_TRY_AGAIN} : error};
}

FileHolder OpenStoreFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            disposition, flags, nullptr);
  return {file == INVALID_HANDLE_VALUE ? nullptr : file, CloseHandle};
}

std::string ReadWhole(const std::wstring& path) {
  const FileHolder file = OpenStoreFile(path, GENERIC_READ, OPEN_EXISTING, 0);
  if (!file) ThrowLastError();
  std::string bytes(GetFileSize(file.get(), nullptr), '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), bytes.size(), &read, nullptr)) ThrowLastError();
  bytes.resize(read);
  return bytes;
}

void WriteWhole(const std::wstring& path, std::string_view bytes) {
  const FileHolder file = OpenStoreFile(path, GENERIC_WRITE, CREATE_ALWAYS, 0);
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), bytes.data(), bytes.size(), &written, nullptr) ||
      !FlushFileBuffers(file.get())) {
    ThrowLastError();
  }
  if (written != bytes.size()) throw StoreError{ERROR_DISK_FULL};
}

// An object's file: the magic, the number of attributes, name, type and value of each, and the
// data. Each text and each block of bytes follows its size.

void PutNumber(std::string& file, uint32_t number) {
  file.append(reinterpret_cast<const char*>(&number), sizeof(number));
}

void PutBlock(std::string& file, std::string_view block) {
  PutNumber(file, block.size());
  file += block;
}

std::string_view Take(std::string_view& file, size_t size) {
  if (size > file.size()) throw StoreError{ERROR_FILE_CORRUPT};
  const std::string_view taken = file.substr(0, size);
  file.remove_prefix(size);
  return taken;
}

uint32_t TakeNumber(std::string_view& file) {
  uint32_t number = 0;
  Take(file, sizeof(number)).copy(reinterpret_cast<char*>(&number), sizeof(number));
  return number;
}

std::string TakeBlock(std::string_view& file) {
  const uint32_t size = TakeNumber(file);
  return std::string(Take(file, size));
}

}  // namespace

ObjectStore::ObjectStore(std::wstring folder) : folder_(std::move(folder)) {
  CreateDirectoryW(folder_.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(folder_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw StoreError{ERROR_PATH_NOT_FOUND};
  }
}

StoredObject ObjectStore::Create() const {
  const std::vector<uint32_t> saved = List();
  StoredObject object{.id = saved.empty() ? 0 : saved.back()};
  for (int attempt = 0; attempt < kReservationAttempts; ++attempt) {
    if (++object.id == 0) continue;
    object.reservation = OpenStoreFile(PathOf(object.id, kReservationExtension), GENERIC_WRITE,
                                       CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    // Another user may have reserved, saved and closed this id since the listing.
    const std::wstring path = PathOf(object.id, kObjectExtension);
    if (object.reservation && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return object;
    }
  }
  throw StoreError{ERROR_CANNOT_MAKE};
}

StoredObject ObjectStore::Load(uint32_t id) const {
  const std::string bytes = ReadWhole(PathOf(id, kObjectExtension));
  std::string_view file = bytes;
  if (TakeNumber(file) != kFileMagic) throw StoreError{ERROR_FILE_CORRUPT};
  StoredObject object{.id = id};
  for (uint32_t left = TakeNumber(file); left != 0; --left) {
    Attribute& attribute = object.attributes[TakeBlock(file)];
    attribute.type = TakeNumber(file);
    attribute.value = TakeBlock(file);
  }
  object.data = TakeBlock(file);
  return object;
}

void ObjectStore::Save(const StoredObject& object) const {
  std::string file;
  PutNumber(file, kFileMagic);
  PutNumber(file, object.attributes.size());
  for (const auto& [name, attribute] : object.attributes) {
    PutBlock(file, name);
    PutNumber(file, attribute.type);
    PutBlock(file, attribute.value);
  }
  PutBlock(file, object.data);

  const std::wstring draft = PathOf(object.id, kDraftExtension);
  try {
    WriteWhole(draft, file);
    if (!MoveFileExW(draft.c_str(), PathOf(object.id, kObjectExtension).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ThrowLastError();
    }
  } catch (const StoreError&) {
    DeleteFileW(draft.c_str());
    throw;
  }
}

void ObjectStore::Delete(uint32_t id) const {
  if (!DeleteFileW(PathOf(id, kObjectExtension).c_str())) ThrowLastError();
}

std::vector<uint32_t> ObjectStore::List() const {
  WIN32_FIND_DATAW entry;
  HANDLE first = FindFirstFileW((folder_ + L"\\*" + kObjectExtension).c_str(), &entry);
  if (first == INVALID_HANDLE_VALUE) return {};
  const std::unique_ptr<void, decltype(&FindClose)> search(first, FindClose);
  std::vector<uint32_t> ids;
  do {
    const uint32_t id = std::wcstoul(entry.cFileName, nullptr, kDecimal);
    if (id != 0) ids.push_back(id);
  } while (FindNextFileW(search.get(), &entry));
  std::ranges::sort(ids);
  return ids;
}

std::wstring ObjectStore::PathOf(uint32_t id, const wchar_t* extension) const {
  return folder_ + L'\\' + std::to_wstring(id) + extension;
}

}  // namespace vqsm::standin
