#!/usr/bin/env bash
# 32-bit Wine for the Windows tests, on a 64-bit kernel that cannot run 32-bit programs itself: QEMU's
# user-mode emulator runs them, registered with the kernel's binfmt_misc under a name of its own.
#
#   scripts/wine32.sh setup DIR    installs what is missing (32-bit Wine; QEMU's qemu-i386 taken from
#                                  the qemu-user package of bookworm-backports into DIR, not installed),
#                                  registers the emulator as "kesmzn-i386" and checks that 32-bit Wine
#                                  runs; prints the path of its loader. Exit 3 with the reason on
#                                  standard error when this machine cannot do it (not root, no
#                                  binfmt_misc, the emulator does not run Wine).
#   scripts/wine32.sh install DIR  only the first half: installs 32-bit Wine and fetches the emulator
#                                  into DIR (the test command does it in the background, early).
#   scripts/wine32.sh remove       unregisters the emulator (nothing else is undone).
#
# bookworm's own QEMU (7.2) does not run 32-bit Wine (its first boot fails to map the shared user
# data); 10.0 from backports does. The backports suite is added to apt's sources with its default low
# priority, so it is used for that one package, asked for by name, and for nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

handler=kesmzn-i386
binfmt=/proc/sys/fs/binfmt_misc
loader=/usr/lib/wine/wine
backports=/etc/apt/sources.list.d/kesmzn-bookworm-backports.sources
# The i386 ELF header as QEMU registers it: class 32-bit, little endian, type executable or shared
# object, machine 386.
magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

cannot() {
  echo "$*" >&2
  exit 3
}

unregister() {
  if [[ -e $binfmt/$handler ]]; then echo -1 >"$binfmt/$handler"; fi
}

runs_wine32() {
  [[ -x $loader ]] && [[ $(file -bL "$loader" 2>/dev/null) == *"32-bit"* ]] &&
    timeout 60 "$loader" --version >/dev/null 2>&1
}

install_wine32() {
  local dir=$1
  ((EUID == 0)) || cannot "not root: 32-bit Wine cannot be installed"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
  # Its progress goes to standard error: standard output carries only the loader's path.
  source scripts/packages.sh
  bash scripts/ensure-packages.sh "${kesmzn_wine32_packages[@]}" >&2

  mkdir -p "$dir"
  local qemu=$dir/qemu-i386
  if [[ ! -x $qemu ]]; then
    if [[ ! -f $backports ]]; then
      printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$backports"
      apt-get update -qq
    fi
    local download
    download=$(mktemp -d)
    # apt's own user cannot write into a root-only temporary folder: download as root, said quietly.
    (cd "$download" && apt-get download -qq qemu-user/bookworm-backports 2>/dev/null) ||
      { rm -rf "$download"; cannot "qemu-user could not be downloaded from bookworm-backports"; }
    dpkg-deb --fsys-tarfile "$download"/qemu-user_*.deb | tar -xO ./usr/bin/qemu-i386 >"$qemu.part"
    rm -rf "$download"
    chmod +x "$qemu.part"
    mv "$qemu.part" "$qemu"
  fi
}

setup() {
  local dir=$1
  local qemu=$dir/qemu-i386
  ((EUID == 0)) || cannot "not root: an emulator for 32-bit programs cannot be registered"
  if [[ ! -e $binfmt/register ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
      cannot "binfmt_misc is not available ($binfmt cannot be mounted)"
  fi
  install_wine32 "$dir"

  # A handler left by a run that was killed is replaced; F opens the emulator now, so it serves every
  # mount namespace and needs no path at run time.
  unregister
  echo ":$handler:M::$magic:$mask:$(realpath "$qemu"):F" >"$binfmt/register" ||
    cannot "the kernel refused the binfmt_misc handler for $qemu"
  if ! runs_wine32; then
    unregister
    cannot "32-bit Wine ($loader) does not run under $qemu"
  fi
  echo "$loader"
}

usage="usage: $0 setup DIR | install DIR | remove"
case ${1:-} in
  setup) (($# == 2)) || { echo "$usage" >&2; exit 2; }; setup "$2" ;;
  install) (($# == 2)) || { echo "$usage" >&2; exit 2; }; install_wine32 "$2" ;;
  remove) unregister ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
