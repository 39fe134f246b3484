/*
 * Runs the terminal dialogue that ends in a printed user or device identity. The handlers at the
 * bottom print a title, take a number from the settings or ask for it, and pass it to one shared
 * generate function with a Kind record that holds the limits, messages and display function for
 * that sort of identity. From there the data goes one way: number, secret and passphrase, hex
 * proof, nine-word mnemonic, identity, display. The number 0 stands for "not chosen yet", and a
 * step that fails returns its message before any later step runs.
 */
#include "internal/kvx41/cli/cli_internal.h"
#include "internal/kvx41/cli/settings.h"
#include "internal/kvx41/core/guard.h"
#include "internal/kvx41/core/identity.h"
#include "internal/kvx41/terminal/banner.h"
#include "internal/kvx41/terminal/terminal.h"
#include "pkg/shared/base/secret.h"
#include "pkg/shared/base/text.h"
#include "pkg/shared/base/unicode.h"

namespace kvx::cli {
namespace {

using terminal::PrintColored;

using core::kMaxDeviceID;
using core::kMaxUserIndex;
using core::kMinDeviceID;
using core::kMinUserIndex;

// What differs between the user and the device generator.
struct Kind {
  // Both ends are allowed: generate refuses only a number below min or above max. min is also what
  // an empty answer gives when generate itself asks.
  int64_t min, max;
  // Gets the refused number and returns the complete message, which generate hands to Fail
  // unchanged.
  std::string (*range_error)(int64_t number);
  std::string (*progress)(int64_t number);
  const char* derive_error;  // prefix of the derivation error
  void (*display)(const core::ZORVIdentity&);
};

void printTitle(const std::string& title) {
  terminal::PrintBanner(CurrentMode);
  newline();
  PrintColored(title + " [Mode: " + modeUpper() + "]", terminal::ColorCyan);
  newline();
  terminal::PrintDoubleRule();
  newline();
}

// The default named here is the minimum, so callers of askNumber must pass that same minimum as
// empty_default or the prompt would promise another number. The casts are there because %lld needs
// long long, while int64_t may be a different type.
std::string userPrompt() {
  return Sprintf("📛 User Identity Index (default %lld, range %lld-%lld): ",
                 static_cast<long long>(kMinUserIndex), static_cast<long long>(kMinUserIndex),
                 static_cast<long long>(kMaxUserIndex));
}
std::string devicePrompt() {
  return Sprintf(
      "📟 Device ID (default %lld, range %lld-%lld): ", static_cast<long long>(kMinDeviceID),
      static_cast<long long>(kMinDeviceID), static_cast<long long>(kMaxDeviceID));
}

// Prompts and reads a number: an empty answer gives `empty_default`, an
// answer without a leading number leaves `current`.
int64_t askNumber(const std::string& prompt, int64_t empty_default, int64_t current) {
  newline();
  PrintColored(prompt, terminal::ColorYellow);
  const std::string answer = terminal::ReadLine();
  // With empty_default 1 and current 0, the answer "" gives 1, "12x" gives 12, and "abc" or a
  // number too large for int64_t gives 0. No range is checked here; generate does that.
  if (answer.empty()) return empty_default;
  if (auto n = readNumber(answer)) return *n;
  return current;
}

void displayCommonHead(const char* title) {
  newline();
  terminal::PrintDoubleRule();
  PrintColored(title, terminal::ColorGreen);
  newline();
  terminal::PrintDoubleRule();
  newline();
}

void displayModeLine() {
  const std::string color(terminal::ColorCyan), reset(terminal::ColorReset);
  // The mode tags are string views, which %s cannot take because a view need not end in a null
  // character. The temporary strings made from them live until outf has returned.
  outf("   %sMode:%s  %s%s%s\n", color.c_str(), reset.c_str(), std::string(modeTagColor()).c_str(),
       std::string(modeTagText()).c_str(), reset.c_str());
}

void displayUserIdentity(const core::ZORVIdentity& id) {
  const std::string color(terminal::ColorCyan), reset(terminal::ColorReset);
  displayCommonHead("✅ YOUR USER IDENTITY");
  // Padded to at least three digits: index 7 shows as #007, while 1234 is still shown whole.
  outf("   %sUser Index:%s  #%03lld\n", color.c_str(), reset.c_str(),
       static_cast<long long>(id.IdentityIndex));
  displayModeLine();
  newline();
  outf("   📛 Full Name:        %s\n", id.FullName.c_str());
  outf("   🆔 User Identity:    %s\n", id.UserIdentity.c_str());
  outf("   🔍 Fingerprint:      %s\n", id.Fingerprint.c_str());
  outf("   🔐 Full Fingerprint: %s\n", id.FullFP.c_str());
  newline();
  terminal::PrintDoubleRule();
  newline();
  PrintColored("💡 This is your USER identity - safe to share.\n", terminal::ColorCyan);
  PrintColored("⚠️  NEVER share your Master Secret or Passphrase!\n", terminal::ColorRed);
  PrintColored(Sprintf("💡 User #%03lld is deterministic — same secret = same identity\n",
                       static_cast<long long>(id.IdentityIndex)),
               terminal::ColorCyan);
  newline();
}

void displayDeviceIdentity(const core::ZORVIdentity& id) {
  const std::string color(terminal::ColorCyan), reset(terminal::ColorReset);
  displayCommonHead("✅ YOUR DEVICE IDENTITY");
  // Padded to at least seven digits, so ID 42 shows as 0000042.
  outf("   %sDevice ID:%s  %07lld\n", color.c_str(), reset.c_str(),
       static_cast<long long>(id.IdentityIndex));
  displayModeLine();
  newline();
  outf("   📟 Device Name:     %s\n", id.FullName.c_str());
  // Devices share the ZORVIdentity struct with users: FullName is shown as the device name and
  // UserIdentity as the FQDN.
  outf("   🌐 Device FQDN:     %s\n", id.UserIdentity.c_str());
  outf("   🔍 Fingerprint:     %s\n", id.Fingerprint.c_str());
  outf("   🔐 Full Fingerprint: %s\n", id.FullFP.c_str());
  newline();
  terminal::PrintDoubleRule();
  newline();
  PrintColored("💡 This is your DEVICE identity - safe to share for device authentication.\n",
               terminal::ColorCyan);
  PrintColored("⚠️  NEVER share your Master Secret or Passphrase!\n", terminal::ColorRed);
  PrintColored(Sprintf("💡 Device ID %07lld is deterministic — same secret = same device name\n",
                       static_cast<long long>(id.IdentityIndex)),
               terminal::ColorCyan);
  newline();
}

// The values are matched to Kind's fields by position, so both tables must follow any change in
// the field order. The lambdas capture nothing, which lets them convert to plain function
// pointers.
const Kind kUser = {
    kMinUserIndex,
    kMaxUserIndex,
    [](int64_t n) {
      return Sprintf("❌ Invalid user index: %lld (must be %lld-%lld)", static_cast<long long>(n),
                     static_cast<long long>(kMinUserIndex), static_cast<long long>(kMaxUserIndex));
    },
    [](int64_t n) {
      return Sprintf("👤 Deriving User Identity #%03lld from mnemonic... ",
                     static_cast<long long>(n));
    },
    "❌ Failed to derive identity: ",
    displayUserIdentity};
const Kind kDevice = {
    kMinDeviceID,
    kMaxDeviceID,
    [](int64_t n) {
      return Sprintf("❌ Invalid device ID: %lld (must be %lld-%lld)", static_cast<long long>(n),
                     static_cast<long long>(kMinDeviceID), static_cast<long long>(kMaxDeviceID));
    },
    [](int64_t n) {
      return Sprintf("📱 Deriving Device Identity #%07lld from mnemonic... ",
                     static_cast<long long>(n));
    },
    "❌ Failed to derive device identity: ",
    displayDeviceIdentity};

// The generator shared by users and devices: number check, secret and
// passphrase, the "base" proof, the base mnemonic, the identity. The secrets
// are wiped when the function ends, on a failure as well.
Status generate(const Kind& kind, int64_t number) {
  // Tells the kinds apart by address, not by content: callers must pass kUser itself, since a copy
  // of it would get the device prompt.
  const bool user = &kind == &kUser;
  // An answer that holds no number leaves 0 here, which then goes through the range check like any
  // other number.
  if (number == 0) number = askNumber(user ? userPrompt() : devicePrompt(), kind.min, 0);
  // Checked before readCredentials, so a number out of range is refused before the user has typed
  // any secret.
  if (number < kind.min || number > kind.max) return Fail(kind.range_error(number));

  KVX_ASSIGN_OR_RETURN(const Credentials creds, readCredentials());

  newline();
  PrintColored("🔐 Deriving proof... ", terminal::ColorGreen);
  const SecretString proof(deriveProofCLI(creds.secret.get(), creds.passphrase.get(), "base"));

  newline();
  PrintColored("📝 Deriving base mnemonic from proof... ", terminal::ColorGreen);
  auto derived = getBaseMnemonicFromProof(proof.get());
  if (!derived) return Fail("❌ Failed to derive mnemonic: " + derived.error().message());
  const SecretString base(std::move(*derived));
  // These are views into base, so base must outlive them; words then takes its own copies, in a
  // holder of its own.
  const std::vector<std::string_view> split = SplitWords(base.get());
  const SecretWords words(std::vector<std::string>(split.begin(), split.end()));
  if (words->size() != 9) return Fail(Sprintf("❌ Invalid mnemonic length: %zu", words->size()));

  newline();
  PrintColored(kind.progress(number), terminal::ColorGreen);
  auto identity = core::DeriveIdentityFromMnemonic(words.get(), number, CurrentMode);
  if (!identity) return Fail(kind.derive_error + identity.error().message());
  kind.display(*identity);
  return Ok();
}

}  // namespace

Status handleGenerate() {
  printTitle("🔐 KVX-41 GENERATOR");
  // The prompts are skipped only when both the type and a positive value are set; any other
  // combination falls through to the questions below.
  if (SelectedIdentityType == "user" && SelectedIdentityValue > 0) {
    return generate(kUser, SelectedIdentityValue);
  }
  if (SelectedIdentityType == "device" && SelectedIdentityValue > 0) {
    return generate(kDevice, SelectedIdentityValue);
  }
  newline();
  PrintColored("Identity type (user/device, default user): ", terminal::ColorYellow);
  std::string type = terminal::ReadLine();
  type = AsciiLower(type);
  // Only "device", in any letter case, picks the device generator; an empty answer, "user" or a
  // mistyped word all go on to the user one. In both calls an answer without a number counts as
  // the minimum, unlike in handleIdentity and handleDevice.
  if (type == "device") {
    return generate(kDevice, askNumber(devicePrompt(), kMinDeviceID, kMinDeviceID));
  }
  return generate(kUser, askNumber(userPrompt(), kMinUserIndex, kMinUserIndex));
}

Status handleIdentity() {
  printTitle("🆔 USER IDENTITY GENERATOR");
  int64_t index = SelectedUserIndex;
  // An answer without a number leaves 0, and generate then asks once more before its range check.
  if (index == 0) index = askNumber(userPrompt(), kMinUserIndex, 0);
  return generate(kUser, index);
}

Status handleDevice() {
  printTitle("📱 DEVICE IDENTITY GENERATOR");
  int64_t id = SelectedDeviceID;
  if (id == 0) id = askNumber(devicePrompt(), kMinDeviceID, 0);
  return generate(kDevice, id);
}

}  // namespace kvx::cli
