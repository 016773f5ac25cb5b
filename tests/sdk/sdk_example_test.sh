#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# sdk_example_test.sh BUILD_DIR EXAMPLE_DIR CC CXX LIBDIR PLUGINDIR [arm]
#
# LIBDIR and PLUGINDIR are the build's, relative to the install prefix;
# "arm" cross-builds the example for ARM too.
set -euo pipefail
build=$1 example=$(realpath "$2") cc=$3 cxx=$4 libdir=$5 plugindir=$6 arm=${7:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
softfilter=$prefix/bin/softfilter
[[ -x $softfilter ]] || fail "no $softfilter"

# A plug-in of the SDK exports one function and needs nothing but the C
# library.
check_plugin_file() {
    local plugin=$1 dyn exports
    [[ -f $plugin ]] || fail "$plugin was not built"
    dyn=$(readelf -d -W "$plugin")
    [[ $(grep -c '(NEEDED)' <<<"$dyn") == 1 && $dyn == *'[libc.so.6]'* ]] ||
        fail "$plugin needs more than libc.so.6: $(grep '(NEEDED)' <<<"$dyn")"
    exports=$(readelf --dyn-syms -W "$plugin" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" {print $8}')
    [[ $exports == softfilter_get_implementation ]] ||
        fail "$plugin exports other symbols than softfilter_get_implementation: $exports"
}

# ... and, loaded by the installed softfilter, it keeps the contract and
# mirrors: a test card mirrored differs, mirrored twice is the card again.
check_plugin() {
    local plugin=$1
    check_plugin_file "$plugin"
    "$softfilter" check "$plugin" >"$work/check.log" ||
        { cat "$work/check.log"; fail "softfilter check $plugin"; }

    "$softfilter" apply "$prefix/$plugindir/kessrow.so" --set px=0 testcard:64x16 "$work/card.png"
    "$softfilter" apply "$plugin" testcard:64x16 "$work/mirrored.png"
    "$softfilter" apply "$plugin" "$work/mirrored.png" "$work/twice.png"
    ! cmp -s "$work/card.png" "$work/mirrored.png" || fail "$plugin left the picture as it was"
    cmp -s "$work/card.png" "$work/twice.png" || fail "$plugin mirrored twice is not the picture"
    # Whole pixels, each row's in reverse order, in both formats: two raw
    # rows of three XRGB8888 pixels, or of six RGB565 ones, all bytes
    # distinct.
    printf '\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c' \
        >"$work/rows.raw"
    printf '\x09\x0a\x0b\x0c\x05\x06\x07\x08\x01\x02\x03\x04\x19\x1a\x1b\x1c\x15\x16\x17\x18\x11\x12\x13\x14' \
        >"$work/rows-bgr0.raw"
    printf '\x0b\x0c\x09\x0a\x07\x08\x05\x06\x03\x04\x01\x02\x1b\x1c\x19\x1a\x17\x18\x15\x16\x13\x14\x11\x12' \
        >"$work/rows-rgb565le.raw"
    "$softfilter" apply "$plugin" -q --raw 3x2 "$work/rows.raw" "$work/mirrored-bgr0.raw"
    "$softfilter" apply "$plugin" -q --raw 6x2 --pix-fmt rgb565le "$work/rows.raw" "$work/mirrored-rgb565le.raw"
    for fmt in bgr0 rgb565le; do
        cmp -s "$work/rows-$fmt.raw" "$work/mirrored-$fmt.raw" ||
            fail "$plugin in $fmt: $(od -An -tx1 "$work/mirrored-$fmt.raw" | tr -s ' \n' ' '), not each row reversed by pixels"
    done
    echo "ok: $plugin"
}

# find_package(softfilter), from the prefix alone.
cmake -S "$example" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/cmake.log" ||
    { cat "$work/cmake.log"; fail "configuring the example with find_package(softfilter)"; }
cmake --build "$work/cmake" -v >>"$work/cmake.log" ||
    { cat "$work/cmake.log"; fail "building the example with find_package(softfilter)"; }
check_plugin "$work/cmake/mirror.so"
# Without a build type the plug-in is still optimised, and it installs
# under the example's own prefix, not softfilter's.
grep 'mirror\.cpp' "$work/cmake.log" | grep -qE '(^| )-O2( |$)' ||
    { cat "$work/cmake.log"; fail "the example without a build type is not built with -O2"; }
cmake --install "$work/cmake" --prefix "$work/consumer" >>"$work/cmake.log" ||
    { cat "$work/cmake.log"; fail "installing the example"; }
[[ -f $work/consumer/$plugindir/mirror.so && ! -e $prefix/$plugindir/mirror.so ]] ||
    fail "the example is not installed into its own prefix's $plugindir: $(find "$work/consumer" "$prefix" -name mirror.so)"

# make and pkg-config.
mkdir "$work/make"
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig \
    make -C "$work/make" -f "$example/Makefile" CC="$cc" CXX="$cxx" >"$work/make.log" ||
    { cat "$work/make.log"; fail "building the example with pkg-config"; }
check_plugin "$work/make/mirror.so"
# softfilter.pc: the paths of the prefix it was installed to, with no
# detour, and plugindir under any prefix a consumer names.
cflags=$(PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig pkg-config --cflags softfilter)
[[ ${cflags% } == "-I$prefix/include" ]] ||
    fail "softfilter.pc Cflags: $cflags"
[[ $(PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig pkg-config --define-variable=prefix=/opt/p \
     --variable=plugindir softfilter) == "/opt/p/$plugindir" ]] ||
    fail "softfilter.pc: plugindir does not follow the prefix"

# A cross build for 32-bit ARM with the same installed SDK, whose CMake
# package holds no compiled code, and its toolchain file: found as for a
# native build.
if [[ $arm == arm ]]; then
    cmake -S "$example" -B "$work/arm" --toolchain "$prefix/share/cmake/softfilter/armhf-toolchain.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" >"$work/arm.log" &&
        cmake --build "$work/arm" >>"$work/arm.log" ||
        { cat "$work/arm.log"; fail "cross-building the example for ARM"; }
    check_plugin_file "$work/arm/mirror.so"
    readelf -h "$work/arm/mirror.so" | grep -q 'Machine: *ARM$' || fail "$work/arm/mirror.so is not ARM code"
    echo "ok: $work/arm/mirror.so (ARM)"
fi
