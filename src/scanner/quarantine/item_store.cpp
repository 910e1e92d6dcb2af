#include "scanner/quarantine/item_store.h"

#include <windows.h>

#include <exception>
#include <string>
#include <string_view>

#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/clock.h"
#include "host/util/text.h"
#include "scanner/quarantine/quarantine_client.h"
#include "scanner/quarantine/quarantine_tar.h"

namespace vqsm {
namespace {

std::string VersionText(unsigned first, unsigned second, unsigned third) {
  return FormatString("%u-%02u-%02u", first, second, third);
}

/// Fills one new object. Only the attributes that a restore needs decide about its success: the
/// item is gone from the system, so its data are worth keeping even if poorly described.
class ItemWriter {
 public:
  ItemWriter(const HldQuarantineApiHolder& library, HldObject object, const ZnaseItem& item,
             const QuarantineContent& content)
      : library_(library), object_(object), item_(item), content_(content) {}

  bool Write(const CPluginDllWrap& plugin) const {
    if (!WriteNumbers(plugin.GetEngineId())) return false;
    WriteTimes();
    WriteVersions(plugin.GetModuleInformation());
    WriteNames();
    return WriteData() && HldSaveObject(library_, object_);
  }

 private:
  bool IsVirus() const { return (item_.flags & VQSM_ITEM_VIRUS) != 0; }

  bool SetNumber(const char* name, uint32_t value) const {
    return HldSetObjectAttributeU32(library_, object_, name, value);
  }

  void SetText(const char* name, std::string_view text) const {
    HldSetObjectAttributeText(library_, object_, name, text);
  }

  bool WriteNumbers(EngineId engineId) const {
    SetNumber(VQSM_HLD_OBJECT_TYPE, IsVirus() ? VQSM_HLD_OBJECT_VIRUS : VQSM_HLD_OBJECT_SPYWARE);
    if (!SetNumber(VQSM_HLD_OBJECT_FORMAT, asTar_ ? VQSM_HLD_FORMAT_TAR : VQSM_HLD_FORMAT_BLOB)) {
      return false;
    }
    SetNumber(VQSM_HLD_PROTECTION_TYPE, VQSM_HLD_PROTECTION_SYSTEM_SCAN);
    SetNumber(VQSM_HLD_OBJECT_SIZE, content_.data.size());
    if (!SetNumber(VQSM_HLD_SCANNER_ID, engineId)) return false;
    SetNumber(VQSM_HLD_SPYWARE_INFECTION_TAC, item_.tac);
    return true;
  }

  void WriteTimes() const {
    HldSetObjectAttributeTime(library_, object_, VQSM_HLD_LOCAL_TIME, CurrentLocalTime());
    HldSetObjectAttributeTime(library_, object_, VQSM_HLD_UTC_TIME, CurrentUtcTime());
  }

  void WriteVersions(const ZnaModuleInformation& module) const {
    SetText(VQSM_HLD_SCANNER_VERSION,
            VersionText(module.version.major, module.version.minor, module.version.build));
    SetText(VQSM_HLD_DATABASE_VERSION,
            VersionText(module.databaseYear, module.databaseMonth, module.databaseDay));
  }

  void WriteNames() const {
    const bool virus = IsVirus();
    if (virus) {
      SetText(VQSM_HLD_VIRUS_INFECTION_NAME, FieldText(item_.family));
    } else {
      SetText(VQSM_HLD_SPYWARE_INFECTION_TYPE, FieldText(item_.type));
      SetText(VQSM_HLD_SPYWARE_INFECTION_NAME, FieldText(item_.name));
      SetText(VQSM_HLD_SPYWARE_INFECTION_FAMILY, FieldText(item_.family));
    }
    if (item_.objectName) {
      SetText(virus ? VQSM_HLD_VIRUS_OBJECT_NAME : VQSM_HLD_SPYWARE_OBJECT_NAME, item_.objectName);
    }
    if (!content_.description.empty()) {
      SetText(virus ? VQSM_HLD_VIRUS_DESCRIPTION : VQSM_HLD_SPYWARE_DESCRIPTION,
              content_.description);
    }
  }

  bool WriteData() const {
    if (!asTar_) return HldSetObjectData(library_, object_, content_.data);
    std::vector<std::byte> tar;
    return ExportQuarantineBlobToTar(content_.data, tar,
                                     GetSettings().IsQuarantineTarObfuscationEnabled()) &&
           HldSetObjectData(library_, object_, tar);
  }

  const HldQuarantineApiHolder& library_;
  HldObject object_;
  const ZnaseItem& item_;
  const QuarantineContent& content_;
  const bool asTar_ = GetSettings().QuarantineTarEnabled != 0;
};

bool ReadData(const HldQuarantineApiHolder& library, HldObject object,
              std::vector<std::byte>& data) {
  uint32_t size = 0;
  if (!HldGetObjectDataSize(library, object, size)) return false;
  try {
    data.resize(size);
  } catch (const std::exception&) {
    return false;
  }
  if (!HldGetObjectData(library, object, data)) return false;

  uint32_t format = VQSM_HLD_FORMAT_BLOB;
  const bool isTar = HldGetObjectAttributeU32(library, object, VQSM_HLD_OBJECT_FORMAT, format) &&
                     format == VQSM_HLD_FORMAT_TAR;
  return !isTar || ImportQuarantineBlobFromTar(data, data);
}

}  // namespace

std::optional<uint32_t> StoreQuarantinedItem(const ZnaseItem& item,
                                             const QuarantineContent& content,
                                             const CPluginDllWrap& plugin, uint32_t& error) {
  error = 0;
  if (content.data.empty()) return std::nullopt;
  const QuarantineApiUse library = AcquireQuarantineApi();
  if (!library) return std::nullopt;
  const QuarantineObject object = HldCreateObject(*library);
  if (!object) return std::nullopt;

  uint32_t id = 0;
  if (HldGetObjectId(*library, object.Get(), id) &&
      ItemWriter(*library, object.Get(), item, content).Write(plugin)) {
    return id;
  }
  error = HldGetLastError(*library);
  return std::nullopt;
}

std::optional<QuarantinedItem> LoadQuarantinedItem(uint32_t id) {
  const QuarantineApiUse library = AcquireQuarantineApi();
  if (!library) return std::nullopt;
  const QuarantineObject object = HldOpenObject(*library, id);
  QuarantinedItem item;
  if (!object || !ReadData(*library, object.Get(), item.data) ||
      !HldGetObjectAttributeU32(*library, object.Get(), VQSM_HLD_SCANNER_ID, item.engineId)) {
    return std::nullopt;
  }
  return item;
}

}  // namespace vqsm
