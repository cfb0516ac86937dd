"""python3 -m zolmp3info.scan on local clusters of worker processes, against the tool.

An archive of 10,000 files is made once: a few distinct small MP3 and FLAC files (lame, sox)
written into many paths, with broken files, files that are no audio, a missing path and a
name that is not UTF-8. Every scan must print what `zolmp3info -j 4` prints for the same
list, line for line."""

import os
import shutil
import subprocess
import sys

import pytest

TOOL = os.environ.get("ZOLMP3INFO_TOOL", "zolmp3info")
FILES = 10_000


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


# A sanitizer's runtime preloaded into python (and so its workers) is not for the tool, which
# links its own, nor for lame and sox.
TOOL_ENV = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


def make_sources(folder):
    """A few distinct files: CBR stereo, VBR mono, tagged, FLAC."""
    wav = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "0.3", "sine", "440"],
                   check=True, env=TOOL_ENV)
    sources = {}
    for name, extra in [("cbr.mp3", ["-b", "128"]), ("vbr.mp3", ["-V", "4", "-m", "m"]),
                        ("tagged.mp3", ["-b", "64", "--tt", "Title, \"quoted\"", "--ta",
                                        "Artist", "--tl", "Album", "--ty", "2001", "--tn",
                                        "3/12", "--tg", "Jazz", "--tc", "line one"])]:
        out = os.path.join(folder, name)
        subprocess.run(["lame", "--quiet"] + extra + [wav, out], check=True, env=TOOL_ENV)
        sources[name] = open(out, "rb").read()
    flac = os.path.join(folder, "tone.flac")
    subprocess.run(["sox", wav, flac], check=True, env=TOOL_ENV)
    sources["tone.flac"] = open(flac, "rb").read()
    sources["truncated.mp3"] = sources["cbr.mp3"][:300]
    sources["text.mp3"] = b"no audio here\n" * 20
    sources["empty.flac"] = b""
    return sources


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    sources = make_sources(str(tmp_path_factory.mktemp("sources")))
    names = sorted(sources)
    good = [n for n in names if n not in ("truncated.mp3", "text.mp3", "empty.flac")]
    paths = []
    for i in range(FILES - 2):
        # Mostly audio; every 97th file one of all the sources, broken and no audio among them.
        name = names[(i // 97) % len(names)] if i % 97 == 0 else good[i % len(good)]
        folder = os.path.join(str(root), "d%03d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%05d-%s" % (i, name))
        with open(path, "wb") as f:
            f.write(sources[name])
        paths.append(os.fsencode(path))
    odd = os.path.join(os.fsencode(str(root)), b"caf\xe9-name.mp3")
    with open(odd, "wb") as f:
        f.write(sources["tagged.mp3"])
    paths.append(odd)
    paths.append(os.path.join(os.fsencode(str(root)), b"missing.mp3"))
    list_file = os.path.join(str(root), "list.txt")
    with open(list_file, "wb") as f:
        f.write(b"".join(p + b"\n" for p in paths))
    return {"root": str(root), "paths": paths, "list": list_file, "sources": sources}


def tool(paths, form):
    result = run([TOOL, form, "-j", "4", "--no-progress", "--"] + paths, env=TOOL_ENV)
    assert result.returncode in (0, 1), result.stderr.decode(errors="replace")
    return result


def scan(*args, env=None, **kwargs):
    return run([sys.executable, "-m", "zolmp3info.scan", "--no-progress"] + list(args),
               env=env, **kwargs)


def assert_ended(result, status):
    """The scan ended with `status` as the tool does: 1 for failed files, never a crash."""
    stderr = result.stderr.decode(errors="replace")
    assert result.returncode == status and "Traceback" not in stderr, stderr


def assert_same_lines(got, want, what):
    got_lines, want_lines = got.split(b"\n"), want.split(b"\n")
    assert len(got_lines) == len(want_lines), "%s: %d lines, the tool %d" % (
        what, len(got_lines), len(want_lines))
    for n, (g, w) in enumerate(zip(got_lines, want_lines)):
        assert g == w, "%s, line %d:\n scan %r\n tool %r" % (what, n + 1, g, w)


@pytest.fixture(scope="module")
def tool_json(archive):
    return tool(archive["paths"], "--json")


def test_json_lines_equal_the_tools(archive, tool_json, tmp_path):
    out = str(tmp_path / "out.jsonl")
    result = scan("--workers", "4", "-o", out, archive["list"])
    assert tool_json.returncode == 1
    assert_ended(result, 1)
    assert_same_lines(open(out, "rb").read(), tool_json.stdout, "--json")
    # The failures are summed up by kind, the missing file among them.
    summary = result.stderr.decode(errors="replace")
    assert "failed:" in summary and "missing 1" in summary, summary
    assert os.path.exists(out + ".state")


def test_stdin_list_and_csv_equal_the_tools(archive):
    want = tool(archive["paths"], "--csv")
    with open(archive["list"], "rb") as f:
        result = scan("--csv", "--workers", "4", "-", stdin=f)
    assert_ended(result, want.returncode)
    assert_same_lines(result.stdout, want.stdout, "--csv")


def test_rerun_reads_only_changed_files(archive, tmp_path):
    # Its own copy of two folders of the archive, so that the other tests see the files unchanged.
    root = tmp_path / "copy"
    shutil.copytree(os.path.join(archive["root"], "d000"), str(root / "d000"))
    shutil.copytree(os.path.join(archive["root"], "d001"), str(root / "d001"))
    paths = sorted(os.fsencode(str(p)) for p in root.rglob("*") if p.is_file())
    # Files as old as an archive's; a file changed just before its read is always read again.
    for p in paths:
        os.utime(p, ns=(1_700_000_000_000_000_000, 1_700_000_000_000_000_000))
    paths.append(os.fsencode(str(root / "missing.mp3")))
    list_file = str(tmp_path / "list.txt")
    with open(list_file, "wb") as f:
        f.write(b"".join(p + b"\n" for p in paths))
    first = str(tmp_path / "first.jsonl")
    assert_ended(scan("--workers", "4", "-o", first, list_file), 1)

    touched, changed = paths[7], paths[41]
    stat = os.stat(touched)
    os.utime(touched, ns=(stat.st_atime_ns, stat.st_mtime_ns + 5_000_000_000))
    with open(changed, "wb") as f:
        f.write(archive["sources"]["cbr.mp3"])
    os.utime(changed, ns=(1_700_000_100_000_000_000, 1_700_000_100_000_000_000))
    broken = (b"truncated.mp3", b"text.mp3", b"empty.flac", b"missing.mp3")
    failed = {p for p in paths if os.path.basename(p).split(b"-", 1)[-1] in broken}
    log = str(tmp_path / "read.log")
    second = str(tmp_path / "second.jsonl")
    env = dict(os.environ, ZOLMP3INFO_SCAN_READ_LOG=log)
    assert_ended(scan("--workers", "4", "--previous", first, "-o", second, list_file, env=env), 1)
    read = set(open(log, "rb").read().splitlines())
    # The touched and the changed file are read again, and the failed ones, whose reason may
    # change without their times; nothing else.
    assert read == {touched, changed} | failed, sorted(read ^ ({touched, changed} | failed))
    assert_same_lines(open(second, "rb").read(), tool(paths, "--json").stdout, "rerun")

    # A rerun over its own previous result reads only the failed files again.
    os.remove(log)
    assert_ended(scan("--workers", "4", "--previous", second, "-o", second, list_file, env=env), 1)
    assert set(open(log, "rb").read().splitlines()) == failed
    assert_same_lines(open(second, "rb").read(), tool(paths, "--json").stdout, "second rerun")

    # A file written just before its read is read again next time, unchanged as it looks: its
    # time may not show a change made within the same tick.
    fresh = paths[12]
    with open(fresh, "r+b") as f:
        f.write(f.read(1))
    assert_ended(scan("--workers", "4", "--previous", second, "-o", second, list_file, env=env), 1)
    os.remove(log)
    assert_ended(scan("--workers", "4", "--previous", second, "-o", second, list_file, env=env), 1)
    assert set(open(log, "rb").read().splitlines()) == failed | {fresh}


def test_scheduler_address_runs_on_that_clusters_workers(archive, tool_json):
    from distributed import LocalCluster

    lines = tool_json.stdout.split(b"\n")
    subset = archive["paths"][:900] + archive["paths"][-2:]
    want = b"\n".join(lines[:900] + lines[-3:])
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                      dashboard_address=":0") as cluster:
        result = scan("--progress", "--scheduler", cluster.scheduler_address, "-",
                      input=b"".join(p + b"\n" for p in subset))
    assert_ended(result, 1)
    # Progress on stderr when asked for, though it is no terminal: it ends at every file.
    assert b"902/902 files, " in result.stderr, result.stderr.decode(errors="replace")
    assert_same_lines(result.stdout, want, "--scheduler")


@pytest.mark.parametrize("options", [["--engine", "stream", "--fast"], ["--engine", "mp3"],
                                     ["--engine", "tag", "--csv"]], ids=" ".join)
def test_engines_and_fast_mode_are_the_tools(archive, options):
    subset = archive["paths"][:300] + archive["paths"][-2:]
    form = "--csv" if "--csv" in options else "--json"
    want = run([TOOL, form, "-j", "4", "--no-progress"] + [o for o in options if o != "--csv"]
               + ["--"] + subset, env=TOOL_ENV)
    result = scan("--workers", "2", *options, "-", input=b"".join(p + b"\n" for p in subset))
    assert_ended(result, want.returncode)
    assert_same_lines(result.stdout, want.stdout, " ".join(options))
