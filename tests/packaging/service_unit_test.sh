#!/usr/bin/env bash
# service_unit_test.sh <unit> <program>: the service unit parses without a
# word from systemd-analyze (with the built program in place of the installed
# one), and holds what the service relies on.
set -euo pipefail
unit=$1 program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "quorvin.service: $*" >&2; exit 1; }

need=(
    "ExecStart=/usr/lib/quorvin/quorvin --headless --dir /var/lib/quorvin"
    "User=quorvin" "SupplementaryGroups=dialout" "KillSignal=SIGTERM"
    "NoNewPrivileges=yes" "ProtectSystem=strict" "ReadWritePaths=/var/lib/quorvin -/var/spool/quorvin"
    "PrivateTmp=yes"
)
for line in "${need[@]}"; do grep -qxF "$line" "$unit" || fail "missing '$line'"; done
# Either would take the modem's device away from the service.
for key in PrivateDevices DevicePolicy; do
    ! grep -q "^$key=" "$unit" || fail "$key hides the serial devices"
done

if command -v systemd-analyze >/dev/null; then
    sed "s|/usr/lib/quorvin/quorvin|$program|" "$unit" >"$dir/quorvin.service"
    out=$(systemd-analyze verify --man=no "$dir/quorvin.service" 2>&1) || fail "verify failed: $out"
    [ -z "$out" ] || fail "$out"
else
    echo "systemd-analyze is not installed: only the keys were checked"
fi
