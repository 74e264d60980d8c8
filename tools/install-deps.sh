#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
# Usage: tools/install-deps.sh [base|demo|gui|python|test|fuzz|browser|package|i686]...
set -euo pipefail

base=(g++ cmake ninja-build make pkg-config zlib1g-dev libsqlite3-dev libjpeg-dev
      libgtest-dev libbenchmark-dev)
demo=(libfltk1.3-dev)
gui=(xvfb fonts-dejavu-core)
# The Python binding (python/): built and tested with Debian's python3 only.
python=(python3 python3-pytest python3-setuptools python3-pip python3-wheel)
# libFuzzer and the sanitizer runtimes: libclang-rt-dev where the distribution has it (Debian
# 12), else the versioned package.
clang_rt=libclang-rt-dev
if ! apt-cache show "$clang_rt" >/dev/null 2>&1; then clang_rt=libclang-rt-14-dev; fi
fuzz=(clang "$clang_rt")
# The browser that renders the statistics page of orvex in the tests, and the tool with which
# CPack computes the Debian package's dependencies.
browser=(chromium)
package=(dpkg-dev)

want=("${base[@]}")
for group in "$@"; do
    case "$group" in
        base) ;;
        demo) want+=("${demo[@]}") ;;
        gui) want+=("${demo[@]}" "${gui[@]}") ;;
        python) want+=("${python[@]}") ;;
        test) want+=("${demo[@]}" "${gui[@]}" "${python[@]}") ;;
        fuzz) want+=("${fuzz[@]}") ;;
        browser) want+=("${browser[@]}") ;;
        package) want+=("${package[@]}") ;;
        i686) ;;  # below, after the base packages
        *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
    esac
done

install_i686() {
    # 32-bit x86: the i386 architecture and its packages, in a script of their own.
    for group in "$@"; do
        if [ "$group" = i686 ]; then "$(dirname "$0")/install-deps-i686.sh"; fi
    done
}

missing=()
for pkg in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then install_i686 "$@"; exit 0; fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
        echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_i686 "$@"
