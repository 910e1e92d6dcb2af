// The plug-in's start and its exports. The dynamic methods are in kmt_methods.cpp.
#include "engines/kmt_plugin.h"

#include <utility>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/boundary.h"
#include "host/util/bounded_text.h"

namespace vqsm {
namespace {

/// A bit of the setting `AdvFeatureControl`, and the flag that it hands to the engine.
struct Feature {
  uint32_t settingBit;
  uint32_t engineFlag;
};

// Setting bits and engine flags are paired by this table and not by a shift: a setting of 0x82
// gives 0x20 | 0x400 = 0x420. Bit 0x40 has no row, so setting it changes nothing.
constexpr Feature kFeatures[] = {
    {0x1, VQSM_KMT_INIT_MEMORY_SCAN},
    {0x2, 0x20},
    {0x4, 0x40},
    {0x8, 0x80},
    {0x10, 0x100},
    {0x20, 0x200},
    {0x80, 0x400},
    {0x100, 0x800},
    {0x200, 0x1000},
};

// The two base flags go out whatever the setting holds; the table can add flags but not take these
// away.
uint32_t InitFlags() {
  const uint32_t features = GetSettings().AdvFeatureControl;
  uint32_t flags = VQSM_KMT_INIT_STANDALONE | VQSM_KMT_INIT_NO_REGISTRY;
  for (const Feature& feature : kFeatures) {
    if (features & feature.settingBit) flags |= feature.engineFlag;
  }
  return flags;
}

void VQSM_CDECL Ignore() {}

// The engine receives the address of this object through `initParams_`, so it needs static storage
// and must not become a local of `InitializeExtension`.
constexpr KmtHostHooks kHooks{.size = sizeof(KmtHostHooks), .ignore = &Ignore};

// The code alone tells which type `data` points to, so each case must cast to the type that
// belongs to its code. Only the progress event passes on the client's own answer; the others,
// unknown codes included, answer true.
bool DispatchConsistencyEvent(uint32_t code, const void* data, IConsistencyClient& client) {
  switch (code) {
    case VQSM_KMT_CONSISTENCY_ITEM:
      client.OnConsistencyEvent1(*static_cast<const KmtConsistencyItem*>(data));
      return true;
    case VQSM_KMT_CONSISTENCY_PROGRESS:
      return client.OnConsistencyProgress(*static_cast<const ZnaseProgress*>(data));
    case VQSM_KMT_CONSISTENCY_LONG_EVENT:
      client.OnConsistencyEvent3(*static_cast<const KmtConsistencyTexts*>(data));
      return true;
    case VQSM_KMT_CONSISTENCY_SHORT_EVENT:
      client.OnConsistencyEvent4(*static_cast<const KmtConsistencyTexts*>(data));
      return true;
    case VQSM_KMT_CONSISTENCY_VALUES:
      client.OnConsistencyEvent5(*static_cast<const KmtConsistencyValues*>(data));
      return true;
    default:
      return true;
  }
}

// `context->task` holds the `IConsistencyClient*` that `RequestConsistencyScan` stored there, and
// the cast must name that same type. An event without data or context is answered with 1 and
// reaches no client.
uint32_t VQSM_CDECL KmtConsistencyScanCallback(uint32_t code, uint32_t /*a*/, uint32_t /*b*/,
                                               const void* data,
                                               const KmtConsistencyContext* context) {
  if (!data || !context) return 1;
  return AtBoundary<uint32_t>(1, [&] {
    return DispatchConsistencyEvent(code, data, *static_cast<IConsistencyClient*>(context->task));
  });
}

}  // namespace

KmtPlugin::KmtPlugin(std::unique_ptr<IZuveZnaApiDllWrap> proxy, const KmtHost& host)
    : ZUVEPlugin(std::move(proxy), host.createSingleEntryTask), host_(host) {}

bool KmtPlugin::InitializeExtension() {
  // The use is held until the return, so it covers both the base's initialization and the engine's
  // own. The base goes first, and its failure ends the start before `kmtInitialize` is called.
  const EngineUseGuard use = UseEngine();
  if (!use || !ZUVEPlugin::InitializeExtension()) return false;

  const uint32_t flags = InitFlags();
  // Assigning the whole structure clears what an earlier initialization left, so `scanMemory`
  // stays null unless the flag is set this time. `count` must match the callbacks filled in: 1
  // with the target scan alone, 2 with the memory scan.
  callbacks_ = {.count = 1, .scanTarget = host_.scanTarget};
  if (flags & VQSM_KMT_INIT_MEMORY_SCAN) {
    callbacks_.scanMemory = host_.scanMemory;
    ++callbacks_.count;
  }
  initParams_ = {.size = sizeof(initParams_),
                 .registryRoot = GetRegistryRoot(),
                 .antiVirusKeyPath = GetAntiVirusKeyPathW(),
                 .baseFolder = GetBaseFolder().c_str(),
                 .hooks = &kHooks,
                 .notify = host_.notify};
  return Call(Extension().kmtInitialize, &callbacks_, flags, &initParams_) != 0;
}

// The use ends with this expression, so the answer holds only for the moment.
// `RequestConsistencyScan` therefore asks again under a use that it keeps for the call.
bool KmtPlugin::IsScanAvailable() const {
  return UseEngine().Offers(EngineFunction::KmtConsistencyScanRequest);
}

ScanResult KmtPlugin::ScanObjectOwn(uint32_t /*flags*/, const char* /*name*/,
                                    CPluginFileNameHandle* handle, uint32_t /*parent*/,
                                    EngineCallbackContext& context) {
  // Without the export for consistency scans there is nothing to run, and the object counts as
  // scanned, not as failed.
  if (!IsScanAvailable()) return ScanResult::Scanned;
  return RunSingleEntryTask(context, handle, SingleEntryMode::SecondGeneration);
}

std::optional<ZnaseItem> KmtPlugin::TranslateInfection(const InfectionQuery& query) {
  const EngineUseGuard use = UseEngine();
  if (!use) return std::nullopt;
  // The caller's flags are kept and only added to: a UTF-8 path inside a member goes out as
  // `baseFlags` with both bits set.
  uint32_t flags = query.baseFlags;
  if (query.inMember) flags |= VQSM_KMT_QUERY_MEMBER;
  if (query.utf8Path) flags |= VQSM_KMT_QUERY_UTF8_NAME;

  // Size and code are filled in before the call; the remaining fields start at zero, so whatever
  // the engine leaves alone reads as zero.
  ZnaseItem item{.header = {.size = sizeof(item), .code = VQSM_SE_EVENT_ITEM}};
  if (!Call(Extension().kmtTranslate, query.path, query.text, flags, 0, query.engineId, 0, &item)) {
    return std::nullopt;
  }
  // The item's name may be the query's own path, so the item has to carry the encoding of that
  // path along.
  if (query.utf8Path) item.flags |= VQSM_ITEM_UTF8_NAME;
  return item;
}

SystemWideVerdict KmtPlugin::IsSystemWideInfection(const char* path, const char* detection,
                                                   uint32_t flags) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::KmtIsSystemWideInfection)) return {};
  KmtSystemWideResult result{.size = sizeof(result)};
  const uint32_t answer =
      Call(Extension().kmtIsSystemWideInfection, path, detection, flags, 0, &result);
  // Only the one answer value counts as system-wide; any other gives false. The flags are handed
  // over in both cases, and stay 0 if the engine writes none.
  SystemWideVerdict verdict{.systemWide = answer == VQSM_KMT_SYSTEM_WIDE, .flags = result.flags};
  // The name field is read only when the engine's flag vouches for it; otherwise the verdict's
  // name stays empty.
  if (result.flags & VQSM_KMT_SYSTEM_WIDE_HAS_NAME) verdict.name = FieldText(result.name);
  return verdict;
}

bool KmtPlugin::RequestConsistencyScan(IConsistencyClient& client) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::KmtConsistencyScanRequest)) return false;
  const ConsistencyScanRequest request = client.GetConsistencyRequest();
  // Context, target and request are locals whose addresses or contents the engine uses during the
  // scan. That works because the call returns only after the scan has ended; a call that returned
  // earlier would need them to live longer.
  const KmtConsistencyContext context{sizeof(context), this, &client};
  const KmtConsistencyTarget target{.size = sizeof(target),
                                    .value = request.value,
                                    .shortText = request.shortText,
                                    .longText = request.longText};
  // The target is built in any case but passed only for the targeted kind; other kinds get null.
  // Findings reach the client through the callback, not through the return value.
  const bool targeted = request.kind == VQSM_KMT_CONSISTENCY_TARGETED;
  Call(Extension().kmtConsistencyScanRequest, request.kind, request.flags,
       &KmtConsistencyScanCallback, targeted ? &target : nullptr, 0, &context);
  return true;
}

}  // namespace vqsm
