/// "crashinfo.txt" in the base folder: a short description of a fault, for the product to send
/// upstream. Any thread may write it; every failure just leaves no record.
#pragma once

#include <windows.h>

namespace vqsm {

/// Writes nothing unless upstream reporting is on and the base folder is known, nor while another
/// thread is writing, nor over a record of the last ten seconds.
void WriteCrashInfo(const EXCEPTION_POINTERS* pointers);

}  // namespace vqsm
