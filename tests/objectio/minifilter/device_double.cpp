#include "objectio/minifilter/device_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/shared_read_channel.h"

namespace vqsm::test {
namespace {

constexpr DWORD kGetVersion = 0x7FDDC;
constexpr DWORD kProbe = 0x7F010;
constexpr DWORD kFileAccess = 0xC5EAF037;
constexpr DWORD kObjectGuard = 0xC5EAF028;
constexpr DWORD kPowerTimes = 0xC5EAF047;
constexpr ULONG_PTR kSuccess = 0;
constexpr ULONG_PTR kInvalidDeviceRequest = 0xC0000010;  ///< The status that fails a request.
constexpr DWORD kLatenessMs = 20;

DeviceDouble* g_device = nullptr;

void ExpectSizes(std::span<char> request, size_t requestSize, std::span<char> reply,
                 size_t replySize) {
  EXPECT_EQ(request.size(), requestSize);
  EXPECT_EQ(reply.size(), replySize);
}

}  // namespace

DeviceDouble::DeviceDouble() { g_device = this; }

DeviceDouble::~DeviceDouble() {
  GetSharedReadChannel().Stop();
  CloseMinifilterConnection();
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  heldChanged_.notify_all();
  answerer_.join();
  g_device = nullptr;
}

void DeviceDouble::Falsify(uint32_t operation, size_t offset, uint32_t word) {
  changeReply = [=](uint32_t served, std::span<char> reply) {
    if (served == operation) PutNumber(reply, offset, word);
  };
}

HANDLE DeviceDouble::Open(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                          DWORD disposition, DWORD flags, HANDLE model) {
  if (!std::wstring_view(name).starts_with(LR"(\\.\)")) {
    return g_device->openPatch_.Original()(name, access, share, security, disposition, flags,
                                           model);
  }
  EXPECT_EQ(flags, 0x40000080U);
  g_device->openedName = name;
  return CreateEventW(nullptr, FALSE, FALSE, nullptr);  // Any handle that can be closed.
}

BOOL DeviceDouble::Control(HANDLE device, DWORD code, void* input, DWORD inputSize, void* output,
                           DWORD outputSize, DWORD*, OVERLAPPED* overlapped) {
  DeviceDouble& self = *g_device;
  const Request request{device,
                        code,
                        {static_cast<char*>(input), inputSize},
                        {static_cast<char*>(output), outputSize},
                        overlapped};
  EXPECT_TRUE(overlapped && overlapped->hEvent) << "the device is open for overlapped use";
  self.Note(request);
  const bool startsChannel = code == kFileAccess && NumberAt(request.input, 4) == 10;
  if (self.answersLate && !startsChannel) return self.Hold(request);
  if (!self.Serve(request)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (!startsChannel) return TRUE;
  self.pendingStart_ = overlapped;  // The driver keeps it until the channel stops.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

void DeviceDouble::Note(const Request& request) {
  const std::lock_guard lock(lock_);
  if (request.code == kGetVersion) return;
  lastRequest.assign(request.input.data(), std::min<size_t>(request.input.size(), 100));
  if (request.code == kFileAccess) operations.push_back(NumberAt(request.input, 4));
}

BOOL DeviceDouble::Hold(const Request& request) {
  if (request.overlapped) {  // Without one, the reply would come when the caller has gone.
    request.overlapped->Internal = STATUS_PENDING;
    request.overlapped->InternalHigh = 0;
    const std::lock_guard lock(lock_);
    held_.push_back(request);
    heldChanged_.notify_all();
  }
  SetLastError(ERROR_IO_PENDING);  // Last: taking the lock may change it.
  return FALSE;
}

void DeviceDouble::AnswerHeld() {
  std::unique_lock lock(lock_);
  for (;;) {
    heldChanged_.wait(lock, [this] { return stopping_ || held_.size() >= lateBatch; });
    if (stopping_) return;
    std::vector<Request> batch = std::exchange(held_, {});
    lock.unlock();
    Sleep(kLatenessMs);  // Long enough for a caller that does not wait to read the reply first.
    for (auto request = batch.rbegin(); request != batch.rend(); ++request) {
      const bool served = Serve(*request);
      request->overlapped->InternalHigh = served ? request->reply.size() : 0;
      request->overlapped->Internal = served ? kSuccess : kInvalidDeviceRequest;
      SetEvent(request->overlapped->hEvent ? request->overlapped->hEvent : request->device);
    }
    lock.lock();
  }
}

bool DeviceDouble::Serve(const Request& request) {
  const auto& [device, code, input, reply, overlapped] = request;
  if (code == refusedCode) return false;
  if (code == kGetVersion) {
    PutNumber(reply, 0, major);
    PutNumber(reply, 4, minor);
  } else if (code == kProbe) {
    ExpectSizes(input, 0, reply, 4);
    PutNumber(reply, 0, probeAnswer);
  } else if (code == kPowerTimes) {
    ServePowerTimes(input, reply);
  } else if (code != kObjectGuard) {
    EXPECT_EQ(code, kFileAccess);
    const uint32_t operation = NumberAt(input, 4);
    PutNumber(reply, 8, 1);
    if (operation >= 10) {
      ServeChannel(operation, input, reply);
    } else {
      ServeFile(operation, input, reply);
    }
    if (changeReply) changeReply(operation, reply);
  }
  return true;
}

void DeviceDouble::ServePowerTimes(std::span<char> request, std::span<char> reply) const {
  ExpectSizes(request, 38, reply, 56);
  EXPECT_EQ(NumberAt(request, 0), 14U);
  PutNumber(reply, 4, 1);
  PutNumber(reply, 20, 0);
  PutNumber<uint64_t>(reply, 32, powerTimes[0]);
  PutNumber<uint64_t>(reply, 40, powerTimes[1]);
  PutNumber<uint64_t>(reply, 48, powerTimes[2]);
}

void DeviceDouble::ServeFile(uint32_t operation, std::span<char> request, std::span<char> reply) {
  EXPECT_EQ(NumberAt(request, 0), kFileId);
  const uint32_t length = NumberAt(request, 20);
  if (operation == 1) {
    ExpectSizes(request, 24, reply, 36);
    PutNumber(reply, 24, sectorSize);
    PutNumber<uint64_t>(reply, 28, file.size());
  } else if (operation == 4) {
    ExpectSizes(request, 28, reply, 24);
    file.resize(NumberAt<int64_t>(request, 20));
  } else if (operation == 5) {
    ExpectSizes(request, 32, reply, 28 + length);
    PutNumber(reply, 24, ReadInto(reply.data() + 28, length, NumberAt<uint64_t>(request, 24)));
  } else {
    ExpectSizes(request, 32 + length, reply, 36);
    file.replace(NumberAt<uint64_t>(request, 24), length, &request[32], length);
    PutNumber(reply, 24, length);
    PutNumber<uint64_t>(reply, 28, file.size());
  }
}

void DeviceDouble::ServeChannel(uint32_t operation, std::span<char> request,
                                std::span<char> reply) {
  if (operation == 10) {
    ExpectSizes(request, 100 + NumberAt(request, 20), reply, 88);
    view = request;
    const uint32_t logSize = NumberAt(request, 40);
    PutNumber(reply, 20, kFirstSlotOffset);
    PutNumber(reply, 24, logSize != 0 ? kSlotsEnd : 0);
    PutNumber(reply, 28, NumberAt(request, 48) != 0 ? kSlotsEnd + logSize : 0);
  } else if (operation == 11) {
    ExpectSizes(request, 84, reply, 84);
    view = {};
    SetEvent(std::exchange(pendingStart_, nullptr)->hEvent);
  } else {
    ExpectSizes(request, 68, reply, 64);
    EXPECT_EQ(NumberAt(request, 0), kFileId);
    const auto slot = view.subspan(100 + kFirstSlotOffset + NumberAt(request, 20) * 0x41000);
    PutNumber(reply, 24,
              ReadInto(slot.data(), NumberAt(request, 24), NumberAt<uint64_t>(request, 28)));
    PutNumber(reply, 28, NumberAt(slot, 0));
    PutNumber(reply, 32, 1);
  }
}

uint32_t DeviceDouble::ReadInto(char* buffer, uint32_t length, uint64_t position) const {
  EXPECT_EQ(position % std::max(sectorSize, 512U), 0U);
  return position < file.size() ? file.copy(buffer, length, position) : 0;
}

}  // namespace vqsm::test
