# Sourced by the scripts under bench/scripts.

# bench_setup BUILD_DIR NAME: sets build and bin, and data, a scratch
# folder inside the build that is removed when the script exits.
bench_setup() {
  build=$(cd "${1:-build/bench}" && pwd)
  bin="$build/bin"
  data="$build/$2"
  mkdir -p "$data"
  trap 'rm -rf "$data"' EXIT
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
