#include "engines/zuve_plugin.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "engines/file_name_handle.h"
#include "engines/zuve_callbacks.h"
#include "host/util/bounded_text.h"
#include "host/util/impersonation.h"
#include "host/util/os_info.h"

namespace vqsm {
namespace {

bool IsUnwritten(std::span<const std::byte> buffer) {
  return std::ranges::all_of(buffer, [](std::byte value) { return value == std::byte{}; });
}

}  // namespace

ZUVEPlugin::ZUVEPlugin(std::unique_ptr<IZuveZnaApiDllWrap> proxy,
                       SingleEntryFactory createSingleEntryTask)
    : CPluginDllWrap(std::move(proxy)), createSingleEntryTask_(createSingleEntryTask) {}

bool ZUVEPlugin::InitializeExtension() {
  // Without it the engine could report nothing, and every scan would look clean.
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::SeInitialize)) return false;
  const ZnaseInitParams params{sizeof(params), &ZuveEngineEventCallback, &GetZuveHostHelpers()};
  return Call(Extension().seInitialize, &params) != 0;
}

ZnaseContext ZUVEPlugin::MakeContext(ISystemScanClient& client, bool scanning) {
  return {.size = sizeof(ZnaseContext), .scanning = scanning, .plugin = this, .task = &client};
}

bool ZUVEPlugin::RunSystemScan(ISystemScanRun& run) {
  run.SetEngineGeneration(GetEngineGeneration());
  if (!KeepsImpersonation()) run.SuspendImpersonationForEngine();
  const ScopeExit endRun([&run] {
    run.ResumeImpersonationAfterEngine();
    run.SetEngineGeneration(EngineGeneration::None);
  });

  const EngineUseGuard use = UseEngine();
  if (!use) return false;
  if (run.ScansSystem()) {
    const bool scanned = ScanSystem(run.Client());
    if (!run.IsTargetFile()) return scanned;
  }
  return ScanObjectFile(run.Client(), /*extended=*/false);
}

bool ZUVEPlugin::ScanSystem(ISystemScanClient& client) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::SeScanSystem)) return false;
  const ZnaseContext context = MakeContext(client, /*scanning=*/true);
  ZnaseScanSystemParams params{.size = sizeof(params), .context = &context};
  if (!UsesExtendedScanParams()) params.size = VQSM_SE_SCAN_SYSTEM_SIZE_OLD;
  client.FillSystemScanParams(params);
  return Call(Extension().seScanSystem, &params) != 0;
}

bool ZUVEPlugin::ScanObjectFile(ISystemScanClient& client, bool extended) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::SeScanFile)) return false;
  const ZnaseContext context = MakeContext(client, /*scanning=*/true);
  ZnaseScanFileParams params{
      .size = sizeof(params), .context = &context, .scanFlags = client.AsTask().GetScanFlags()};
  client.FillFileScanParams(params, extended);
  return Call(Extension().seScanFile, &params) != 0;
}

ScanResult ZUVEPlugin::ScanObjectOwn(uint32_t /*flags*/, const char* /*name*/,
                                     CPluginFileNameHandle* handle, uint32_t /*parent*/,
                                     EngineCallbackContext& context) {
  return RunSingleEntryTask(context, handle, SingleEntryMode::FirstGeneration);
}

ScanResult ZUVEPlugin::RunSingleEntryTask(EngineCallbackContext& context,
                                          const CPluginFileNameHandle* handle,
                                          SingleEntryMode mode) {
  try {
    const auto task = createSingleEntryTask_({.owner = *context.task,
                                              .plugin = *this,
                                              .mode = mode,
                                              .secondGeneration = KeepsImpersonation(),
                                              .context = &context,
                                              .file = handle ? handle->GetFileAccessHandle() : 0});
    const bool extended = mode == SingleEntryMode::SecondGeneration;
    return ScanObjectFile(*task, extended) ? ScanResult::Scanned : ScanResult::Failed;
  } catch (const std::bad_alloc&) {
    return ScanResult::Failed;
  }
}

bool ZUVEPlugin::CleanItem(ZnaseItem& item, ISystemScanClient& client) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::SeCleanSystem)) return false;
  const ZnaseContext context = MakeContext(client, /*scanning=*/true);
  ZnaseCleanParams params{.context = &context, .identifier = item.identifier};
  return use.Offers(EngineFunction::SeFreeBuffer) ? CleanIntoEngineBuffers(item, params, client)
                                                  : CleanIntoLentBuffers(item, params, client);
}

bool ZUVEPlugin::CleanIntoEngineBuffers(ZnaseItem& item, ZnaseCleanParams& params,
                                        ISystemScanClient& client) {
  params.size = sizeof(params);
  params.wantsQuarantineData = client.QuarantinesItems();
  const bool removed = Call(Extension().seCleanSystem, &params) != 0;
  const ScopeExit freeBuffers([&] {
    if (params.quarantineData) Call(Extension().seFreeBuffer, params.quarantineData);
    if (params.description) Call(Extension().seFreeBuffer, params.description);
  });

  item.quarantineDataSize = params.quarantineDataSize;
  item.descriptionSize = params.descriptionSize;
  client.AddRemovalFlags(params.removalFlags);
  if (!params.quarantineData) return removed;

  // No buffer reaches beyond the end of the address space.
  const auto* data = static_cast<const std::byte*>(params.quarantineData);
  const bool possible =
      params.quarantineDataSize <= PTRDIFF_MAX &&
      params.quarantineDataSize <= UINTPTR_MAX - reinterpret_cast<uintptr_t>(data);
  client.QuarantineItem(item,
                        {std::span(data, possible ? params.quarantineDataSize : 0),
                         BoundedText(params.description, params.descriptionSize)},
                        *this);
  return removed;
}

bool ZUVEPlugin::CleanIntoLentBuffers(const ZnaseItem& item, ZnaseCleanParams& params,
                                      ISystemScanClient& client) {
  params.size = VQSM_SE_CLEAN_SIZE_OLD;
  QuarantineBuffers buffers;
  const bool lent = client.PrepareQuarantineBuffers(item, params, buffers);
  const bool removed = Call(Extension().seCleanSystem, &params) != 0;
  // An engine that gave up at once has left the capacity standing as the size.
  if (!lent || (!removed && IsUnwritten(buffers.data))) return removed;

  const bool fits = params.quarantineDataSize <= item.quarantineDataSize;
  client.QuarantineItem(item,
                        {std::span(buffers.data).first(fits ? params.quarantineDataSize : 0),
                         BoundedText(buffers.description.data(), buffers.description.size())},
                        *this);
  return removed;
}

bool ZUVEPlugin::RestoreObject(IPWH_TaskWrap& task, std::span<std::byte> data) {
  const NoWow64Redirection noRedirection;
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::SeRestoreObject)) return false;
  const auto client = createSingleEntryTask_({.owner = task,
                                              .plugin = *this,
                                              .mode = SingleEntryMode::Restore,
                                              .secondGeneration = KeepsImpersonation()});
  const ZnaseContext context = MakeContext(*client, /*scanning=*/false);
  const ZnaseRestoreParams params{sizeof(params), &context, data.data(), data.size()};
  std::optional<ActAsProcess> asProcess;
  if (!KeepsImpersonation()) asProcess.emplace();
  return Call(Extension().seRestoreObject, &params) != 0;
}

}  // namespace vqsm
