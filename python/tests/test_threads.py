"""Loads run without the GIL: in a python with a read preloaded that blocks until the main
thread says so, N threads are inside their loads at once while the main thread runs Python.
A load that held the GIL would leave the main thread unable to answer, and the blocked read
would give up after 30 s and say so."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

THREADS = 4

SCRIPT = textwrap.dedent("""
    import os, sys, threading, time
    import zolmp3info

    root, kind = sys.argv[1], sys.argv[2]
    paths = [os.path.join(root, f"wait-{i}.mp3") for i in range(int(sys.argv[3]))]
    readers = {
        "read_record": lambda path: zolmp3info.read_record(path)["frames"],
        "Mp3Stream": lambda path: zolmp3info.Mp3Stream(path).frames,
        "Mp3Info": lambda path: zolmp3info.Mp3Info(path).record["layer"],
        "ZolID3Tag": lambda path: zolmp3info.ZolID3Tag(path).header["bit_rate"],
        "TagFile": lambda path: zolmp3info.TagFile(path).header["bit_rate"],
    }
    results = {}
    def work(path):
        results[path] = readers[kind](path)
    threads = [threading.Thread(target=work, args=(path,)) for path in paths]
    for thread in threads:
        thread.start()
    # Every thread is blocked inside its load, the main thread still runs.
    while not all(os.path.exists(path + ".waiting") for path in paths):
        time.sleep(0.01)
    open(os.environ["ZOLMP3INFO_WAIT_FLAG"], "w").close()
    for thread in threads:
        thread.join()
    late = [path for path in paths if os.path.exists(path + ".timed-out")]
    print(len(results), len(late), sorted(set(results.values())))
""")


@pytest.mark.parametrize("kind", ["read_record", "Mp3Stream", "Mp3Info", "ZolID3Tag", "TagFile"])
def test_threads_load_at_once(corpus, scratch, kind):
    preload = os.environ.get("ZOLMP3INFO_WAIT_PRELOAD")
    if not preload:
        pytest.skip("ZOLMP3INFO_WAIT_PRELOAD is not set")
    for i in range(THREADS):
        shutil.copyfile(corpus.cbr, scratch / f"wait-{i}.mp3")
    # Behind a sanitizer's runtime that the test's own python has preloaded.
    preloads = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), preload]))
    env = dict(os.environ, LD_PRELOAD=preloads, ZOLMP3INFO_WAIT_FLAG=str(scratch / "go"))
    done = subprocess.run([sys.executable, "-c", SCRIPT, str(scratch), kind, str(THREADS)],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    loaded, late, values = done.stdout.split(maxsplit=2)
    assert (int(loaded), int(late)) == (THREADS, 0), f"{kind}: {done.stdout}"
    assert values != "[0]", f"{kind}: {done.stdout}"
