"""The job script of docs/ensembles.md ("Inside a Slurm allocation"), taken from the docs as it is,
submitted with sbatch to a one-node Slurm started here: munged, slurmctld and slurmd on the loopback,
with a munge key, a slurm.conf and every state, spool, log and pid file in a scratch folder (nothing
under /etc is read or changed). Every member of the ensemble the job ran is checked against the same
member run alone. The daemons and every process of the job are stopped by their ids at the end, also
when the test fails.

Skipped (exit status 77, CTest's "skipped") when Slurm or munge is not installed:
`bash .ci/install --slurm` installs them.
"""
import os
import shutil
import sys
import unittest

SBIN = ("/usr/sbin", "/sbin", "/usr/local/sbin")
NEEDED = ("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scontrol", "srun")


def find(command):
    """The path of `command` on the PATH or in the sbin folders (daemons are there), or None."""
    return shutil.which(command) or shutil.which(command, path=os.pathsep.join(SBIN))


MISSING = [c for c in NEEDED if not find(c)]
SKIP_MESSAGE = ("skipped: the Slurm test needs %s (bash .ci/install --slurm installs slurm-wlm and munge)"
                % ", ".join(MISSING))

if __name__ == "__main__":
    # CTest runs this file: "skipped" before anything else is imported, else the suite through
    # run_tests.py (which skips it in turn when Debian's Python packages are missing).
    if MISSING:
        print(SKIP_MESSAGE)
        sys.exit(77)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import run_tests
    sys.argv[1:] = ["test_slurm"]
    sys.exit(run_tests.main())

if MISSING:
    raise unittest.SkipTest(SKIP_MESSAGE)

import getpass  # noqa: E402
import random  # noqa: E402
import re  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
import xarray as xr  # noqa: E402

from support import EXAMPLES, ROOT, ScratchTest, plumex  # noqa: E402
from plumex.deck import Deck  # noqa: E402
from plumex.ensemble import Ensemble, _load_ensemble_file, _times  # noqa: E402
from plumex.member import gather, member_name  # noqa: E402

WAIT = 120.0     # seconds: the longest the daemons may take to start, and the node to be idle
JOB_WAIT = 600.0  # seconds: the longest the job may take
MEMBERS = 4
TASKS = 2        # the job's tasks: a worker each, on a machine of two cores


def documented_script():
    """The bash block of the section "Inside a Slurm allocation" of docs/ensembles.md."""
    text = (ROOT / "docs" / "ensembles.md").read_text()
    section = text.split("## Inside a Slurm allocation", 1)[1].split("\n## ", 1)[0]
    found = re.search(r"```bash\n(.*?)```", section, re.S)
    if not found:
        raise AssertionError("docs/ensembles.md: no bash block in 'Inside a Slurm allocation'")
    return found.group(1)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def memory_mib():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) // 1024
    return 1024


def processes_with(variable):
    """The ids of the processes whose environment holds `variable` (b"NAME=value") exactly."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            env = (entry / "environ").read_bytes().split(b"\0")
        except OSError:  # gone, or not ours to read
            continue
        if variable in env:
            found.append(int(entry.name))
    return found


def alive(pid):
    """Whether the process `pid` runs (a process that ended and waits for its parent does not)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop_pids(pids, wait=10.0):
    """SIGTERM to the processes `pids`, SIGKILL to those still there after `wait` seconds."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and any(alive(p) for p in pids):
            time.sleep(0.1)
        pids = [p for p in pids if alive(p)]
        if not pids:
            return


class DocumentedJobScript(ScratchTest):
    """A Slurm of one node, `localhost`, with two CPUs, started here."""

    def setUp(self):
        super().setUp()
        self.user = getpass.getuser()
        self.conf = self.tmp / "slurm.conf"
        # Nothing of a Slurm this test may itself run under: only the test's own configuration.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
        self.env["SLURM_CONF"] = str(self.conf)
        self.daemons = {}
        # Every process of the job has SLURM_CONF in its environment (sbatch passes the environment
        # on, slurmd passes its own to slurmstepd): they are found and stopped by their ids first.
        self.addCleanup(self.stop_job_processes)
        self.start_munge()
        self.write_conf()
        self.start("slurmctld", [find("slurmctld"), "-D", "-f", str(self.conf)])
        self.start("slurmd", [find("slurmd"), "-D", "-f", str(self.conf), "-N", "localhost"])
        self.wait_idle()

    # The daemons.

    def start(self, name, cmd):
        log = open(self.tmp / f"{name}.out", "wb")
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=self.env, cwd=self.tmp, start_new_session=True)
        log.close()
        self.daemons[name] = proc
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            stop_pids([proc.pid], 15.0)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass

    def stop_job_processes(self):
        mine = {p.pid for p in self.daemons.values()} | {os.getpid()}
        stop_pids([pid for pid in processes_with(b"SLURM_CONF=" + str(self.conf).encode()) if pid not in mine])
        # What the job script would have removed had it run to its end (a folder per job id).
        if getattr(self, "job_id", None):
            shutil.rmtree(f"/tmp/{self.user}-dask-{self.job_id}", ignore_errors=True)

    def logs(self):
        parts = []
        for name in ("munged.log", "munged.out", "slurmctld.log", "slurmctld.out", "slurmd.log", "slurmd.out",
                     "job.out"):
            p = self.tmp / name
            if p.is_file():
                parts.append(f"--- {name}\n" + p.read_text(errors="replace")[-2500:])
        return "\n".join(parts)

    def start_munge(self):
        key = self.tmp / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o600)
        self.munge_socket = self.tmp / "munge.socket"
        proc = self.start("munged", [find("munged"), "--foreground", "--force", f"--socket={self.munge_socket}",
                                     f"--key-file={key}", f"--pid-file={self.tmp / 'munged.pid'}",
                                     f"--log-file={self.tmp / 'munged.log'}",
                                     f"--seed-file={self.tmp / 'munged.seed'}"])
        deadline = time.monotonic() + WAIT
        while not self.munge_socket.exists():
            self.assertIsNone(proc.poll(), "munged ended\n" + self.logs())
            self.assertLess(time.monotonic(), deadline, "munged did not start\n" + self.logs())
            time.sleep(0.1)

    def write_conf(self):
        for folder in ("state", "spool", "job", "home/plumex/build", "home/runs", "bin"):
            (self.tmp / folder).mkdir(parents=True, exist_ok=True)
        (self.tmp / "plugstack.conf").write_text("")
        t = self.tmp
        self.conf.write_text(f"""ClusterName=plumextest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser={self.user}
SlurmdUser={self.user}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={t / 'state'}
SlurmdSpoolDir={t / 'spool'}
SlurmctldPidFile={t / 'slurmctld.pid'}
SlurmdPidFile={t / 'slurmd.pid'}
SlurmctldLogFile={t / 'slurmctld.log'}
SlurmdLogFile={t / 'slurmd.log'}
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig={t / 'plugstack.conf'}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
FirstJobId={random.randrange(100000, 900000)}
NodeName=localhost NodeAddr=127.0.0.1 CPUs={TASKS} RealMemory={max(1, memory_mib() // 2)} State=UNKNOWN
PartitionName=plumex Nodes=localhost Default=YES MaxTime=INFINITE State=UP
""")

    def slurm(self, *cmd):
        return subprocess.run([find(cmd[0]), *cmd[1:]], capture_output=True, text=True, env=self.env,
                              stdin=subprocess.DEVNULL, timeout=WAIT)

    def wait_idle(self):
        deadline = time.monotonic() + WAIT
        while True:
            for name, proc in self.daemons.items():
                self.assertIsNone(proc.poll(), f"{name} ended\n" + self.logs())
            state = self.slurm("sinfo", "-h", "-n", "localhost", "-o", "%T").stdout.strip()
            if state == "idle":
                return
            self.assertLess(time.monotonic(), deadline, f"the node is not idle: {state!r}\n" + self.logs())
            time.sleep(0.5)

    def listening(self, pids):
        if not shutil.which("ss"):
            return None
        text = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True, timeout=WAIT).stdout
        return [(line.split()[3], line.split()[-1]) for line in text.splitlines()
                if any(f"pid={p}," in line for p in pids)]

    # The test.

    def test_the_documented_job_script_runs_every_member_under_slurm(self):
        # The daemons listen on the loopback only.
        found = self.listening([self.daemons["slurmctld"].pid, self.daemons["slurmd"].pid])
        if found is not None:
            self.assertGreaterEqual(len(found), 2, found)
            for a, who in found:
                self.assertTrue(a.startswith("127.0.0.1:"), f"a Slurm daemon listens on {a}: {who}")

        # The script's "yours" paths, under a HOME of the test's own: the package, the program under
        # test and the ensemble file. `hostname` answers the Slurm node's name, `localhost`, so the
        # script's listeners, bound to "$(hostname)", are on the loopback whatever this machine is called.
        home = self.tmp / "home"
        (home / "plumex" / "python").symlink_to(ROOT / "python")
        # The program is the one under test, through a script that writes down the job step of every run.
        calls = self.tmp / "calls.log"
        program = home / "plumex" / "build" / "plumex"
        program.write_text(f'#!/bin/sh\necho "${{SLURM_JOB_ID:-none}} ${{SLURM_STEP_ID:-none}} $*" >> "{calls}"\n'
                           f'exec "{Path(plumex.find_program()).resolve()}" "$@"\n')
        program.chmod(0o755)
        ensemble_file = home / "runs" / "plume.toml"
        ensemble_file.write_text(f"""deck = "{EXAMPLES / 'injection_plume.dat'}"
members = {MEMBERS}
seed = 11
output = "out"
[fields.BETA]
distribution = "uniform"
low = 10.0
high = 40.0
[fields.TNODE]
distribution = "lognormal"
median = 1.0
sigma = 0.4
multiplier = true
""")
        shim = self.tmp / "bin" / "hostname"
        shim.write_text("#!/bin/sh\necho localhost\n")
        shim.chmod(0o755)
        script = self.tmp / "job" / "ensemble.sbatch"
        script.write_text(documented_script())

        env = dict(self.env, HOME=str(home), PATH=f"{self.tmp / 'bin'}{os.pathsep}{self.env.get('PATH', '')}")
        env.pop("PYTHONPATH", None)
        env.pop("PLUMEX_EXE", None)
        # The sizes of a two-core machine, given on the command line (they override the script's).
        submitted = subprocess.run([find("sbatch"), "--parsable", "--nodes=1", f"--ntasks-per-node={TASKS}",
                                    "--time=00:10:00", f"--output={self.tmp / 'job.out'}",
                                    f"--chdir={self.tmp / 'job'}", str(script)],
                                   capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=WAIT)
        self.assertEqual(submitted.returncode, 0, submitted.stderr + self.logs())
        self.job_id = submitted.stdout.strip().split(";")[0]

        deadline = time.monotonic() + JOB_WAIT
        while True:
            shown = self.slurm("scontrol", "-o", "show", "job", self.job_id).stdout
            state = re.search(r"JobState=(\S+)", shown)
            if state and state.group(1) not in ("PENDING", "RUNNING", "CONFIGURING", "COMPLETING"):
                break
            for name, proc in self.daemons.items():
                self.assertIsNone(proc.poll(), f"{name} ended\n" + self.logs())
            self.assertLess(time.monotonic(), deadline, f"the job did not end: {shown}\n" + self.logs())
            time.sleep(1.0)
        job_out = (self.tmp / "job.out").read_text(errors="replace")
        self.assertEqual(state.group(1), "COMPLETED", shown + "\n" + self.logs())
        self.assertIn("ExitCode=0:0", shown, job_out)
        self.assertNotIn("Traceback", job_out)

        # Every member, good, with the numbers of its own run done alone.
        out = home / "runs" / "out"
        conf = _load_ensemble_file(ensemble_file)
        ens = Ensemble(Deck.read(conf["_dir"] / conf["deck"]), conf["fields"], members=conf["members"],
                       seed=conf["seed"], times=_times(conf["times_days"]), workdir=self.tmp / "unused")
        times = _times(conf["times_days"])
        with xr.open_dataset(out / "ensemble.nc") as ds:
            ds = ds.load()
        self.assertEqual(ds["member"].values.tolist(), list(range(MEMBERS)))
        self.assertEqual(ds["status"].values.tolist(), [0] * MEMBERS, ds["message"].values)
        self.assertEqual(len(set(ds["BETA"].values.tolist())), MEMBERS)  # the members differ
        for i in range(MEMBERS):
            alone = plumex.run(ens.member_deck(i), self.tmp / "alone" / str(i))
            self.assertEqual(alone.status, 0, alone.message)
            want = gather(alone.results, times)
            np.testing.assert_array_equal(ds["BETA"].isel(member=i).values, ens.values()["BETA"][i])
            np.testing.assert_array_equal(ds["head"].isel(member=i).values, want["head"], err_msg=f"member {i}")
            np.testing.assert_array_equal(ds["concentration"].isel(member=i).values, want["concentration"],
                                          err_msg=f"member {i}")
        # Each member ran once, on a worker of the job's second step (the script's workers: the first
        # step is the scheduler), not in the batch script itself.
        runs = [line.split()[:2] for line in calls.read_text().splitlines() if "deck.dat" in line]
        self.assertEqual(len(runs), MEMBERS, calls.read_text())
        self.assertEqual({tuple(r) for r in runs}, {(self.job_id, "1")}, calls.read_text())
        self.assertEqual(sorted(p.name for p in (out / "members").glob("member-*")),
                         [member_name(i) for i in range(MEMBERS)])
        # The script cleaned up after itself: the scheduler file and the workers' local folders are gone.
        self.assertEqual(list((self.tmp / "job").glob("scheduler-*.json")), [])
        self.assertFalse(Path(f"/tmp/{self.user}-dask-{self.job_id}").exists())
