"""An ensemble on a real Dask scheduler and two workers started here, on the loopback only; one
worker is killed in the middle of the run. Every process started here is stopped by its id at the
end, also when a test fails."""
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import numpy as np
import xarray as xr

from support import EXAMPLES, ROOT, ScratchTest, plumex
from plumex.ensemble import Ensemble
from plumex.member import gather, member_name

WAIT = 90.0  # seconds: the longest any step of these tests waits


def listening(pids):
    """The addresses (host:port) on which the processes `pids` listen for TCP connections (from
    `ss`); SkipTest when `ss` is missing."""
    if not shutil.which("ss"):
        raise unittest.SkipTest("ss (iproute2) is needed to list the listening sockets")
    text = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True, timeout=WAIT).stdout
    found = {}
    for line in text.splitlines():
        for pid in pids:
            if f"pid={pid}," in line:
                found.setdefault(pid, []).append(line.split()[3])
    return found


def dask_command(kind):
    """`dask scheduler` / `dask worker`, or the older dask-scheduler / dask-worker."""
    if shutil.which("dask"):
        probe = subprocess.run(["dask", kind, "--help"], capture_output=True, timeout=WAIT)
        if probe.returncode == 0:
            return ["dask", kind]
    old = shutil.which(f"dask-{kind}")
    if old:
        return [old]
    raise unittest.SkipTest(f"neither 'dask {kind}' nor 'dask-{kind}' is installed")


class ScatteredCluster(ScratchTest):
    """A scheduler and two single-threaded workers without nannies (a killed worker stays dead)."""

    def setUp(self):
        super().setUp()
        self.start_scheduler()
        self.workers = [self.start(name, dask_command("worker") + [
            self.address, "--name", name, "--nthreads", "1", "--nworkers", "1", "--no-nanny",
            "--host", "127.0.0.1", "--dashboard-address", "127.0.0.1:0", "--local-directory", str(self.tmp / name),
            "--death-timeout", "60"]) for name in ("worker-a", "worker-b")]
        from distributed import Client
        self.client = Client(self.address, timeout="30s")
        self.addCleanup(self.client.close)
        self.client.wait_for_workers(2, timeout=WAIT)

    def start_scheduler(self):
        self.env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), PLUMEX_EXE=plumex.find_program())
        scheduler_file = self.tmp / "scheduler.json"
        self.scheduler = self.start("scheduler", dask_command("scheduler") + [
            "--host", "127.0.0.1", "--port", "0", "--dashboard-address", "127.0.0.1:0",
            "--scheduler-file", str(scheduler_file)])
        deadline = time.monotonic() + WAIT
        while not scheduler_file.is_file() or not scheduler_file.read_text().strip():
            self.assertIsNone(self.scheduler.poll(), self.log("scheduler"))
            self.assertLess(time.monotonic(), deadline, "the scheduler did not start")
            time.sleep(0.1)
        time.sleep(0.2)  # the file is written whole before it is used
        self.address = json.loads(scheduler_file.read_text())["address"]
        self.assertTrue(self.address.startswith("tcp://127.0.0.1:"), self.address)

    def start(self, name, cmd):
        log = open(self.tmp / f"{name}.log", "wb")
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=self.env, cwd=self.tmp, start_new_session=True)
        log.close()
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        """Stops one process this test started, by its id: SIGTERM, then SIGKILL."""
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait(timeout=15)

    def log(self, name):
        p = self.tmp / f"{name}.log"
        return p.read_text(errors="replace")[-3000:] if p.is_file() else ""

    def worker_address(self, proc):
        for addr, pid in self.client.run(os.getpid).items():
            if pid == proc.pid:
                return addr
        return None


class WorkerKilled(ScatteredCluster):
    def test_a_worker_killed_mid_run_loses_no_member_and_duplicates_none(self):
        members = 24
        times = ("end", 365.25 * 86400.0)
        ens = Ensemble(EXAMPLES / "transport_subgrid.dat",
                       {"BETA": plumex.Uniform(5.0, 30.0),
                        "TNODE": plumex.Multiplier(plumex.LogNormal(sigma=0.3, median=1.0))},
                       members=members, seed=2026, times=times, workdir=self.tmp / "ens")
        victim = self.workers[0]
        victim_address = self.worker_address(victim)
        self.assertIsNotNone(victim_address)
        killed = {}

        def on_result(rec, done):
            if done == 3 and not killed:
                # The victim is running a member when it dies.
                deadline = time.monotonic() + WAIT
                while not self.client.processing().get(victim_address):
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.01)
                killed["running"] = list(self.client.processing().get(victim_address, []))
                os.kill(victim.pid, signal.SIGKILL)
                victim.wait(timeout=WAIT)
                killed["done"] = done

        outcome = {}

        def run():
            try:
                outcome["ds"] = ens.run(self.client, progress=False, on_result=on_result)
            except BaseException as e:  # reported by the test below
                outcome["error"] = e

        t = threading.Thread(target=run, daemon=True)
        t.start()
        t.join(timeout=5 * WAIT)
        self.assertFalse(t.is_alive(), "the ensemble did not finish")
        self.assertNotIn("error", outcome)
        ds = outcome["ds"]

        self.assertEqual(killed.get("done"), 3, "the worker was not killed during the run")
        self.assertTrue(killed["running"], "the killed worker was running no member")
        self.assertIsNotNone(victim.poll())
        self.assertIsNone(self.workers[1].poll(), self.log("worker-b"))
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 1)

        # Every member once, each good, each with the numbers of its own run done one by one.
        self.assertEqual(ds["member"].values.tolist(), list(range(members)))
        self.assertEqual(ds["status"].values.tolist(), [0] * members, ds["message"].values)
        for i in range(members):
            alone = plumex.run(ens.member_deck(i), self.tmp / "alone" / str(i))
            self.assertEqual(alone.status, 0, alone.message)
            want = gather(alone.results, times)
            np.testing.assert_array_equal(ds["head"].isel(member=i).values, want["head"], err_msg=f"member {i}")
            np.testing.assert_array_equal(ds["concentration"].isel(member=i).values, want["concentration"],
                                          err_msg=f"member {i}")
            # BETA changes the move count, so a member's observation records may fall at other
            # times than the first member's: the ensemble puts them onto its own record times,
            # time zero and the end of the run included, so none is NaN.
            # (A well outside the transport subgrid has no concentration: its series is all fill.)
            got = ds["obs_concentration"].isel(member=i).values
            inside = ~np.isnan(want["obs_concentration"]).all(axis=1)
            self.assertTrue(inside.any())
            self.assertFalse(np.isnan(got[inside]).any(), f"member {i}")
            np.testing.assert_array_equal(got[:, -1], want["obs_concentration"][:, -1], err_msg=f"member {i}")
            np.testing.assert_array_equal(got[:, 0], want["obs_concentration"][:, 0], err_msg=f"member {i}")
            if np.array_equal(ds["obs_time"].values, want["obs_time"]):
                np.testing.assert_array_equal(got, want["obs_concentration"], err_msg=f"member {i}")
        # One folder per member; at most the killed worker's unfinished attempt beside them.
        names = sorted(p.name for p in (self.tmp / "ens").iterdir())
        finished = [n for n in names if n.startswith("member-")]
        self.assertEqual(finished, [member_name(i) for i in range(members)])
        self.assertLessEqual(len(names) - len(finished), 1, names)
        # The varied values differ from member to member, so the comparison above is not trivial.
        self.assertEqual(len(set(ds["BETA"].values.tolist())), members)


class WorkerKilledKeepNone(ScatteredCluster):
    def test_keep_none_leaves_no_folder_when_a_worker_dies_in_a_member(self):
        members = 8
        exe = slow_program(self.tmp, plumex.find_program(), 0.5)
        ens = Ensemble(EXAMPLES / "injection_plume.dat", {"BETA": plumex.Uniform(10.0, 40.0)}, members=members,
                       seed=5, workdir=self.tmp / "ens", exe=exe, keep="none")
        victim = self.workers[0]
        victim_address = self.worker_address(victim)
        killed = {}

        def on_result(rec, done):
            if not killed:
                deadline = time.monotonic() + WAIT
                while not self.client.processing().get(victim_address) and time.monotonic() < deadline:
                    time.sleep(0.01)
                time.sleep(0.2)   # inside the member's run: its attempt folder exists
                killed["attempts"] = sorted(p.name for p in (self.tmp / "ens").glob(".member-*.part"))
                os.kill(victim.pid, signal.SIGKILL)
                victim.wait(timeout=WAIT)

        ds = ens.run(self.client, progress=False, on_result=on_result)
        self.assertEqual(ds["status"].values.tolist(), [0] * members, ds["message"].values)
        self.assertTrue(killed.get("attempts"), "no member was running when the worker was killed")
        self.assertEqual(list((self.tmp / "ens").iterdir()), [])


class ByHand(ScatteredCluster):
    def test_the_command_line_runs_an_ensemble_file_through_the_scheduler(self):
        conf = self.tmp / "ensemble.toml"
        conf.write_text(f"""
deck = "{EXAMPLES / 'injection_plume.dat'}"
members = 8
seed = 4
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
[summary]
threshold = 10.0
""")
        proc = subprocess.run([sys.executable, "-m", "plumex.ensemble", str(conf), "--scheduler", self.address,
                               "--no-progress"], cwd=ROOT / "python", env=self.env, capture_output=True,
                              text=True, timeout=5 * WAIT)
        self.assertEqual(proc.returncode, 0, proc.stderr[-3000:])
        with xr.open_dataset(self.tmp / "out" / "ensemble.nc") as ds:
            self.assertEqual(ds["status"].values.tolist(), [0] * 8)
        # The members ran on the two workers started here (their process ids).
        pids = {p.pid for p in self.workers}
        hosts = self.client.run(os.getpid)
        self.assertEqual(set(hosts.values()), pids)
        self.assertTrue((self.tmp / "out" / "plots" / "exceedance.png").is_file())

    def test_the_scheduler_and_workers_listen_on_the_loopback_only(self):
        # The commands of the docs: the scheduler and a worker with its nanny, restarted by it.
        nanny = self.start("nanny", dask_command("worker") + [
            self.address, "--name", "nanny", "--nthreads", "1", "--nworkers", "1", "--host", "127.0.0.1",
            "--dashboard-address", "127.0.0.1:0", "--local-directory", str(self.tmp / "nanny"),
            "--death-timeout", "60"])
        self.client.wait_for_workers(3, timeout=WAIT)
        pids = self.client.run(os.getpid)
        kept = [p.pid for p in self.workers]
        restarted = [pid for pid in pids.values() if pid not in kept]
        self.assertEqual(len(restarted), 1)
        os.kill(restarted[0], signal.SIGKILL)   # the nanny's worker: the nanny starts another
        deadline = time.monotonic() + WAIT
        while True:
            try:
                now = self.client.run(os.getpid)
            except OSError:   # the killed worker is still listed, and cannot be reached
                now = {}
            fresh = [pid for pid in now.values() if pid not in kept and pid not in restarted]
            if len(now) == 3 and fresh:
                break
            self.assertLess(time.monotonic(), deadline, "the nanny did not restart its worker")
            time.sleep(0.2)
        procs = [self.scheduler.pid, nanny.pid, *kept, *fresh]
        found = listening(procs)
        self.assertEqual(set(found), set(procs), found)       # each process listens: the test sees it
        self.assertGreaterEqual(len(found[self.scheduler.pid]), 2)   # the scheduler and its web server
        for pid, addresses in found.items():
            for a in addresses:
                self.assertTrue(a.startswith("127.0.0.1:"), f"process {pid} listens on {a}")


def slow_program(folder, real, seconds):
    """A program that runs the real one `seconds` later (its --explain at once)."""
    path = folder / "slow-plumex"
    path.write_text(f'#!/bin/sh\ncase "$1" in --explain) exec "{real}" "$@";; esac\n'
                    f'sleep {seconds}\nexec "{real}" "$@"\n')
    path.chmod(0o755)
    return path


PLUME_FIELDS = """
[fields.BETA]
distribution = "uniform"
low = 10.0
high = 40.0
"""


class NoWorker(ScatteredCluster):
    def setUp(self):
        ScratchTest.setUp(self)
        self.start_scheduler()

    def test_a_scheduler_without_workers_is_a_message_and_status_1(self):
        from distributed import Client
        from plumex import ensemble
        client = Client(self.address, timeout="30s")
        self.addCleanup(client.close)
        ens = Ensemble(EXAMPLES / "injection_plume.dat", {"BETA": [10.0, 20.0]}, workdir=self.tmp / "ens")
        wait, ensemble.WORKER_WAIT = ensemble.WORKER_WAIT, 2.0
        try:
            with self.assertRaisesRegex(ensemble.NoWorkers, r"no worker joined the scheduler within 2 s"):
                ens.run(client, progress=False)
        finally:
            ensemble.WORKER_WAIT = wait


class SchedulerLost(ScatteredCluster):
    def test_a_lost_scheduler_is_named_and_keeps_what_came_back(self):
        members = 40
        exe = slow_program(self.tmp, plumex.find_program(), 0.3)
        conf = self.tmp / "ensemble.toml"
        conf.write_text(f'deck = "{EXAMPLES / "injection_plume.dat"}"\nmembers = {members}\noutput = "out"\n'
                        f'exe = "{exe}"\nkeep = "all"\n' + PLUME_FIELDS)
        earlier = self.tmp / "out" / "ensemble.nc"
        earlier.parent.mkdir()
        earlier.write_bytes(b"the dataset of an earlier run")
        proc = subprocess.Popen([sys.executable, "-m", "plumex.ensemble", str(conf), "--scheduler", self.address,
                                 "--no-progress"], cwd=ROOT / "python", env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(self.stop, proc)
        folders = self.tmp / "out" / "members"
        deadline = time.monotonic() + WAIT
        while len(list(folders.glob("member-*"))) < 4:
            self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "no member finished")
            time.sleep(0.05)
        os.kill(self.scheduler.pid, signal.SIGKILL)
        self.scheduler.wait(timeout=WAIT)
        out, err = proc.communicate(timeout=3 * WAIT)
        from plumex.ensemble import ENSEMBLE_EXIT_CLUSTER_LOST, STATUS_CLUSTER_LOST
        self.assertEqual(proc.returncode, ENSEMBLE_EXIT_CLUSTER_LOST, err[-3000:])
        self.assertIn(f"the scheduler {self.address} was lost", err)
        self.assertIn("ensemble.nc was not written", err)
        self.assertNotIn("Traceback", err)
        self.assertEqual(earlier.read_bytes(), b"the dataset of an earlier run")
        # The members that came back are kept, with their own numbers; the others are named lost.
        with xr.open_dataset(self.tmp / "out" / "ensemble.incomplete.nc") as ds:
            status = ds["status"].values
            self.assertTrue(ds.attrs["run_status"].startswith("incomplete: the scheduler"))
            good = np.nonzero(status == 0)[0]
            self.assertGreaterEqual(len(good), 1)
            self.assertTrue(set(status.tolist()) <= {0, STATUS_CLUSTER_LOST},
                            [(int(k), str(m)) for k, m in zip(status, ds["message"].values)][:8])
            self.assertGreater((status == STATUS_CLUSTER_LOST).sum(), 0)
            for i in good[:3]:
                want = gather(folders / member_name(int(i)) / "results.nc", ["end"])
                np.testing.assert_array_equal(ds["concentration"].isel(member=int(i)).values, want["concentration"])
        finished = {p.name for p in folders.glob("member-*")}
        self.assertTrue({member_name(int(i)) for i in good} <= finished)


if __name__ == "__main__":
    unittest.main()
