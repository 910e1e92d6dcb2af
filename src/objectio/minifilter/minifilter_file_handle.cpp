#include "objectio/minifilter/minifilter_file_handle.h"

#include <utility>

#include "objectio/minifilter/minifilter_file_reader.h"
#include "vqsm/file_access.h"

namespace vqsm {

MinifilterFileHandle::MinifilterFileHandle(const void* name,
                                           std::shared_ptr<MinifilterFileContext> context)
    : CachedFileHandle(name), context_(std::move(context)) {}

MinifilterFileHandle::~MinifilterFileHandle() {
  CachedFileHandle::Close();  // The reader must go before the context does.
}

bool MinifilterFileHandle::AttachMinifilterReader(uint32_t mode) {
  Close();  // An earlier reader would mark the context closed when it is replaced.
  const bool forWriting = (mode & (VQSM_XIO_MODE_WRITE | VQSM_XIO_MODE_READ_WRITE)) != 0;
  const bool attached =
      context_ && context_->IsValid() && context_->Open(forWriting) &&
      AttachReader(std::make_unique<CMinifilterFileReader>(*context_), CacheMode::Cached);
  if (!attached) context_.reset();
  return attached;
}

}  // namespace vqsm
