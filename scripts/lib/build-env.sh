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

# velmor_build <build-dir> [ninja arguments...]: builds with ninja's whole output in <build-dir>/build.log and
# prints a bounded part of it: what failed (or the warnings) and the log's path, so a cache-warm build that
# replays many warnings never floods whoever reads our output.
velmor_build() {
  local dir=$1
  shift
  local log="$dir/build.log" status=0
  cmake --build "$dir" -- --quiet "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "build: failed (exit $status); the first errors, whole output in $log:"
    { grep -n -m 40 -A 6 -E 'error:|FAILED:|undefined reference' "$log" || tail -n 80 "$log"; } | head -n 300
    return "$status"
  fi
  local warnings
  warnings=$(grep -c 'warning:' "$log" || true)
  if [ "$warnings" -gt 0 ]; then
    echo "build: $warnings warnings, whole output in $log; the first:"
    grep -m 20 'warning:' "$log" || true
  fi
}
