# SPDX-License-Identifier: MIT
# Sourced by the scripts: installs the Debian packages that a script needs
# and a fresh machine lacks. Each script names the groups it needs:
#
#   softfilter_require_packages build native
#
# A group is an array softfilter_group_<name>. Each entry: a command or
# file that shows the package is there, then the package that brings it.
# A probe clang-rt/NAME is clang's run-time library NAME for this machine,
# wherever the installed clang keeps its run-time libraries.
#
# With SOFTFILTER_LIST_PACKAGES set, a script prints every package it needs,
# one a line, installs nothing and stops there.

# Configuring and building with the presets.
softfilter_group_build=(
    "cmake:cmake"
    "g++:g++"
    "ninja:ninja-build"
)

# The programs and the plug-ins, natively: the demo preset, and every
# native build.
softfilter_group_tools=(
    "/usr/include/png.h:libpng-dev"
    "/usr/include/nlohmann/json.hpp:nlohmann-json3-dev"
    "/usr/include/gelf.h:libelf-dev"
)

# The native and sanitizer presets' tests.
softfilter_group_native=(
    "/usr/src/googletest/CMakeLists.txt:googletest"
    "/usr/include/gtest/gtest.h:libgtest-dev"
    # The SDK test builds the example with pkg-config and make.
    "pkg-config:pkg-config"
    "make:make"
)

# Building for armhf: the cross compiler and the armhf libraries the
# programs and the plug-ins need, through Debian's multiarch (the armhf
# preset and the armhf package build).
softfilter_group_armhf_build=(
    "arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf"
    # The loader and C++ runtime of the armhf build, which qemu-arm finds
    # in this machine's root.
    "/lib/ld-linux-armhf.so.3:libc6:armhf"
    "/usr/lib/arm-linux-gnueabihf/libstdc++.so.6:libstdc++6:armhf"
    "/usr/lib/arm-linux-gnueabihf/libpng16.so:libpng-dev:armhf"
    # The ARM build's host layer reads ELF files with the target's libelf.
    "/usr/lib/arm-linux-gnueabihf/libelf.so:libelf-dev:armhf"
    # softfilter's video module, from Debian's armhf FFmpeg libraries.
    "/usr/lib/arm-linux-gnueabihf/pkgconfig/libavformat.pc:libavformat-dev:armhf"
    "/usr/lib/arm-linux-gnueabihf/pkgconfig/libavcodec.pc:libavcodec-dev:armhf"
    "/usr/lib/arm-linux-gnueabihf/pkgconfig/libswscale.pc:libswscale-dev:armhf"
    "/usr/lib/arm-linux-gnueabihf/pkgconfig/libswresample.pc:libswresample-dev:armhf"
    "/usr/lib/arm-linux-gnueabihf/pkgconfig/libavutil.pc:libavutil-dev:armhf"
)

# The armhf preset's tests and benchmarks, under qemu-arm.
softfilter_group_armhf=(
    "qemu-arm:qemu-user"
    "/usr/lib/arm-linux-gnueabihf/libgtest.a:libgtest-dev:armhf"
    "/usr/lib/arm-linux-gnueabihf/libbenchmark.so:libbenchmark-dev:armhf"
    # The ARMv6 musl test sysroot: apt-get source musl, then make.
    "dpkg-source:dpkg-dev"
    "make:make"
)

# The bench preset.
softfilter_group_bench=(
    "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
)

# Video files in softfilter apply: the native build has video unless it is
# configured without. The headers sit under a multiarch directory, so the
# packages are probed by their copyright files.
softfilter_group_video=(
    "pkg-config:pkg-config"
    "/usr/share/doc/libavformat-dev/copyright:libavformat-dev"
    "/usr/share/doc/libavcodec-dev/copyright:libavcodec-dev"
    "/usr/share/doc/libswscale-dev/copyright:libswscale-dev"
    "/usr/share/doc/libswresample-dev/copyright:libswresample-dev"
    "/usr/share/doc/libavutil-dev/copyright:libavutil-dev"
)

# softfilter show: SDL2, which the native build links into the show module.
softfilter_group_show=(
    "/usr/include/SDL2/SDL.h:libsdl2-dev"
)

# The show window's tests and benchmark: an X server of their own, keys
# typed into the window, the window captured (xwd).
softfilter_group_show_test=(
    "Xvfb:xvfb"
    "xdotool:xdotool"
    "xwd:x11-apps"
)

# The programs the video tests and the video benchmark make and read clips
# with.
softfilter_group_ffmpeg=(
    "ffmpeg:ffmpeg"
)

# scripts/package: Debian's tooling. With the groups build, tools, video
# and armhf_build, these are debian/control's Build-Depends for amd64 and
# for the armhf cross build, and nothing else.
softfilter_group_package=(
    "dpkg-buildpackage:dpkg-dev"
    # What dpkg-buildpackage requires of every build beside Build-Depends.
    "/usr/share/doc/build-essential/copyright:build-essential"
    "dh:debhelper"
    # pkg-config for the armhf package build: arm-linux-gnueabihf-pkg-config.
    "/usr/bin/arm-linux-gnueabihf-pkg-config:pkg-config:armhf"
)

# The package checks (tests/packages), which install what they need
# themselves: lintian; git, to build a commit again; qemu-arm, which the
# installed amd64 softfilter runs the armhf helper with; fakeroot, for
# dpkg as a user who is not root.
softfilter_group_package_checks=(
    "lintian:lintian"
    "git:git"
    "qemu-arm:qemu-user"
    "fakeroot:fakeroot"
)

# The documentation's tests: the examples' runner and the programs the
# examples run besides the build's (ffmpeg comes with the video group), and
# mandoc and man to check the man pages.
softfilter_group_docs=(
    "python3:python3"
    "file:file"
    "mandoc:mandoc"
    # man renders the pages through groff, as lintian checks them.
    "man:man-db"
)

# scripts/fuzz: clang and its libFuzzer runtime (of the default clang's
# version, through Debian's libclang-rt-dev).
softfilter_group_fuzz=(
    "clang++:clang"
    "clang-rt/fuzzer:libclang-rt-dev"
)

softfilter_require_packages() {
    local missing=() listed=() group entry probe package
    for group in "$@"; do
        if ! declare -p "softfilter_group_$group" >/dev/null 2>&1; then
            echo "setup.sh: no package group \"$group\"" >&2
            exit 2
        fi
        local -n entries="softfilter_group_$group"
        for entry in "${entries[@]}"; do
            probe=${entry%%:*}
            package=${entry#*:}
            if [[ -n ${SOFTFILTER_LIST_PACKAGES:-} ]]; then
                # Each package once, though two groups name it.
                [[ " ${listed[*]} " == *" $package "* ]] || { listed+=("$package"); echo "$package"; }
                continue
            fi
            if [[ $probe == clang-rt/* ]]; then
                local runtime="libclang_rt.${probe#clang-rt/}-$(uname -m).a"
                command -v clang >/dev/null 2>&1 &&
                    [[ -e $(clang -print-file-name="$runtime") ]] && continue
            elif [[ $probe == /* ]]; then
                [[ -e $probe ]] && continue
            else
                command -v "$probe" >/dev/null 2>&1 && continue
            fi
            [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
        done
        unset -n entries
    done
    [[ -n ${SOFTFILTER_LIST_PACKAGES:-} ]] && exit 0
    [[ ${#missing[@]} -eq 0 ]] && return 0

    local install="apt-get update && apt-get install -y ${missing[*]}"
    # Packages of the ARM target come from Debian's armhf multiarch.
    if [[ " ${missing[*]}" == *:armhf* ]]; then
        install="dpkg --add-architecture armhf && $install"
    fi
    if [[ $(id -u) -ne 0 ]]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            install="sudo sh -c '$install'"
        else
            echo "Missing packages: ${missing[*]}" >&2
            echo "Install them as root with:" >&2
            echo "    $install" >&2
            exit 1
        fi
    fi
    echo "==> installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    local start=$SECONDS
    eval "$install"
    echo "==> installed ${#missing[@]} packages and what they need in $((SECONDS - start)) s"
}
