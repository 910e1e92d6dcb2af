/// How the stand-in's operations fail.
#pragma once

#include <cstdint>

#include "vqsm/file_access.h"

namespace xio {

/// One of `VQSM_XIO_ERROR_*`.
using Error = uint32_t;
inline constexpr Error kOk = VQSM_XIO_ERROR_NONE;

}  // namespace xio
