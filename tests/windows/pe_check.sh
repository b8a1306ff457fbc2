#!/usr/bin/env bash
# One check of a Windows PE file (DLL or import library), read with the cross objdump. Each ctest test
# of the DLLs' files runs one of these:
#
#   pe_check.sh OBJDUMP FILE format NAME          the file format, as objdump -f names it (pei-i386 ...)
#   pe_check.sh OBJDUMP FILE exports NAME...      the export table holds exactly these names
#   pe_check.sh OBJDUMP FILE dlls DLL...          the file imports from exactly these DLLs
#   pe_check.sh OBJDUMP FILE imports DLL NAME...  it imports exactly these functions from DLL
#   pe_check.sh OBJDUMP FILE calls DLL NAME...    it imports at least these functions from DLL
#   pe_check.sh OBJDUMP FILE symbols NAME...      the symbol table defines these names (as decorated;
#                                                 an import library's members count)
#
# Exit 0 when the check holds; otherwise what was expected and what the file holds, and exit 1.
set -euo pipefail

if (($# < 3)); then
  echo "usage: $0 OBJDUMP FILE format|exports|dlls|imports|calls|symbols ARGS..." >&2
  exit 2
fi
objdump=$1 file=$2 check=$3
shift 3
[[ -x $objdump ]] || { echo "no objdump at '$objdump' (the mingw-w64 binutils)" >&2; exit 2; }
[[ -f $file ]] || { echo "no file $file: build it first (scripts/windows-build.sh)" >&2; exit 1; }

# Whole outputs are captured before they are searched: a reader that stops early would break objdump's
# pipe, and pipefail would take that for a failure.
headers=$("$objdump" -p "$file")

# Names listed in the export table, one a line.
exports_of() {
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[ *[0-9]+\] / {print $NF; next} on {on = 0}' \
    <<<"$headers" | sort
}
# DLLs the file imports from.
dlls_of() { awk '/DLL Name:/ {print $3}' <<<"$headers" | sort; }
# Functions the file imports from one DLL.
imports_from() {
  awk -v dll="$1" '
    /DLL Name:/ {on = ($3 == dll); skip = 2; next}
    on && /^[ \t]*$/ {on = 0; next}
    on && skip > 0 && /Hint\/Ord/ {skip = 0; next}
    on && skip == 0 {print $NF}' <<<"$headers" | sort
}
sorted() { printf '%s\n' "$@" | sort; }
one_line() { paste -sd ' ' <<<"$1"; }

# Compares a found list with the expected one; both sorted, one name a line.
expect_list() {
  local what=$1 found=$2 expected=$3
  if [[ $found == "$expected" ]]; then
    echo "$file: $what: $(one_line "$found")"
    return 0
  fi
  echo "$file: $what"
  echo "  expected: $(one_line "$expected")"
  echo "  found:    $(one_line "$found")"
  exit 1
}

case $check in
  format)
    (($# == 1)) || { echo "format takes one name" >&2; exit 2; }
    found=$("$objdump" -f "$file" | awk '/file format/ {print $NF; exit}')
    expect_list "file format" "$found" "$1"
    ;;
  exports)
    expect_list "exported names" "$(exports_of)" "$(sorted "$@")"
    ;;
  dlls)
    expect_list "imported DLLs" "$(dlls_of)" "$(sorted "$@")"
    ;;
  imports)
    dll=$1
    shift
    expect_list "functions imported from $dll" "$(imports_from "$dll")" "$(sorted "$@")"
    ;;
  calls)
    dll=$1
    shift
    imported=$(imports_from "$dll")
    missing=()
    for name in "$@"; do grep -qxF "$name" <<<"$imported" || missing+=("$name"); done
    if ((${#missing[@]})); then
      echo "$file: does not import from $dll: ${missing[*]}"
      echo "  it imports: $(one_line "$imported")"
      exit 1
    fi
    echo "$file: imports from $dll: $*"
    ;;
  symbols)
    # The name is the last field of a symbol table line; section 0 holds the undefined ones.
    defined=$("$objdump" -t "$file" | awk '/^\[ *[0-9]+\]\(sec/ && !/\(sec +0\)/ {print $NF}' | sort -u)
    missing=()
    for name in "$@"; do grep -qxF "$name" <<<"$defined" || missing+=("$name"); done
    if ((${#missing[@]})); then
      echo "$file: its symbol table does not define: ${missing[*]}"
      exit 1
    fi
    echo "$file: defines the symbols $*"
    ;;
  *)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac
