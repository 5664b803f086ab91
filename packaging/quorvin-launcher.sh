#!/bin/sh
# Quorvin keeps rxsms.dat and command.txt in its program folder. The installed
# program lives in a read-only system folder, so each user gets a writable
# program folder of their own, ~/.local/share/quorvin, unless one is given.
set -e
dir=${QUORVIN_PROGRAM_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/quorvin}
mkdir -p "$dir"
export QUORVIN_PROGRAM_DIR="$dir"
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/quorvin/quorvin" "$@"
