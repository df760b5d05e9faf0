#!/usr/bin/env bash
# Builds morvanto with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer into a
# virtual environment and build directory of its own (build/asan/), then runs the test suite under
# them. The normal .venv and build directory are left alone. Extra arguments go to pytest, e.g.
#   bash scripts/sanitize.sh tests/test_fuzz.py
# scripts/sanitize_suite.sh runs the whole suite through this script in groups at once.
# MORVANTO_SANITIZE_REBUILD=0 reuses the sanitizer build of an earlier call.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
asan_root="$root/build/asan"
venv="$asan_root/venv"
cd "$root"

# The interpreter of the normal environment, so that both builds see the same Python. On a fresh
# checkout the normal set-up comes first: it finds a Python new enough and installs the Debian
# packages (bgolly, the X server) that the tests need as well.
python="${MORVANTO_PYTHON:-}"
if [ -z "$python" ]; then
    if [ ! -x "$root/.venv/bin/python" ]; then
        bash "$root/scripts/setup.sh"
    fi
    python="$("$root/.venv/bin/python" -c 'import sys; print(sys._base_executable)')"
fi

libasan="$(gcc -print-file-name=libasan.so)"
libubsan="$(gcc -print-file-name=libubsan.so)"
for lib in "$libasan" "$libubsan"; do
    if [ ! -e "$lib" ]; then
        echo "No sanitizer runtime at $lib (install gcc's libasan and libubsan)" >&2
        exit 1
    fi
done

if [ ! -x "$venv/bin/python" ]; then
    echo "Creating $venv with $python"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
fi
# The package's dependencies and those of every extra, as the normal environment has them, but
# not the package itself: that is built below with the sanitizers. Checked on every call, so an
# environment made before an extra was added catches up.
requirements="$asan_root/requirements.txt"
"$venv/bin/python" - "$root/pyproject.toml" >"$requirements" <<'PYTHON'
import sys
import tomllib

with open(sys.argv[1], "rb") as file:
    project = tomllib.load(file)["project"]
extras = project.get("optional-dependencies", {}).values()
print("\n".join(project["dependencies"] + [requirement for extra in extras for requirement in extra]))
PYTHON
"$venv/bin/python" -m pip install -q -r "$requirements"

site_packages="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')"
if [ "${MORVANTO_SANITIZE_REBUILD:-1}" != 0 ]; then
    echo "Building morvanto with sanitizers into $asan_root/cmake"
    # The start-up hook written below belongs to test runs only; pip's build environment would
    # not run it and would lose the preloaded runtime.
    rm -f "$site_packages/sitecustomize.py"
    # The build imports the new module to write its type stub, so the runtime is preloaded there
    # too; leaks of the compiler and build tools are of no interest. Debug information stays in
    # the installed module so that reports name files and lines.
    LD_PRELOAD="$libasan $libubsan" ASAN_OPTIONS=detect_leaks=0 \
        "$venv/bin/python" -m pip install -q --no-deps --force-reinstall --no-cache-dir \
        -Cbuild-dir="$asan_root/cmake" -Cinstall.strip=false \
        -Ccmake.define.MORVANTO_SANITIZE=ON \
        "$root"
fi

# Every run unloads the GL driver again when the windowing library shuts down. Memory that the
# driver's globals still pointed to then shows up as leaked, from a module LeakSanitizer can no
# longer name. Keeping libGL and Mesa's driver loaded for the whole process avoids both.
gl_preload=""
libgl="$(ldconfig -p | awk '$1 == "libGL.so.1" { print $NF; exit }')"
if [ -n "$libgl" ]; then
    gl_preload="$libgl"
    libdir="$(dirname "$libgl")"
    for driver in "$libdir"/libgallium*.so "$libdir/dri/swrast_dri.so"; do
        if [ -e "$driver" ]; then gl_preload="$gl_preload $driver"; fi
    done
fi

# The interpreter is not built with ASan, so the runtime has to come first in every Python process
# that loads the module, the suite's own child interpreters included. The X server, xdotool and
# the other programs the tests start must not get it, or their exits would be leak-checked too.
# So this environment's sitecustomize takes LD_PRELOAD out of the running interpreter's
# environment (children inherit MORVANTO_ASAN_PRELOAD instead), and an interpreter of this
# environment that starts without the runtime starts itself again with it.
# Written aside and moved into place: groups of tests started together (scripts/sanitize_suite.sh)
# each write it while the others' interpreters may be starting and reading it.
cat > "$site_packages/sitecustomize.py.$$" <<'PYTHON'
# Written by scripts/sanitize.sh: keeps the ASan runtime in Python processes only.
import os
import sys


def _asan_loaded() -> bool:
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


_preload = os.environ.get("MORVANTO_ASAN_PRELOAD")
if _preload is None:
    _preload = os.environ.get("LD_PRELOAD")
    if _preload is not None:
        os.environ["MORVANTO_ASAN_PRELOAD"] = _preload
if _preload is not None:
    if not _asan_loaded():
        os.execve(sys.executable, sys.orig_argv, {**os.environ, "LD_PRELOAD": _preload})
    os.environ.pop("LD_PRELOAD", None)
PYTHON
mv -f "$site_packages/sitecustomize.py.$$" "$site_packages/sitecustomize.py"

# An X server of this script's own when there is no display: a run stopped by a sanitizer report
# ends the test process at once, before the suite could stop a server it started itself.
xvfb_pid=""
stop_xvfb() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
    display_pipe="$(mktemp -u)"
    mkfifo "$display_pipe"
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$display_pipe" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r display_number <"$display_pipe" || true
    rm -f "$display_pipe"
    if [ -z "${display_number:-}" ]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    export DISPLAY=":$display_number"
fi

export LD_PRELOAD="$libasan $libubsan $gl_preload"
# Python's small-object allocator hides overflows inside its arenas; plain malloc shows them.
export PYTHONMALLOC=malloc
# ASan's operator new ends the process when memory runs out, so the tests that make an
# allocation fail on purpose skip themselves here.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# pytest captures only Python's sys.stdout and sys.stderr (--capture=sys): a sanitizer report
# that ends the process is written straight to the terminal instead of into a capture file that
# nobody reads. The stable-ABI check loads the module into other interpreters, which start without
# the runtime and so cannot load a sanitized module at all; it says nothing about memory errors.
status=0
"$venv/bin/python" -m pytest -p no:cacheprovider --capture=sys \
    --deselect tests/test_module.py::test_same_file_imports_on_newer_interpreters "$@" || status=$?
exit "$status"
