#!/usr/bin/env bash
# The Debian package as an administrator meets it: built from this build folder, checked by lintian,
# installed with dpkg, its programs run from /usr/bin, its unit verified, then removed (the conffile
# stays) and purged (nothing stays). Installing needs root: skipped (exit 77) otherwise.
#
# Usage: package_test.sh SOURCE_FOLDER BUILD_FOLDER
set -uo pipefail
source_folder=$1
build=$2

if ((EUID != 0)); then
  echo "skipped: installing the package with dpkg needs root (the test machine runs the tests as root)"
  exit 77
fi

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# Stops at once: what follows would only fail for the same reason.
give_up() {
  echo "FAILED: $*"
  exit 1
}

# The system's own programs only, never the build's.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C.UTF-8
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
private=/usr/lib/$multiarch/kesmzn
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
work=$(mktemp -d -t kesmzn-package.XXXXXX)

installed() { dpkg-query -W -f='${Status}' kesmzn 2>/dev/null; }
purge() { if [[ -n $(installed) ]]; then dpkg --purge kesmzn >/dev/null; fi; }
# A failed run leaves no package behind; a leftover of an earlier one goes first.
trap 'purge; rm -rf "$work"' EXIT
purge

echo "== the package"
deb=$(bash "$source_folder/scripts/package.sh" "$build" 2>"$work/package.log" | tail -n 1)
[[ -f $deb ]] || { cat "$work/package.log"; give_up "scripts/package.sh made no package"; }
version=$("$build/kesmzn" --version | awk '{print $2}')
[[ $(basename "$deb") == "kesmzn_${version}_amd64.deb" ]] || fail "the package is $(basename "$deb"), not kesmzn_${version}_amd64.deb"
for field in Package:kesmzn Version:"$version" Architecture:amd64 Section:comm Priority:optional; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [[ $value == "${field#*:}" ]] || fail "the package's ${field%%:*} is \"$value\", not \"${field#*:}\""
done
for field in Maintainer Description Depends; do
  [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "the package declares no $field"
done
# The libraries the programs link come from their packages (found by dpkg-shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libmosquitto1 libmodbus5 libsqlite3-0 libyaml-cpp0.7 libsystemd0 libncurses6; do
  [[ $depends == *"$library"* ]] || fail "Depends names no $library: $depends"
done
[[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null) == /etc/kesmzn/example.yaml ]] ||
  fail "/etc/kesmzn/example.yaml is not the package's one conffile"

echo "== lintian (errors fail the test; every tag is listed)"
lintian --fail-on error --info "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
sed 's/^/  /' "$work/lintian.txt"
((lintian_status == 0)) || fail "lintian reports errors (status $lintian_status)"

echo "== dpkg -i"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; give_up "dpkg -i failed"; }
dpkg-query -L kesmzn | sort >"$work/files"
# What the package puts where.
for path in /usr/bin/kesmzn /usr/bin/kesmzn-panel "$private/libkesmzn.so" "$private/libzubpro.so" \
  /usr/share/man/man1/kesmzn.1.gz /usr/share/man/man1/kesmzn-panel.1.gz \
  /usr/share/bash-completion/completions/kesmzn "$unit_dir/kesmzn-serve@.service" /etc/kesmzn/example.yaml \
  /usr/share/doc/kesmzn/copyright /usr/share/doc/kesmzn/changelog.gz; do
  [[ -f $path ]] || fail "$path is not installed"
done
# Shipped as they are in the source.
cmp -s "$unit_dir/kesmzn-serve@.service" "$source_folder/dist/kesmzn-serve@.service" || fail "the installed unit differs from dist/'s"
cmp -s /etc/kesmzn/example.yaml "$source_folder/dist/example.yaml" || fail "the installed example.yaml differs from dist/'s"
cmp -s <(zcat /usr/share/man/man1/kesmzn-panel.1.gz) "$source_folder/sim/kesmzn-panel.1" || fail "kesmzn-panel.1.gz is not sim/kesmzn-panel.1"
# Stripped: no symbol table and no debug information in any program or library.
for binary in /usr/bin/kesmzn /usr/bin/kesmzn-panel "$private/libkesmzn.so" "$private/libzubpro.so"; do
  sections=$(readelf -S -W "$binary")
  [[ $sections != *".symtab"* && $sections != *".debug_"* ]] || fail "$binary is not stripped"
done
# The private folder is found from the programs' own (RUNPATH), not from the system's library path.
runpath=$(readelf -d -W /usr/bin/kesmzn | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == "\$ORIGIN/"* ]] || fail "/usr/bin/kesmzn's RUNPATH is \"$runpath\", not one relative to its folder"
zubpro=$(ldd /usr/bin/kesmzn | sed -n 's/.*libzubpro\.so => \([^ ]*\) .*/\1/p')
[[ -n $zubpro && $(realpath "$zubpro") == "$private/libzubpro.so" ]] ||
  fail "/usr/bin/kesmzn does not find $private/libzubpro.so: $(ldd /usr/bin/kesmzn)"
if ldconfig -p | grep -q 'libzubpro\|libkesmzn'; then fail "a private library is on the system's library path"; fi

echo "== the programs from /usr/bin"
hash -r
[[ $(command -v kesmzn) == /usr/bin/kesmzn ]] || fail "kesmzn is $(command -v kesmzn), not /usr/bin/kesmzn"
[[ $(command -v kesmzn-panel) == /usr/bin/kesmzn-panel ]] || fail "kesmzn-panel is $(command -v kesmzn-panel), not /usr/bin/kesmzn-panel"
# In a folder of its own: the simulated panel's station files go to the current folder.
mkdir "$work/site"
cd "$work/site" || give_up "cannot enter $work/site"
[[ $(kesmzn --version) == "kesmzn $version" ]] || fail "kesmzn --version says \"$(kesmzn --version)\""
if kesmzn info >"$work/info.txt" 2>&1; then
  grep -q "^driver  *$private/libkesmzn.so\$" "$work/info.txt" || fail "kesmzn info names another driver: $(head -n 1 "$work/info.txt")"
  grep -q "Version $version" "$work/info.txt" || fail "the installed driver's banner is not version $version"
else
  cat "$work/info.txt"
  fail "kesmzn info failed"
fi
if timeout 60 kesmzn demo >"$work/demo.txt" 2>&1; then
  grep -q "reads sent" "$work/demo.txt" || fail "kesmzn demo printed no statistics: $(tail -n 5 "$work/demo.txt")"
else
  tail -n 20 "$work/demo.txt"
  fail "kesmzn demo failed"
fi
kesmzn-panel --help >"$work/panel-help.txt" 2>&1 || fail "kesmzn-panel --help failed: $(cat "$work/panel-help.txt")"
# The build tree's program keeps the driver built beside it while the package's is installed.
"$build/kesmzn" info 2>&1 | grep -q "^driver  *$build/libkesmzn.so\$" || fail "the build's kesmzn does not take the build's driver"
if ! check=$(kesmzn serve --config /etc/kesmzn/example.yaml --check 2>&1); then
  fail "kesmzn serve --config /etc/kesmzn/example.yaml --check refuses the example: $check"
fi
man -w kesmzn-panel >/dev/null 2>&1 || fail "man finds no kesmzn-panel page"

echo "== systemd-analyze verify kesmzn-serve@example.service"
if verify=$(systemd-analyze verify kesmzn-serve@example.service 2>&1) && [[ -z $verify ]]; then
  :
else
  fail "systemd-analyze verify says: $verify"
fi
cd / || give_up "cannot leave $work/site"

echo "== dpkg -r: only the conffile stays"
dpkg -r kesmzn >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; give_up "dpkg -r failed"; }
[[ $(installed) == "deinstall ok config-files" ]] || fail "after dpkg -r the package is \"$(installed)\", not config-files"
[[ -f /etc/kesmzn/example.yaml ]] || fail "dpkg -r took the conffile /etc/kesmzn/example.yaml"
while read -r path; do
  if [[ $path == /etc/* ]]; then continue; fi
  # Folders other packages share (/usr/bin, /usr/share/man/man1 ...) stay; the package's own go.
  if [[ -d $path ]]; then
    case $path in "$private" | /usr/share/doc/kesmzn) [[ -e $path ]] && fail "dpkg -r left the folder $path" ;; esac
    continue
  fi
  [[ -e $path || -L $path ]] && fail "dpkg -r left $path"
done <"$work/files"
leftover=$(dpkg-query -L kesmzn 2>/dev/null | grep -v '^/etc' || true)
[[ -z $leftover ]] || fail "after dpkg -r, dpkg still lists: $leftover"

echo "== dpkg --purge: nothing stays"
dpkg --purge kesmzn >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; give_up "dpkg --purge failed"; }
[[ -z $(installed) || $(installed) == "unknown ok not-installed" ]] || fail "after dpkg --purge the package is \"$(installed)\""
[[ ! -e /etc/kesmzn ]] || fail "dpkg --purge left /etc/kesmzn: $(ls -A /etc/kesmzn)"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs, runs and goes cleanly"
