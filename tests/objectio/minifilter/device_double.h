/// The minifilter's control device inside the test process, serving one file. It reads and writes
/// the records by their offsets, so that it checks the library's structs instead of sharing them.
/// One exists at a time. A test sets it up from one thread; requests may come from any.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/import_patch.h"

namespace vqsm::test {

template <typename Number = uint32_t>
Number NumberAt(std::span<const char> record, size_t offset) {
  Number number = 0;
  std::memcpy(&number, &record[offset], sizeof number);
  return number;
}

template <typename Number = uint32_t>
void PutNumber(std::span<char> record, size_t offset, std::type_identity_t<Number> number) {
  std::memcpy(&record[offset], &number, sizeof number);
}

class DeviceDouble {
 public:
  static constexpr uint32_t kFileId = 77;
  static constexpr uint32_t kFirstSlotOffset = 3996;
  static constexpr uint32_t kSlotsEnd = kFirstSlotOffset + 4 * 0x41000;

  DeviceDouble();
  /// Stops the library's channel and closes its connection.
  ~DeviceDouble();

  /// Changes one word of every later reply to an operation.
  void Falsify(uint32_t operation, size_t offset, uint32_t word);
  /// The memory behind the header of the shared view.
  std::byte* SharedData() const { return reinterpret_cast<std::byte*>(&view[100]); }

  uint32_t major = 8;
  uint32_t minor = 80;
  uint32_t probeAnswer = 1;
  std::array<uint64_t, 3> powerTimes = {};  ///< Waking, going to sleep, now.
  uint32_t sectorSize = 0;
  std::string file;
  std::function<void(uint32_t operation, std::span<char> reply)> changeReply;
  uint32_t refusedCode = 0;  ///< A control code that fails, or 0.

  /// Every request but the channel's start is held pending and answered from another thread, a
  /// moment after `lateBatch` of them are held, the last one first.
  bool answersLate = false;
  std::atomic<size_t> lateBatch = 1;

  std::wstring openedName;
  std::vector<uint32_t> operations;
  std::string lastRequest;  ///< Without the data of the shared view.
  std::span<char> view;     ///< Empty unless the channel runs.

 private:
  struct Request {
    HANDLE device;
    DWORD code;
    std::span<char> input;
    std::span<char> reply;
    OVERLAPPED* overlapped;
  };

  static HANDLE WINAPI Open(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                            DWORD disposition, DWORD flags, HANDLE model);
  static BOOL WINAPI Control(HANDLE device, DWORD code, void* input, DWORD inputSize, void* output,
                             DWORD outputSize, DWORD* returned, OVERLAPPED* overlapped);

  void Note(const Request& request);
  BOOL Hold(const Request& request);
  void AnswerHeld();
  /// False when the request is refused.
  bool Serve(const Request& request);
  void ServePowerTimes(std::span<char> request, std::span<char> reply) const;
  void ServeFile(uint32_t operation, std::span<char> request, std::span<char> reply);
  void ServeChannel(uint32_t operation, std::span<char> request, std::span<char> reply);
  uint32_t ReadInto(char* buffer, uint32_t length, uint64_t position) const;

  OVERLAPPED* pendingStart_ = nullptr;
  ImportPatch<decltype(CreateFileW)> openPatch_{"CreateFileW", &Open};
  ImportPatch<decltype(DeviceIoControl)> controlPatch_{"DeviceIoControl", &Control};
  std::mutex lock_;  ///< Over what the callers' threads note and hold.
  std::condition_variable heldChanged_;
  std::vector<Request> held_;
  bool stopping_ = false;
  std::thread answerer_{[this] { AnswerHeld(); }};
};

}  // namespace vqsm::test
