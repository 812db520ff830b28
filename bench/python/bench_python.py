#!/usr/bin/env python3
"""Throughput of billtally from Python against the command, on one set of documents.

    PYTHONPATH=<build>/python python3 bench/python/bench_python.py <build> [--documents 20000] [--rounds 3]

Makes N documents (hard links to the real samples, round robin, in a temporary folder), then
reads them all, round by round, with each of:
  command      billtally -j 4 extract --format json -o /dev/null FOLDER
  extract_many list(billtally.extract_many(files, jobs=4)), every result a Python object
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
    ap.add_argument("--blocksize", type=int, default=250)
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
        subprocess.run(command, check=False)

    def run_many():
        n = sum(1 for _ in billtally.extract_many(files, jobs=args.jobs))
        assert n == len(files)

    with LocalCluster(n_workers=args.jobs, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster):
        def run_dask():
            df = bdask.read_invoices(os.path.join(folder, "*.ofd"), blocksize=args.blocksize,
                                     log_level="none").to_dataframe().compute()
            assert len(df) > 0

        bdask.read_invoices(files[:64], blocksize=8, log_level="none").to_dataframe().compute()  # warm the workers
        runs = {"command": run_command, "extract_many": run_many, "dask": run_dask}
        times = {k: [] for k in runs}
        for _ in range(args.rounds):
            for name, fn in runs.items():
                t = time.perf_counter()
                fn()
                times[name].append(time.perf_counter() - t)
    base = len(files) / statistics.median(times["command"])
    print("%d documents, %d jobs, %d rounds (median)" % (len(files), args.jobs, args.rounds))
    for name, ts in times.items():
        rate = len(files) / statistics.median(ts)
        print("%-13s %8.0f documents/s  %5.1f%% of the command  (rounds: %s s)"
              % (name, rate, 100 * rate / base, " ".join("%.2f" % t for t in ts)))
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
