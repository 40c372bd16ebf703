#!/usr/bin/env bash
# Installs what the build needs, builds Fix Corvane Database (Release, in build/) and runs the whole
# test suite through CTest; then builds it again with AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-asan/) and runs the whole suite once more; last it checks that every tracked C++ source is
# formatted with the project's .clang-format. Any failed test, any sanitizer report and any source that
# differs from its format makes the script exit non-zero. Run it from anywhere in a clone; it works in
# the repository's root folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="$(nproc)"
started=$SECONDS

step() { echo; echo "==== run-tests: $* ($((SECONDS - started)) s)"; }

# The whole suite of one build folder. A suite that finds no test fails, and so does a test that hangs
# (a window waiting for an answer, say) once ten minutes have passed. The window tests draw offscreen;
# a test that needs a real X server finds one here too.
run_suite() {
    local ctest=(ctest --test-dir "$1" --output-on-failure --parallel "$jobs" --no-tests=error --timeout 600)
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 1280x1024x24" "${ctest[@]}"
    else
        "${ctest[@]}"
    fi
}

step "installing the packages"
tools/install-deps.sh

# The layout of every tracked C++ source, checked against the project's .clang-format; nothing is
# changed (clang-format -i FILE formats a file that differs). It needs the clone's git.
check_format() {
    local files=()
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.inl')
    if [ ${#files[@]} -eq 0 ]; then
        echo "run-tests: no C++ sources found: run this script in a git clone" >&2
        return 1
    fi
    clang-format --dry-run --Werror "${files[@]}"
}

step "building build/ (Release)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
step "running the suite (Release)"
run_suite build

# Every sanitizer report ends the process that made it with a failure, so its test fails. The options
# are set before the build too, because the build runs the test programs to list their tests.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=23:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=24"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"

step "building build-asan/ (RelWithDebInfo, AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIXCORVANE_SANITIZE=ON
cmake --build build-asan --parallel "$jobs"
step "running the suite (sanitizers)"
run_suite build-asan

step "checking the format of the C++ sources (clang-format)"
check_format

step "all tests passed in both builds, and the sources are formatted"
