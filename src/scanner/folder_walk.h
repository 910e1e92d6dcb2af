/// The scan of one folder target: its files are scanned on the walking thread, on pool workers or
/// in batches. Runs on the task's own thread.
#pragma once

#include <string>

#include "objectio/directory_walker.h"

namespace vqsm {

class CPWH_OD_TaskWrap;
class CScannerManager;

/// True for a file that the task scans, and for a folder that it enters.
bool IsWantedByTask(const CPWH_OD_TaskWrap& task, const DirWalkEntry& entry);

/// Returns when every file has been scanned. A CD-ROM is too slow to seek for parallel reading.
/// The folder targets of one task share `entered`, so that a folder that two of them reach through
/// links is scanned once.
void WalkScanTargets(CScannerManager& manager, CPWH_OD_TaskWrap& task, const std::wstring& folder,
                     bool onCdRom, CDirectoryWalker::EnteredFolders& entered);

}  // namespace vqsm
