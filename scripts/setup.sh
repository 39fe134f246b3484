#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# Safe to run again: it does nothing when everything is present.
set -eu

PKGS="g++ cmake make pkg-config libssl-dev libsodium-dev libargon2-dev libutf8proc-dev nlohmann-json3-dev
libgtest-dev libgmock-dev libbenchmark-dev libboost-dev python3 python3-mnemonic python3-cryptography argon2 clang-format"
if [ "${KVX_SETUP_TEST:-0}" = 1 ]; then
  # Tools used only by the end-to-end tests.
  PKGS="$PKGS chromium python3-jsonschema"
fi
if [ "${KVX_SETUP_FUZZ:-0}" = 1 ]; then
  # The fuzz build only: clang with libFuzzer and the sanitizer runtimes.
  PKGS="$PKGS clang-19 libclang-rt-19-dev"
fi

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Node.js and npm build the page assets. A machine may already carry a
# Node.js package that bundles npm (and conflicts with Debian's npm), so
# look for the commands rather than for Debian's packages.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing="$missing nodejs npm"
fi

if [ -n "$missing" ]; then
  echo "setup: installing:$missing"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq </dev/null
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing </dev/null
fi
