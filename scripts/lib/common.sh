# Shared by the project's scripts: dependency installation and the build.
# Sourced, not run.

VELLUP_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Packages the build and the tests need (Debian names).
VELLUP_PACKAGES=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsodium-dev dpkg-dev nlohmann-json3-dev python3-jsonschema
    qt6-base-dev qt6-qpa-plugins libgl-dev
    g++-mingw-w64-x86-64 wine64
)

vellup_die() {
    echo "ERRO: $*" >&2
    exit 1
}

# Installs the packages that are missing; runs apt-get only when needed.
vellup_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    [ "$(id -u)" -eq 0 ] || vellup_die "instale como root: apt-get install ${missing[*]}"
    echo "==> apt-get install ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || vellup_die "apt-get update falhou"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || vellup_die "apt-get install falhou"
}

# vellup_build <folder under build/> [cmake options...]
vellup_build() {
    local name="$1"
    shift
    local dir="$VELLUP_ROOT/build/$name"
    echo "==> build/$name"
    cmake -S "$VELLUP_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || vellup_die "cmake falhou em build/$name"
    ninja -C "$dir" || vellup_die "a compilação falhou em build/$name"
}
