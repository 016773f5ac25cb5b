# SPDX-License-Identifier: MIT
# Sourced by scripts/test: checks the release that scripts/package wrote.
#
# softfilter_check_packages DIST
#
# For each architecture and package: the control fields, the files (those the
# package must hold and no others, owned by root, stripped, for the right
# machine, without a path of this checkout in them), dependencies that are
# exactly the packages holding the libraries the files need, the archive
# holding the same files, lintian without errors. SHA256SUMS covers dist/.
# Then the amd64 packages are installed with dpkg into a throw-away root:
# the installed softfilter checks the installed plug-ins, the installed SDK
# builds the example plug-in, and purging them leaves nothing behind.

softfilter_check_packages() (
    set -euo pipefail
    dist=$1
    src=$PWD
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT

    fail() {
        echo "package check: $*" >&2
        exit 1
    }

    version=$(sed -n 's/^project(softfilter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    [[ -n $version ]] || fail "no project version in CMakeLists.txt"

    echo "--> SHA256SUMS"
    [[ -f $dist/SHA256SUMS ]] || fail "$dist/SHA256SUMS is missing"
    (cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$dist/SHA256SUMS does not match"
    diff <(awk '{print $2}' "$dist/SHA256SUMS" | sort) \
        <(cd "$dist" && ls | grep -vx SHA256SUMS | sort) ||
        fail "SHA256SUMS does not list exactly the files of $dist"

    for arch in amd64 armhf; do
        multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
        case $arch in
            amd64) machine="Advanced Micro Devices X86-64" ;;
            armhf) machine="ARM" ;;
        esac
        packages=(plugins dev)
        if grep -qiE '^SOFTFILTER_BUILD_TOOLS(:[A-Z]+)?=(ON|1|TRUE|YES|Y)$' "build/package/$arch/CMakeCache.txt"; then
            packages+=(tools)
        elif [[ -e $dist/softfilter-tools_${version}_$arch.deb ]]; then
            fail "softfilter-tools for $arch, whose build has no tools"
        fi
        for package in "${packages[@]}"; do
            softfilter_check_one_package
        done
    done

    echo "--> lintian"
    local lintian status=0
    lintian=$(lintian --fail-on error "$dist"/*.deb 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$lintian" || true
    [[ $status == 0 ]] || fail "lintian reports errors"

    softfilter_check_installed_packages
    echo "--> packages: all checks passed"
)

# The checks of one package: $package of $arch, from the function above.
softfilter_check_one_package() {
    local name=softfilter-$package
    local deb=$dist/${name}_${version}_$arch.deb
    local archive=$dist/$name-$version-$arch.tar.gz
    echo "--> $name $version $arch"
    [[ -f $deb ]] || fail "$deb is missing"
    [[ -f $archive ]] || fail "$archive is missing"

    # Control fields, and no maintainer scripts.
    local field expect
    for field in Package:$name Version:$version Architecture:$arch; do
        expect=${field#*:}
        field=${field%%:*}
        [[ $(dpkg-deb -f "$deb" "$field") == "$expect" ]] ||
            fail "$deb: $field is '$(dpkg-deb -f "$deb" "$field")', not '$expect'"
    done
    [[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "$deb has no Maintainer"
    [[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vx './' | sort | tr '\n' ' ') == './control ./md5sums ' ]] ||
        fail "$deb: control members other than control and md5sums"

    # The files, exactly.
    local contents files
    contents=$(dpkg-deb --contents "$deb")
    if grep -v ' root/root ' <<<"$contents"; then
        fail "$deb: files not owned by root"
    fi
    files=$(awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' <<<"$contents" | sort)
    local expected=(usr/share/doc/$name/changelog.gz usr/share/doc/$name/copyright)
    case $package in
        plugins)
            expected+=(usr/lib/$multiarch/softfilter/kessrow.so usr/lib/$multiarch/softfilter/tolvane.so
                usr/share/doc/softfilter/LICENSE usr/share/doc/softfilter/README.md) ;;
        dev)
            expected+=(usr/include/softfilter.h usr/lib/$multiarch/pkgconfig/softfilter.pc)
            local cmakedir=usr/lib/$multiarch/cmake/softfilter
            expected+=($cmakedir/plugin.cmake $cmakedir/softfilter-exports.map
                $cmakedir/softfilterConfig.cmake $cmakedir/softfilterConfigVersion.cmake
                $cmakedir/softfilterTargets.cmake) ;;
        tools)
            # softfilter, and the programs softfilter-<command> that it runs;
            # a man page only for a program that is there.
            expected+=(usr/bin/softfilter usr/share/man/man1/softfilter.1.gz usr/share/man/man5/softfilter.conf.5.gz)
            local program
            for program in $(grep -E '^usr/bin/softfilter-[a-z0-9]+$' <<<"$files"); do
                expected+=("$program")
                if grep -qx "usr/share/man/man1/${program#usr/bin/}.1.gz" <<<"$files"; then
                    expected+=("usr/share/man/man1/${program#usr/bin/}.1.gz")
                fi
            done ;;
    esac
    diff <(printf '%s\n' "${expected[@]}" | sort) - <<<"$files" ||
        fail "$deb: files differ from what it must hold (< missing, > not wanted)"
    if awk '$1 !~ /^d/' <<<"$contents" | grep -v ' \./usr/bin/' | grep -v '^-rw-r--r-- '; then
        fail "$deb: files other than programs that are not mode 644"
    fi
    if grep ' \./usr/bin/.' <<<"$contents" | grep -v '^-rwxr-xr-x '; then
        fail "$deb: programs that are not mode 755"
    fi

    # What the files are, and what they need.
    local root=$work/$arch/$name file needed=() lib
    mkdir -p "$root"
    dpkg-deb -x "$deb" "$root"
    if grep -rlF "$src" "$root"; then
        fail "$deb: files hold a path of the build: $src"
    fi
    while IFS= read -r file; do
        [[ $(head -c 4 "$file" | tr -d '\0') == $'\x7fELF' ]] || continue
        readelf -h "$file" | grep -q "Machine: *$machine\$" || fail "${file#"$root"/} is not for $machine"
        if readelf -S -W "$file" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
            fail "${file#"$root"/} is not stripped"
        fi
        needed+=($(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'))
    done < <(find "$root" -type f)
    for file in $(find "$root/usr/share/man" -name '*.gz' 2>/dev/null); do
        gzip -t "$file" || fail "${file#"$root"/} is not a gzip file"
    done

    # Depends: the packages of this machine that hold the needed libraries,
    # each with a lower version bound, and nothing else.
    local depends owners=() owner names
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in $(printf '%s\n' "${needed[@]}" | sort -u); do
        owner=$(dpkg -S "/lib/$multiarch/$lib" "/usr/lib/$multiarch/$lib" 2>/dev/null | head -n 1 |
            sed 's/[:,].*//') || true
        [[ -n $owner ]] || fail "$deb: no $arch package of this machine holds $lib, which it needs"
        owners+=("$owner")
    done
    names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep . | sort -u || true)
    diff <(printf '%s\n' "${owners[@]}" | grep . | sort -u) <(grep . <<<"$names" || true) ||
        fail "$deb: Depends '$depends' is not the packages of the libraries it needs (< missing, > not needed)"
    if [[ -n $depends ]] && tr ',' '\n' <<<"$depends" | grep -v '(>= [^)]*)'; then
        fail "$deb: a dependency without a lower version bound"
    fi
    if [[ $package == plugins && $names != libc6 ]]; then
        fail "$deb: the plug-ins need more than the C library: $depends"
    fi
    local relation other
    for relation in Recommends Suggests; do
        for other in $(dpkg-deb -f "$deb" "$relation" | tr ',' '\n' | sed 's/^ *//; s/ .*//'); do
            [[ $other != softfilter-* || -f $dist/${other}_${version}_$arch.deb ]] ||
                fail "$deb: $relation $other, which is not packaged for $arch"
        done
    done

    # The archive: one folder of its own name, with the same files.
    local top
    mkdir -p "$work/archives/$arch"
    tar -xzf "$archive" -C "$work/archives/$arch"
    top=$(tar -tzf "$archive" | sed 's,/.*,,' | sort -u)
    [[ $top == "$name-$version-$arch" ]] || fail "$archive does not unpack into $name-$version-$arch/: $top"
    diff -r "$root/usr" "$work/archives/$arch/$top" ||
        fail "$archive does not hold the same files as $deb"
    diff <(cd "$root/usr" && find . -printf '%p %m\n' | sort) \
        <(cd "$work/archives/$arch/$top" && find . -printf '%p %m\n' | sort) ||
        fail "$archive: modes differ from $deb"
}

# The amd64 packages installed with dpkg into a throw-away root, whose
# package database is a copy of this machine's: the dependencies are those
# of this machine, and nothing of it changes.
softfilter_check_installed_packages() {
    echo "--> dpkg -i, use and purge the amd64 packages in a throw-away root"
    local root=$work/root multiarch
    multiarch=$(dpkg-architecture -a amd64 -qDEB_HOST_MULTIARCH 2>/dev/null)
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
    : >"$root/var/lib/dpkg/available"
    local dpkg=(dpkg --root="$root" --log=/dev/null)
    if [[ $(id -u) -ne 0 ]]; then
        dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
    fi
    local debs=("$dist"/*_"${version}"_amd64.deb) installed=()
    "${dpkg[@]}" -i "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg -i of the amd64 packages"; }
    local deb
    for deb in "${debs[@]}"; do
        installed+=("$(dpkg-deb -f "$deb" Package)")
    done
    dpkg-query --admindir="$root/var/lib/dpkg" -W "${installed[@]}" >/dev/null ||
        fail "dpkg does not list the installed packages"

    local softfilter=$root/usr/bin/softfilter plugin
    [[ $("$softfilter" --version) == "softfilter $version "* ]] ||
        fail "the installed softfilter --version: $("$softfilter" --version)"
    for plugin in "$root/usr/lib/$multiarch/softfilter/"*.so; do
        "$softfilter" check "$plugin" >"$work/check.log" 2>&1 ||
            { cat "$work/check.log"; fail "the installed softfilter check ${plugin#"$root"}"; }
        echo "    softfilter check ${plugin#"$root"}: $(tail -n 1 "$work/check.log")"
    done

    cmake -S examples/mirror -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" \
        >"$work/example.log" 2>&1 &&
        cmake --build "$work/example" >>"$work/example.log" 2>&1 ||
        { cat "$work/example.log"; fail "building examples/mirror against the installed softfilter-dev"; }
    "$softfilter" check "$work/example/mirror.so" >"$work/check.log" 2>&1 ||
        { cat "$work/check.log"; fail "softfilter check of the example built against softfilter-dev"; }
    echo "    examples/mirror built with the installed SDK: $(tail -n 1 "$work/check.log")"

    "${dpkg[@]}" --purge "${installed[@]}" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg --purge of the amd64 packages"; }
    local left
    left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path ./var/lib/dpkg \
        ! -path './var/lib/dpkg/*')
    [[ -z $left ]] || fail "purging the packages left behind: $left"
    if dpkg-query --admindir="$root/var/lib/dpkg" -W "${installed[@]}" >/dev/null 2>&1; then
        fail "dpkg still lists the purged packages"
    fi
    echo "    purged: nothing left behind"
}
