/// The least that any scanner must do: list the tree, and open, read, compute on and close each
/// file.
#pragma once

#include "samples.h"
#include "work.h"

namespace bench {

/// Throws unless every byte was read.
void RunFloor(const Sample& sample, const Work& work, decltype(BenchCompute)* compute,
              unsigned threads);

}  // namespace bench
