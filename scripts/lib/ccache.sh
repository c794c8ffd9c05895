# Sourced by the build scripts: ccache, where the machine has it, shares
# objects between checkouts. ccache_launcher holds the CMake arguments.
ccache_launcher=()
if command -v ccache >/dev/null 2>&1; then
  ccache_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
fi
