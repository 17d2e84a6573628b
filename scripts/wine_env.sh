# Sourced by setup.sh and test.sh: the Wine settings the Windows tests run
# with, and the one-time creation of their prefix.
: "${LORVAN_REPO_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEDEBUG=-all
export WINEPREFIX="${LORVAN_WINEPREFIX:-$LORVAN_REPO_ROOT/build/wineprefix}"
# No Mono or Gecko install prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

lorvan_wine_loader() {
  local candidate
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)" \
                   "$(command -v wine 2>/dev/null || true)"; do
    if [[ -n "$candidate" && -x "$candidate" ]]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

lorvan_wine_prefix_init() {
  if [[ -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine: prefix ready at $WINEPREFIX"
    return 0
  fi
  local loader
  if ! loader="$(lorvan_wine_loader)"; then
    echo "wine: no wine loader found" >&2
    return 1
  fi
  mkdir -p "$WINEPREFIX"
  echo "wine: creating prefix at $WINEPREFIX"
  timeout 300 "$loader" wineboot -i </dev/null >/dev/null 2>&1 || true
  # wineboot returns before the server has written the registry out.
  local server
  server="$(command -v wineserver 2>/dev/null || echo /usr/lib/wine/wineserver64)"
  timeout 120 "$server" -w >/dev/null 2>&1 || true
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine: prefix creation failed" >&2
    return 1
  fi
}
