#!/usr/bin/env bash
# Installs what the 32-bit x86 (i686) build needs, and only what is missing: the i386
# architecture for dpkg, the multilib compiler and the i386 development packages of the
# libraries the build finds with find_package. Called by tools/install-deps.sh for the group
# i686; can also be run on its own.
set -euo pipefail

pkgs=(g++-multilib zlib1g-dev:i386 libsqlite3-dev:i386 libgtest-dev:i386 libjpeg-dev:i386
      libbenchmark-dev:i386)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else SUDO="none"; fi
fi
run_root() {
    if [ "$SUDO" = none ]; then
        echo "install-deps-i686: '$*' needs root; run as root or install: ${pkgs[*]}" >&2
        exit 1
    fi
    $SUDO "$@"
}

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps-i686: enabling the i386 architecture"
    run_root dpkg --add-architecture i386
    need_update=1
fi

missing=()
for pkg in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# i386 packages of the same libraries upgrade their amd64 twins to the same version
# (Multi-Arch: same), so the index is always refreshed first.
echo "install-deps-i686: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
run_root apt-get -o DPkg::Lock::Timeout=900 update -qq
run_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
