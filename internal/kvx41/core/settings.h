#pragma once
// Process-wide settings read by the derivation engine. The program entry
// writes them once, before any command or request runs; afterwards they are
// only read, so no lock guards them.

#include <string>

namespace kvx::core {

// "kvx41" or "bip39".
inline std::string CurrentMode = "kvx41";
// Enables the engine's diagnostic lines.
inline bool DebugEnabled = false;

}  // namespace kvx::core
