# Sourced by the scripts: installs the Debian packages that the build needs
# and a fresh machine lacks.

# Each entry: a command or file that shows the package is there, then the
# package that brings it.
softfilter_packages=(
    "cmake:cmake"
    "g++:g++"
    "arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf"
    "qemu-arm:qemu-user"
    "/usr/src/googletest/CMakeLists.txt:googletest"
    "/usr/include/gtest/gtest.h:libgtest-dev"
    "/usr/include/png.h:libpng-dev"
    "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
    # Video files in softfilter apply, and the programs its tests make and
    # read clips with. The headers sit under a multiarch directory, so the
    # packages are probed by their copyright files.
    "pkg-config:pkg-config"
    "/usr/share/doc/libavformat-dev/copyright:libavformat-dev"
    "/usr/share/doc/libavcodec-dev/copyright:libavcodec-dev"
    "/usr/share/doc/libswscale-dev/copyright:libswscale-dev"
    "/usr/share/doc/libavutil-dev/copyright:libavutil-dev"
    "ffmpeg:ffmpeg"
)

softfilter_require_packages() {
    local missing=() entry probe package
    for entry in "${softfilter_packages[@]}" "$@"; do
        probe=${entry%%:*}
        package=${entry#*:}
        if [[ $probe == /* ]]; then
            [[ -e $probe ]] && continue
        else
            command -v "$probe" >/dev/null 2>&1 && continue
        fi
        missing+=("$package")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0

    local install="apt-get update && apt-get install -y ${missing[*]}"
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
    eval "$install"
}
