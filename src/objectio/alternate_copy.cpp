#include "objectio/alternate_copy.h"

#include <atomic>

namespace vqsm {
namespace {

std::atomic<IAlternateCopySource*> g_alternateCopySource = nullptr;

}  // namespace

void SetAlternateCopySource(IAlternateCopySource* source) { g_alternateCopySource = source; }

IAlternateCopySource* GetAlternateCopySource() { return g_alternateCopySource; }

}  // namespace vqsm
