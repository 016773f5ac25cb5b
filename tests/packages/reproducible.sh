#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# reproducible.sh SOURCE_DIR DIST
#
# The release is reproducible: scripts/package run again on the same commit,
# from a clone in another folder and at another time, writes the same bytes
# as DIST (every package, archive and SHA256SUMS). DIST counts as the first
# build when the working tree is the commit; otherwise a second clone, in a
# folder of yet another depth, makes it.
set -euo pipefail
# What the checks need besides the package build's own packages.
source "$(dirname "$0")/../../scripts/lib/setup.sh"
softfilter_require_packages package_checks
src=$(realpath "$1") dist=$(realpath "$2")
cd "$src"

fail() {
    echo "reproducible: $*" >&2
    exit 1
}

git rev-parse --git-dir >/dev/null 2>&1 || fail "$src is not a git checkout: there is no commit to build again"
commit=$(git rev-parse HEAD)
work=$src/build/reproducible
rm -rf "$work"
mkdir -p "$work"

# build FOLDER: clones the commit into FOLDER and runs scripts/package there.
build() {
    local folder=$1
    git clone -q --no-local "$src" "$folder"
    git -C "$folder" checkout -q --detach "$commit"
    echo "--> scripts/package in $folder"
    (cd "$folder" && scripts/package -j "$(nproc)" >package.log 2>&1) ||
        { tail -n 40 "$folder/package.log"; fail "scripts/package in $folder"; }
}

if [[ -n $(git status --porcelain) ]]; then
    echo "--> the working tree is not commit $commit: building it twice"
    build "$work/first/checkout"
    dist=$work/first/checkout/dist
else
    [[ -f $dist/SHA256SUMS ]] || fail "$dist/SHA256SUMS is missing: run scripts/package first"
fi
build "$work/a/folder/of/another/depth"
again=$work/a/folder/of/another/depth/dist

diff <(cd "$dist" && ls) <(cd "$again" && ls) || fail "the second build wrote other files (< first, > second)"
different=()
for file in "$dist"/*; do
    cmp -s "$file" "$again/${file##*/}" || different+=("${file##*/}")
done
[[ ${#different[@]} -eq 0 ]] || fail "two builds of $commit differ in: ${different[*]}"
echo "--> two builds of $commit, in $(dirname "$dist") and $(dirname "$again"): $(ls "$dist" | wc -l) files, byte-identical"
rm -rf "$work"
