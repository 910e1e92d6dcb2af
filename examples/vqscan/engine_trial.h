/// `EngHostLoadEngines` drops an engine that does not start and answers 1 all the same; every file
/// then looks clean. So vqscan starts and stops each engine once itself before it hands it over.
#pragma once

#include <filesystem>

namespace vqscan {

/// Throws `std::runtime_error` with what is wrong. Changes the current directory, as loading does.
void TryEngine(const std::filesystem::path& dll);

}  // namespace vqscan
