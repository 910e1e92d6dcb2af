#include "engines/zuve_callbacks.h"

#include <algorithm>
#include <cstring>

#include "engines/engine_handle_list.h"
#include "engines/zuve_plugin.h"
#include "host/util/boundary.h"
#include "host/util/bounded_text.h"
#include "host/util/os_info.h"

namespace vqsm {
namespace {

/// As many whole words as the engine's record has; the rest stay zero.
template <typename Record>
Record CopyEvent(const ZnaseEventHeader& event) {
  Record copy{};
  const size_t words = std::min<size_t>(event.size, sizeof(copy)) / sizeof(uint32_t);
  std::memcpy(&copy, &event, words * sizeof(uint32_t));
  copy.header = event;
  return copy;
}

void WriteBackSizes(const ZnaseItem& item, ZnaseEventHeader& event) {
  if (event.size < offsetof(ZnaseItem, actionCode)) return;
  auto& original = reinterpret_cast<ZnaseItem&>(event);
  original.quarantineDataSize = item.quarantineDataSize;
  original.descriptionSize = item.descriptionSize;
}

bool OnItem(ZnaseEventHeader& event, const ZnaseContext* context) {
  auto item = CopyEvent<ZnaseItem>(event);
  if (FieldText(item.type) == "cookie") event.code = item.header.code = VQSM_SE_EVENT_COOKIE;
  if (!context) return false;

  auto& client = *static_cast<ISystemScanClient*>(context->task);
  if (client.OnEngineMessage(item) || !client.OnItemFound(item)) return true;
  const bool removed = static_cast<ZUVEPlugin*>(context->plugin)->CleanItem(item, client);
  WriteBackSizes(item, event);
  client.OnItemRemoved(removed);
  return true;
}

/// `context` is null unless it is one of ours.
bool Dispatch(ZnaseEventHeader& event, const ZnaseContext* context) {
  auto* client = context ? static_cast<ISystemScanClient*>(context->task) : nullptr;
  switch (event.code) {
    case VQSM_SE_EVENT_ITEM:
    case VQSM_SE_EVENT_COOKIE:
      return OnItem(event, context);
    case VQSM_SE_EVENT_ITEM_ACTION:
      if (client) client->OnItemActionEvent(CopyEvent<ZnaseItem>(event));
      return client != nullptr;
    case VQSM_SE_EVENT_PROGRESS:
      return !client || client->OnScanProgress(CopyEvent<ZnaseProgress>(event));
    case VQSM_SE_EVENT_MESSAGE:
      return client && client->OnEngineMessage(CopyEvent<ZnaseItem>(event));
    default:
      return true;
  }
}

uint32_t VQSM_CDECL ZuveHelperDeleteObject(uint32_t file) {
  return AtBoundary<uint32_t>(0, [&] { return DeleteEngineOpenedFile(file); });
}

uint32_t VQSM_CDECL ZuveHelperGetZero(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/,
                                      uint32_t* value) {
  if (value) *value = 0;
  return 1;
}

uint32_t VQSM_CDECL ZuveHelperSucceed() { return 1; }

uint32_t VQSM_CDECL ZuveHelperStubSucceed(uint32_t* value) {
  if (value) *value = 1;
  return 0;
}

uint64_t VQSM_CDECL ZuveHelperStubSucceed64(uint32_t* value) {
  return ZuveHelperStubSucceed(value);
}

constexpr void FillZuveHelperStubs(ZuveHostHelpers& helpers) {
  std::ranges::fill(helpers.stubs4, &ZuveHelperStubSucceed);
  helpers.stub6 = &ZuveHelperStubSucceed64;
  std::ranges::fill(helpers.stubs7, &ZuveHelperStubSucceed);
}

constexpr ZuveHostHelpers kHelpers = [] {
  ZuveHostHelpers helpers{.count = VQSM_SE_HELPER_COUNT,
                          .deleteObject = &ZuveHelperDeleteObject,
                          .getZero = &ZuveHelperGetZero,
                          .succeed = &ZuveHelperSucceed};
  FillZuveHelperStubs(helpers);
  return helpers;
}();

}  // namespace

uint32_t VQSM_CDECL ZuveEngineEventCallback(ZnaseEventHeader* event, const ZnaseContext* context) {
  if (!event) return 0;
  return AtBoundary<uint32_t>(0, [&] {
    const NoWow64Redirection noRedirection;
    const bool ours = context && context->size == sizeof(*context);
    return Dispatch(*event, ours ? context : nullptr);
  });
}

const ZuveHostHelpers& GetZuveHostHelpers() { return kHelpers; }

}  // namespace vqsm
