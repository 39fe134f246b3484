#pragma once
// Process-wide settings read by the terminal commands. The program entry
// writes them once before the command runs; afterwards they are only read.
// StartupSecret is the exception: the interrupt task may wipe it at any time,
// so it is reached only through the guarded functions below.

#include <cstdint>
#include <string>

namespace kvx::cli {

// The generation mode, "kvx41" or "bip39" (--mode).
inline std::string CurrentMode = "kvx41";
// Diagnostic lines of the BIP-39 steps (--debug).
inline bool DebugEnabled = false;
// Word count for the wallet command; 0 or less means "ask".
inline int64_t WalletWords = 0;
// "user", "device" or empty when no identity option was given.
inline std::string SelectedIdentityType;
inline int64_t SelectedIdentityValue = 0;
// 0 means "ask".
inline int64_t SelectedUserIndex = 1;
// 0 means "ask".
inline int64_t SelectedDeviceID = 1000;

// Stores the master secret typed at start, taking ownership; the argument is
// left empty. Thread-safe against WipeStartupSecret.
void SetStartupSecret(std::string& secret);
// Overwrites the stored start-up secret with zeros and empties it.
// Thread-safe; safe to call any number of times.
void WipeStartupSecret();

}  // namespace kvx::cli
