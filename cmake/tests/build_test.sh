#!/usr/bin/env bash
# Tests of the build itself, in scratch build folders beside the one under test:
#  1. the project configures and builds with the benchmarks off (a small target set);
#  2. touching an interface file that another imports regenerates the importer's header.
set -euo pipefail
src=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"

# 1. Benchmarks off.
cmake -S "$src" -B "$scratch/benchoff" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLT_BENCH=OFF -DVLT_TESTS=OFF >"$scratch/benchoff.log" 2>&1 ||
  { cat "$scratch/benchoff.log"; echo "FAIL: configure with VLT_BENCH=OFF"; exit 1; }
cmake --build "$scratch/benchoff" --target VeltraneCoreSys >>"$scratch/benchoff.log" 2>&1 ||
  { tail -40 "$scratch/benchoff.log"; echo "FAIL: build with VLT_BENCH=OFF"; exit 1; }

# 2. An importer regenerates when the file it imports changes: a project of two interface files.
proj=$scratch/imports
mkdir -p "$proj"
ln -s "$src/tools" "$proj/tools"
cat >"$proj/base.vidl" <<'IDL'
[uuid(6A0B3C11-0000-4000-8000-0000000000A1), version(1.0), module("T")]
library BaseLib
{
    [object, uuid(6A0B3C11-0000-4000-8000-0000000000A2), dual]
    interface IShared : IDispatch { HRESULT Go(); };
};
IDL
cat >"$proj/user.vidl" <<'IDL'
[uuid(6A0B3C11-0000-4000-8000-0000000000B1), version(1.0), module("T")]
library UserLib
{
    import "base.vidl";
    [object, uuid(6A0B3C11-0000-4000-8000-0000000000B2), dual]
    interface IUser : IDispatch { HRESULT Use([in] IShared* s); };
};
IDL
cat >"$proj/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(imports CXX)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include($src/cmake/Veltrane.cmake)
add_library(gen OBJECT)
vlt_idl(gen \${CMAKE_CURRENT_SOURCE_DIR}/base.vidl \${CMAKE_CURRENT_SOURCE_DIR}/user.vidl)
CM
cmake -S "$proj" -B "$proj/build" -G Ninja >"$scratch/imports.log" 2>&1 || { cat "$scratch/imports.log"; exit 1; }
ninja -C "$proj/build" idl/base.h idl/user.h >>"$scratch/imports.log" 2>&1 || { cat "$scratch/imports.log"; exit 1; }
if ninja -C "$proj/build" -n idl/user.h | grep -q "Generating"; then echo "FAIL: a fresh build is not up to date"; exit 1; fi
touch -d '+2 seconds' "$proj/base.vidl"
if ! ninja -C "$proj/build" -n idl/user.h | grep -q "Generating interfaces from user.vidl"; then
  echo "FAIL: touching base.vidl does not regenerate user.h"
  exit 1
fi
echo "build tests passed"
