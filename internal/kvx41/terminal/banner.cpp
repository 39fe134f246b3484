// Banner and usage text.

#include "internal/kvx41/terminal/banner.h"

#include <string>

#include "internal/kvx41/terminal/banner_internal.h"
#include "internal/kvx41/terminal/terminal.h"
#include "internal/kvx41/terminal/terminal_internal.h"
#include "pkg/shared/base/format.h"
#include "pkg/shared/base/version.h"

namespace kvx::terminal {
namespace {

// The banner test builds its own rule of 69 characters, so a new length here has to be matched
// there.
constexpr std::string_view kBannerRule =
    "=====================================================================";
// Public address used in the reverse-proxy examples.
constexpr std::string_view kExampleURL = "https://kvx.example.com";

// Adds the line break itself, so items carry none. Items are separated by commas: two literals
// with no comma between them join into one line, as the device identity option below does.
void appendLines(std::string& out, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) out.append(line).append("\n");
}

// Gives a null-terminated copy, which %s needs and a string_view does not promise. The temporary
// lives until the end of the full expression: passing its c_str() straight to Sprintf works,
// keeping that pointer does not.
std::string cstr(std::string_view s) { return std::string(s); }

}  // namespace

// Only the exact text "kvx41" selects KVX-41. Any other mode falls to BIP-39, both here and in
// modeTag, so the title and the mode line agree even for an unknown mode.
std::string bannerText(std::string_view mode, bool ansi) {
  const ModeTag tag = modeTag(mode);
  std::string out;
  // This purple lasts only up to the mode tag. The tag sets its own colour and then resets, so the
  // rule below the title appears in the terminal's default colour.
  if (ansi) out.append(ColorPurple);
  out.append(kBannerRule).append("\n");
  // The tag keeps its colour sequences also without ANSI support.
  out.append(Sprintf("           ZORV Mnemonic System v%s %s%s%s              \n", kVersion,
                     cstr(tag.color).c_str(), cstr(tag.text).c_str(), cstr(ColorReset).c_str()));
  out.append(kBannerRule).append("\n");
  // Set once for the whole notice: no line in it resets the colour, and the purple before the
  // closing rule replaces it.
  if (ansi) out.append(ColorRed);
  appendLines(out, {
                       " ⚠️ SECURITY NOTICE:",
                       "   • Close terminal after use to clear scrollback",
                       "   • Do not run in terminal multiplexers (tmux, screen)",
                       "   • Mnemonic is NEVER stored on disk",
                       "   • Words are confirmed in batches of 3",
                       "   • 18-second timeout per batch (auto-exit if idle)",
                       "   • Terminal state reset on Ctrl+C",
                       mode == "kvx41" ? "   • Mode: KVX-41 (9-99 words, Argon2id 256MB)"
                                       : "   • Mode: BIP-39 (12/24 words, PBKDF2)",
                       "   • Identity Index: 001-999 per Master Secret",
                       "   • Web QR code available in browser interface",
                       "   • Reverse proxy support: --trust-proxy",
                   });
  if (ansi) out.append(ColorPurple);
  out.append(kBannerRule).append("\n");
  // Without this reset the purple would run on into whatever is printed after the banner.
  if (ansi) out.append(ColorReset);
  out.append("\n");
  return out;
}

std::string usageText(std::string_view mode, std::span<const UsageCommand> commands, bool ansi) {
  const ModeTag tag = modeTag(mode);
  const std::string reset(ColorReset);
  // The line break stays outside the coloured part, so the colour is reset before the line ends.
  const auto heading = [&](std::string_view text, std::string_view color = ColorCyan) {
    return colored(text, color, ansi) + "\n";
  };
  // "  " + coloured label + rest; the colours are part of the text itself.
  const auto label = [&](std::string_view name, std::string_view color, std::string_view rest) {
    // The gap after the label belongs to rest, so each caller aligns by hand: "User Identity:" has
    // 14 characters and 4 spaces, "Device Identity:" has 16 and 2, and both values start at the
    // same column.
    return "  " + cstr(color) + cstr(name) + reset + cstr(rest) + "\n";
  };
  const std::string url(kExampleURL);

  std::string out = "\n";
  out.append(heading("Usage:"));
  out.append(
      "  kvx41 [--mode <kvx41|bip39>] [--identity user <001-999>] [--identity device "
      "<1000-9999999>] [--words <count>] [--passphrase <phrase>] [--debug] [--stretch <factor>] "
      "[--web] [--trust-proxy] [--external-url <url>] [--listen <addr>] <command>\n");
  out.append("\n");

  // Calls colored directly, since heading would add a line break and the tag has to follow on the
  // same line.
  out.append(colored("Current Mode:", ColorCyan, ansi));
  out.append(Sprintf("  %s%s%s\n", cstr(tag.color).c_str(), cstr(tag.text).c_str(), reset.c_str()));
  out.append("\n");

  out.append(heading("Commands:"));
  for (const UsageCommand& c : commands) {
    // Pads the word to 12 characters, counted in bytes: "wallet" gets 6 spaces. A word of 12 or
    // more is not cut, but then touches its summary.
    out.append(Sprintf("  %-12s%s\n", cstr(c.word).c_str(), cstr(c.summary).c_str()));
  }

  out.append("\n").append(heading("Options:"));
  appendLines(out, {
                       "  --mode              Generation mode: kvx41 (default) or bip39",
                       "  --identity user     User identity index: 001-999 (default: 001)",
                       "  --identity device   Device identity index: 0001000-9999999 (default: "
                       "0001000)",
                       "  --words             Word count for wallet",
                       "  --passphrase        Optional passphrase",
                       "  --stretch           Extra stretching factor for KVX-41",
                       "  --debug             Enable debug output",
                       "  --web internal      Start web server listening on localhost",
                       "  --web external      Start web server listening on all interfaces "
                       "(0.0.0.0)",
                       "  --trust-proxy       Trust reverse proxy headers",
                   });
  // The example address sits in the middle of this line, so the option list is split in two around
  // it. The order of the appends is the order on screen.
  out.append("  --external-url      External URL when behind reverse proxy (e.g., ")
      .append(url)
      .append(")\n");
  appendLines(out, {
                       "  --listen            Custom listen address (overrides --web mode)",
                       "  --dev               Development mode - serve frontend from disk",
                   });

  out.append("\n").append(heading("Word Counts:"));
  out.append(label("User Identity:", ColorCyan, "    9 words (fixed)"));
  out.append(label("Device Identity:", ColorCyan, "  9 words (fixed)"));
  out.append(label("KVX-41 Wallet:", ColorCyan, "     27 words (default)"));
  out.append(label("BIP-39 Wallet:", ColorOrange, "     24 words (default)"));

  out.append("\n").append(heading("Identity Formats:"));
  out.append(
      label("Users (1-999):", ColorGreen, "        firstname.lastname:word1-word2-word3.zorv"));
  out.append(label("Devices (1000-9999999):", ColorYellow, "  word1-word2.word3-word4.zorv"));

  out.append("\n").append(heading("Examples:", ColorGreen));
  appendLines(out, {
                       "  kvx41 generate",
                       "  kvx41 --mode bip39 generate",
                       "  kvx41 --identity \"user 002\" generate",
                       "  kvx41 --identity \"device 1000\" generate",
                       "  kvx41 wallet",
                       "  kvx41 verify",
                   });
  out.append("  kvx41 --web external --external-url ").append(url).append("\n");
  out.append("\n");
  return out;
}

// The colour decision is made once and the finished text goes out in a single write.
void PrintBanner(std::string_view mode) { writeOut(bannerText(mode, AnsiSupported())); }

// The views in commands need to last only for this call, because their text is copied into the
// string before it is written.
void PrintUsage(std::string_view mode, std::span<const UsageCommand> commands) {
  writeOut(usageText(mode, commands, AnsiSupported()));
}

}  // namespace kvx::terminal
