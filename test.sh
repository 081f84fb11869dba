#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, then runs the suites that read
# outside input or own memory by hand once more under AddressSanitizer.
set -euo pipefail
top="$(cd "$(dirname "$0")" && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
"$top/scripts/run-tests.sh" "$top/build"

# Suites run under AddressSanitizer and UBSan: their test executables and a ctest regex.
asan_targets=(osc_tests panel_tests panel_window_tests panel_settings_tests kit_tests hub_link_tests win32_tests hub_stub)
asan_tests='^(ofConsole|ofConsole/FailingOutput|ofEscapeForConsole|OscPacketCheck|OscParsePacket|ofxOscMessage|ofxOscReceiver|ofxOscReceiverTest|Panel[A-Za-z]+|MessagePopup[A-Za-z]*|ParameterValues|SafeSave|SettingsFile|XmlTagStack|XmlFiles|ofXml|SharedBlockTest|Knocker|HubChannelTest|HubSetterTest|ControlInfo[A-Za-z]*|FileMapping|Mailslot|NamedMutex|Registry)\.'
asan_build=()
for t in "${asan_targets[@]}"; do asan_build+=(--target "$t"); done
"$top/scripts/build.sh" "$top/build-asan" -DTB_SANITIZE=ON "${asan_build[@]}"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$top/scripts/run-tests.sh" "$top/build-asan" -R "$asan_tests"
