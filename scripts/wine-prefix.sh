# shellcheck shell=sh
# Sourced by the scripts that run Windows programs under wine: a wine prefix made afresh at
# $WINEPREFIX, which the caller sets, and one wine server for it that the caller starts and stops.
# The caller's EXIT trap calls wine_finish, which also removes what the server left under /tmp.

export WINEPREFIX
export WINEDEBUG=-all
# Mono and Gecko: nothing here needs them, and their installers would only ask for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# One wine server for a whole phase, rather than one started and stopped by each program; in the
# foreground, so that $! is its own process and it can be ended by that id.
wine_server=""
wine_start_server() {
    wineserver -f -p &
    wine_server=$!
}
wine_stop_server() {
    [ -n "$wine_server" ] || return 0
    # First the prefix's own programs (services and drivers that wine started for ours), which
    # would otherwise linger without their server; then the server, by its id.
    wineserver -k 2>/dev/null || true
    kill "$wine_server" 2>/dev/null || true
    wait "$wine_server" 2>/dev/null || true
    wine_server=""
}

# The server's directory under /tmp is named after the prefix's device and inode.
wine_server_dir=$(stat -c 'server-%D-%i' "$WINEPREFIX" | awk -F- '{ printf "%s-%s-%x", $1, $2, $3 }')
wine_finish() {
    wine_stop_server
    for dir in /tmp/wine-*/"$wine_server_dir"; do
        [ -d "$dir" ] || continue
        rm -rf "$dir"
        rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
}
