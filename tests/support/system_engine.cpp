/*
 * Scripts a scriptable engine's exports with lambdas that share the public fields of one
 * SystemEngine: a test fills in the fields that say what is found, and the lambdas note in others
 * what the host passed. The host's initialisation has to come first, since it leaves in `init` the
 * callback through which scans send their events. A system scan sends a record for each of
 * `items`, with the index as its identifier, and a later cleaning picks the item by that
 * identifier. Buffers that a cleaning hands out stay listed until the host frees them.
 */
#include "support/system_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vqsm::test {
namespace {

/// A text that fills the field is left without a terminator.
template <size_t kSize>
void Fill(char (&field)[kSize], const std::string& text) {
  // copy() writes characters only, so a shorter text is terminated just when the field was zeroed
  // before, as the initialiser in Record does.
  text.copy(field, kSize);
}

std::optional<std::string> TextIfAny(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

// The scripts capture `this`, so the object must outlive the host's calls into the engine.
SystemEngine::SystemEngine(ScriptableEngine& engine) : engine_(engine) {
  ScriptStart();
  ScriptScans();
  ScriptQuestions();
}

void SystemEngine::ScriptStart() {
  engine_.On<ZNA_GetModuleInformation_t>(
      "ZNA_GetModuleInformation",
      [](uint32_t, ZnaModuleInformation* module, const ZnaHostServices*, ZnaHostCallback) {
        module->version = {5, 3, 19160};
        module->databaseYear = 2024;
        module->databaseMonth = 1;
        module->databaseDay = 9;
      });
  engine_.On<ZNASE_Initialize_t>("ZNASE_Initialize",
                                 [this](const ZnaseInitParams* params) { init = *params; });
  engine_.On<KMT_Initialize_t>(
      "KMT_Initialize",
      [this](const KmtHostCallbacks* given, uint32_t flags, const KmtInitParams* params) {
        callbacks = *given;
        initFlags = flags;
        kmtInit = *params;
      });
}

void SystemEngine::ScriptScans() {
  engine_.On<ZNASE_ScanSystem_t>("ZNASE_ScanSystem", [this](const ZnaseScanSystemParams* params) {
    // Noted before anything is sent, so that code run by the callback already finds the call here.
    systemScans.push_back({*params, TextIfAny(params->targetPath)});
    SendItems(params->context);
  });
  engine_.On<ZNASE_ScanFile_t>("ZNASE_ScanFile", [this](const ZnaseScanFileParams* params) {
    fileScans.push_back({*params, TextIfAny(params->path)});
    const auto item = findInFile && params->path ? findInFile(params->path) : std::nullopt;
    if (!item) return;
    // One past the last index: with two items the identifier is 2, which Clean takes for unknown
    // and accepts without handing over data.
    ZnaseItem record = Record(*item, items.size());
    Send(record.header, params->context);
  });
  engine_.On<ZNASE_CleanSystem_t>("ZNASE_CleanSystem",
                                  [this](ZnaseCleanParams* params) { return Clean(*params); });
  engine_.On<ZNASE_FreeBuffer_t>("ZNASE_FreeBuffer", [this](void* buffer) {
    // A failed assertion returns from the lambda, so a foreign pointer, a null or a buffer freed
    // twice never reaches free().
    ASSERT_EQ(unfreedBuffers.erase(buffer), 1U) << "not a buffer of the engine's";
    std::free(buffer);
  });
  engine_.On<ZNASE_RestoreObject_t>("ZNASE_RestoreObject", [this](
                                                               const ZnaseRestoreParams* params) {
    restored.emplace_back(static_cast<char*>(params->quarantineData), params->quarantineDataSize);
  });
}

void SystemEngine::ScriptQuestions() {
  engine_.On<KMT_TranslateZnaInfToZnaSE_t>(
      "KMT_TranslateZnaInfToZnaSE",
      [this](const char*, const char*, uint32_t, uint32_t, uint32_t, uint32_t, ZnaseItem* item) {
        if (translation) *item = Record(*translation, 0);
        return translation.has_value();
      });
  engine_.On<KMT_IsSystemWideInfection_t>(
      "KMT_IsSystemWideInfection",
      [this](const char*, const char*, uint32_t, uint32_t, KmtSystemWideResult* result) -> int {
        if (!systemWideName) return 1;
        result->flags = VQSM_KMT_SYSTEM_WIDE_HAS_NAME;
        Fill(result->name, *systemWideName);
        return VQSM_KMT_SYSTEM_WIDE;
      });
  engine_.On<KMT_ExecuteDynamicMethod_t>("KMT_ExecuteDynamicMethod",
                                         [this](uint32_t number, const void* input, void* output) {
                                           // Looked up with find(), because operator[] would
                                           // insert an empty function, and calling that throws.
                                           const auto method = methods.find(number);
                                           if (method == methods.end()) return 1;
                                           method->second(input, output);
                                           return 0;
                                         });
}

ZnaseItem SystemEngine::Record(const SystemItem& item, uint32_t identifier) {
  // Members not named here become zero. Only sizes are given for the data and the description;
  // their bytes follow when the item is cleaned.
  ZnaseItem record{.header = {sizeof(record), VQSM_SE_EVENT_ITEM},
                   .flags = item.flags | (item.data.empty() ? 0 : VQSM_ITEM_HAS_QUARANTINE_DATA),
                   .identifier = identifier,
                   .tac = item.tac,
                   .quarantineDataSize = item.data.size(),
                   .descriptionSize = item.description.size(),
                   .objectName = item.objectName.empty() ? nullptr : item.objectName.c_str(),
                   .extraValue = item.extraValue};
  Fill(record.type, item.type);
  Fill(record.name, item.name);
  Fill(record.family, item.family);
  return record;
}

uint32_t SystemEngine::Send(ZnaseEventHeader& event, const ZnaseContext* context) const {
  return init.callback(&event, context);
}

bool SystemEngine::SendProgress(const ZnaseContext* context, const char* objectName,
                                const SystemScanCounters& counters) const {
  ZnaseProgress event{.header = {sizeof(event), VQSM_SE_EVENT_PROGRESS},
                      .objectName = objectName,
                      .counters = counters};
  return Send(event.header, context) == 1;
}

void SystemEngine::SendItems(const ZnaseContext* context) const {
  for (size_t i = 0; i < items.size(); ++i) {
    ZnaseItem record = Record(items[i], i);
    // The callback's answer is ignored, so a host that says stop still gets the remaining items.
    Send(record.header, context);
  }
}

void* SystemEngine::HandOver(const std::string& bytes) {
  // Empty bytes give a null pointer, which is not listed and so must not be passed to
  // ZNASE_FreeBuffer.
  if (bytes.empty()) return nullptr;
  void* buffer = std::memcpy(std::malloc(bytes.size()), bytes.data(), bytes.size());
  unfreedBuffers.insert(buffer);
  return buffer;
}

bool SystemEngine::Clean(ZnaseCleanParams& params) {
  // Copied before the fields below are overwritten with results.
  cleanings.push_back(params);
  if (params.identifier >= items.size()) return true;
  const SystemItem& item = items[params.identifier];
  if (!item.removable) return false;
  // The size tells the two layouts apart: with the old one the host brings the buffers and their
  // capacities, otherwise the engine allocates them with HandOver.
  if (params.size == VQSM_SE_CLEAN_SIZE_OLD) {
    if (!params.quarantineData) return true;
    item.data.copy(static_cast<char*>(params.quarantineData), params.quarantineDataSize);
    if (params.description) item.description.copy(params.description, params.descriptionSize);
  } else {
    if (!params.wantsQuarantineData) return true;
    params.quarantineData = HandOver(item.data);
    params.description = static_cast<char*>(HandOver(item.description));
  }
  // Set after the copying, because on the old path these fields held the capacities. For 10 bytes
  // of data and room for 4, 4 are copied and 10 is reported.
  params.quarantineDataSize = item.data.size();
  params.descriptionSize = item.description.size();
  return true;
}

}  // namespace vqsm::test
