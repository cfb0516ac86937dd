"""Reads a list of files on a Dask cluster and prints the tool's JSON Lines or CSV.

    python3 -m zolmp3info.scan [--scheduler ADDRESS] [--workers N] [--json|--csv]
                               [--engine E] [--fast] [--previous RESULT] [-o OUT] LIST

LIST is a file of paths, one a line, or "-" for stdin. The list is cut into chunks, each
worker reads its chunk's files with zolmp3info.read_record, and the lines come back in the
list's order, byte for byte as `zolmp3info --json` (or `--csv`) prints them.

A result written with -o gets a state file beside it, OUT + ".state" (JSON Lines): a first
line with the format, engine, mode and the result's size, then one line per file in output
order with its path, size, mtime_ns (null for a failed file, and for one changed less than
three seconds before it was read) and the offset and length of its bytes in the result.
`--previous OUT` hands each file's size and mtime_ns to the worker that has it; a file whose
size and mtime_ns are unchanged is not read again, and its bytes are taken from the previous
result. A result whose size no longer matches its state file,
or that was made with another format, engine or mode, is not used (the files are all read).
"""

import argparse
import json
import os
import re
import signal
import sys
import time

STATE_SUFFIX = ".state"
STATE_VERSION = 1

# The tool's flat keys (its CSV header), in order: the figures, the tag's fields, the error.
FIGURE_KEYS = (
    "path", "engine", "source", "mode", "mpeg_version", "layer", "channel_mode", "channels",
    "sample_rate", "bit_rate", "bit_rate_mode", "vbr_header", "frames", "frames_counted",
    "encoder", "encoder_delay", "encoder_padding", "lame_tag_crc_ok", "samples", "gapless",
    "duration", "play_time", "audio_offset", "audio_length")
TAG_KEYS = ("title", "artist", "album", "year", "track", "track_total", "genre", "comment")
FLAT_KEYS = FIGURE_KEYS + TAG_KEYS + ("error", "detail")

# A byte of a name that is not UTF-8 arrives as a lone surrogate (os.fsdecode); the tool
# writes it as the JSON escape \udcNN.
_SURROGATE = re.compile("[\ud800-\udfff]")


def json_line(record):
    """The tool's JSON line (without its LF) for a record, as UTF-8 bytes."""
    text = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
    text = _SURROGATE.sub(lambda m: "\\u%04x" % ord(m.group()), text)
    return text.encode("utf-8")


def _csv_field(text):
    if not any(c in text for c in ',"\r\n'):
        return text
    return '"' + text.replace('"', '""') + '"'


def _flat_text(key, value):
    if value is None:
        return ""
    if value is True:
        return "true"
    if value is False:
        return "false"
    if key == "duration":
        ms = round(value * 1000)
        return "%d.%03d" % (ms // 1000, ms % 1000)
    return str(value)


def csv_header():
    return ",".join(_csv_field(k) for k in FLAT_KEYS).encode("utf-8")


def csv_row(record):
    """The tool's CSV row (without its LF) for a record; a name's raw bytes kept as they are."""
    tag = record.get("tag") or {}
    values = [record.get(k) if k in FIGURE_KEYS or k in ("error", "detail") else tag.get(k)
              for k in FLAT_KEYS]
    row = ",".join(_csv_field(_flat_text(k, v)) for k, v in zip(FLAT_KEYS, values))
    return row.encode("utf-8", "surrogateescape")


# A file whose time is this close to its read may change again within the same tick of the
# file system's clock (whole seconds on some, two on FAT) without its time showing it: it is
# not trusted to be unchanged later.
RECENT_NS = 3_000_000_000


def _file_stat(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_size, st.st_mtime_ns)


def _trusted(stat):
    return stat if stat is not None and time.time_ns() - stat[1] >= RECENT_NS else None


def read_chunk(items, fmt, engine, fast, read_log=None):
    """Runs on a worker: reads each (path, previous (size, mtime_ns) or None) of a chunk.

    Gives, per file, None where the file is unchanged since the previous result, else
    (line bytes, (error, detail) or None, (size, mtime_ns) or None)."""
    import zolmp3info

    out = []
    read = []
    for path, previous in items:
        # Taken before the read, so that a file changed while it is read is read again next time.
        stat = _file_stat(path)
        if previous is not None and stat is not None and stat == tuple(previous):
            out.append(None)
            continue
        record = zolmp3info.read_record(path, engine=engine, fast=fast)
        read.append(path)
        line = json_line(record) if fmt == "json" else csv_row(record)
        error = record.get("error")
        failure = (error, record.get("detail") or "") if error else None
        out.append((line, failure, None if error else _trusted(stat)))
    if read_log and read:
        with open(read_log, "ab") as log:
            log.write(b"".join(os.fsencode(p) + b"\n" for p in read))
    return out


def read_list(source):
    data = sys.stdin.buffer.read() if source == "-" else open(source, "rb").read()
    return [os.fsdecode(line) for line in data.split(b"\n") if line]


class Previous:
    """The lines and file states of a previous result, by path."""

    def __init__(self, result_path, fmt, engine, fast):
        self.by_path = {}
        self.note = None
        state_path = result_path + STATE_SUFFIX
        try:
            with open(result_path, "rb") as f:
                self.data = f.read()
            with open(state_path, "rb") as f:
                lines = f.read().splitlines()
        except OSError as e:
            self.note = "previous result not used: %s" % e
            return
        try:
            head = json.loads(lines[0])
            entries = [json.loads(line) for line in lines[1:]]
        except (IndexError, ValueError):
            self.note = "previous result not used: %s is damaged" % state_path
            return
        wanted = {"version": STATE_VERSION, "format": fmt, "engine": engine, "fast": fast,
                  "size": len(self.data)}
        if any(head.get(k) != v for k, v in wanted.items()):
            self.note = ("previous result not used: it was made with other options or has "
                         "changed since")
            return
        for e in entries:
            if e["mtime_ns"] is not None:
                self.by_path[e["path"]] = ((e["size"], e["mtime_ns"]),
                                           self.data[e["offset"]:e["offset"] + e["length"]])

    def stat_of(self, path):
        entry = self.by_path.get(path)
        return entry[0] if entry else None

    def line_of(self, path):
        return self.by_path[path][1]


class Progress:
    def __init__(self, total, enabled):
        self.total, self.enabled = total, enabled
        self.start = self.last = time.monotonic()
        self.done = 0

    def add(self, count):
        self.done += count
        now = time.monotonic()
        if self.enabled and (now - self.last >= 0.1 or self.done == self.total):
            self.last = now
            rate = self.done / max(now - self.start, 1e-9)
            sys.stderr.write("\r%d/%d files, %.0f files/s " % (self.done, self.total, rate))
            sys.stderr.flush()

    def end(self):
        if self.enabled:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


def _chunks(items, count):
    size = max(1, -(-len(items) // count))
    return [items[i:i + size] for i in range(0, len(items), size)]


def _client(args):
    import logging

    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # The scheduler's HTTP server on a free port: None would take 8787, which another
    # cluster on the machine may hold. Its processes' own logs stay quiet: a worker whose
    # heartbeat meets the scheduler closing at the end logs a traceback, and a read that fails
    # or a worker that dies reaches the scan through its results.
    cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1, processes=True,
                           threads_per_worker=1, dashboard_address=":0",
                           silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def scan(args, paths, out):
    """Reads paths on the cluster and writes the result to `out` (binary); gives the failures
    ([(path, error, detail)]), the state entries and the count of files read."""
    from distributed import as_completed

    fmt = "csv" if args.csv else "json"
    previous = (Previous(args.previous, fmt, args.engine, args.fast) if args.previous else None)
    if previous and previous.note:
        print("zolmp3info.scan: " + previous.note, file=sys.stderr)
    items = [(p, previous.stat_of(p) if previous else None) for p in paths]

    client, cluster = _client(args)
    try:
        workers = max(1, len(client.scheduler_info()["workers"]))
        # Several chunks a worker, so that a slow chunk does not hold the others up, and
        # small enough that the progress moves.
        chunks = _chunks(items, max(workers * 8, len(items) // 2000))
        futures = client.map(read_chunk, chunks, fmt=fmt, engine=args.engine, fast=args.fast,
                             read_log=os.environ.get("ZOLMP3INFO_SCAN_READ_LOG"), pure=False)
        index = {f.key: i for i, f in enumerate(futures)}
        progress = Progress(len(items), args.progress)
        if fmt == "csv":
            out.write(csv_header() + b"\n")
        offset = len(csv_header()) + 1 if fmt == "csv" else 0
        done, next_chunk = {}, 0
        failures, state, read_count = [], [], 0
        for future in as_completed(futures):
            i = index[future.key]
            done[i] = future.result()
            future.release()
            progress.add(len(chunks[i]))
            # Written in the list's order, as soon as the chunks before are in.
            while next_chunk in done:
                for (path, _), result in zip(chunks[next_chunk], done.pop(next_chunk)):
                    if result is None:
                        line, stat = previous.line_of(path), previous.stat_of(path)
                    else:
                        line, failure, stat = result
                        read_count += 1
                        if failure:
                            failures.append((path,) + failure)
                    out.write(line + b"\n")
                    state.append({"path": path, "size": stat[0] if stat else None,
                                  "mtime_ns": stat[1] if stat else None, "offset": offset,
                                  "length": len(line)})
                    offset += len(line) + 1
                next_chunk += 1
        progress.end()
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return failures, state, read_count


def _summary(failures, total, read_count, previous):
    if previous:
        sys.stderr.write("zolmp3info.scan: %d files, %d read, %d unchanged since %s\n" % (
            total, read_count, total - read_count, previous))
    if not failures:
        return
    kinds = {}
    for _, error, _ in failures:
        kinds[error] = kinds.get(error, 0) + 1
    sys.stderr.write("zolmp3info.scan: %d failed: %s\n" % (
        len(failures), ", ".join("%s %d" % (k, n) for k, n in sorted(kinds.items()))))
    for path, error, detail in failures[:5]:
        shown = os.fsencode(path).decode("utf-8", "backslashreplace")
        sys.stderr.write("  %s: %s%s\n" % (shown, error, " (%s)" % detail if detail else ""))
    if len(failures) > 5:
        sys.stderr.write("  ... and %d more\n" % (len(failures) - 5))


def _write_state(out_path, fmt, args, state):
    head = {"version": STATE_VERSION, "format": fmt, "engine": args.engine, "fast": args.fast,
            "size": os.path.getsize(out_path)}
    tmp = out_path + STATE_SUFFIX + ".tmp"
    with open(tmp, "wb") as f:
        f.write(json_line(head) + b"\n")
        for entry in state:
            f.write(json_line(entry) + b"\n")
    os.replace(tmp, out_path + STATE_SUFFIX)


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="python3 -m zolmp3info.scan",
                                     description="Reads a list of audio files on a Dask cluster.")
    parser.add_argument("list", metavar="LIST", help="a file of paths, one a line, or - for stdin")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler (tcp://host:8786); without it, a local cluster")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    form = parser.add_mutually_exclusive_group()
    form.add_argument("--json", action="store_true", help="JSON Lines (the default)")
    form.add_argument("--csv", action="store_true", help="CSV with the tool's columns")
    parser.add_argument("--engine", default="auto", choices=("auto", "stream", "mp3", "tag"))
    parser.add_argument("--fast", action="store_true", help="the stream's fast mode")
    parser.add_argument("--previous", metavar="RESULT",
                        help="a result written with -o: unchanged files are not read again")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write here (and its state to OUT.state) instead of stdout")
    parser.add_argument("--progress", action="store_true", default=None,
                        help="progress on stderr even when it is not a terminal")
    parser.add_argument("--no-progress", dest="progress", action="store_false")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a number from 1")
    if args.fast and args.engine in ("mp3", "tag"):
        parser.error("--fast goes with the stream and auto engines")
    if args.progress is None:
        args.progress = sys.stderr.isatty()
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    fmt = "csv" if args.csv else "json"
    try:
        paths = read_list(args.list)
    except OSError as e:
        print("zolmp3info.scan: %s: %s" % (args.list, e.strerror), file=sys.stderr)
        return 2
    if args.output:
        # Written beside OUT and put in its place at the end, so that OUT (maybe the previous
        # result itself) is whole or as it was, whatever stops the scan.
        tmp = args.output + ".tmp"
        try:
            with open(tmp, "wb") as out:
                failures, state, read_count = scan(args, paths, out)
        except BaseException:
            os.unlink(tmp)
            raise
        os.replace(tmp, args.output)
        _write_state(args.output, fmt, args, state)
    else:
        failures, state, read_count = scan(args, paths, sys.stdout.buffer)
        sys.stdout.buffer.flush()
    _summary(failures, len(paths), read_count, args.previous)
    return 1 if failures else 0


class Stopped(BaseException):
    """SIGTERM or SIGHUP: the scan ends as on Ctrl-C, leaving OUT as it was."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _raise_stopped(signum, _frame):
    raise Stopped(signum)


def run_main():
    # A signal the scan was started with ignored (nohup) stays ignored.
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _raise_stopped)
    try:
        return main()
    except KeyboardInterrupt:
        signum = signal.SIGINT
    except Stopped as stop:
        signum = stop.signum
    print("\nzolmp3info.scan: stopped", file=sys.stderr)
    return 128 + signum


if __name__ == "__main__":
    sys.exit(run_main())
