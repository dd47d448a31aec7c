# Shared by scripts/run, scripts/test and scripts/bench. Source it from the repository root.

ROOT="$(pwd)"
JOBS="$(nproc 2>/dev/null || echo 4)"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages of scripts/packages.txt that are missing.
install_packages() {
    local missing=()
    while read -r pkg; do
        case "$pkg" in ''|'#'*) continue ;; esac
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$ROOT/scripts/packages.txt"
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# configure <build dir> <cmake options...>
configure() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
}

# phase <name> <command...>: runs the command and prints how long it took.
PHASES=()
phase() {
    local name="$1"; shift
    local start end
    start=$(date +%s)
    echo "=== $name"
    "$@"
    local rc=$?
    end=$(date +%s)
    PHASES+=("$(printf '%-28s %5ss' "$name" "$((end - start))")")
    echo "=== $name: $((end - start)) s"
    return $rc
}

print_phases() {
    echo "=== phase times"
    printf '  %s\n' "${PHASES[@]}"
}
