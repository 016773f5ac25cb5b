# SPDX-License-Identifier: MIT
# Sourced by scripts/test: builds an ARMv6 + VFPv2 hard-float C library, musl
# from Debian's source package, into build/armv6-musl/sysroot, once. Debian's
# armhf glibc is ARMv7 code, so it cannot show that the plug-ins run on an
# ARM1176; this sysroot can. Also builds the compiler run-time routines that
# musl needs, for ARMv6 (tests/arm/armv6_rt.c), since Debian's libgcc has
# them only as ARMv7 code.
#
#   softfilter_armv6_sysroot    sets SOFTFILTER_ARMV6_SYSROOT and
#                               SOFTFILTER_ARMV6_RT (the run-time archive)

# The ARMv6 target as the plug-ins are built for it (cmake/plugin.cmake).
read -r -a SOFTFILTER_ARMV6_FLAGS < <(cmake -P cmake/print-armv6-flags.cmake)
SOFTFILTER_ARMV6_CC=arm-linux-gnueabihf-gcc

# Builds the run-time routines into $1/libarmv6rt.a.
softfilter_armv6_rt() {
    local out=$1 src=tests/arm
    mkdir -p "$out"
    "$SOFTFILTER_ARMV6_CC" "${SOFTFILTER_ARMV6_FLAGS[@]}" -O2 -fPIC -Wall -Wextra -Werror \
        -ffreestanding -c "$src/armv6_rt.c" -o "$out/armv6_rt.o"
    "$SOFTFILTER_ARMV6_CC" "${SOFTFILTER_ARMV6_FLAGS[@]}" -fPIC \
        -c "$src/armv6_rt_arm.S" -o "$out/armv6_rt_arm.o"
    rm -f "$out/libarmv6rt.a"
    arm-linux-gnueabihf-ar rcs "$out/libarmv6rt.a" "$out/armv6_rt.o" "$out/armv6_rt_arm.o"
}

# Fetches Debian's musl source package into $1, through a deb-src entry in
# a file of its own that is removed again whatever happens. The index goes
# to a directory of its own under $1, so the machine's apt state is left as
# it was; apt checks the package against the archive's signed index. apt
# runs one at a time with the machine's other users of /tmp/apt.lock.
softfilter_fetch_musl_source() {
    local dir=$1 list=/etc/apt/sources.list.d/softfilter-musl-src.sources
    local origin suite
    # The archive and release that the machine installs from, as apt knows
    # them: the archive of the release itself, not of its updates, in
    # whatever file and form the machine's sources are kept.
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    origin=$(apt-get indextargets --format '$(CODENAME) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
             awk -v suite="$suite" '$1 == suite { print $2; exit }' || true)
    origin=${origin:-http://deb.debian.org/debian}
    mkdir -p "$dir/apt-lists/partial"
    # The project's build directory is not writable by apt's _apt user, so
    # apt downloads as the caller, as it would fall back to anyway.
    local apt=(apt-get -qq -o "Dir::Etc::sourcelist=$list" -o Dir::Etc::sourceparts=-
               -o "Dir::State::Lists=$PWD/$dir/apt-lists" -o Dir::Cache::pkgcache=
               -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root)
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo -n)
    (
        trap '"${sudo[@]}" rm -f "$list"' EXIT
        "${sudo[@]}" tee "$list" >/dev/null <<SOURCES
Types: deb-src
URIs: $origin
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
        flock /tmp/apt.lock "${sudo[@]}" "${apt[@]}" update
        cd "$dir" && flock /tmp/apt.lock "${sudo[@]}" "${apt[@]}" source musl
    )
}

softfilter_armv6_sysroot() {
    local root=build/armv6-musl
    SOFTFILTER_ARMV6_SYSROOT=$PWD/$root/sysroot
    SOFTFILTER_ARMV6_RT=$PWD/$root/rt/libarmv6rt.a
    # The cache holds as long as this script, the routines and the flags are
    # unchanged.
    local stamp
    stamp=$( (cat scripts/lib/armv6-sysroot.sh tests/arm/armv6_rt.c tests/arm/armv6_rt_arm.S
              echo "${SOFTFILTER_ARMV6_FLAGS[*]}") | sha256sum)
    if [[ -e $SOFTFILTER_ARMV6_SYSROOT/.complete &&
          $(<"$SOFTFILTER_ARMV6_SYSROOT/.complete") == "$stamp" ]]; then
        echo "==> ARMv6 musl sysroot: cached in $root/sysroot"
        return 0
    fi
    echo "==> ARMv6 musl sysroot: building from Debian's musl source package into $root"
    local start=$SECONDS
    rm -rf "$root"
    softfilter_armv6_rt "$root/rt"
    softfilter_fetch_musl_source "$root/src"
    local src
    src=$(find "$root/src" -mindepth 1 -maxdepth 1 -type d -name 'musl-*' | head -n 1)
    [[ -n $src ]] || { echo "musl source not found in $root/src" >&2; return 1; }
    (
        cd "$src"
        # The run-time routines are hidden: musl's loader calls some of them
        # before it has relocated itself. The loader's link goes into the
        # sysroot too, not into the machine's /lib: programs are started
        # through it explicitly.
        CC=$SOFTFILTER_ARMV6_CC CROSS_COMPILE=arm-linux-gnueabihf- \
        CFLAGS="${SOFTFILTER_ARMV6_FLAGS[*]} -O2" LIBCC=$SOFTFILTER_ARMV6_RT \
            ./configure --target=arm-linux-musleabihf --prefix="$SOFTFILTER_ARMV6_SYSROOT" \
                        --syslibdir="$SOFTFILTER_ARMV6_SYSROOT/lib" --disable-wrapper >configure.log
        make -j "$(nproc)" >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
        make install >install.log
    )
    echo "$stamp" >"$SOFTFILTER_ARMV6_SYSROOT/.complete"
    echo "==> ARMv6 musl sysroot: built in $((SECONDS - start)) s"
}
