# SPDX-License-Identifier: MIT
# Sourced by scripts/test --fresh (what .ci/run runs): runs commands on a
# clean clone of HEAD in a minimal Debian 12 root made for the run, as on a
# new machine. The root is mmdebstrap's minbase (the essential packages and
# apt) from this machine's Debian apt sources, with armhf as a foreign
# architecture; nothing installed here reaches a build in it: the scripts
# install there what they need, as they would on a fresh machine. This
# machine's downloaded .deb files are linked into the root's apt cache, so
# that apt there downloads only what this machine never fetched.
#
#   softfilter_fresh_root COMMAND...
#
# Each COMMAND is a line of shell run in the clone, as root, with CI=true and
# no stdin, in a mount and PID namespace of its own: /proc, /sys
# (read-only), /dev and a fresh /dev/shm are mounted there and vanish with
# it. Stops at the first command that fails. Each call makes a root of its
# own, removed when its commands are done or the script stops, however it
# stops, unless SOFTFILTER_FRESH_KEEP is set; SOFTFILTER_FRESH_DIR chooses
# its folder (default: a new one under /var/tmp).

softfilter_fresh_suite=bookworm

# The sources the root installs from: this machine's Debian sources, in the
# form they are kept in.
softfilter_fresh_sources() {
    local file
    for file in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
        if [[ -s $file ]] && grep -q '^[^#]' "$file"; then
            echo "$file"
            return 0
        fi
    done
    echo "http://deb.debian.org/debian"
}

# The unshare of the command that runs, while one runs.
softfilter_fresh_unshare=

# Mounts what the tests need and runs $2 in the root $1, in a namespace that
# takes every mount with it when the command ends. unshare runs in the
# background, so that a signal to this script is handled at once rather
# than when the command ends.
softfilter_in_root() {
    local root=$1 command=$2 status=0
    unshare --mount --pid --fork --kill-child --propagation private -- bash -euc '
        root=$1 command=$2
        mount -t proc proc "$root/proc"
        # The CPUs and their NUMA nodes, which encoders size their threads by.
        mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
        exec chroot "$root" /usr/bin/env -i \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI=true \
            /bin/bash -euo pipefail -c "cd /root/softfilter && $command" </dev/null
    ' bash "$root" "$command" &
    softfilter_fresh_unshare=$!
    wait "$softfilter_fresh_unshare" || status=$?
    softfilter_fresh_unshare=
    return "$status"
}

# Ends the command that runs, if one does. unshare ignores SIGTERM while its
# child runs; SIGKILL to that child, the first process of the namespace,
# ends every process in it.
softfilter_fresh_stop() {
    [[ -n $softfilter_fresh_unshare ]] || return 0
    local child
    for child in $(ps -o pid= --ppid "$softfilter_fresh_unshare"); do
        kill -KILL "$child" 2>/dev/null || true
    done
    wait "$softfilter_fresh_unshare" 2>/dev/null || true
    softfilter_fresh_unshare=
}

softfilter_fresh_root_cleanup() {
    local dir=$1
    softfilter_fresh_stop
    [[ -n $dir && -d $dir ]] || return 0
    # The mounts live in the commands' namespaces; should one be seen here,
    # it goes before anything under the root is removed.
    local mounted
    mounted=$(findmnt -rn -o TARGET | grep -F "$dir/" || true)
    if [[ -n $mounted ]]; then
        sort -r <<<"$mounted" | while read -r target; do umount -R -l "$target" || true; done
    fi
    if [[ -n ${SOFTFILTER_FRESH_KEEP:-} ]]; then
        echo "==> fresh root: kept in $dir/root"
        return 0
    fi
    echo "==> fresh root: removing $dir"
    rm -rf --one-file-system "$dir"
}

softfilter_fresh_root() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "scripts/test --fresh makes a Debian root and runs in it with chroot: run it as root" >&2
        exit 1
    fi
    if ! command -v mmdebstrap >/dev/null 2>&1; then
        echo "==> installing mmdebstrap"
        DEBIAN_FRONTEND=noninteractive apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y mmdebstrap
    fi

    local commit dir
    commit=$(git rev-parse HEAD)
    if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
        echo "==> fresh root: uncommitted changes are left out: the root gets commit $commit"
    fi
    if [[ -n ${SOFTFILTER_FRESH_DIR:-} ]]; then
        dir=$SOFTFILTER_FRESH_DIR
        rm -rf --one-file-system "$dir"
        mkdir -p "$dir"
    else
        dir=$(mktemp -d /var/tmp/softfilter-fresh.XXXXXX)
    fi
    dir=$(realpath "$dir")
    # shellcheck disable=SC2064 # the folder is this run's, fixed now
    trap "softfilter_fresh_root_cleanup '$dir'" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    local root=$dir/root sources start
    sources=$(softfilter_fresh_sources)
    echo "==> fresh root: mmdebstrap --variant=minbase $softfilter_fresh_suite into $root, from $sources"
    start=$SECONDS
    # The cached files are hard links where the folder shares this
    # machine's file system, copies elsewhere; apt checks each against the
    # archive's signed index before it installs it.
    mmdebstrap --variant=minbase --architectures="$(dpkg --print-architecture),armhf" \
        --skip=download/empty --skip=cleanup/apt/cache \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"
            for deb in /var/cache/apt/archives/*.deb; do
                [ -e "$deb" ] || continue
                ln "$deb" "$1/var/cache/apt/archives/" 2>/dev/null ||
                    cp "$deb" "$1/var/cache/apt/archives/"
            done' \
        "$softfilter_fresh_suite" "$root" "$sources" >"$dir/mmdebstrap.log" 2>&1 ||
        { tail -n 40 "$dir/mmdebstrap.log"; echo "scripts/test --fresh: mmdebstrap failed" >&2; exit 1; }
    echo "==> fresh root: made in $((SECONDS - start)) s ($(find "$root/var/cache/apt/archives" -name '*.deb' | wc -l) cached .deb files linked in)"
    echo "==> fresh root: packages installed: $(chroot "$root" dpkg-query -W -f '${Package}\n' | wc -l)"

    echo "==> fresh root: a clean clone of $commit in /root/softfilter"
    git clone -q --no-local "$PWD" "$root/root/softfilter" &&
        git -C "$root/root/softfilter" checkout -q --detach "$commit" ||
        { echo "scripts/test --fresh: cloning into the root failed" >&2; exit 1; }

    local command
    for command in "$@"; do
        echo "==> fresh root: $command"
        start=$SECONDS
        softfilter_in_root "$root" "$command" ||
            { echo "==> fresh root: $command failed after $((SECONDS - start)) s" >&2; exit 1; }
        echo "==> fresh root: $command passed in $((SECONDS - start)) s"
    done
    echo "==> fresh root: packages installed at the end: $(chroot "$root" dpkg-query -W -f '${Package}\n' | wc -l)"
    softfilter_fresh_root_cleanup "$dir"
    trap - EXIT INT TERM
}
