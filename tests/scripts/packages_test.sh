#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each script asks for the packages it needs and no others: the demo, which
# builds the programs and the plug-ins natively without the tests, must not
# install GoogleTest, ffmpeg, the ARM cross compiler, qemu or the benchmark
# library; the package build asks for Build-Depends only. Runs each script
# as far as its package list.
set -uo pipefail
cd "$(dirname "$0")/../.."

failures=0
# script, then packages it must ask for, then "!" and packages it must not.
cases=(
    "demo cmake g++ ninja-build libpng-dev libelf-dev nlohmann-json3-dev libavformat-dev libsdl2-dev ! googletest libgtest-dev ffmpeg xvfb g++-arm-linux-gnueabihf qemu-user libbenchmark-dev clang"
    "test cmake ninja-build libpng-dev libgtest-dev libavformat-dev libsdl2-dev xvfb xdotool x11-apps ffmpeg g++-arm-linux-gnueabihf qemu-user lintian libavformat-dev:armhf debhelper mandoc ! libbenchmark-dev"
    # The package build: Build-Depends and Debian's tooling, no test's package.
    "package cmake ninja-build g++ pkg-config libpng-dev libelf-dev nlohmann-json3-dev libavformat-dev libswresample-dev libsdl2-dev g++-arm-linux-gnueabihf libpng-dev:armhf libavformat-dev:armhf dpkg-dev debhelper ! lintian googletest libgtest-dev libgtest-dev:armhf libbenchmark-dev:armhf qemu-user ffmpeg clang xvfb"
    # The package checks install what they need beyond it themselves.
    "tests/packages/check-packages.sh lintian qemu-user git ! googletest libgtest-dev:armhf libbenchmark-dev:armhf"
    "tests/packages/reproducible.sh git ! googletest libgtest-dev:armhf libbenchmark-dev:armhf"
    "bench cmake ninja-build libbenchmark-dev ! g++-arm-linux-gnueabihf qemu-user libpng-dev"
    "fuzz clang libclang-rt-dev ! g++-arm-linux-gnueabihf qemu-user libbenchmark-dev"
)
for line in "${cases[@]}"; do
    read -r script wanted <<<"$line"
    # A name of scripts/, or a path in the source tree.
    [[ $script == */* ]] || script=scripts/$script
    if ! listed=$(SOFTFILTER_LIST_PACKAGES=1 "$script" </dev/null 2>&1); then
        echo "FAIL $script: listing its packages failed: $listed"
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
            echo "FAIL $script: $package $([[ $must -eq 1 ]] && echo missing || echo "asked for, not needed")"
            failures=$((failures + 1))
        fi
    done
done
# scripts/package asks for debian/control's Build-Depends (each package's
# name, for the build machine or for armhf), the compilers and Debian's
# tooling, and nothing else: Debian's build machines install no more.
build_depends=$(awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, "") }
                     on && /^[^ \t]/ && !/^Build-Depends:/ { on = 0 }
                     on { print }' debian/control | tr ',' '\n' |
                awk '{ print $1 }' | sed 's/^debhelper-compat$/debhelper/' | grep -v '^$')
toolchain="g++ g++-arm-linux-gnueabihf build-essential dpkg-dev libc6:armhf libstdc++6:armhf"
listed=$(SOFTFILTER_LIST_PACKAGES=1 scripts/package </dev/null)
for package in $build_depends; do
    grep -qxF -- "$package" <<<"$listed" ||
        { echo "FAIL scripts/package: $package of Build-Depends missing"; failures=$((failures + 1)); }
done
for package in $listed; do
    if ! grep -qxF -- "${package%:armhf}" <<<"$build_depends" && [[ " $toolchain " != *" $package "* ]]; then
        echo "FAIL scripts/package: $package asked for, not in Build-Depends"
        failures=$((failures + 1))
    fi
done

if [[ $failures -ne 0 ]]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "every script asks for what it needs"
