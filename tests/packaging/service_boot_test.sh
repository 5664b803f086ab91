#!/usr/bin/env bash
# service_boot_test.sh <unit> <quorvin> <quorvin-enviar> <quorvin-modemsim> <scratch>:
# runs the service unit under a real systemd and sends one message through
# the spool from end to end: the simulated modem on a pseudo-terminal, the
# unit with its sandbox (ProtectSystem=strict, ReadWritePaths, PrivateTmp,
# ...) started by a private systemd user manager, and quorvin-enviar
# --esperar reading the service's settings. The paths of the unit are moved
# into a scratch folder (not under /tmp, which the unit's PrivateTmp hides);
# User=, Group= and StateDirectory=, which a user manager cannot apply, are
# left out. The manager runs in a mount namespace of its own, with /run a
# fresh tmpfs, so nothing of this machine's /run is touched. Exit 77 (skip)
# with the reason when this machine cannot run it.
set -euo pipefail
unit=$1 quorvin=$2 enviar=$3 modemsim=$4 scratch=$5
skip() { echo "SKIP: $*" >&2; exit 77; }

if [ "${QUORVIN_IN_NAMESPACE:-}" != 1 ]; then
    [ "$(id -u)" = 0 ] || skip "needs root for a private mount namespace (unshare --mount)"
    command -v unshare >/dev/null || skip "unshare is not installed"
    [ -x /lib/systemd/systemd ] || skip "systemd is not installed"
    command -v systemctl >/dev/null || skip "systemctl is not installed"
    unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount is not allowed here"
    exec env QUORVIN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

# A build under /tmp (or /var/tmp) would be hidden by the unit's PrivateTmp:
# the scratch folder moves out of it then.
case "$(realpath -m "$scratch")" in
    /tmp/* | /var/tmp/*) scratch=/var/cache/quorvin-service-boot ;;
esac
mkdir -p "$scratch"
dir=$(mktemp -d -p "$scratch" service-boot.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
fail() {
    echo "service boot: $*" >&2
    echo "--- systemd" >&2; cat "$dir/systemd.log" >&2 || true
    echo "--- unit" >&2; systemctl --user status quorvin.service >&2 || true
    exit 1
}
# Waits up to 30 s for a condition given as a command.
wait_for() {
    local deadline=$((SECONDS + 30))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system /run/user/0  # the first says "booted with systemd"
chmod 700 /run/user/0
export XDG_RUNTIME_DIR=/run/user/0

state=$dir/state spool=$dir/spool units=$dir/units
mkdir -p "$state/config/quorvin" "$spool" "$units"
"$modemsim" --link "$dir/modem" --quiet &
pids+=($!)
wait_for test -e "$dir/modem" || fail "the simulated modem did not start"
cat >"$state/config/quorvin/HKEY_CURRENT_USER.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\COMM]
"Port"=dword:00000000

[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\PORTS]
"COM1"="$dir/modem"

[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\SPOOL]
"Folder"="$spool"
REG

# The program beside the rest, so that a build under /tmp is not hidden
# from the unit by its PrivateTmp.
case "$(realpath -m "$quorvin")" in
    /tmp/* | /var/tmp/*) cp "$quorvin" "$dir/quorvin" && quorvin=$dir/quorvin ;;
esac
# The unit as installed, its paths moved into the scratch folder.
sed -e "s|/usr/lib/quorvin/quorvin|$quorvin|" -e "s|/var/lib/quorvin|$state|g" \
    -e "s|/var/spool/quorvin|$spool|g" \
    -e '/^User=/d' -e '/^Group=/d' -e '/^SupplementaryGroups=/d' -e '/^StateDirectory/d' \
    "$unit" >"$units/quorvin.service"
grep -q "ReadWritePaths=.*$spool" "$units/quorvin.service" || fail "the unit does not allow the spool folder"

SYSTEMD_UNIT_PATH="$units:" /lib/systemd/systemd --user --log-target=console >"$dir/systemd.log" 2>&1 &
pids+=($!)
wait_for test -S "$XDG_RUNTIME_DIR/systemd/private" || fail "the user manager did not start"

# A sandbox setting this machine cannot apply even to /bin/true (a container
# that may not remount /proc/sys or /home) is left out, and said; the ones
# the spool depends on must apply.
n=0
while IFS= read -r line; do
    n=$((n + 1))
    printf '[Service]\nType=oneshot\nExecStart=/bin/true\n%s\n' "$line" >"$units/probe$n.service"
    systemctl --user daemon-reload
    if ! systemctl --user start "probe$n.service" 2>/dev/null; then
        case $line in ProtectSystem=* | ReadWritePaths=* | PrivateTmp=*)
            skip "this machine cannot apply $line, which the spool depends on" ;;
        esac
        echo "this machine cannot apply $line: left out" >&2
        grep -vxF "$line" "$units/quorvin.service" >"$units/unit.tmp" && mv "$units/unit.tmp" "$units/quorvin.service"
    fi
    rm -f "$units/probe$n.service"
done < <(grep -E '^(Protect|Private|Restrict|NoNewPrivileges|LockPersonality|SystemCall|ReadWritePaths)' \
    "$units/quorvin.service")
systemctl --user daemon-reload
systemctl --user start quorvin.service || fail "the unit did not start"
wait_for test -e "$state/quorvin.lock" || fail "the service did not take its folder"

out=$("$enviar" --ajustes="$state/config" --esperar=60 5550100 "Prueba del servicio") ||
    fail "quorvin-enviar exited $?: $out"
case $out in *enviado*) ;; *) fail "quorvin-enviar said '$out'" ;; esac
name=${out%%$'\n'*}
[ -f "$spool/sent/$name" ] || fail "no sent/$name"

systemctl --user stop quorvin.service
result=$(systemctl --user show -p Result --value quorvin.service)
[ "$result" = success ] || fail "the service ended with '$result'"
echo "sent through the service: $name"
