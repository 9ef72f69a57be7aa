#!/usr/bin/env python3
"""Whole sessions with reelwright.exe under Wine, through pipes.

Usage: wine_session.py BUILD_WIN LINUX_BINARY

The ffmpeg.exe and ffprobe.exe the server runs are the stand-ins in
BUILD_WIN/standins (no Windows build of ffmpeg exists here): they record
their arguments, write the output, or sleep with a child of their own. Wine
must be set up by the caller (WINEPREFIX, WINEDEBUG, a running wineserver).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_helpers import (Session, call, check, failures, initialize, request, result_of, run_wine,  # noqa: E402
                          wait_until, windows_processes, winpath)

build_win, linux_binary = sys.argv[1], sys.argv[2]
exe = os.path.join(build_win, "reelwright.exe")
# Every tool appears in the shared catalogue of calls.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tool_calls.json"),
          encoding="utf-8") as catalogue:
    TOOL_COUNT = len({c["tool"] for c in json.load(catalogue)["calls"]})


work = tempfile.mkdtemp(prefix="wine-session-")
try:
    standins = os.path.join(work, "bin")
    shutil.copytree(os.path.join(build_win, "standins"), standins)
    media = os.path.join(work, "медиа")
    out_dir = os.path.join(work, "out dir")
    os.makedirs(media)
    clip = os.path.join(media, "клип 東京.mp4")
    with open(clip, "wb") as f:
        f.write(b"not really a clip")
    env = dict(os.environ)
    env["KINOROLL_FFMPEG_PATH"] = winpath(os.path.join(standins, "ffmpeg.exe"))
    env["KINOROLL_FFPROBE_PATH"] = winpath(os.path.join(standins, "ffprobe.exe"))
    env["KINOROLL_TEMP_DIR"] = winpath(os.path.join(work, "temp"))
    # whisper.cpp's program, known by its name, with a model file.
    model = os.path.join(work, "ggml-base.bin")
    with open(model, "wb") as f:
        f.write(b"ggml")
    env["KINOROLL_WHISPER_PATH"] = winpath(os.path.join(standins, "whisper-cli.exe"))
    env["KINOROLL_WHISPER_MODEL"] = winpath(model)

    # --- the command line -------------------------------------------------------
    version = run_wine([exe, "--version"], timeout=60)
    check(version.returncode == 0 and
          re.fullmatch(rb"reelwright 1\.0\.0 \(commit ([0-9a-f]{12}(-modified)?|unknown)\)\n", version.stdout),
          "--version prints the version and the commit: %r" % version.stdout)
    found = run_wine([exe, "--check"], timeout=60, env=env)
    lines = found.stdout.decode().splitlines()
    check(found.returncode == 0 and len(lines) == 5 and lines[4].startswith("engine   ") and
          "ffmpeg version standin" in lines[0] and
          winpath(os.path.join(standins, "ffmpeg.exe")) in lines[0] and "ffprobe version standin" in lines[1],
          "--check finds the configured ffmpeg.exe and ffprobe.exe: %r (exit %s, stderr %r)" %
          (found.stdout, found.returncode, found.stderr[-300:]))
    no_ffmpeg = dict(env, KINOROLL_FFMPEG_PATH="C:\\nowhere\\ffmpeg.exe")
    missing = run_wine([exe, "--check"], timeout=60, env=no_ffmpeg)
    check(missing.returncode != 0 and "missing" in (missing.stdout.decode().splitlines() or [""])[0],
          "--check without ffmpeg: missing, non-zero exit: %r (stderr %r)" % (missing.stdout, missing.stderr[-300:]))

    # --- what each client is given: the path of the running exe, escaped ----------
    tools_dir = os.path.join(work, "Reel Tools é")
    os.makedirs(tools_dir)
    copied = os.path.join(tools_dir, "reelwright.exe")
    shutil.copy(exe, copied)
    for client, member in [("claude-desktop", "mcpServers"), ("vscode", "servers"), ("cursor", "mcpServers"),
                           ("generic", "mcpServers")]:
        shown = run_wine([copied, "--client-config", client], timeout=60, env=env)
        try:
            entry = json.loads(shown.stdout.decode())[member]["reelwright"]
        except (ValueError, KeyError):
            entry = {}
        check(shown.returncode == 0 and entry.get("command") == winpath(copied) and entry.get("args") == [],
              "--client-config %s: JSON naming %s: %r" % (client, winpath(copied), shown.stdout))
    desktop = run_wine([copied, "--client-config", "claude-desktop"], timeout=60,
                             env=env)
    check("%APPDATA%\\Claude\\claude_desktop_config.json" in desktop.stderr.decode(),
          "claude-desktop: where Claude Desktop keeps its file: %r" % desktop.stderr)
    code = run_wine([copied, "--client-config", "claude-code"], timeout=60, env=env)
    check(code.stdout.decode() == 'claude mcp add reelwright -- "%s"\n' % winpath(copied),
          "claude-code: the command line with the path in double quotes: %r" % code.stdout)
    project = os.path.join(work, "проект x")
    os.makedirs(os.path.join(project, ".vscode"))
    mcp_json = os.path.join(project, ".vscode", "mcp.json")
    mine = '{"servers": {"mine": {"type": "stdio", "command": "C:\\\\x.exe"}}}'
    with open(mcp_json, "w", encoding="utf-8") as f:
        f.write(mine)
    written = run_wine([copied, "--client-config", "vscode", "--write"], timeout=60, env=env, cwd=project)
    with open(mcp_json, encoding="utf-8") as f:
        merged = json.load(f)
    with open(mcp_json + ".bak", encoding="utf-8") as f:
        backup = f.read()
    check(written.returncode == 0 and merged["servers"]["reelwright"] ==
          {"type": "stdio", "command": winpath(copied), "args": []} and
          merged["servers"]["mine"] == {"type": "stdio", "command": "C:\\x.exe"} and backup == mine,
          "--client-config vscode --write: merged into .vscode\\mcp.json, the old file beside it: %r %r" %
          (written.stdout, written.stderr))
    unknown = run_wine([copied, "--client-config", "nope"], timeout=60, env=env)
    check(unknown.returncode == 2 and unknown.stdout == b"" and b"claude-desktop" in unknown.stderr,
          "an unknown client: the list and exit status 2: %r" % unknown.stderr)

    # --- one whole session ---------------------------------------------------
    s = Session(exe, env)
    s.send(request(1, "initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                     "clientInfo": {"name": "wine-session", "version": "1"}}))
    init, _ = s.answer(1)
    check(init["result"]["serverInfo"]["name"] == "reelwright", "initialize names the server")
    s.send('{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    s.send(request(2, "tools/list"))
    tools, tools_line = s.answer(2)
    check(len(tools["result"]["tools"]) == TOOL_COUNT, "tools/list lists every tool of the catalogue")
    linux = subprocess.run([linux_binary], input=request(2, "tools/list").encode(), capture_output=True,
                           timeout=30)
    check(linux.stdout == tools_line, "tools/list: the same bytes as the Linux build's answer")

    s.send(call(3, "set_output_path", {"path": winpath(out_dir)}))
    set_out, _ = s.answer(3)
    check(result_of(set_out).get("output_dir") == winpath(out_dir),
          "set_output_path takes a Windows path: %s" % set_out["result"]["content"][0]["text"])
    check(os.path.isdir(out_dir), "set_output_path created the directory")

    muted, _ = s.call(4, "mute_audio", {"input": winpath(clip)})
    muted_result = result_of(muted)
    expected_out = winpath(out_dir) + "\\клип 東京_muted.mp4"
    check(muted_result.get("status") == "ok" and muted_result.get("output") == expected_out,
          "mute_audio answers ok with the output in the Windows directory: %s" % muted_result)
    with open(os.path.join(standins, "ffmpeg-args.txt"), encoding="utf-8") as f:
        recorded = [json.loads(line) for line in f]
    # ffmpeg.exe writes a hidden file beside the output (".<name>.<8 characters><ext>"),
    # moved over the output once the run has succeeded.
    last = recorded[-1] if recorded else []
    temp = re.match(r"^(.*[\\/])?\.(.+)\.[A-Za-z0-9]{8}(\.[^.\\/]*)?$", last[-1] if last else "")
    check(last[:-1] == ["-y", "-i", winpath(clip), "-an", "-c:v", "copy"] and temp is not None and
          (temp.group(1) or "") + temp.group(2) + (temp.group(3) or "") == expected_out,
          "ffmpeg.exe received exactly its arguments: %s" % recorded[-1:])
    check(os.path.isfile(os.path.join(out_dir, "клип 東京_muted.mp4")), "the output file exists")

    s.send(call(5, "mute_audio", {"input": winpath(os.path.join(media, "missing.mp4"))}))
    missing, _ = s.answer(5)
    check(missing["result"].get("isError") and "FILE_NOT_FOUND" in missing["result"]["content"][0]["text"],
          "a missing input is FILE_NOT_FOUND: %s" % missing["result"]["content"][0]["text"])

    s.send(call(6, "mute_audio", {"input": winpath(clip), "output": "nul.mp4"}))
    device, _ = s.answer(6)
    check(device["result"].get("isError") and "INVALID_INPUT" in device["result"]["content"][0]["text"],
          "an output named after a device is refused: %s" % device["result"]["content"][0]["text"])

    # A transcript flow: the sound extracted, whisper-cli.exe's words read,
    # the three files written beside each other in the Windows directory.
    s.send(call(7, "transcribe", {"input": winpath(clip), "language": "en"}))
    transcribed, _ = s.answer(7)
    said = result_of(transcribed)
    words_file = os.path.join(out_dir, "клип 東京.words.json")
    check(said.get("status") == "ok" and said.get("output") == winpath(words_file) and said.get("engine") == "cpp" and
          said.get("words") == 4 and said.get("srt") == winpath(out_dir) + "\\клип 東京.srt",
          "transcribe answers with whisper.cpp's words: %s" % said)
    try:
        with open(words_file, encoding="utf-8") as f:
            transcript = json.load(f)
        words = [w for seg in transcript["segments"] for w in seg["words"]]
    except (OSError, ValueError, KeyError) as e:
        words = []
        check(False, "the .words.json reads back: %s" % e)
    check([w["text"] for w in words] == ["Um,", "thank", "you", "東京"] and words[1]["start"] == 1.0 and
          words[1]["end"] == 1.3, "the words and their times: %s" % words)
    for name in ("клип 東京.srt", "клип 東京.vtt"):
        check(os.path.isfile(os.path.join(out_dir, name)), "%s written beside it" % name)

    status, err = s.close()
    check(status == 0, "end of input: exit status 0 (got %s; stderr %r)" % (status, err[-400:]))
    check(all(line.endswith(b"\n") and not line.endswith(b"\r\n") for line in s.raw),
          "every line ends with LF alone")
    check(all(json.loads(line).get("jsonrpc") == "2.0" for line in s.raw),
          "nothing but protocol lines on standard output")

    # --- a 2025-11-25 session: structured results, links in Windows form ---------
    s = Session(exe, env)
    asked = request(1, "initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                      "clientInfo": {"name": "wine-session", "version": "1"}})
    s.send(asked)
    init, _ = s.answer(1)
    check(init["result"]["protocolVersion"] == "2025-11-25" and init["result"]["serverInfo"]["title"] == "Reelwright",
          "a 2025-11-25 initialize is answered in kind: %s" % init["result"])
    s.send(request(2, "tools/list"))
    tools, tools_line = s.answer(2)
    linux = subprocess.run([linux_binary], input=(asked + request(2, "tools/list")).encode(), capture_output=True,
                           timeout=30)
    check(all("title" in t and "outputSchema" in t for t in tools["result"]["tools"]) and
          linux.stdout.splitlines(keepends=True)[-1:] == [tools_line],
          "tools/list with titles and schemas: the same bytes as the Linux build's answer")
    muted, _ = s.call(3, "mute_audio", {"input": winpath(clip), "output": winpath(os.path.join(out_dir, "l'été #2.mp4"))})
    written = os.path.join(out_dir, "l'été #2.mp4")
    links = [c for c in muted["result"]["content"] if c["type"] == "resource_link"]
    drive, rest = winpath(written).split(":", 1)
    want_uri = "file:///" + drive + ":" + urllib.parse.quote(rest.replace("\\", "/"), safe="/")
    check(muted["result"].get("structuredContent") == result_of(muted) and len(links) == 1 and
          links[0]["uri"] == want_uri and links[0]["name"] == "l'été #2.mp4" and
          links[0]["mimeType"] == "video/mp4" and links[0]["size"] == os.path.getsize(written),
          "a result links the file it wrote with a file:///Z:/ URL: %s" % links)
    check(urllib.parse.unquote(links[0]["uri"][len("file:///"):]).replace("/", "\\") == winpath(written) if links
          else False, "the link reads back to the Windows path")
    status, err = s.close()
    check(status == 0, "the 2025-11-25 session ends with exit status 0 (got %s; %r)" % (status, err[-300:]))

    # --- cancellation, a stop, the server killed -------------------------------
    pids_file = os.path.join(standins, "pids.txt")
    # The stand-in and its own child both run from the session's folder.
    marker = os.path.basename(work)

    def slow_call(session, id_):
        if os.path.exists(pids_file):
            os.remove(pids_file)
        text = call(id_, "mute_audio", {"input": winpath(os.path.join(media, "slow.mp4")),
                                        "output": winpath(os.path.join(out_dir, "slow_%d.mp4" % id_))})
        session.send(text)
        started = session.retry_if_never_started(
            id_, text, lambda: os.path.exists(pids_file) and len(windows_processes(marker)) >= 2)
        check(started, "the slow stand-in and its child are running: %s" % windows_processes(marker))

    with open(os.path.join(media, "slow.mp4"), "wb") as f:
        f.write(b"x")
    s = Session(exe, env)
    initialize(s)
    slow_call(s, 7)
    s.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}}\n')
    check(wait_until(lambda: not windows_processes(marker), 10), "a cancelled call's child and grandchild are gone")
    s.send(request(8, "ping"))
    pong, _ = s.answer(8)
    check(pong.get("result") == {}, "the server goes on after a cancellation")

    slow_call(s, 9)
    s.proc.send_signal(signal.SIGINT)
    stopped, _ = s.answer(9)
    check("context canceled" in stopped["result"]["content"][0]["text"] or
          "signal: killed" in stopped["result"]["content"][0]["text"],
          "a stop answers the running call with its failure")
    status, err = s.close()
    check(status == 1 and "Server error: context canceled" in err,
          "a stop: exit status 1 and 'Server error: context canceled' (got %s, %r)" % (status, err[-300:]))
    check(wait_until(lambda: not windows_processes(marker), 10), "a stop leaves no stand-in running")

    s = Session(exe, env)
    slow_call(s, 10)
    s.proc.kill()
    s.proc.wait()
    check(wait_until(lambda: not windows_processes(marker), 15),
          "the server killed: its children end with it (kill on close)")

    # The server killed while it starts child after child: whatever moment the
    # kill falls on, a child that was just made, even one not yet resumed,
    # ends with it (it is made inside its job). Wine itself now and then
    # leaves behind a child it was still starting when the server died: one
    # that never ran a line of its own (the stand-in never recorded its
    # arguments), which Wine does not end with its job; a plain Windows
    # program that starts children in kill-on-close jobs meets the same. A
    # kill that left only such children is tried once more, said so in the log.
    def never_ran(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                name = re.search(r"\.burst_[0-9a-z_]+\.[A-Za-z0-9]{8}\.mp4", f.read().decode(errors="replace"))
            with open(os.path.join(standins, "ffmpeg-args.txt"), encoding="utf-8") as f:
                return bool(name) and name.group(0) not in f.read()
        except OSError:
            return False

    def kill_amid_starts(k, name):
        """Kills the server amid its child starts; the children left: (all, those that never ran)."""
        s = Session(exe, dict(env, KINOROLL_MAX_CONCURRENT="4"))
        for i in range(60):
            s.send(call(100 + i, "mute_audio", {"input": winpath(clip),
                                                "output": winpath(os.path.join(out_dir, "%s_%d.mp4" % (name, i)))}))
        time.sleep(0.5 + 0.05 * k)
        s.proc.kill()
        s.proc.wait()
        if wait_until(lambda: not windows_processes(marker), 10):
            return [], []
        pids = windows_processes(marker)
        unstarted = [pid for pid in pids if never_ran(pid)]
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids, unstarted

    left = []
    for k in range(12):
        pids, unstarted = kill_amid_starts(k, "burst_%d" % k)
        if pids and pids == unstarted:
            print("Wine left %d child(ren) it was still starting when the server was killed; retried: kill %d" %
                  (len(pids), k), flush=True)
            pids, _ = kill_amid_starts(k, "burst_%d_again" % k)
        if pids:
            left.append(k)
    check(left == [], "the server killed amid child starts: no child is left (left after kills %s of 12)" % left)
finally:
    for pid in windows_processes(os.path.basename(work)):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
