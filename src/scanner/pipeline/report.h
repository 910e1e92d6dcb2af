/// The parts of a detection report that follow from their arguments and the settings alone. Any
/// thread may build them.
#pragma once

#include <cstdint>
#include <string_view>

#include "scanner/model/object_scan_request.h"

namespace vqsm {

/// Fills both names from an engine's detection text. A system-wide name follows the short name's
/// terminator as far as there is room.
void FillDetectionNames(DetectionDetails& details, std::string_view text,
                        std::string_view systemWideName);

/// Raises a `VQSM_FOLLOW_UP_*` code to the next one that `permissions` allow, or to none.
uint32_t EscalateFollowUpCode(uint32_t code, uint32_t permissions, bool readOnlyVolume);

/// By the setting `AlertScanWizard`.
void DecideAnnouncement(DetectionDetails& details, DetectionNotice& notice);

}  // namespace vqsm
