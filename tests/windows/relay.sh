# Wine's relay trace restricted to a few calls, for the scripts that count or inspect them (sourced).
# The prefix comes from ctest's environment (WINEPREFIX).

# Exits 2 unless WINEPREFIX is set and WINE runs programs.
relay_check() {
  local wine=$1
  [[ -n ${WINEPREFIX:-} ]] || { echo "WINEPREFIX is not set (ctest sets it)" >&2; exit 2; }
  [[ -x $wine ]] || { echo "no Wine at '$wine'" >&2; exit 2; }
}

# Restricts the trace to CALLS ("DLL.Function;..."); WHAT names them in the message when reg fails.
# The key is read by each process as it starts; it does nothing unless WINEDEBUG asks for +relay.
relay_restrict() {
  local wine=$1 calls=$2 what=$3 output
  if ! output=$(WINEDEBUG=-all timeout 120 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
                  /d "$calls" /f 2>&1); then
    echo "reg could not restrict the relay trace to $what in the prefix:" >&2
    echo "$output" >&2
    exit 1
  fi
}

# Says that the traced program failed, with the end of its own standard error (not the trace's lines).
relay_program_failed() {
  local status=$1 trace=$2
  echo "the host failed (exit $status); the end of its standard error ($trace):"
  grep -v -E '^[0-9a-f]{4,}:' "$trace" | tail -n 20 || true
}
