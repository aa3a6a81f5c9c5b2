#!/usr/bin/env bash
# Installs the build into PREFIX (made afresh), as `cmake --install` does for a user; the
# tests of the installed programs run from there.
# Usage: install_prefix.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed into $prefix"
