"""What the loopback benchmark scripts share: their setup error, a free port
the min/median/max of a figure over rounds and how a started program ends."""

import os
import signal
import socket
import subprocess


class SetupError(Exception):
    pass


def require_programs(build, *programs):
    """SetupError naming the first of programs that is not built."""
    for program in programs:
        if not os.access(program, os.X_OK):
            raise SetupError(f"{program} fehlt; erst bauen (cmake --build {build}).")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def spread(values):
    ordered = sorted(values)
    half = len(ordered) // 2
    median = ordered[half] if len(ordered) % 2 else (ordered[half - 1] + ordered[half]) / 2
    return ordered[0], median, ordered[-1]


def sandbox_env(folder, instance, static=None, base=None):
    """The environment of a program kept inside folder: its root, user folders,
    a file credential store and an instance name of its own."""
    env = dict(os.environ if base is None else base)
    env.update({
        "KOJENWACHT_ROOT": str(folder / "root"),
        "LOCALAPPDATA": str(folder / "user"),
        "XDG_DATA_HOME": str(folder / "user"),
        "KOJENWACHT_CREDENTIAL_STORE": f"file:{folder / 'credentials.json'}",
        "KOJENWACHT_INSTANCE_NAME": instance,
    })
    if static is not None:
        env["KOJENWACHT_WEBAPP_STATIC"] = str(static)
    return env


def stop(process):
    """SIGTERM, then SIGKILL after ten seconds."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
