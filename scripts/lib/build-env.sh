# Sourced by the build scripts: one compiler cache for every clone on this machine. Paths under the tree are
# hashed relative to it, so a fresh clone elsewhere (as CI makes) compiles from the cache of an earlier build.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmor-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
