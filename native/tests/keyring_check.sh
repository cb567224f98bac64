#!/bin/sh
# Runs the credential store's tests against a real gnome-keyring on a private
# D-Bus session (started by dbus-run-session), with HOME in a fresh folder so
# that every file the keyring writes can be searched for secrets; then once
# more with no Secret Service at all.
set -eu
tests_program="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A login keyring with a password of the test's own, unlocked for this session.
eval "$(printf 'keyring-check-password' | gnome-keyring-daemon --unlock --components=secrets)"
eval "$(gnome-keyring-daemon --start --components=secrets)"
export FENNLOW_KEYRING_TEST=1
# No desktop to show the keyring's prompts on: a locked keyring is a prompt that cannot be shown.
unset DISPLAY WAYLAND_DISPLAY
out="$home/out.txt"
"$tests_program" --gtest_filter='SystemCredentials.*' >"$out" 2>&1 || { cat "$out"; exit 1; }
cat "$out"
if grep -q 'secret-[0-9a-f]\{4\}' "$out"; then echo "a secret reached the output"; exit 1; fi
# Each in a process of its own: the first leaves the keyring locked, the others replace the
# keyring daemon by one that prompts on a test prompter.
for locked in WithoutAPromptReadsAsNone IsUnlockedThroughThePromptAndARefusalReadsAsNone \
  AtAStartAfterAnAutomaticLogInTheFirstReadUnlocksThroughThePrompt; do
  FENNLOW_KEYRING_PROMPT=1 "$tests_program" --gtest_filter="LockedKeyring.$locked" >"$out" 2>&1 || { cat "$out"; exit 1; }
  cat "$out"
  if grep -q 'secret-[0-9a-f]\{4\}' "$out"; then echo "a secret reached the output"; exit 1; fi
done
DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" FENNLOW_KEYRING_ABSENT=1 \
  "$tests_program" --gtest_filter='SystemCredentials.WithoutASecretServiceEveryUseIsKeychain'
