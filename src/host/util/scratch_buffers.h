/// Scratch memory for the file-access library: heap blocks, or views of temporary files for large
/// requests. Any thread may call these; a buffer is released by the thread that got it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vqsm {

/// `usableSize` can be less than `size`. A size of 0 succeeds without a buffer. Fails while the
/// temporary-file list does not exist.
bool GetScratchBuffer(void** data, uint32_t size, uint32_t* usableSize);
bool ReleaseScratchBuffer(void* data);

/// Gives the calling thread a manager whose temporary files go to the folder of `userToken`, which
/// may be null and must outlive the manager. Managers nest: the newest one serves the requests, and
/// the buffers of the older ones stay valid.
void CreateThreadScratchManager(HANDLE userToken);
/// Ends the calling thread's newest manager, with all its buffers.
void DestroyThreadScratchManager();

}  // namespace vqsm
