# Sourced by the build scripts: one compiler cache for every clone on this machine. Paths under the tree are
# hashed relative to it, so a fresh clone elsewhere (as CI makes) compiles from the cache of an earlier build.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmor-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# velmor_configure <build-dir> <cmake arguments...>: configures the tree once, and again whenever a folder
# gains or loses a CMakeLists.txt (folders join the build that way). Quiet.
velmor_configure() {
  local dir=$1
  shift
  local folders
  folders=$(find . -path './build*' -prune -o -path "./$dir" -prune -o -path ./.git -prune -o \
    -name CMakeLists.txt -print | sort | md5sum)
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.velmor-folders" 2>/dev/null)" != "$folders" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    echo "$folders" >"$dir/.velmor-folders"
  fi
}

# velmor_build <build-dir> [ninja arguments...]: builds, printing only what ninja rebuilds and any warning.
velmor_build() {
  local dir=$1
  shift
  cmake --build "$dir" -- --quiet "$@" | { grep -v '^ninja: no work to do.$' || true; }
}
