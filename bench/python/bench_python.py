#!/usr/bin/env python3
"""Throughput of billtally from Python against the command, on one set of documents.

    PYTHONPATH=<build>/python python3 bench/python/bench_python.py <build> [--documents 20000] [--rounds 3]

Makes N documents (hard links to the real samples, round robin, in a temporary folder), then
reads them all, round by round, with each of:
  command      billtally -j 4 extract --format json -o /dev/null FOLDER 2>/dev/null
  extract_many every result of billtally.extract_many(files, jobs=4) as a Python object, in
               an interpreter of its own (the Dask client's scheduler thread would share its
               GIL), timed from the first call (the host started) to the last result; and the
               same with jobs=1, the one reading thread the others are measured against
  extract_many+tunables, +mimalloc  the same with glibc's malloc kept from trimming its heap
               (GLIBC_TUNABLES, the settings the command makes with mallopt) or with mimalloc
               preloaded, the allocator the command links
  dask         read_invoices(glob).to_dataframe().compute() on a LocalCluster of 4 worker
               processes of one thread each (started before the rounds and warmed up)
and prints documents per second, the median of the rounds, and each against the command.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--documents", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--blocksize", type=int, default=1000)
    ap.add_argument("--samples", default=os.environ.get("BILLTALLY_SAMPLES",
                                                        os.path.join(os.path.dirname(__file__), "../../../shared/samples")))
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import billtally
    import billtally.dask as bdask
    from distributed import Client, LocalCluster

    billtally.configure(log_level="none")
    samples = sorted(glob.glob(os.path.join(args.samples, "ofd", "*.ofd")))
    folder = tempfile.mkdtemp(prefix="billtally-bench-")
    files = []
    for i in range(args.documents):
        src = samples[i % len(samples)]
        dst = os.path.join(folder, "%06d-%s" % (i, os.path.basename(src)))
        os.link(src, dst) if os.stat(src).st_dev == os.stat(folder).st_dev else subprocess.run(["cp", src, dst], check=True)
        files.append(dst)
    files.sort()
    command = [os.path.join(args.build, "bin", "billtally"), "-q", "--no-progress", "-j", str(args.jobs),
               "extract", "--format", "json", "-o", "/dev/null", folder]

    def run_command():
        # Copies of 15 samples are all duplicates of each other: the command's line for each
        # invoice met again goes to /dev/null, not to the terminal the bench prints to.
        subprocess.run(command, check=False, stderr=subprocess.DEVNULL)

    child = (
        "import billtally, glob, sys, time\n"
        "billtally.configure(log_level='none')\n"
        "files = sorted(glob.glob(sys.argv[1] + '/*.ofd'))\n"
        "billtally.extract(files[0])\n"
        "t = time.perf_counter()\n"
        "n = sum(1 for _ in billtally.extract_many(files, jobs=int(sys.argv[2])))\n"
        "assert n == len(files)\n"
        "print(time.perf_counter() - t)\n")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    variants = {
        "extract_many": {},
        "extract_many jobs=1": {"jobs": "1"},
        "extract_many+tunables": {"GLIBC_TUNABLES": "glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=16777216"},
    }
    mimalloc = "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"
    if os.path.exists(mimalloc):
        variants["extract_many+mimalloc"] = {"LD_PRELOAD": mimalloc}

    def many(extra):
        extra = dict(extra)
        jobs = extra.pop("jobs", str(args.jobs))

        def run():
            out = subprocess.run([sys.executable, "-c", child, folder, jobs], env=dict(env, **extra),
                                 check=True, capture_output=True, text=True).stdout
            return float(out.split()[-1])
        return run

    def timed(fn):
        t = time.perf_counter()
        inner = fn()
        return inner if isinstance(inner, float) else time.perf_counter() - t

    times = {"command": []}
    runs = {name: many(extra) for name, extra in variants.items()}
    for name in runs:
        times[name] = []
    # Rounds alternate the ways, so that the machine's load falls on all of them alike.
    for _ in range(args.rounds):
        times["command"].append(timed(run_command))
        for name, fn in runs.items():
            times[name].append(timed(fn))
    with LocalCluster(n_workers=args.jobs, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster):
        def run_dask():
            df = bdask.read_invoices(os.path.join(folder, "*.ofd"), blocksize=args.blocksize,
                                     log_level="none").to_dataframe().compute()
            assert len(df) > 0

        bdask.read_invoices(files[:64], blocksize=8, log_level="none").to_dataframe().compute()  # warm the workers
        times["command (dask rounds)"] = []
        times["dask"] = []
        for _ in range(args.rounds):
            times["command (dask rounds)"].append(timed(run_command))
            times["dask"].append(timed(run_dask))
    print("%d documents, %d jobs, %d rounds (median); each against the command's rounds run between its own"
          % (len(files), args.jobs, args.rounds))
    for name, ts in times.items():
        rate = len(files) / statistics.median(ts)
        base = len(files) / statistics.median(times["command (dask rounds)" if name.startswith("dask") else "command"])
        print("%-24s %8.0f documents/s  %5.1f%% of the command  (rounds: %s s)"
              % (name, rate, 100 * rate / base, " ".join("%.2f" % t for t in ts)))
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
