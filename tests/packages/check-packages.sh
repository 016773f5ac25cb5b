#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-packages.sh SOURCE_DIR DIST COMPONENTS
#
# Checks the release that scripts/package wrote into DIST; COMPONENTS holds
# <arch>/install_manifest_<component>.txt, what each install component of
# the package builds installed; build-<arch>.log, the builds' logs, lie in
# its parent folder.
#
# For each package: the control fields and Multi-Arch, the files (exactly
# those of its install components, as debian/components assigns them, and
# Debian's copyright and changelog), owned by root, stripped, for the right
# machine, without a path of the build in them; dependencies that are
# exactly the packages holding the libraries the files need; the archive
# holding the same files; lintian without errors or warnings; SHA256SUMS
# covering DIST. Then the packages are installed with dpkg into a throw-away
# root, amd64 and armhf side by side with the armhf helper: the installed
# softfilter checks and runs the installed plug-ins of both machines and an
# ARM plug-in built with the installed SDK, with no variable set; purging
# leaves nothing behind.
set -euo pipefail
# What the checks need besides the package build's own packages.
source "$(dirname "$0")/../../scripts/lib/setup.sh"
softfilter_require_packages package_checks
src=$(realpath "$1") dist=$(realpath "$2") components=$(realpath "$3")
cd "$src"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "package check: $*" >&2
    exit 1
}

version=$(dpkg-parsechangelog -S Version)
[[ -n $version ]] || fail "no version in debian/changelog"

echo "--> SHA256SUMS"
[[ -f $dist/SHA256SUMS ]] || fail "$dist/SHA256SUMS is missing: run scripts/package first"
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$dist/SHA256SUMS does not match"
diff <(awk '{print $2}' "$dist/SHA256SUMS" | sort) \
    <(cd "$dist" && ls | grep -vx SHA256SUMS | sort) ||
    fail "SHA256SUMS does not list exactly the files of $dist"

# dpkg-buildpackage without nocheck runs the build's own check (debian/rules):
# one verdict line per plug-in in the native build's log, none in the cross
# build's, whose programs do not run here.
echo "--> the package builds' own check"
for arch in amd64 armhf; do
    log=$components/../build-$arch.log
    [[ -f $log ]] || fail "$log is missing: run scripts/package first"
    verdicts=$(grep -cE '^[0-9]+ passed, 0 failed$' "$log" || true)
    expected=0
    [[ $arch == "$(dpkg --print-architecture)" ]] && expected=2
    [[ $verdicts -eq $expected ]] ||
        fail "the $arch package build checked $verdicts plug-ins, not $expected; see $log"
done

# The packages of each architecture, and their Multi-Arch: the plug-ins and
# the SDK install side by side with those of another architecture; the
# programs of one architecture serve all.
declare -A multi_arch=([softfilter-plugins]=same [softfilter-dev]=same [softfilter-tools]=foreign
                       [softfilter-armhf-helper]=foreign)
packages_of() {
    case $1 in
        amd64) echo softfilter-plugins softfilter-dev softfilter-tools ;;
        armhf) echo softfilter-plugins softfilter-dev softfilter-tools softfilter-armhf-helper ;;
    esac
}
debs=$(cd "$dist" && ls *.deb | sort | tr '\n' ' ')
expected_debs=$(for arch in amd64 armhf; do for name in $(packages_of $arch); do
    echo "${name}_${version}_$arch.deb"; done; done | sort | tr '\n' ' ')
[[ $debs == "$expected_debs" ]] || fail "$dist holds the packages $debs, not $expected_debs"

# The checks of one package: $name of $arch.
check_package() {
    local deb=$dist/${name}_${version}_$arch.deb
    local archive=$dist/$name-$version-$arch.tar.gz
    echo "--> $name $version $arch"
    [[ -f $archive ]] || fail "$archive is missing"

    # Control fields, and no maintainer scripts.
    local field expect
    for field in Package:$name Version:$version Architecture:$arch Multi-Arch:${multi_arch[$name]}; do
        expect=${field#*:}
        field=${field%%:*}
        [[ $(dpkg-deb -f "$deb" "$field") == "$expect" ]] ||
            fail "$deb: $field is '$(dpkg-deb -f "$deb" "$field")', not '$expect'"
    done
    [[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "$deb has no Maintainer"
    [[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vx './' | sort | tr '\n' ' ') == './control ./md5sums ' ]] ||
        fail "$deb: control members other than control and md5sums"

    # The files: those of the package's install components (documentation
    # compressed as Debian compresses it), Debian's two, and lintian's
    # overrides where debian/ has them.
    local contents files component manifest expected=() file
    contents=$(dpkg-deb --contents "$deb")
    if grep -v ' root/root ' <<<"$contents"; then
        fail "$deb: files not owned by root"
    fi
    files=$(awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' <<<"$contents" | sort)
    for component in $(sed -n "s/^$name //p" debian/components); do
        manifest=$components/$arch/install_manifest_$component.txt
        [[ -f $manifest ]] || fail "no $manifest: the install component $component of $name was not installed"
        # The manifest's last line has no newline.
        while IFS= read -r file || [[ -n $file ]]; do
            file=${file#/}
            if [[ $file == usr/share/doc/* && $file != *.gz ]] && grep -qxF "$file.gz" <<<"$files"; then
                file=$file.gz
            fi
            expected+=("$file")
        done <"$manifest"
    done
    expected+=(usr/share/doc/$name/changelog.gz usr/share/doc/$name/copyright)
    if [[ -f debian/$name.lintian-overrides ]]; then
        expected+=(usr/share/lintian/overrides/$name)
    fi
    diff <(printf '%s\n' "${expected[@]}" | sort) - <<<"$files" ||
        fail "$deb: files differ from its install components (< missing, > not wanted)"
    # What each package is for.
    local multiarch must=()
    multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    case $name in
        softfilter-plugins) must=(usr/lib/$multiarch/softfilter/tolvane.so usr/lib/$multiarch/softfilter/kessrow.so) ;;
        softfilter-dev) must=(usr/include/softfilter.h usr/lib/$multiarch/pkgconfig/softfilter.pc
                              usr/lib/$multiarch/cmake/softfilter/softfilterConfig.cmake) ;;
        softfilter-tools) must=(usr/bin/softfilter usr/bin/softfilter-check) ;;
        # Where softfilter of another machine looks for the ARM build.
        softfilter-armhf-helper) must=(usr/libexec/softfilter/armhf/softfilter
                                       usr/libexec/softfilter/armhf/softfilter-check) ;;
    esac
    for file in "${must[@]}"; do
        grep -qxF "$file" <<<"$files" || fail "$deb does not hold $file"
    done
    if awk '$1 !~ /^d/' <<<"$contents" | grep -vE ' \./usr/(bin|libexec)/' | grep -v '^-rw-r--r-- '; then
        fail "$deb: files other than programs that are not mode 644"
    fi
    if grep -E ' \./usr/(bin|libexec)/.*[^/]$' <<<"$contents" | grep -v '^-rwxr-xr-x '; then
        fail "$deb: programs that are not mode 755"
    fi

    # What the files are, and what they need.
    local root=$work/$arch/$name needed=() show_needed=() lib machine
    case $arch in
        amd64) machine="Advanced Micro Devices X86-64" ;;
        armhf) machine="ARM" ;;
    esac
    mkdir -p "$root"
    dpkg-deb -x "$deb" "$root"
    if grep -rlF -e "$src" -e "$dist" -e "$(dirname "$components")" "$root"; then
        fail "$deb: files hold a path of the build"
    fi
    while IFS= read -r file; do
        [[ $(head -c 4 "$file" | tr -d '\0') == $'\x7fELF' ]] || continue
        readelf -h "$file" | grep -q "Machine: *$machine\$" || fail "${file#"$root"/} is not for $machine"
        if readelf -S -W "$file" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
            fail "${file#"$root"/} is not stripped"
        fi
        # The show module's libraries (SDL2) are recommended, not needed:
        # only show loads the module.
        if [[ $file == */softfilter-show.so ]]; then
            show_needed+=($(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'))
        else
            needed+=($(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'))
        fi
    done < <(find "$root" -type f)
    for file in $(find "$root/usr/share" -name '*.gz'); do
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
    if [[ $name == softfilter-plugins && $names != libc6 ]]; then
        fail "$deb: the plug-ins need more than the C library: $depends"
    fi
    # The tools of a PC recommend what runs ARM plug-ins; on ARM nothing.
    local recommends
    recommends=$(dpkg-deb -f "$deb" Recommends)
    if [[ $name == softfilter-tools ]]; then
        if [[ $arch == armhf ]]; then
            [[ -z $recommends ]] || fail "$deb: the ARM tools recommend $recommends"
        else
            [[ $recommends == "softfilter-armhf-helper (= $version), qemu-user, libsdl2-2.0-0" ]] ||
                fail "$deb: Recommends '$recommends', not the armhf helper, qemu-user and SDL2"
        fi
    fi
    # Each library of the show module's is a dependency or recommended.
    if [[ $name == softfilter-tools && $arch == amd64 ]] && ((${#show_needed[@]} == 0)); then
        fail "$deb: holds no show module"
    fi
    for lib in $(printf '%s
' "${show_needed[@]}" | sort -u); do
        owner=$(dpkg -S "/lib/$multiarch/$lib" "/usr/lib/$multiarch/$lib" 2>/dev/null | head -n 1 |
            sed 's/[:,].*//') || true
        [[ -n $owner ]] || fail "$deb: no $arch package of this machine holds $lib, which show needs"
        tr ',' '\n' <<<"$depends, $recommends" | sed 's/^ *//; s/ .*//' | grep -qxF -- "$owner" ||
            fail "$deb: show needs $lib of $owner, which it neither depends on nor recommends"
    done
    local relation other
    for relation in Recommends Suggests; do
        for other in $(dpkg-deb -f "$deb" "$relation" | tr ',' '\n' | sed 's/^ *//; s/ .*//'); do
            [[ $other != softfilter-* ]] || ls "$dist/${other}_${version}_"*.deb >/dev/null 2>&1 ||
                fail "$deb: $relation $other, which is not packaged"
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
    [[ -z $(tar -tvzf "$archive" | grep -vE ' (0/0|root/root) ') ]] || fail "$archive: members not owned by root"
}

for arch in amd64 armhf; do
    for name in $(packages_of $arch); do
        check_package
    done
done

echo "--> lintian"
lintian_status=0
lintian_report=$(lintian --fail-on error,warning "$dist"/*.deb 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$lintian_report" || true
[[ $lintian_status == 0 ]] || fail "lintian reports errors or warnings"

# The packages installed with dpkg into a throw-away root, whose package
# database is a copy of this machine's (with armhf among its
# architectures): the dependencies are those of this machine, and nothing
# of it changes. Installed as a user would on a PC: the plug-ins and SDK of
# both machines, side by side, the amd64 tools and the armhf helper.
echo "--> dpkg -i, use and purge the packages in a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --log=/dev/null)
if [[ $(id -u) -ne 0 ]]; then
    dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
fi
"${dpkg[@]}" --add-architecture armhf
install=("$dist"/softfilter-{plugins,dev}_"${version}"_{amd64,armhf}.deb
         "$dist/softfilter-tools_${version}_amd64.deb" "$dist/softfilter-armhf-helper_${version}_armhf.deb")
"${dpkg[@]}" -i "${install[@]}" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i of the amd64 and armhf packages side by side"; }
installed=(softfilter-plugins:amd64 softfilter-plugins:armhf softfilter-dev:amd64 softfilter-dev:armhf
           softfilter-tools:amd64 softfilter-armhf-helper:armhf)
dpkg-query --admindir="$root/var/lib/dpkg" -W "${installed[@]}" >/dev/null ||
    fail "dpkg does not list the installed packages"

# No variable of softfilter's own: the ARM build is found where the helper
# package put it.
unset SOFTFILTER_ARMHF SOFTFILTER_PATH
softfilter=$root/usr/bin/softfilter
[[ $("$softfilter" --version) == "softfilter $version "* ]] ||
    fail "the installed softfilter --version: $("$softfilter" --version)"
for plugin in "$root"/usr/lib/{x86_64-linux-gnu,arm-linux-gnueabihf}/softfilter/*.so; do
    "$softfilter" check "$plugin" >"$work/check.log" 2>&1 ||
        { cat "$work/check.log"; fail "the installed softfilter check ${plugin#"$root"}"; }
    grep -q SKIP "$work/check.log" && { cat "$work/check.log"; fail "softfilter check ${plugin#"$root"} skipped checks"; }
    echo "    softfilter check ${plugin#"$root"}: $(tail -n 1 "$work/check.log")"
done
"$softfilter" info "$root/usr/lib/arm-linux-gnueabihf/softfilter/kessrow.so" >"$work/info-arm.txt" 2>"$work/info.err" ||
    { cat "$work/info.err"; fail "the installed softfilter info on the ARM kessrow"; }
"$softfilter" info "$root/usr/lib/x86_64-linux-gnu/softfilter/kessrow.so" >"$work/info-amd64.txt"
# The same report but for the file's name.
diff <(grep -v '^plug-in:' "$work/info-amd64.txt") <(grep -v '^plug-in:' "$work/info-arm.txt") || fail "softfilter info: the ARM kessrow differs from the amd64 one"
for arch in x86_64-linux-gnu arm-linux-gnueabihf; do
    "$softfilter" apply "$root/usr/lib/$arch/softfilter/kessrow.so" --set px=5 testcard:96x40 \
        "$work/kessrow-$arch.png" 2>"$work/apply.err" ||
        { cat "$work/apply.err"; fail "the installed softfilter apply on the $arch kessrow"; }
done
cmp "$work/kessrow-x86_64-linux-gnu.png" "$work/kessrow-arm-linux-gnueabihf.png" ||
    fail "softfilter apply: the ARM kessrow's picture differs from the amd64 one's"
echo "    softfilter info and apply on the ARM kessrow: as the amd64 one"

# The installed SDK: the example plug-in, built for this machine and for
# ARM, without a build type, and installed under a prefix of its own.
export PKG_CONFIG_SYSROOT_DIR=$root
export PKG_CONFIG_LIBDIR=$root/usr/lib/x86_64-linux-gnu/pkgconfig
cflags=$(pkg-config --cflags softfilter)
[[ $cflags != *..* ]] || fail "softfilter.pc: Cflags '$cflags' are not a clean path"
[[ $(pkg-config --define-variable=prefix=/opt/x --variable=plugindir softfilter) == \
    /opt/x/lib/x86_64-linux-gnu/softfilter ]] ||
    fail "softfilter.pc: plugindir does not follow the prefix: $(pkg-config --define-variable=prefix=/opt/x --variable=plugindir softfilter)"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
example=$src/examples/mirror
cmake -S "$example" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_INSTALL_PREFIX="$work/consumer" >"$work/example.log" 2>&1 &&
    cmake --build "$work/example" -v >>"$work/example.log" 2>&1 &&
    cmake --install "$work/example" >>"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; fail "building examples/mirror against the installed softfilter-dev"; }
grep -E 'mirror\.cpp' "$work/example.log" | grep -qE '(^| )-O2( |$)' ||
    { cat "$work/example.log"; fail "examples/mirror without a build type is not built optimised"; }
[[ -f $work/consumer/lib/x86_64-linux-gnu/softfilter/mirror.so ]] ||
    fail "examples/mirror is not installed under its own prefix: $(find "$work/consumer" -type f)"
cmake -S "$example" -B "$work/example-arm" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/armhf.cmake" \
    -Dsoftfilter_DIR="$root/usr/lib/arm-linux-gnueabihf/cmake/softfilter" >"$work/example-arm.log" 2>&1 &&
    cmake --build "$work/example-arm" >>"$work/example-arm.log" 2>&1 ||
    { cat "$work/example-arm.log"; fail "cross-building examples/mirror against the installed armhf softfilter-dev"; }
for plugin in "$work/example/mirror.so" "$work/example-arm/mirror.so"; do
    "$softfilter" check "$plugin" >"$work/check.log" 2>&1 ||
        { cat "$work/check.log"; fail "softfilter check of the example built against softfilter-dev"; }
    grep -q SKIP "$work/check.log" && { cat "$work/check.log"; fail "softfilter check $plugin skipped checks"; }
    echo "    examples/mirror ($(readelf -h "$plugin" | sed -n 's/.*Machine: *//p')) built with the installed SDK: $(tail -n 1 "$work/check.log")"
done

"${dpkg[@]}" --purge "${installed[@]}" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --purge of the packages"; }
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path ./var/lib/dpkg \
    ! -path './var/lib/dpkg/*')
[[ -z $left ]] || fail "purging the packages left behind: $left"
if dpkg-query --admindir="$root/var/lib/dpkg" -W "${installed[@]}" >/dev/null 2>&1; then
    fail "dpkg still lists the purged packages"
fi
echo "    purged: nothing left behind"
echo "--> packages: all checks passed"
