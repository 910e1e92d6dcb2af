#include "objectio/minifilter/device_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/shared_read_channel.h"

namespace vqsm::test {
namespace {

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

BOOL DeviceDouble::Control(HANDLE, DWORD code, void* input, DWORD inputSize, void* output,
                           DWORD outputSize, DWORD*, OVERLAPPED* overlapped) {
  DeviceDouble& self = *g_device;
  const std::span request(static_cast<char*>(input), inputSize);
  const std::span reply(static_cast<char*>(output), outputSize);
  if (code == 0x7FDDC) {
    PutNumber(reply, 0, self.major);
    PutNumber(reply, 4, self.minor);
    return TRUE;
  }
  self.lastRequest.assign(request.data(), std::min<size_t>(request.size(), 100));
  if (code == 0xC5EAF028) return TRUE;

  EXPECT_EQ(code, 0xC5EAF037);
  const uint32_t operation = NumberAt(request, 4);
  EXPECT_EQ(overlapped != nullptr, operation == 10);
  self.operations.push_back(operation);
  PutNumber(reply, 8, 1);
  if (operation >= 10) {
    self.ServeChannel(operation, request, reply);
  } else {
    self.ServeFile(operation, request, reply);
  }
  if (self.changeReply) self.changeReply(operation, reply);
  if (!overlapped) return TRUE;
  self.pendingStart_ = overlapped;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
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
