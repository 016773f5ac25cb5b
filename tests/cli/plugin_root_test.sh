#!/bin/bash
# SPDX-License-Identifier: MIT
# The installed plug-in folder of a program near the root: an install
# unpacked at / (the program in /bin) finds /lib/softfilter, and a program
# in / itself, with no folder above it, the folder it was built for. Each
# layout is a root of its own (a tmpfs, with the machine's /usr, /etc and
# /proc bound in), entered by chroot in a mount namespace of the test's own:
# nothing is written into the real /.
#
#   plugin_root_test.sh SOFTFILTER KESSROW INSTALLED_PLUGIN_DIR BINDIR PLUGINDIR
# Exit status 77 (skipped) where no mount namespace can be made (not root).
set -u
softfilter=$1 kessrow=$2 installed=$3 bindir=$4 plugindir=$5

if [[ $bindir != bin || $plugindir != lib/softfilter ]]; then
    echo "skipped: this build installs into $bindir and $plugindir, not bin and lib/softfilter"
    exit 77
fi
if ! unshare -m true 2>/dev/null; then
    echo "skipped: no mount namespace of the test's own here (not root?)"
    exit 77
fi

work=$(mktemp -d /tmp/softfilter-root-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$softfilter" "$work/softfilter"
cp "$kessrow" "$work/kessrow.so"

failures=0
# Runs softfilter, placed at $1 in a new root that holds kessrow in
# /lib/softfilter and in the plug-in folder beside the program, with the
# arguments after it; prints what it said.
in_root() {
    local place=$1
    shift
    unshare -m bash -c '
        set -e
        work=$1 place=$2
        shift 2
        mount --make-rprivate /
        root=$(mktemp -d "$work/root-XXXXXX")
        mount -t tmpfs tmpfs "$root"
        beside=$(realpath -m -s "$(dirname "$place")/../lib/softfilter")
        mkdir -p "$root/usr" "$root/etc" "$root/proc" "$root/lib/softfilter" "$root$beside" \
            "$root$(dirname "$place")"
        mount --rbind /usr "$root/usr"
        mount --rbind /etc "$root/etc"
        mount --rbind /proc "$root/proc"
        # The libraries where the loader looks for them.
        [[ -e /usr/lib64 ]] && ln -s usr/lib64 "$root/lib64"
        for entry in /usr/lib/*; do ln -s "$entry" "$root/lib/"; done
        cp "$work/kessrow.so" "$root/lib/softfilter/kessrow.so"
        cp "$work/kessrow.so" "$root$beside/kessrow.so"
        cp "$work/softfilter" "$root$place"
        exec chroot "$root" "$place" "$@"
    ' in_root "$work" "$place" "$@" 2>&1
}

while IFS='|' read -r -u 3 place args said; do
    read -ra words <<<"$args"
    out=$(in_root "$place" "${words[@]}")
    if [[ $out == *"$said"* ]]; then
        echo "ok: $place $args: $said"
    else
        echo "FAIL: $place $args: said: $out"
        failures=$((failures + 1))
    fi
done 3<<EOF
/opt/sf/bin/softfilter|list|kessrow  /opt/sf/lib/softfilter/kessrow.so  
/bin/softfilter|list|kessrow  /lib/softfilter/kessrow.so  
/softfilter|list|none of $installed holds a .so file
EOF
((failures == 0))
