"""Installing the package as the README says, on a fresh copy of it: a venv of the system
interpreter, `pip install --no-build-isolation` of the copy (offline, taking the library and codec
of this build from VUQRA_BUILD_DIR), then `import vuqra` from another folder with neither
PYTHONPATH nor VUQRA_LIB must run the compiled codec."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parents[1]


def run(args, cwd, env):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({done.returncode}):\n"
                 f"{done.stdout}\n{done.stderr}")
    return done.stdout


def main() -> None:
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VUQRA_LIB", "VUQRA_CODEC")}
    env["PIP_NO_INDEX"] = "1"  # offline: nothing but the system's packages
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        copy = root / "src" / "bindings" / "python"
        shutil.copytree(HERE, copy, ignore=shutil.ignore_patterns("tests", "__pycache__",
                                                                   "build", "*.egg-info"))
        # Making the venv and installing into it load none of the library: they run without a
        # sanitizer runtime the environment preloads for it, which triples their time.
        tool_env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
        run([sys.executable, "-m", "venv", "--system-site-packages", "env"], root, tool_env)
        run([root / "env/bin/pip", "install", "--no-build-isolation", "./bindings/python"],
            root / "src", tool_env)
        elsewhere = root / "elsewhere"
        elsewhere.mkdir()
        out = run([root / "env/bin/python", "-c",
                   "import vuqra; print(vuqra.codec); print(vuqra.__version__)"], elsewhere, env)
        lines = out.split()
        if lines[:1] != ["compiled"]:
            sys.exit(f"the installed package runs the {lines[:1]} codec, expected compiled")
        print(f"installed vuqra {lines[1]} runs the {lines[0]} codec")


if __name__ == "__main__":
    main()
