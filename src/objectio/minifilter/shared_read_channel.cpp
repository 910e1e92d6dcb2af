#include "objectio/minifilter/shared_read_channel.h"

#include <utility>

#include "host/crash/critical_error.h"
#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/shared_view.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kFirstVersionWithChannel = 0x08500000;  ///< 8.80.0

}  // namespace

MinifilterSharedReadChannel::MinifilterSharedReadChannel() {
  GetMinifilterConnection();  // Built first, it is still there when the destructor stops the view.
}

MinifilterSharedReadChannel::~MinifilterSharedReadChannel() = default;

bool MinifilterSharedReadChannel::Start() {
  if (GetHostMode() == HostMode::Standalone) return false;
  const std::lock_guard lock(lock_);
  if (view_ || !GetMinifilterConnection().OpenDevice()) return false;
  if (GetSettings().minifilterVersion < kFirstVersionWithChannel) return false;

  auto view = std::make_unique<MinifilterSharedView>();
  if (!view->Share()) return false;
  view_ = std::move(view);
  for (size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].address = &view_->Slots()[i * VQSM_PW_SLOT_STRIDE];
    slots_[i].isFree = true;
  }
  ready_ = true;

  const std::span<std::byte> log = view_->LogArea();
  GetHiveDbManager().SetSharedLogArea(log.data(), log.size(), view_->LogSemaphore());
  return true;
}

void MinifilterSharedReadChannel::Stop() {
  const std::lock_guard lock(lock_);
  ready_ = false;
  view_.reset();
}

std::byte* MinifilterSharedReadChannel::AcquireSlot(uint32_t size) {
  if (!ready_ || size > VQSM_PW_SLOT_STRIDE) return nullptr;
  for (Slot& slot : slots_) {
    if (slot.isFree.exchange(false)) return slot.address;
  }
  return nullptr;
}

void MinifilterSharedReadChannel::ReleaseSlot(const void* address) {
  const std::optional<uint32_t> index = FindSlot(address);
  CheckBool(index.has_value());
  if (index) slots_[*index].isFree = true;
}

std::optional<uint32_t> MinifilterSharedReadChannel::GetSlotIndex(const void* address) const {
  const std::optional<uint32_t> index = FindSlot(address);
  if (index) CheckBool(!slots_[*index].isFree);
  return index;
}

std::span<std::byte> MinifilterSharedReadChannel::GetAsyncArea() {
  const std::lock_guard lock(lock_);
  return view_ ? view_->AsyncArea() : std::span<std::byte>();
}

std::optional<uint32_t> MinifilterSharedReadChannel::FindSlot(const void* address) const {
  if (!ready_) return std::nullopt;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].address == address) return i;
  }
  return std::nullopt;
}

MinifilterSharedReadChannel& GetSharedReadChannel() {
  static MinifilterSharedReadChannel channel;
  return channel;
}

}  // namespace vqsm
