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
# covering DIST; each package's installed size and its dependencies'. Then
# the packages are installed with dpkg into a throw-away root as the README
# installs them on a PC, amd64 and armhf side by side with the armhf helper:
# with no variable set and the installed files alone, the installed
# softfilter checks, runs and lists the installed plug-ins of both machines,
# the guides' links and named paths are there, and the installed example and
# the README's plug-in are built for this machine and for ARM (CMake, make
# and pkg-config, the binary check's own advice) and pass every check; the
# README's removal command leaves nothing behind.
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

# The packages that the named packages of arch depend on, all the way down
# (as this machine has them installed), and their installed size: what
# installing a package brings along.
closure_size() {
    local arch=$1 queue seen=() kib=0 package fields size deps
    shift
    queue=("$@")
    declare -A known=()
    while [[ ${#queue[@]} -gt 0 ]]; do
        package=${queue[0]}
        queue=("${queue[@]:1}")
        [[ -n $package && -z ${known[$package]:-} ]] || continue
        known[$package]=1
        fields=$(dpkg-query -W -f '${Installed-Size}|${Pre-Depends}, ${Depends}\n' "$package:$arch" 2>/dev/null ||
            dpkg-query -W -f '${Installed-Size}|${Pre-Depends}, ${Depends}\n' "$package" 2>/dev/null | head -n 1) ||
            continue
        size=${fields%%|*}
        deps=${fields#*|}
        seen+=("$package")
        kib=$((kib + ${size:-0}))
        # The first of alternatives; a dependency on another machine's
        # package (":any") is that package.
        queue+=($(tr ',' '\n' <<<"$deps" | sed 's/|.*//; s/^ *//; s/[ :(].*//' | grep . || true))
    done
    echo "${#seen[@]} packages, $kib KiB"
}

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
        # The CMake package and its toolchain file serve every machine; the
        # guides and the example, uncompressed, so that links and builds work.
        softfilter-dev) must=(usr/include/softfilter.h usr/lib/$multiarch/pkgconfig/softfilter.pc
                              usr/share/cmake/softfilter/softfilterConfig.cmake
                              usr/share/cmake/softfilter/armhf-toolchain.cmake
                              usr/share/doc/softfilter/docs/writing-plugins.md
                              usr/share/doc/softfilter/examples/mirror/CMakeLists.txt
                              usr/share/doc/softfilter/examples/mirror/mirror.cpp) ;;
        softfilter-plugins) must+=(usr/share/doc/softfilter/README.md) ;;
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
    # A PC runs ARM plug-ins on video with its own FFmpeg: the helper
    # brings none of the armhf one.
    if [[ $name == softfilter-armhf-helper ]] && grep -E '^lib(av|sw)' <<<"$names"; then
        fail "$deb: the helper depends on FFmpeg's libraries"
    fi
    echo "    $(dpkg-deb -f "$deb" Installed-Size) KiB installed; what it depends on, all the way down:" \
        "$(closure_size "$arch" $names)"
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
    for lib in $(printf '%s\n' "${show_needed[@]}" | sort -u); do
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
# of it changes. Installed as the README installs them on a PC: the amd64
# tools and the armhf helper, the plug-ins of both machines, the amd64 SDK.
echo "--> dpkg -i, use and remove the packages in a throw-away root, as the README says"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --log=/dev/null)
if [[ $(id -u) -ne 0 ]]; then
    dpkg=(fakeroot "${dpkg[@]}" --force-not-root)
fi
"${dpkg[@]}" --add-architecture armhf
install=("$dist/softfilter-tools_${version}_amd64.deb" "$dist/softfilter-armhf-helper_${version}_armhf.deb"
         "$dist"/softfilter-plugins_"${version}"_{amd64,armhf}.deb "$dist/softfilter-dev_${version}_amd64.deb")
"${dpkg[@]}" -i "${install[@]}" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i of the amd64 and armhf packages side by side"; }
installed=(softfilter-plugins:amd64 softfilter-plugins:armhf softfilter-dev:amd64
           softfilter-tools:amd64 softfilter-armhf-helper:armhf)
dpkg-query --admindir="$root/var/lib/dpkg" -W "${installed[@]}" >/dev/null ||
    fail "dpkg does not list the installed packages"

# No variable of softfilter's own: the ARM build is found where the helper
# package put it.
unset SOFTFILTER_ARMHF SOFTFILTER_PATH
softfilter=$root/usr/bin/softfilter
[[ $("$softfilter" --version) == "softfilter $version "* ]] ||
    fail "the installed softfilter --version: $("$softfilter" --version)"
[[ $("$root/usr/bin/softfilter-check" --version) == "softfilter-check $version "* ]] ||
    fail "the installed softfilter-check --version: $("$root/usr/bin/softfilter-check" --version 2>&1)"
# Every check passes, none skipped.
check_passes() {
    "$softfilter" check "$1" >"$work/check.log" 2>&1 ||
        { cat "$work/check.log"; fail "the installed softfilter check ${1#"$root"}"; }
    grep -q SKIP "$work/check.log" && { cat "$work/check.log"; fail "softfilter check ${1#"$root"} skipped checks"; }
    echo "    softfilter check ${1#"$root"} ($(readelf -h "$1" | sed -n 's/.*Machine: *//p')): $(tail -n 1 "$work/check.log")"
}
for plugin in "$root"/usr/lib/{x86_64-linux-gnu,arm-linux-gnueabihf}/softfilter/*.so; do
    check_passes "$plugin"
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

# softfilter list: the plug-ins of both machines, each with its machine (the
# program finds the folders beside itself, in the root); none found is
# status 1 with the folders searched.
"$softfilter" list >"$work/list.txt" 2>"$work/list.err" || { cat "$work/list.err"; fail "softfilter list"; }
for line in "kessrow  $root/usr/lib/x86_64-linux-gnu/softfilter/kessrow.so  x86-64  " \
            "kessrow  $root/usr/lib/arm-linux-gnueabihf/softfilter/kessrow.so  32-bit ARM (hard-float)  "; do
    grep -qF "$line" "$work/list.txt" || { cat "$work/list.txt"; fail "softfilter list lacks '$line'"; }
done
mkdir "$work/none"
list_status=0
"$softfilter" list "$work/none" >"$work/list.txt" 2>"$work/list.err" || list_status=$?
[[ $list_status == 1 && ! -s $work/list.txt ]] && grep -qF "none of $work/none holds" "$work/list.err" ||
    fail "softfilter list of a folder without plug-ins: status $list_status, $(cat "$work/list.err")"
echo "    softfilter list: both machines' plug-ins; none found is status 1"

# The archives unpacked under another prefix: that softfilter finds the
# plug-ins beside it.
opt=$work/opt
mkdir "$opt"
for name in softfilter-tools softfilter-plugins; do
    tar -xzf "$dist/$name-$version-amd64.tar.gz" --strip-components=1 -C "$opt"
done
"$opt/bin/softfilter" info kessrow >"$work/info-opt.txt" 2>&1 &&
    grep -qxF "plug-in:            $opt/lib/x86_64-linux-gnu/softfilter/kessrow.so" "$work/info-opt.txt" ||
    { cat "$work/info-opt.txt"; fail "the unpacked archives' softfilter does not find the plug-ins beside it"; }
echo "    the archives unpacked under another prefix: softfilter finds the plug-ins beside it"

# The installed guides: every link resolves in the installed tree, and
# every path under /usr that a guide or man page names for this project
# exists.
guides=$root/usr/share/doc/softfilter
while IFS= read -r page; do
    for target in $(grep -oE '\]\([^)#]+' "$page" | cut -c3- | grep -vE '^[a-z]+:' | sort -u); do
        [[ -e $(dirname "$page")/$target ]] || fail "${page#"$root"} links to $target, which is not installed"
    done
done < <(find "$guides" -name '*.md')
paths=$( { cat $(find "$guides" -name '*.md'); zcat "$root"/usr/share/man/man*/*.gz | sed 's/ Ns //g; s/^\.[A-Z][a-z] //'; } |
    grep -oE '/usr/(bin|include|lib|libexec|share)/[^ )`"*,;:<>]*' | sed 's/\.$//' | grep softfilter | sort -u)
for path in $paths; do
    [[ -e $root$path ]] || fail "the guides or man pages name $path, which is not installed"
done
echo "    the guides' links and the $(wc -w <<<"$paths") softfilter paths of the guides and man pages are installed"

# The installed SDK, with the installed files alone: the installed example,
# built for this machine and for ARM, with CMake (the SDK's toolchain file,
# and a plain one of four lines) and with pkg-config and make.
example=$guides/examples/mirror
export PKG_CONFIG_SYSROOT_DIR=$root
export PKG_CONFIG_LIBDIR=$root/usr/lib/x86_64-linux-gnu/pkgconfig
cflags=$(pkg-config --cflags softfilter)
[[ $cflags != *..* ]] || fail "softfilter.pc: Cflags '$cflags' are not a clean path"
[[ $(pkg-config --define-variable=prefix=/opt/x --variable=plugindir softfilter) == \
    /opt/x/lib/x86_64-linux-gnu/softfilter ]] ||
    fail "softfilter.pc: plugindir does not follow the prefix: $(pkg-config --define-variable=prefix=/opt/x --variable=plugindir softfilter)"
mkdir "$work/make" "$work/make-arm"
make -C "$work/make" -f "$example/Makefile" >"$work/make.log" 2>&1 ||
    { cat "$work/make.log"; fail "building the installed example with make and the installed softfilter.pc"; }
make -C "$work/make-arm" -f "$example/Makefile" \
    CC=arm-linux-gnueabihf-gcc CXX=arm-linux-gnueabihf-g++ >"$work/make-arm.log" 2>&1 ||
    { cat "$work/make-arm.log"; fail "building the installed example for ARM with make and softfilter.pc's ARM flags"; }
# The README's plug-in for ARM: built plainly, the binary check refuses it
# and says how to build it; built so, and with the README's command, every
# check passes.
sed -n '/^```c file=invert.c$/,/^```$/p' "$guides/README.md" | sed '1d;$d' >"$work/invert.c"
[[ -s $work/invert.c ]] || fail "the installed README has no invert.c"
arm_cc() { arm-linux-gnueabihf-gcc -O2 -shared -fPIC -fvisibility=hidden $(pkg-config --cflags softfilter) "$@"; }
arm_cc -o "$work/invert-plain.so" "$work/invert.c"
advice_status=0
"$softfilter" check "$work/invert-plain.so" --only binary >"$work/advice.log" 2>&1 || advice_status=$?
advice=$(sed -n 's/^FAIL  binary .*(compile with \(.*\) and link with \([^,]*\), .*/\1|\2/p' "$work/advice.log")
[[ $advice_status == 1 && -n $advice ]] ||
    { cat "$work/advice.log"; fail "the binary check of a plain ARM build gives no advice to compile and link with"; }
# shellcheck disable=SC2086 # the advice is flags, split as a shell splits them
arm_cc ${advice%|*} -o "$work/invert-advised.so" "$work/invert.c" ${advice#*|}
echo "    the binary check's advice for a plain ARM build: compile with ${advice%|*}, link with ${advice#*|}"
(cd "$work" && arm-linux-gnueabihf-gcc -O2 -shared -fPIC -fvisibility=hidden $(pkg-config --cflags softfilter) \
    $(pkg-config --variable=arm_cflags softfilter) -o invert-arm.so invert.c \
    $(pkg-config --variable=arm_libs softfilter)) || fail "the README's command for ARM"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
cmake -S "$example" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_INSTALL_PREFIX="$work/consumer" >"$work/example.log" 2>&1 &&
    cmake --build "$work/example" -v >>"$work/example.log" 2>&1 &&
    cmake --install "$work/example" >>"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; fail "building the installed example against the installed softfilter-dev"; }
grep -E 'mirror\.cpp' "$work/example.log" | grep -qE '(^| )-O2( |$)' ||
    { cat "$work/example.log"; fail "examples/mirror without a build type is not built optimised"; }
[[ -f $work/consumer/lib/x86_64-linux-gnu/softfilter/mirror.so ]] ||
    fail "examples/mirror is not installed under its own prefix: $(find "$work/consumer" -type f)"
cmake -S "$example" -B "$work/example-arm" -DCMAKE_PREFIX_PATH="$root/usr" \
    --toolchain "$root/usr/share/cmake/softfilter/armhf-toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$work/consumer-arm" >"$work/example-arm.log" 2>&1 &&
    cmake --build "$work/example-arm" >>"$work/example-arm.log" 2>&1 &&
    cmake --install "$work/example-arm" >>"$work/example-arm.log" 2>&1 ||
    { cat "$work/example-arm.log"; fail "cross-building the installed example with the installed toolchain file"; }
[[ -f $work/consumer-arm/lib/arm-linux-gnueabihf/softfilter/mirror.so ]] ||
    fail "the ARM example is not installed into the ARM plug-in folder: $(find "$work/consumer-arm" -type f)"
printf '%s\n' 'set(CMAKE_SYSTEM_NAME Linux)' 'set(CMAKE_SYSTEM_PROCESSOR arm)' \
    'set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)' 'set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)' \
    >"$work/plain-toolchain.cmake"
cmake -S "$example" -B "$work/example-plain" -DCMAKE_PREFIX_PATH="$root/usr" \
    --toolchain "$work/plain-toolchain.cmake" >"$work/example-plain.log" 2>&1 &&
    cmake --build "$work/example-plain" >>"$work/example-plain.log" 2>&1 ||
    { cat "$work/example-plain.log"; fail "cross-building the installed example with a plain toolchain file"; }
for plugin in "$work"/{make,make-arm,example,example-arm,example-plain}/mirror.so "$work"/invert-{advised,arm}.so; do
    check_passes "$plugin"
done

# A user who installs both SDKs gets the same machine-independent files.
"${dpkg[@]}" -i "$dist/softfilter-dev_${version}_armhf.deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i of the armhf SDK beside the amd64 one"; }

# Removed with the command of the README and docs/using.md.
remove=$(sed -n 's/^sudo dpkg --purge \(.*\)$/\1/p' README.md)
[[ $remove == "\$(dpkg-query -W -f '\${binary:Package}\\n' 'softfilter-*')" ]] ||
    fail "README.md does not give the removal command as this test runs it: '$remove'"
grep -qF "sudo dpkg --purge $remove" docs/using.md || fail "docs/using.md does not give the README's removal command"
"${dpkg[@]}" --purge $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${binary:Package}\n' 'softfilter-*') \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge of the packages"; }
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path ./var/lib/dpkg \
    ! -path './var/lib/dpkg/*')
[[ -z $left ]] || fail "removing the packages left behind: $left"
if dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${db:Status-Abbrev} ${binary:Package}\n' 'softfilter-*' 2>/dev/null |
    grep -v '^un '; then
    fail "dpkg still lists packages after the removal"
fi
echo "    removed with the README's command: nothing left behind"
echo "--> packages: all checks passed"
