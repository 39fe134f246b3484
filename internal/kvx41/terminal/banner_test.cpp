/*
 * Compares the banner and usage texts with expected strings, taken from the functions that build
 * them, so nothing has to be captured from a terminal. Each test passes the ANSI flag itself and
 * does not depend on where it runs. Several colour sequences are spelled out as literals, which
 * makes a changed colour constant show up as a failure.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/kvx41/terminal/banner_internal.h"
#include "internal/kvx41/terminal/terminal.h"

namespace kvx::terminal {
namespace {

// Finds the part anywhere and says nothing about its place, so the expectations include
// neighbouring lines where order matters.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

const std::string kRule(69, '=');

TEST(BannerTextTest, FollowsModeAndAnsi) {
  // The version is written out here, so raising kVersion means changing both titles.
  const std::string kvx_title =
      "           ZORV Mnemonic System v2.0.0 \x1b[38;5;51m[KVX-41]\x1b[0m"
      "              \n";
  const std::string bip_title =
      "           ZORV Mnemonic System v2.0.0 \x1b[38;5;208m[BIP-39]\x1b[0m"
      "              \n";

  const std::string kvx_ansi = bannerText("kvx41", true);
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // check.
  EXPECT_EQ(kvx_ansi.rfind(std::string(ColorPurple) + kRule + "\n" + kvx_title + kRule + "\n" +
                               std::string(ColorRed) + " ⚠️ SECURITY NOTICE:\n",
                           0),
            0u);
  EXPECT_TRUE(contains(kvx_ansi, "   • Mode: KVX-41 (9-99 words, Argon2id 256MB)\n"));
  // The reset comes after the rule's line break and before the empty line, so the banner ends with
  // the colour switched off.
  EXPECT_TRUE(contains(kvx_ansi, "   • Reverse proxy support: --trust-proxy\n" +
                                     std::string(ColorPurple) + kRule + "\n" +
                                     std::string(ColorReset) + "\n"));

  // Without ANSI: no purple or red around the rules and notice, but the
  // title keeps the tag's own colour.
  const std::string bip_plain = bannerText("bip39", false);
  EXPECT_EQ(bip_plain.rfind(kRule + "\n" + bip_title + kRule + "\n ⚠️ SECURITY NOTICE:\n", 0),
            0u);
  EXPECT_TRUE(contains(bip_plain, "   • Mode: BIP-39 (12/24 words, PBKDF2)\n"));
  EXPECT_FALSE(contains(bip_plain, "KVX-41 (9-99"));
  EXPECT_FALSE(contains(bip_plain, ColorPurple));
  EXPECT_FALSE(contains(bip_plain, ColorRed));
  EXPECT_TRUE(bip_plain.ends_with("   • Reverse proxy support: --trust-proxy\n" + kRule + "\n\n"));
}

TEST(UsageTextTest, ShowsTheCurrentModeTag) {
  // The tag's sequences are expected although ANSI is off. An empty command list is valid and
  // still gets its heading.
  EXPECT_TRUE(contains(usageText("kvx41", {}, false),
                       "\nCurrent Mode:  \x1b[38;5;51m[KVX-41]\x1b[0m\n\nCommands:\n"));
  EXPECT_TRUE(contains(usageText("bip39", {}, false),
                       "\nCurrent Mode:  \x1b[38;5;208m[BIP-39]\x1b[0m\n\nCommands:\n"));
  EXPECT_TRUE(contains(usageText("bip39", {}, true), std::string(ColorCyan) +
                                                         "Current Mode:" + std::string(ColorReset) +
                                                         "  \x1b[38;5;208m[BIP-39]\x1b[0m\n"));
}

TEST(UsageTextTest, ListsTheGivenCommandsInTheirOrderInOneColumn) {
  const UsageCommand commands[] = {{"wallet", "Generate wallet mnemonic only"},
                                   {"help", "Show this help message"}};
  // "wallet" is followed by 6 spaces and "help" by 8, so both summaries start 12 characters after
  // the word does. Including the next heading proves that no further command is listed.
  EXPECT_TRUE(contains(usageText("kvx41", commands, false),
                       "\nCommands:\n"
                       "  wallet      Generate wallet mnemonic only\n"
                       "  help        Show this help message\n"
                       "\nOptions:\n"));
}

TEST(UsageTextTest, HeadingsColouredOnlyWithAnsiLabelsAlways) {
  const std::string plain = usageText("kvx41", {}, false);
  const std::string ansi = usageText("kvx41", {}, true);
  EXPECT_TRUE(plain.starts_with("\nUsage:\n  kvx41 [--mode <kvx41|bip39>] "));
  EXPECT_TRUE(ansi.starts_with("\n\x1b[38;5;51mUsage:\x1b[0m\n  kvx41 [--mode"));
  EXPECT_TRUE(contains(plain, "\nExamples:\n  kvx41 generate\n"));
  // Examples is the one heading with a colour of its own, green instead of the default cyan.
  EXPECT_TRUE(contains(ansi, "\n\x1b[38;5;46mExamples:\x1b[0m\n  kvx41 generate\n"));
  // Label colours are part of the text in both forms.
  for (const std::string* text : {&plain, &ansi}) {
    EXPECT_TRUE(contains(*text, "  \x1b[38;5;208mBIP-39 Wallet:\x1b[0m     24 words (default)\n"));
    EXPECT_TRUE(contains(
        *text, "  \x1b[38;5;226mDevices (1000-9999999):\x1b[0m  word1-word2.word3-word4.zorv\n"));
    // Both forms end with an empty line, which separates the help from what follows.
    EXPECT_TRUE(text->ends_with("\n\n"));
  }
}

}  // namespace
}  // namespace kvx::terminal
