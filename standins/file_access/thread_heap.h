/// The library's heap keeps, for each thread, some of the blocks that the thread frees.
#pragma once

namespace xio {

/// Gives back the blocks of 2 KiB and more that this thread keeps: what one member costs is worth
/// keeping while its file is being read, but not for as long as the thread lives.
void GiveBackLargeBlocks();

/// For a `z_stream`'s `zalloc` and `zfree`, which must be set before it is initialised.
void* ZlibAllocate(void* opaque, unsigned count, unsigned size);
void ZlibFree(void* opaque, void* block);

}  // namespace xio
