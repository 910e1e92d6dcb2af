/// What every header of this folder shares. They describe 32-bit Windows binaries and can be used
/// from C11 and from C++.
#pragma once

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#define VQSM_CDECL __cdecl
#define VQSM_STDCALL __stdcall

/// Pins the size of a record that another binary is built against.
#define VQSM_PIN_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), "size of " #type)

/// Pins the offset of one field of such a record.
#define VQSM_PIN_OFFSET(type, field, bytes) \
  static_assert(offsetof(type, field) == (bytes), "offset of " #type "." #field)

static_assert(sizeof(void*) == 4, "the scanner manager and its partners are 32-bit binaries");
