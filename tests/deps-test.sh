#!/usr/bin/env bash
# deps-test.sh SOURCE_DIR: the Debian packages are listed once, in
# tools/deps.list, which tools/deps.sh installs and the build reads the
# "wine" group of for ffspack try. Fails when a package the CMake files ask
# for (kestrel_require_package, kestrel_system_headers) is not in the list,
# when deps.sh does not read it, or when it has no "wine" group.
set -u
[ $# -eq 1 ] || { echo "usage: deps-test.sh SOURCE_DIR" >&2; exit 2; }
src=$1
list=$src/tools/deps.list
status=0
listed=" $(sed -n 's/^[a-z]\+: //p' "$list" | tr '\n' ' ') "
grep -q '^wine: .' "$list" || { echo "deps-test: $list has no \"wine:\" group" >&2; status=1; }
# The package is the last argument of both functions (calls on one line).
asked=$(find "$src" -path "$src/build" -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print |
        xargs grep -hE '^ *kestrel_(require_package|system_headers)\(' |
        sed -E 's/.*[ (]([^ ()]+)\) *$/\1/' | sort -u)
[ -n "$asked" ] || { echo "deps-test: found no package asked for by the CMake files" >&2; status=1; }
for p in $asked; do
  case $p in \$*) continue ;; esac  # the function's own forwarding
  [[ $listed == *" $p "* ]] || { echo "deps-test: $p is asked for by the CMake files but not in tools/deps.list" >&2; status=1; }
done
grep -q 'deps.list' "$src/tools/deps.sh" || { echo "deps-test: tools/deps.sh does not read tools/deps.list" >&2; status=1; }
exit $status
