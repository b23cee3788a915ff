#!/usr/bin/env python3
"""Cleans every workbook under a folder on a Dask cluster and gathers what
became of each into one pandas DataFrame (path, output, status, messages,
types deleted, bytes in and out, and rcdrop-batch's JSON line).

Each worker process runs rcdrop.clean_file on the paths it is given, so the
workers must see the folder at the same path (a share mounted alike on every
machine) and have the rcdrop package installed. As rcdrop-batch does, it
finds *.xls in any case (not *.clean.xls), depth first in name order, links
to folders not followed, and leaves NAME.clean.xls beside each NAME.xls.

    python3 dask_clean.py --delete-all reports                 # this machine
    python3 dask_clean.py --list metadata.ini --workers 8 reports
    python3 dask_clean.py --scheduler tcp://head:8786 --delete-all /share/reports
"""
import argparse
import contextlib
import os
import sys

import rcdrop

COLUMNS = ["path", "output", "status", "messages", "deleted", "bytes_in", "bytes_out", "json"]


def find_workbooks(folder):
    """The workbooks under folder, as rcdrop-batch finds them."""
    found = []
    for entry in sorted(os.scandir(folder), key=lambda e: e.name):
        path = os.path.join(folder, entry.name)
        if entry.is_dir(follow_symlinks=False):
            found += find_workbooks(path)
        elif entry.is_file() and entry.name.lower().endswith(".xls") \
                and not entry.name.lower().endswith(".clean.xls"):
            found.append(path)
    return found


def output_path(path):
    """NAME.clean.xls beside NAME.xls, as rcdrop-batch names it."""
    return path[:-4] + ".clean.xls"


def clean_one(path, options):
    """One workbook cleaned on a worker: a row of the table."""
    out = output_path(path)
    try:
        r = rcdrop.clean_file(path, out, **options)
    except OSError as e:  # gone, or no longer readable, since it was found
        return dict(path=path, output=None, status="not_found", messages=(str(e),), deleted="",
                    bytes_in=0, bytes_out=0, json=None)
    return dict(path=path, output=out if r.ok else None, status=r.status, messages=r.messages,
                deleted=" ".join("%02X" % t for t in r.deleted), bytes_in=r.bytes_in,
                bytes_out=r.bytes_out, json=r.json)


def clean_paths(client, paths, options):
    """The table of the paths cleaned on the client's cluster, in their order."""
    import pandas

    futures = client.map(clean_one, paths, options=options, pure=False)
    return pandas.DataFrame(client.gather(futures), columns=COLUMNS)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--list", metavar="FILE", help="the record types to delete (rcdrop.ini's format)")
    what.add_argument("--delete-all", action="store_true", help="delete all but what a workbook needs")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of a local cluster (default: one per processor)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running cluster's scheduler (tcp://host:8786) instead of a local one")
    parser.add_argument("--csv", metavar="FILE", help="also write the table as CSV")
    args = parser.parse_args(argv)
    # The list is read where each worker runs, as the workbooks are.
    options = dict(delete_all=True) if args.delete_all else dict(list_file=os.path.abspath(args.list))

    from dask.distributed import Client, LocalCluster

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                dashboard_address=None))
            client = stack.enter_context(Client(cluster))
        table = clean_paths(client, find_workbooks(args.folder), options)
    print(table[["path", "status", "deleted", "bytes_in", "bytes_out"]].to_string(index=False))
    if args.csv:
        table.to_csv(args.csv, index=False)
    return 0 if (table["status"] == "cleaned").all() else 1


if __name__ == "__main__":
    sys.exit(main())
