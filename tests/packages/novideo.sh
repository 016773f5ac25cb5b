#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# novideo.sh SOURCE_DIR
#
# The build profile pkg.softfilter.novideo, through dpkg-buildpackage as a
# distribution builds it, with the nocheck profile and
# DEB_BUILD_OPTIONS=nocheck: under the profile, Build-Depends name none of
# FFmpeg and no SDL2; the build is configured without video and skips its
# own check; softfilter-tools holds neither the video nor the show module,
# and neither depends on nor recommends FFmpeg's libraries or SDL2; and the
# packaged softfilter still writes pictures, and refuses a video with the
# one line that says why.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/setup.sh"
softfilter_require_packages build tools package
src=$(realpath "$1")
cd "$src"

fail() {
    echo "novideo package: $*" >&2
    exit 1
}

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work=$src/build/package-novideo
rm -rf "$work"
mkdir -p "$work/softfilter-$version" "$work/root" "$work/run"

echo "--> Build-Depends under the profile"
# Debian's own parser of dependency fields, with the profile's restrictions
# applied.
without=$(perl -MDpkg::Control::Info -MDpkg::Deps -e '
    my $source = Dpkg::Control::Info->new("debian/control")->get_source();
    my $deps = deps_parse($source->{"Build-Depends"}, build_dep => 1, reduce_restrictions => 1,
                          build_profiles => ["pkg.softfilter.novideo"]);
    print $deps->output(), "\n";')
with=$(perl -MDpkg::Control::Info -MDpkg::Deps -e '
    my $source = Dpkg::Control::Info->new("debian/control")->get_source();
    my $deps = deps_parse($source->{"Build-Depends"}, build_dep => 1, reduce_restrictions => 1);
    print $deps->output(), "\n";')
echo "    $without"
[[ $with == *libavformat-dev* ]] || fail "the build with video does not build-depend on libavformat-dev: $with"
[[ $without != *libav* && $without != *libsw* && $without != *sdl* ]] ||
    fail "under pkg.softfilter.novideo, Build-Depends still name FFmpeg or SDL2: $without"

echo "--> dpkg-buildpackage -b -Ppkg.softfilter.novideo,nocheck"
git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf - | tar -xf - -C "$work/softfilter-$version"
(cd "$work/softfilter-$version" &&
    DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" \
        dpkg-buildpackage -b -us -uc -Ppkg.softfilter.novideo,nocheck >"$work/build.log" 2>&1) ||
    { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage failed; see $work/build.log"; }
grep -q 'softfilter: built without video support' "$work/build.log" ||
    fail "the build was not configured without video; see $work/build.log"
# The check prints a verdict line per plug-in ("N passed, 0 failed").
! grep -qE '^[0-9]+ passed, [0-9]+ failed$' "$work/build.log" ||
    fail "the build ran its check under nocheck; see $work/build.log"

tools=$work/softfilter-tools_${version}_$arch.deb
plugins=$work/softfilter-plugins_${version}_$arch.deb
[[ -f $tools && -f $plugins ]] || fail "the build wrote $(cd "$work" && ls ./*.deb)"
! dpkg-deb -c "$tools" | grep -qE 'softfilter-(video|show)' ||
    fail "softfilter-tools holds a module of video: $(dpkg-deb -c "$tools" | grep -E 'softfilter-(video|show)')"
needs=$(dpkg-deb -f "$tools" Depends Recommends)
[[ $needs != *libav* && $needs != *libsw* && $needs != *sdl* ]] ||
    fail "softfilter-tools needs FFmpeg's libraries or SDL2: $needs"
echo "    softfilter-tools: no video or show module; $(tr '\n' ' ' <<<"$needs")"

echo "--> the packaged softfilter"
dpkg-deb -x "$tools" "$work/root"
dpkg-deb -x "$plugins" "$work/root"
softfilter=$work/root/usr/bin/softfilter
kessrow=$work/root/usr/lib/$triplet/softfilter/kessrow.so
cd "$work/run"
"$softfilter" apply "$kessrow" testcard:96x40 picture.png 2>apply.err ||
    { cat apply.err; fail "softfilter apply on the test card"; }
[[ $(head -c 8 picture.png | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "softfilter apply wrote no PNG picture"
printf 'not read' >clip.mp4
status=0
"$softfilter" apply "$kessrow" clip.mp4 out.mp4 2>video.err || status=$?
[[ $status -eq 1 ]] || { cat video.err; fail "softfilter apply on a video exited with $status, not 1"; }
grep -q '^softfilter apply: clip.mp4: this build of softfilter has no video support' video.err ||
    fail "softfilter apply on a video says: $(cat video.err)"
[[ $(wc -l <video.err) -eq 1 ]] || fail "softfilter apply on a video says more than one line: $(cat video.err)"
[[ ! -e out.mp4 ]] || fail "softfilter apply on a video wrote out.mp4"
echo "    $(cat video.err)"
echo "--> novideo package: all checks passed"
