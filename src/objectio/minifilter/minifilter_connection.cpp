#include "objectio/minifilter/minifilter_connection.h"

#include <string>
#include <tuple>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/clock.h"
#include "host/util/record_bytes.h"
#include "vqsm/driver.h"

namespace vqsm {
namespace {

constexpr PwVersion kFirstVersionWithFileReads{.major = 5, .minor = 50, .build = 10190};

bool IsAtLeast(const PwVersion& version, const PwVersion& needed) {
  const auto key = [](const PwVersion& v) { return std::tuple(+v.major, +v.minor, +v.build); };
  return key(version) >= key(needed);
}

const wchar_t* LinkName() {
  return GetHostMode() == HostMode::Standalone ? VQSM_PW_STANDALONE_LINK : VQSM_PW_INTEGRATED_LINK;
}

}  // namespace

HANDLE MinifilterConnection::OpenDevice() {
  const std::lock_guard lock(lock_);
  if (device_) return device_.Get();
  device_ = OpenMinifilterDevice(LinkName());
  if (!device_) return nullptr;

  PwVersion version{};
  const bool answered =
      SendMinifilterRequest(device_.Get(), IOCTL_PW_GET_VERSION, {}, WritableRecordBytes(version));
  if (answered) GetSettings().SetMinifilterVersion(version.major, version.minor, version.build);
  fileReads_ = answered && IsAtLeast(version, kFirstVersionWithFileReads);
  return device_.Get();
}

HANDLE MinifilterConnection::FileAccessDevice() const {
  const std::lock_guard lock(lock_);
  return fileReads_ ? device_.Get() : nullptr;
}

bool MinifilterConnection::SendFileAccess(std::span<const std::byte> request,
                                          std::span<std::byte> reply) const {
  return SendMinifilterRequest(FileAccessDevice(), IOCTL_PW_FILE_ACCESS, request, reply);
}

void MinifilterConnection::SendObjectGuard(ObjectGuardPhase phase, uint64_t objectId) const {
  PwObjectGuard guard{.phase = static_cast<uint32_t>(phase), .objectId = objectId};
  SendMinifilterRequest(FileAccessDevice(), IOCTL_PW_OBJECT_GUARD, RecordBytes(guard),
                        WritableRecordBytes(guard));
}

MinifilterConnection& GetMinifilterConnection() {
  static MinifilterConnection connection;
  return connection;
}

void CloseMinifilterConnection() {
  MinifilterConnection& connection = GetMinifilterConnection();
  const std::lock_guard lock(connection.lock_);
  connection.device_.Reset();
  connection.fileReads_ = false;
}

CheckedHandle OpenMinifilterDevice(const wchar_t* linkName) {
  const std::wstring path = std::wstring(LR"(\\.\)") + linkName;
  return CheckedHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool SendMinifilterRequest(HANDLE device, DWORD code, std::span<const std::byte> request,
                           std::span<std::byte> reply) {
  if (!device) return false;
  // The device is open for overlapped use and shared by threads: a driver may answer after the
  // call has returned, so each request waits on its own event until its own reply is written.
  const HandleHolder completed(CreateManualResetEvent());
  if (!completed) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = completed.Get();
  DWORD returned = 0;
  if (DeviceIoControl(device, code, const_cast<std::byte*>(request.data()), request.size(),
                      reply.data(), reply.size(), &returned, &overlapped)) {
    return true;
  }
  return GetLastError() == ERROR_IO_PENDING &&
         GetOverlappedResult(device, &overlapped, &returned, TRUE);
}

std::optional<MinifilterPowerTimes> QueryMinifilterPowerTimes(HANDLE device) {
  PwPowerTimesRequest request{.command = VQSM_PW_COMMAND_POWER_TIMES};
  PwPowerTimesReply reply{};
  if (!SendMinifilterRequest(device, IOCTL_PW_POWER_TIMES, RecordBytes(request),
                             WritableRecordBytes(reply)) ||
      reply.status != VQSM_PW_STATUS_SUCCESS || reply.error != 0) {
    return std::nullopt;
  }
  return MinifilterPowerTimes{reply.wakeTime, reply.sleepTime, reply.currentTime};
}

bool IsWithinAfterSleepInterval(HANDLE device) {
  const std::optional<MinifilterPowerTimes> times = QueryMinifilterPowerTimes(device);
  if (!times || times->sleepTime == 0) return false;
  if (times->sleepTime > times->wakeTime) return true;  // The driver has yet to see the waking.
  // A clock that was set back makes this wrap to a value above any interval.
  const uint64_t secondsAwake =
      times->currentTime / kFileTimeUnitsPerSecond - times->wakeTime / kFileTimeUnitsPerSecond;
  return secondsAwake < GetSettings().AfterSleepInterval;
}

}  // namespace vqsm
