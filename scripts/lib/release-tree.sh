# Sourced by scripts/run and scripts/package: the Release build tree both use,
# without the tests, configured once and built by whoever needs it.
release_build=build/release
. scripts/lib/ccache.sh

configure_release_tree() {
  cmake -S . -B "$release_build" -DCMAKE_BUILD_TYPE=Release -DVK880_BUILD_TESTS=OFF \
        "${ccache_launcher[@]}" >/dev/null
}
