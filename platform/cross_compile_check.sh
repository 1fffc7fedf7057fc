#!/bin/sh
# The layer's sources compiled to objects for another architecture with
# clang, its integrated assembler (inline assembly included) and Debian's
# cross headers: cross_compile_check.sh <clang++> <target> <include root>
# <sources...>. Exit 77 (skipped) where clang or the target's C and C++
# headers are not installed.
cxx=$1 target=$2 root=$3
shift 3
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "no $cxx: skipped"
  exit 77
fi
objects=$(mktemp -d) || exit 1
trap 'rm -rf "$objects"' EXIT
flags="--target=$target -std=c++17 -O2 -fPIC -fintegrated-as"
if ! printf '#include <atomic>\n#include <string>\n#include <linux/futex.h>\n#include <sys/syscall.h>\n' |
    "$cxx" $flags -x c++ -c -o "$objects/probe.o" - >/dev/null 2>&1; then
  echo "no C and C++ headers for $target (tools/setup installs them): skipped"
  exit 77
fi
failed=0
for source in "$@"; do
  "$cxx" $flags -Wall -Wextra -Werror -DPLATFORM_BUILDING -I"$root" -c -o "$objects/$(basename "$source").o" \
    "$source" || failed=$((failed + 1))
done
if [ "$failed" -ne 0 ]; then
  echo "$failed of $# sources do not compile for $target"
  exit 1
fi
echo "$# sources compile to objects for $target"
