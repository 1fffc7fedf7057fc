#!/bin/sh
# The layer's sources compiled (syntax and warnings) for another architecture
# with clang and Debian's cross headers: cross_syntax_check.sh <clang++>
# <target> <include root> <sources...>. Exit 77 (skipped) where clang or the
# target's C and C++ headers are not installed.
cxx=$1 target=$2 root=$3
shift 3
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "no $cxx: skipped"
  exit 77
fi
flags="--target=$target -std=c++17 -fsyntax-only"
if ! printf '#include <atomic>\n#include <string>\n#include <linux/futex.h>\n#include <sys/syscall.h>\n' |
    "$cxx" $flags -x c++ - >/dev/null 2>&1; then
  echo "no C and C++ headers for $target (tools/setup installs them): skipped"
  exit 77
fi
"$cxx" $flags -Wall -Wextra -Werror -DPLATFORM_BUILDING -I"$root" "$@" || exit 1
echo "$# sources compile for $target"
