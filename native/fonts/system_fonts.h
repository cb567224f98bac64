#pragma once
// The families of the fonts installed on this computer, as fontconfig lists them.
#include <string>
#include <vector>

namespace fennlow {

// Sorted by their UTF-8 bytes, each once; faces without a family, or whose
// family starts with ".", are left out. Empty when fontconfig cannot start.
std::vector<std::string> scan_system_fonts();

}  // namespace fennlow
