# The cmake arguments of the builds that setup.sh and tools/run-tests.sh
# make, in one place: build/ is configured alike by the demo and by the test
# command, so that a later `setup.sh test` goes on from the demo's build.
# Sourced, not run.

# Every build compiles each target's sources in batches (a unity build): the
# Qt headers are read once per batch instead of once per file, which takes a
# quarter off each build. A build of cmake's default compiles file by file,
# and so still shows a file that lacks an include of its own.
BATCHED_BUILD_ARGS=(-G Ninja -DCMAKE_UNITY_BUILD=ON)

# build/ (g++): line tables (-g1) instead of full debug information:
# backtraces keep their functions, files and lines, and the build takes a
# quarter less time.
GXX_BUILD_ARGS=("${BATCHED_BUILD_ARGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
                -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
