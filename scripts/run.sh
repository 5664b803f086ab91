#!/usr/bin/env bash
# Installs, builds and starts Quorvin. The simulated modem is started too, and
# when no settings exist yet, COM1 is mapped to it so the program has a modem
# to talk to without any hardware.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
# The private display gets a small window manager: the panel, boxes and
# dialogs get a title bar and a close box, can be moved, and take the focus.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && ! command -v jwm >/dev/null; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends jwm
fi
# The programs the README names; the tests and benchmarks are built by test.sh.
QUORVIN_TARGETS="quorvin quorvin-window quorvin-modemsim quorvin-enviar quorvin-shared-colormap" \
    "$here/scripts/build.sh" "$here/build/release"
bin="$here/build/release"
echo "Programs: $bin/quorvin, $bin/tools/modemsim/quorvin-modemsim, $bin/tools/enviar/quorvin-enviar"
echo "  rxsms.dat and the traffic day files trafico-YYYYMMDD.log are kept in $bin"

link=${QUORVIN_SIM_LINK:-/tmp/quorvin-modem}
# Extra options for the simulated modem, e.g. "--cms-errors --prompt-delay 1500".
read -r -a sim_options <<<"${QUORVIN_SIM_OPTIONS:-}"
"$here/build/release/tools/modemsim/quorvin-modemsim" --link "$link" --quiet "${sim_options[@]}" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
echo "  What the simulated modem is asked to send: $link-enviados.txt"

store="${XDG_CONFIG_HOME:-$HOME/.config}/quorvin/HKEY_CURRENT_USER.reg"
if [ ! -e "$store" ]; then
    mkdir -p "$(dirname "$store")"
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Applications Program Settings\\Quorvin\\PORTS]\r\n"COM1"="%s"\r\n\r\n' "$link" >"$store"
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
    "$here/build/release/quorvin"
    exit
fi
# No desktop: the window opens on a private X display of its own. Say which,
# and how to look at it, before starting. Qt gives each of its windows a
# colormap of its own; xwd -root then reads a window lying inside another one
# (the panel, a box, a tooltip) through the window beneath and shows it black.
# quorvin-shared-colormap puts every window on the screen's colormap first.
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    echo "Quorvin runs on the private display $DISPLAY (there is no desktop here)."
    echo "  Look at it live:   x11vnc -display $DISPLAY -auth $XAUTHORITY -localhost, then a VNC viewer on localhost:5900"
    echo "  Take a picture:    xwd -root -display $DISPLAY -out quorvin.xwd   (with XAUTHORITY=$XAUTHORITY)"
    echo "  Quit:              Ctrl+C here (ends Quorvin and the simulated modem)"
    "$1" &
    jwm >/dev/null 2>&1 &
    exec "$0"' "$here/build/release/quorvin" "$here/build/release/tools/sharedcolormap/quorvin-shared-colormap"
