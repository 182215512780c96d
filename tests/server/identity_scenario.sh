#!/usr/bin/env bash
# Inside a sandbox whose board has no identity: every form of the program but --help and
# --version ends with status 1 before it creates its pid file.
set -u
server=$TV_BUILD_DIR/bin/zul_application_layer
fail() { echo "FAIL: $*" >&2; exit 1; }
for form in --debug getProgress "logEntry {}"; do
    # shellcheck disable=SC2086
    out=$("$server" $form 2>&1)
    rc=$?
    [ "$rc" = 1 ] || fail "$form: status $rc"
    grep -q "Error reading data from tvSwitchLibrary" <<<"$out" || fail "$form: no message"
    [ ! -e /var/run/zul_application_layer_server.pid ] || fail "$form: pid file created"
done
"$server" --version | grep -q "Version: 1.0.0-14.01.2020" || fail "--version"
echo PASS
