#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each script asks for the packages it needs and no others: the demo, which
# builds natively, must not install the ARM cross compiler, qemu or the
# benchmark library. Runs each script as far as its package list.
set -uo pipefail
cd "$(dirname "$0")/../.."

failures=0
# script, then packages it must ask for, then "!" and packages it must not.
cases=(
    "demo cmake g++ ninja-build libpng-dev libgtest-dev libavformat-dev libsdl2-dev ! ffmpeg xvfb g++-arm-linux-gnueabihf qemu-user libbenchmark-dev clang"
    "test cmake ninja-build libpng-dev libgtest-dev libavformat-dev libsdl2-dev xvfb xdotool x11-apps ffmpeg g++-arm-linux-gnueabihf qemu-user lintian libavformat-dev:armhf debhelper mandoc ! libbenchmark-dev"
    "package cmake ninja-build g++-arm-linux-gnueabihf dpkg-dev debhelper lintian libsdl2-dev ! xvfb libbenchmark-dev clang"
    "bench cmake ninja-build libbenchmark-dev ! g++-arm-linux-gnueabihf qemu-user libpng-dev"
    "fuzz clang libclang-rt-dev ! g++-arm-linux-gnueabihf qemu-user libbenchmark-dev"
)
for line in "${cases[@]}"; do
    read -r script wanted <<<"$line"
    if ! listed=$(SOFTFILTER_LIST_PACKAGES=1 "scripts/$script" </dev/null 2>&1); then
        echo "FAIL scripts/$script: listing its packages failed: $listed"
        failures=$((failures + 1))
        continue
    fi
    must=1
    for package in $wanted; do
        if [[ $package == "!" ]]; then
            must=0
            continue
        fi
        if grep -qxF -- "$package" <<<"$listed"; then found=1; else found=0; fi
        if [[ $found -ne $must ]]; then
            echo "FAIL scripts/$script: $package $([[ $must -eq 1 ]] && echo missing || echo "asked for, not needed")"
            failures=$((failures + 1))
        fi
    done
done
if [[ $failures -ne 0 ]]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "every script asks for what it needs"
