#!/usr/bin/env python3
"""Every media tool through reelwright.exe under Wine with a real ffmpeg.exe.

Usage: wine_real_ffmpeg.py BUILD_WIN FFMPEG_DIR

FFMPEG_DIR holds ffmpeg.exe and ffprobe.exe for Windows; they are copied into
a scratch folder of this run. Inputs and outputs live under folders whose
names hold blanks, non-ASCII letters and a ', some of them on a drive letter
of their own. Each output is checked with the Linux ffprobe and ffmpeg: its
streams, its duration, a clean decode, and the tool's promise where it is
cheap to see. A tool that needs a piece the Windows build lacks must fail
with ffmpeg's own reason. Then long work on a 720p clip: progress from
ffmpeg.exe's status, a background job to its end, cancellations, a stop and
the server killed, each leaving no ffmpeg.exe and no partial file behind.

Wine must be set up by the caller (WINEPREFIX, WINEDEBUG, a running
wineserver). Prints the table of tools at the end.
"""
import base64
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
from wine_helpers import (Session, call, check, failures, initialize, request, result_of, retried,  # noqa: E402
                          run_wine, wait_until, windows_processes, wine_start_failure, winpath)

build_win, ffmpeg_dir = sys.argv[1], sys.argv[2]
exe = os.path.join(build_win, "reelwright.exe")
started = time.time()
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tool_calls.json"),
          encoding="utf-8") as catalogue:
    CATALOGUE_TOOLS = {c["tool"] for c in json.load(catalogue)["calls"]}
# Not served by ffmpeg alone: yt-dlp and whisper (and the network) do the
# work. The job tools and set_output_path are exercised around the rows.
# (transcribe needs a speech engine: the sessions run it with a stand-in.)
NOT_FFMPEG = {"get_video_info", "download_video", "download_subtitles", "list_subtitles", "generate_subtitles",
              "transcribe"}
AROUND = {"list_jobs", "get_job_status", "cancel_job", "set_output_path"}

# ---------------------------------------------------------------------------
# Folders, drives and paths

work = tempfile.mkdtemp(prefix="wine-real-")
# A drive letter of its own for the outputs and the pictures, as a second
# disk would be.
dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
letter = next(c for c in "rstuvwxy" if not os.path.lexists(os.path.join(dosdevices, c + ":")))
drive_link = os.path.join(dosdevices, letter + ":")
drive_root = os.path.join(work, "drive")
DRIVE = letter.upper() + ":"


def on_drive(*parts):
    """A path under the drive: (its Unix path, its Windows path)."""
    return os.path.join(drive_root, *parts), DRIVE + "\\" + "\\".join(parts)


def unix(path):
    """The Unix file behind a Windows path the server answered."""
    if path.upper().startswith(DRIVE + "\\"):
        return os.path.join(drive_root, *path[3:].split("\\"))
    assert path.startswith("Z:\\"), path
    return path[2:].replace("\\", "/")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


# ---------------------------------------------------------------------------
# What the Linux ffprobe and ffmpeg see in an output

def probe(path):
    r = run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path])
    return json.loads(r.stdout) if r.returncode == 0 else None


def decode_errors(path):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
    return (r.stderr.decode(errors="replace") + ("" if r.returncode == 0 else " (exit %d)" % r.returncode))[:400]


def pixels(path, at, crop="", width=32, height=24, fmt="gray"):
    """One frame at `at` seconds, cropped, scaled to width x height, as bytes."""
    chain = (crop + "," if crop else "") + "scale=%d:%d" % (width, height)
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-ss", str(at), "-i", path, "-frames:v", "1", "-vf", chain,
             "-f", "rawvideo", "-pix_fmt", fmt, "-"])
    return r.stdout


def mean(data, offset=0, step=1):
    values = data[offset::step]
    return sum(values) / len(values) if values else -1


def diff(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a) if a and len(a) == len(b) else -1


def packets_md5(path, kind):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:" + kind, "-c", "copy", "-f", "md5", "-"])
    return r.stdout.strip()


def loudness(path):
    r = run(["ffmpeg", "-nostdin", "-i", path, "-af", "ebur128", "-f", "null", "-"])
    found = re.findall(r"I:\s+(-?[\d.]+) LUFS", r.stderr.decode(errors="replace"))
    return float(found[-1]) if found else float("nan")


def size_of(info):
    video = [s for s in info["streams"] if s["codec_type"] == "video"]
    return (video[0]["width"], video[0]["height"]) if video else None


# ---------------------------------------------------------------------------
# Fixtures, made with the Linux ffmpeg: short and small

media = os.path.join(work, "média clips", "l'été 東京")
images, images_win = on_drive("logos et images")
out_dir, out_win = on_drive("sortie d'été", "rendu final")
F = {
    "clip": os.path.join(media, "clip un.mp4"),
    "clip2": os.path.join(media, "clip deux.mp4"),
    "scenes": os.path.join(media, "deux plans.mp4"),
    "tone": os.path.join(media, "son à trous.m4a"),
    "subs_mkv": os.path.join(media, "avec sous-titres.mkv"),
    "srt": os.path.join(media, "sous-titres d'essai.srt"),
    "words": os.path.join(media, "clip un.words.json"),
    "jpg": os.path.join(images, "logo rouge.jpg"),
    "png": os.path.join(images, "logo rouge.png"),
    "long": os.path.join(media, "long 720p.mp4"),
}
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "12", "-bf", "2"]
AAC = ["-c:a", "aac", "-b:a", "64k"]
# Seconds of the 720p clip: its encode outlasts the 4 s after which the call
# goes to the background, also on a fast machine.
LONG = 60
# What transcribe would write for the clip: a filler word between two words.
WORDS_TEXT = json.dumps({"language": "en", "segments": [{"start": 0.2, "end": 1.5, "text": "Hello um world", "words": [
    {"start": 0.2, "end": 0.5, "text": "Hello"}, {"start": 0.6, "end": 0.9, "text": "um"},
    {"start": 1.0, "end": 1.5, "text": "world"}]}]})
SRT_TEXT = "1\n00:00:00,200 --> 00:00:00,900\nHello there\n\n2\n00:00:01,000 --> 00:00:01,800\nA second line\n"
MAKERS = {
    "clip": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
             "sine=f=440:r=44100:d=2,aformat=channel_layouts=stereo", *X264, *AAC],
    "clip2": ["-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
              "sine=f=880:r=44100:d=2,aformat=channel_layouts=stereo", *X264, *AAC],
    "scenes": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.2", "-f", "lavfi", "-i",
               "color=c=navy:size=320x240:rate=25:duration=1.2", "-filter_complex",
               "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]", *X264],
    # Sound, a silence from 0.6 s to 1.4 s, sound: mono at 48 kHz, unlike the clips.
    "tone": ["-f", "lavfi", "-i", "aevalsrc='if(between(t,0.6,1.4),0,0.5*sin(2*PI*440*t))':s=48000:d=2",
             "-ac", "1", *AAC],
    "subs_mkv": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                 "sine=d=2", "-i", F["srt"], "-map", "0", "-map", "1", "-map", "2", *X264, *AAC, "-c:s", "srt"],
    "jpg": ["-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1"],
    "png": ["-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1"],
    # The long work: 720p, long enough that an encode runs for seconds.
    "long": ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=%d" % LONG, "-f", "lavfi", "-i",
             "sine=f=330:d=%d" % LONG, "-c:v", "libx264", "-preset", "ultrafast", "-crf", "32", "-g", "60", *AAC],
}


def make_fixtures():
    os.makedirs(media)
    os.makedirs(images)
    os.makedirs(out_dir)
    with open(F["srt"], "w", encoding="utf-8") as f:
        f.write(SRT_TEXT)
    with open(F["words"], "w", encoding="utf-8") as f:
        f.write(WORDS_TEXT)
    procs = {k: subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-y", *a, F[k]], stderr=subprocess.PIPE)
             for k, a in MAKERS.items()}
    for k, p in procs.items():
        err = p.communicate()[1]
        if p.returncode != 0:
            raise RuntimeError("making %s: %s" % (k, err.decode(errors="replace")))


# ---------------------------------------------------------------------------
# The table: one row a call

W = {k: winpath(v) for k, v in F.items()}
W["jpg"] = images_win + "\\logo rouge.jpg"
W["png"] = images_win + "\\logo rouge.png"


def out(name):
    return out_win + "\\" + name


# The tools' promises, checked on (row, result, output Unix paths).
def container(name):
    """ffmpeg chose the muxer by the output's extension, which its own file of the run keeps."""
    def promise(result, outs):
        form = probe(outs[0])["format"]
        # The demuxer's names; for the MP4 family, the brand the muxer wrote.
        found = form["format_name"] + "," + form.get("tags", {}).get("major_brand", "")
        if name not in found.split(","):
            return "written as %s, not %s" % (found, name)
    return promise


def shows(width, height):
    def promise(result, outs):
        for o in outs:
            if size_of(probe(o)) != (width, height):
                return "%s shows %s, not %dx%d" % (o, size_of(probe(o)), width, height)
    return promise


def both(*promises):
    def promise(result, outs):
        for p in promises:
            why = p(result, outs)
            if why:
                return why
    return promise


def same_packets(kind, source):
    def promise(result, outs):
        if packets_md5(outs[0], kind) != packets_md5(source, kind):
            return "stream %s not copied packet for packet" % kind
    return promise


def sound_like(channels, rate):
    def promise(result, outs):
        audio = [s for s in probe(outs[0])["streams"] if s["codec_type"] == "audio"]
        if not audio or (audio[0]["channels"], int(audio[0]["sample_rate"])) != (channels, rate):
            return "the sound is not the file's (%d channels at %d Hz): %s" % (channels, rate, audio[:1])
    return promise


def changed_in(at, crop, elsewhere, source):
    def promise(result, outs):
        inside = diff(pixels(outs[0], at, crop), pixels(source, at, crop))
        outside = diff(pixels(outs[0], at, elsewhere), pixels(source, at, elsewhere))
        if not (inside > 12 and 0 <= outside < 6):
            return "at %s s: change %.1f inside %s, %.1f in %s" % (at, inside, crop, outside, elsewhere)
    return promise


def unchanged_in(at, crop, source):
    def promise(result, outs):
        d = diff(pixels(outs[0], at, crop), pixels(source, at, crop))
        if not 0 <= d < 6:
            return "at %s s: change %.1f inside %s" % (at, d, crop)
    return promise


def red_in(at, crop):
    def promise(result, outs):
        rgb = pixels(outs[0], at, crop, 8, 8, "rgb24")
        if not (mean(rgb, 0, 3) > 180 and mean(rgb, 1, 3) < 80):
            return "not the red picture in %s at %s s (r %.0f g %.0f)" % (crop, at, mean(rgb, 0, 3), mean(rgb, 1, 3))
    return promise


def darker_at_ends():
    def promise(result, outs):
        first, middle = mean(pixels(outs[0], 0)), mean(pixels(outs[0], 1))
        if not first < 25 < middle:
            return "no fade: first frame %.0f, middle %.0f" % (first, middle)
    return promise


def warmer(source):
    def promise(result, outs):
        def warmth(p):
            rgb = pixels(p, 1, fmt="rgb24")
            return mean(rgb, 0, 3) - mean(rgb, 2, 3)
        if not warmth(outs[0]) > warmth(source) + 4:
            return "not warmer: %.1f against %.1f" % (warmth(outs[0]), warmth(source))
    return promise


def brighter(source):
    def promise(result, outs):
        if not mean(pixels(outs[0], 1)) > mean(pixels(source, 1)) + 10:
            return "not brighter"
    return promise


def toward_loudness(source):
    def promise(result, outs):
        before, after = loudness(source), loudness(outs[0])
        if not (abs(after + 16) < abs(before + 16) or abs(after + 16) < 1):
            return "loudness %.1f LUFS from %.1f, not toward -16" % (after, before)
    return promise


def result_has(test, what):
    def promise(result, outs):
        if not test(result):
            return "%s: %s" % (what, json.dumps(result, ensure_ascii=False)[:300])
    return promise


def framing_changes():
    def promise(result, outs):
        d = diff(pixels(outs[0], 0.1), pixels(outs[0], 1.7))
        if not d > 3:
            return "the framing stands still (%.1f)" % d
    return promise


def project_urls():
    """An OpenTimelineIO project names each clip's media by a file:/// URL of
    its drive, in the clips' order, and lasts as long as the clips."""
    def promise(result, outs):
        with open(outs[0], encoding="utf-8") as f:
            doc = json.load(f)
        video = doc["tracks"]["children"][0]["children"]
        urls = [c["media_references"][c["active_media_reference_key"]]["target_url"] for c in video]
        want = ["file:///" + urllib.parse.quote(W[k].replace("\\", "/"), safe="/:") for k in ("clip", "clip2")]
        if urls != want:
            return "media named %s, not %s" % (urls, want)
        if abs(result["duration"] - 2.8) > 0.05:
            return "the edit lasts %s s, not 2.8" % result["duration"]
    return promise


def durations(*seconds):
    def promise(result, outs):
        got = [float(probe(o)["format"]["duration"]) for o in outs]
        if len(got) != len(seconds) or any(abs(g - s) > 0.15 for g, s in zip(got, seconds)):
            return "durations %s, not %s" % (got, list(seconds))
    return promise


AV = ("audio", "video")


def row(tool, args, seconds=None, slack=0.15, promise=None, out_kind="media", streams=AV, lacks=None, reason=None,
        note=""):
    """One call. `seconds`: each media output's duration (None: not checked);
    `streams`: the kinds of stream each media output has.
    `lacks`: what the Windows build must have for the call, and `reason`: the
    words of ffmpeg's that the error must carry."""
    return {"tool": tool, "args": args, "seconds": seconds, "slack": slack, "promise": promise,
            "out_kind": out_kind, "streams": streams, "lacks": lacks, "reason": reason, "note": note}


# Where a copy may start: the clips have a keyframe every 12 frames (0.48 s).
KEY = 0.5
ROWS = [
    row("get_file_info", {"input": W["clip"]}, out_kind="none", note="streams and size",
        promise=result_has(lambda r: sorted(s["type"] for s in r["streams"]) == ["audio", "video"] and
                           any(s.get("width") == 320 and s.get("height") == 240 for s in r["streams"]) and
                           abs(float(r["format"]["duration"]) - 2) < 0.1, "not the clip's streams")),
    row("trim_video", {"input": W["clip"], "start": "0:00", "end": "0:01", "output": out("trim copy.mp4")},
        seconds=1, slack=KEY, note="stream copy"),
    row("trim_video", {"input": W["clip"], "start": "00:00:00.480", "end": "1.52", "precise": True,
                       "output": out("trim exact.mp4")}, seconds=1.04, note="frame-exact"),
    row("cut_and_keep", {"input": W["clip"], "keep": [{"start": "0:00", "end": "0:01"}, {"start": "0:01", "end": "0:02"}],
                         "output": out("kept copy.mp4")}, seconds=2, slack=2 * KEY, note="stream copy, a join"),
    row("cut_and_keep", {"input": W["clip2"], "keep": [{"start": "0.25", "end": "0.75"}, {"start": "1.1", "end": "1.9"}],
                         "precise": True, "output": out("kept exact.mp4")}, seconds=1.3, note="frame-exact"),
    row("merge_clips", {"inputs": [W["clip"], W["clip2"]], "output": out("joined.mp4")}, seconds=4,
        note="concat list of Windows paths with a '"),
    row("split_video", {"input": W["clip"], "parts": 2}, seconds=1, slack=KEY, note="stream copy"),
    row("split_video", {"input": W["clip2"], "at": ["0.7"], "precise": True}, note="frame-exact",
        promise=durations(0.7, 1.3)),
    row("mute_audio", {"input": W["clip"]}, seconds=2,
        streams=("video",), promise=same_packets("v", F["clip"])),
    row("replace_audio", {"video": W["clip"], "audio": W["tone"]}, seconds=2, promise=sound_like(1, 48000)),
    row("replace_audio", {"video": W["clip"], "audio": W["tone"], "mix": True, "output": out("mixed.mp4")},
        seconds=2, note="mixed"),
    row("normalize_audio", {"input": W["clip"]}, seconds=2,
        promise=both(toward_loudness(F["clip"]), same_packets("v", F["clip"]))),
    row("add_subtitle_file", {"video": W["clip"], "srt": W["srt"], "burn_in": False}, seconds=2, note="soft",
        streams=("audio", "subtitle", "video")),
    row("add_subtitle_file", {"video": W["clip2"], "srt": W["srt"], "style": {"font": "DejaVu Sans", "size": 14}},
        note="burnt in", lacks="libass (the subtitles filter)", reason="No such filter: 'subtitles'"),
    row("burn_captions", {"input": W["clip2"], "transcript": W["srt"], "output": out("captioned clip.mp4")},
        seconds=2, note="lines of a .srt, the .ass beside the output",
        lacks="libass (the subtitles filter)", reason="No such filter: 'subtitles'"),
    row("remove_subtitles", {"input": W["subs_mkv"]}, seconds=2, note="an mkv with a track"),
    row("add_fade", {"input": W["clip"], "fade_in": 0.5, "fade_out": 0.5}, seconds=2, promise=darker_at_ends()),
    row("add_watermark", {"input": W["clip"], "text": "Reelwright <&> 'quoted'", "position": "top-left",
                          "output": out("text mark.mp4")}, note="text",
        lacks="FreeType (the drawtext filter)", reason="No such filter: 'drawtext'"),
    row("add_watermark", {"input": W["clip"], "image": W["jpg"], "position": "top-left", "opacity": 1.0},
        seconds=2, note="a JPEG on drive %s, in a folder with a blank" % DRIVE,
        promise=both(red_in(1, "crop=40:40:14:14"), same_packets("a", F["clip"]))),
    row("add_watermark", {"input": W["clip2"], "image": W["png"], "output": out("png mark.mp4")}, note="a PNG",
        lacks="zlib (PNG pictures)", reason="png"),
    row("blur_region", {"input": W["clip"], "x": 20, "y": 20, "w": 120, "h": 100, "start": "0:00", "end": "0:01"},
        seconds=2, promise=both(changed_in(0.5, "crop=120:100:20:20", "crop=100:80:200:140", F["clip"]),
                                unchanged_in(1.5, "crop=120:100:20:20", F["clip"]))),
    row("zoom_effect", {"input": W["clip"], "zoom": 1.5, "direction": "in"}, seconds=2,
        promise=both(shows(1920, 1080), framing_changes())),
    row("color_grade", {"input": W["clip"], "brightness": 0.2}, seconds=2, note="brightness",
        promise=brighter(F["clip"])),
    row("color_grade", {"input": W["clip2"], "preset": "warm", "output": out("warm.mp4")}, seconds=2, note="warm",
        promise=both(warmer(F["clip2"]), same_packets("a", F["clip2"]))),
    row("speed_change", {"input": W["clip"], "speed": 2}, seconds=1),
    row("add_intro_outro", {"input": W["clip"], "intro": W["clip2"], "outro": W["clip2"]}, seconds=6),
    row("export_video", {"input": W["clip"], "format": "mkv", "quality": "small"}, seconds=2, note="mkv",
        promise=container("matroska")),
    row("export_video", {"input": W["clip"], "preset": "gif", "format": "gif"}, seconds=2, note="gif",
        streams=("video",), promise=container("gif")),
    row("export_video", {"input": W["clip2"], "preset": "audio_only", "format": "mp3"}, note="mp3",
        lacks="LAME (the MP3 encoder)", reason="Unknown encoder 'libmp3lame'"),
    row("generate_thumbnail", {"input": W["clip"], "timestamp": "0:01", "width": 80}, out_kind="image",
        promise=shows(80, 60)),
    row("generate_thumbnail", {"input": W["clip"], "timestamp": "0:01", "output": out("shot.png")}, note="png",
        lacks="zlib (PNG pictures)", reason="png"),
    row("preview_video", {"input": W["clip"], "frames": 4, "width": 320, "output": out("sheet.jpg")},
        out_kind="image", promise=both(result_has(lambda r: len(r["frames"]) == 4 and r["columns"] == 4, "not four frames in a row"),
                     shows(320, 60))),
    row("timeline_view", {"input": W["scenes"], "frames": 2, "width": 640}, out_kind="none",
        note="frames, waveform, the cut",
        promise=result_has(lambda r: len(r["frames"]) == 2 and [c["time"] for c in r["changes"]] == ["00:00:01.200"],
                           "not two frames and the one cut at 1.2 s")),
    row("detect_scenes", {"input": W["scenes"]}, out_kind="none",
        promise=result_has(lambda r: [c["time"] for c in r["changes"]] == ["00:00:01.200"] and r["count"] == 2,
                           "not the one cut at 1.2 s, between two shots")),
    row("detect_silence", {"input": W["tone"], "min_duration": 0.3}, out_kind="none",
        promise=result_has(lambda r: r["count"] == 1 and abs(r["total_silence"] - 0.8) < 0.1,
                           "not the one silence of 0.8 s")),
    row("remove_silence", {"input": W["tone"], "padding": 0.1}, seconds=1.4, slack=0.1, streams=("audio",),
        promise=result_has(lambda r: r["duration_after"] < r["duration_before"] - 0.5, "nothing removed")),
    row("cut_by_transcript", {"input": W["clip"], "transcript": W["words"]}, seconds=1.6, slack=0.1,
        note="the filler word and the air around it out",
        promise=result_has(lambda r: [w["text"] for w in r["removed"]["words"]] == ["um"] and len(r["kept"]) == 2,
                           "not the one filler word removed")),
    row("read_subtitles", {"input": W["srt"], "search": "hello"}, out_kind="none",
        promise=result_has(lambda r: r["count"] == 1 and [c["text"] for c in r["cues"]] == ["Hello there"],
                           "not the one cue that says hello")),
    row("read_subtitles", {"input": W["subs_mkv"]}, out_kind="none", note="a track of an mkv",
        promise=result_has(lambda r: r["total"] == 2 and "Hello" in json.dumps(r), "not the track's two cues")),
    row("extract_audio", {"input": W["clip"], "format": "m4a", "output": out("sound.m4a")}, seconds=2,
        note="m4a", streams=("audio",), promise=container("M4A ")),
    row("extract_audio", {"input": W["clip"], "format": "mp3"}, note="mp3",
        lacks="LAME (the MP3 encoder)", reason="Unknown encoder 'libmp3lame'"),
    row("convert_video", {"input": W["clip"], "format": "mkv"}, seconds=2, note="mkv", promise=container("matroska")),
    row("convert_video", {"input": W["clip"], "format": "webm"}, note="webm",
        # ffmpeg stops at the first option of libvpx's own, before it looks for the encoder.
        lacks="libvpx and libopus (the VP9 and Opus encoders)", reason="Unrecognized option 'deadline'"),
    row("crop_video", {"input": W["clip"], "aspect": "9:16", "anchor": "left"}, seconds=2,
        promise=result_has(lambda r: (r["width"], r["height"], r["x"]) in {(134, 240, 0), (136, 240, 0),
                                                                              (135, 240, 0)}, "not 9:16 at the left")),
    row("resize_video", {"input": W["clip"], "width": 80, "height": 80, "fit": "crop"}, seconds=2, promise=shows(80, 80)),
    row("rotate_video", {"input": W["clip"], "degrees": 90}, seconds=2, promise=shows(240, 320)),
    row("crossfade_clips", {"inputs": [W["clip"], W["clip2"]], "transition": "dissolve", "duration": 0.4},
        seconds=3.6),
    row("overlay_video", {"input": W["clip"], "overlay": W["jpg"], "position": "top_left", "size": 0.25,
                          "end": "0:01"}, seconds=2, note="a JPEG on drive %s, until 1 s" % DRIVE,
        promise=both(red_in(0.5, "crop=40:40:20:20"), unchanged_in(1.5, "crop=60:50:10:10", F["clip"]))),
    row("overlay_video", {"input": W["clip"], "overlay": W["clip2"], "position": "bottom_right", "size": 0.3,
                          "output": out("picture in picture.mp4")}, seconds=2, note="a clip",
        promise=changed_in(1, "crop=80:60:230:170", "crop=80:60:10:10", F["clip"])),
    row("overlay_video", {"input": W["clip2"], "overlay": W["png"], "output": out("png over.mp4")}, note="a PNG",
        lacks="zlib (PNG pictures)", reason="png"),
    row("export_timeline", {"clips": [{"input": W["clip"], "start": "0.2", "end": "1"}, {"input": W["clip2"]}],
                            "format": "otio", "output": out("edit.otio")}, out_kind="project",
        note="OpenTimelineIO", promise=project_urls()),
    row("render_edit", {"clips": [{"input": W["clip"], "start": "0.2", "end": "1.2", "transcript": W["words"]},
                                  {"input": W["clip2"], "end": "0.8"}],
                        "aspect": "9:16", "size": 240, "captions": {}, "audio": {"music": W["tone"]},
                        "output": out("short à l'écran.mp4")}, seconds=1.8, slack=0.1,
        note="captions, levelling and music in one run", promise=shows(240, 426),
        lacks="libass (the subtitles filter)", reason="No such filter: 'subtitles'"),
    row("render_edit", {"clips": [{"input": W["clip"], "start": "0.2", "end": "1.2"}, {"input": W["clip2"], "end": "0.8"}],
                        "size": 240, "transition": "crossfade", "transition_duration": 0.4, "audio": {"music": W["tone"]},
                        "output": out("edit fondu.mp4")}, seconds=1.4, slack=0.1,
        note="a crossfade, levelling and music", promise=shows(320, 240)),
]


def image_of(answer):
    """The picture an answer carries, decoded."""
    for item in answer["result"]["content"]:
        if item.get("type") == "image":
            return base64.b64decode(item["data"]), item.get("mimeType")
    return None, None


def check_row(r, answer):
    """Checks one answer; returns the table's verdict for the row."""
    what = "%s %s" % (r["tool"], r["note"] or "")
    res = answer.get("result", {})
    text = res.get("content", [{}])[0].get("text", "")
    if r["lacks"]:
        # The build lacks a piece: the error must carry ffmpeg's own reason.
        ok = bool(res.get("isError")) and r["reason"] in text
        check(ok, "%s: an error with ffmpeg's reason (%r): %s" % (what, r["reason"], text[-300:]))
        message = json.loads(text).get("message", "") if ok else text
        # Without the "[AVFilterGraph @ 0000000000e5a500] " of some lines.
        reason = [re.sub(r"^\[[^]]* @ [0-9a-fA-Fx]+\] ", "", line.strip())
                  for line in message.splitlines() if r["reason"] in line]
        return "needs an ffmpeg build with %s: \"%s\"" % (r["lacks"], reason[-1] if reason else message[-200:])
    if res.get("isError"):
        check(False, "%s: %s" % (what, text[-600:]))
        return "FAILS: " + text[-200:]
    result = json.loads(text) if text.startswith("{") else {}
    outs = []
    for key in ("output", "outputs"):
        v = result.get(key)
        outs += [v] if isinstance(v, str) else (v if isinstance(v, list) else [])
    files = [unix(o) for o in outs]
    problems = []
    if r["out_kind"] != "none" and not files and r["tool"] != "preview_video":
        problems.append("no output named")
    if any(not o.startswith(out_win + "\\") for o in outs):
        problems.append("an output outside %s: %s" % (out_win, outs))
    for f in files:
        if not os.path.isfile(f) or os.path.getsize(f) == 0:
            problems.append("no file at %s" % f)
            continue
        if r["out_kind"] == "project":
            continue  # a project names media; it holds none
        info = probe(f)
        if info is None:
            problems.append("ffprobe cannot read %s" % f)
            continue
        errors = decode_errors(f)
        if errors:
            problems.append("%s does not decode cleanly: %s" % (f, errors))
        have = sorted({s["codec_type"] for s in info["streams"]})
        if r["out_kind"] == "media" and have != sorted(r["streams"]):
            problems.append("%s has streams %s, not %s" % (os.path.basename(f), have, sorted(r["streams"])))
        if r["seconds"] is not None and r["out_kind"] == "media":
            length = float(info["format"].get("duration", "nan"))
            if not abs(length - r["seconds"]) <= r["slack"]:
                problems.append("%s lasts %.3f s, not %s ± %s" % (os.path.basename(f), length, r["seconds"], r["slack"]))
    if r["tool"] in ("preview_video", "timeline_view"):
        picture, mime = image_of(answer)
        if picture is None or mime != "image/jpeg":
            problems.append("no JPEG in the answer")
        else:
            sheet = os.path.join(work, "sheet from the answer.jpg")
            with open(sheet, "wb") as f:
                f.write(picture)
            if decode_errors(sheet) or probe(sheet) is None:
                problems.append("the answer's sheet does not decode")
    if not problems and r["promise"]:
        why = r["promise"](result, files)
        if why:
            problems.append(why)
    check(not problems, "%s: %s" % (what, "; ".join(problems) or "as promised"))
    return "passes" if not problems else "FAILS: " + "; ".join(problems)[:200]


def hidden_leftovers(folder):
    """Files of the form ".<name>.<8 characters><ext>": a run's own output not yet moved over."""
    found = []
    for top, _, names in os.walk(folder):
        found += [os.path.join(top, n) for n in names if re.match(r"^\..+\.[A-Za-z0-9]{8}(\.[^.]*)?$", n)]
    return found


def table_session(env):
    s = Session(exe, env)
    initialize(s)
    s.send(call(1, "set_output_path", {"path": out_win}))
    answer, _ = s.answer(1)
    check(result_of(answer).get("output_dir") == out_win,
          "set_output_path takes a folder on drive %s: %s" % (DRIVE, result_of(answer).get("output_dir")))
    # Every call at once: the server runs as many as it has slots for.
    for i, r in enumerate(ROWS):
        s.send(call(100 + i, r["tool"], r["args"]))
    answers = [s.answer(100 + i)[0] for i in range(len(ROWS))]
    for i, r in enumerate(ROWS):
        code = wine_start_failure(json.dumps(answers[i]))
        if code:
            retried(code, "%s %s" % (r["tool"], r["note"]))
            s.send(call(300 + i, r["tool"], r["args"]))
            answers[i] = s.answer(300 + i)[0]
    status, err = s.close()
    check(status == 0, "the table's session ends with exit status 0 (%s; %r)" % (status, err[-300:]))
    verdicts = []
    for r, answer in zip(ROWS, answers):
        verdicts.append((r, check_row(r, answer)))
    named = [o for _, a in zip(ROWS, answers) if not a["result"].get("isError")
             for o in [result_of(a).get("output")] if isinstance(o, str)]
    check(len(named) == len(set(named)), "every row wrote a file of its own")
    check(hidden_leftovers(drive_root) == [], "no run's own output is left beside the outputs: %s" %
          hidden_leftovers(drive_root))
    return verdicts


# ---------------------------------------------------------------------------
# Long work on the 720p clip

def long_call(s, id_, name, token=None):
    """Starts the long encode; returns its output's Unix path. The call is made
    once more when Wine failed to start its ffprobe.exe or ffmpeg.exe."""
    text = call(id_, "color_grade", {"input": W["long"], "preset": "warm", "output": out(name)}, token)
    s.send(text)
    s.retry_if_never_started(id_, text, encoding(os.path.splitext(name)[0]))
    return os.path.join(out_dir, name)


def encoding(name):
    """ffmpeg.exe is running and writing its own file for this output."""
    return lambda: windows_processes(ENCODER + "mpeg.exe") and any(os.path.basename(f).startswith("." + name)
                                                        for f in hidden_leftovers(out_dir))


def ended_at_once(what, name, final, started_at=None, timeout=5):
    """After a cancellation: no ffmpeg.exe, no file of the run's own, no output."""
    begun = started_at or time.time()
    gone = wait_until(lambda: not windows_processes(ENCODER), timeout)
    took = time.time() - begun
    check(gone, "%s: no ffmpeg.exe is left (%.1f s): %s" % (what, took, windows_processes(ENCODER)))
    cleaned = wait_until(lambda: not hidden_leftovers(out_dir) and not os.path.exists(final), timeout)
    check(cleaned, "%s: no partial file is left: %s" % (what, hidden_leftovers(out_dir) +
                                                         ([final] if os.path.exists(final) else [])))


def long_work(env):
    # A job: progress from ffmpeg.exe's status, then the background, then its end.
    s = Session(exe, dict(env, KINOROLL_BACKGROUND_AFTER="4"))
    initialize(s)
    final = long_call(s, 1, "long warm.mp4", token="long-1")
    answer, _ = s.answer(1)
    progress = [n["params"] for n in s.notifications("notifications/progress")]
    figures = [p["progress"] for p in progress]
    check(len(progress) >= 2 and all(p["progressToken"] == "long-1" for p in progress) and
          all(abs(p.get("total", 0) - LONG) < 0.1 for p in progress) and
          all(b > a for a, b in zip(figures, figures[1:])) and 0 < figures[-1] < LONG,
          "progress from ffmpeg.exe's status before the background: %s" % [p.get("message") for p in progress])
    job = result_of(answer)
    check(job.get("status") == "running" and job.get("job_id", "").startswith("job_"),
          "the encode goes on as a background job: %s" % job)
    status, deadline = {}, time.time() + 300
    while time.time() < deadline:
        s.send(call(2, "get_job_status", {"id": job.get("job_id")}))
        status = result_of(s.answer(2)[0])
        if status.get("status") not in ("RUNNING", "QUEUED"):
            break
    # A finished job's output is the call's own answer.
    answered = json.loads(status["output"]) if status.get("output", "").startswith("{") else {}
    check(status.get("status") == "COMPLETED" and answered.get("output") == out("long warm.mp4"),
          "the job reaches COMPLETED with its output: %s" % status)
    info = probe(final)
    check(info is not None and size_of(info) == (1280, 720) and abs(float(info["format"]["duration"]) - LONG) < 0.15
          and decode_errors(final) == "", "the job's output: 1280x720, %d s, a clean decode" % LONG)
    # cancel_job ends a running job's encode.
    final = long_call(s, 3, "long for cancel_job.mp4")
    job = result_of(s.answer(3)[0])
    check(wait_until(encoding("long for cancel_job"), 30), "the second job's ffmpeg.exe is at work")
    s.send(call(4, "cancel_job", {"id": job.get("job_id")}))
    cancelled_at = time.time()
    check(result_of(s.answer(4)[0]).get("status") == "ok", "cancel_job answers ok")
    ended_at_once("cancel_job", "long for cancel_job", final, cancelled_at)
    s.send(call(5, "get_job_status", {"id": job.get("job_id")}))
    check(result_of(s.answer(5)[0]).get("status") == "CANCELLED", "the job is CANCELLED")
    status, err = s.close()
    check(status == 0, "the jobs' session ends with exit status 0 (%s; %r)" % (status, err[-300:]))

    # notifications/cancelled, then Ctrl+C, on encodes that are running.
    s = Session(exe, env)
    initialize(s)
    final = long_call(s, 6, "long cancelled.mp4", token=6)
    check(wait_until(lambda: encoding("long cancelled")() and s_progress(s), 30),
          "an encode is running and reporting progress")
    s.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":6}}\n')
    ended_at_once("notifications/cancelled", "long cancelled", final)
    s.send(request(7, "ping"))
    check(s.answer(7)[0].get("result") == {}, "the server goes on after a cancellation")
    final = long_call(s, 8, "long stopped.mp4")
    check(wait_until(encoding("long stopped"), 30), "another encode is running")
    s.proc.send_signal(signal.SIGINT)
    stopped_at = time.time()
    stopped, _ = s.answer(8)
    check(stopped["result"].get("isError"), "Ctrl+C answers the running call with its failure: %s" %
          stopped["result"]["content"][0]["text"][-200:])
    status, err = s.close()
    check(status == 1, "Ctrl+C: exit status 1 (%s; %r)" % (status, err[-300:]))
    ended_at_once("Ctrl+C", "long stopped", final, stopped_at)
    check(not any(m.get("id") == 6 for m in map(json.loads, s.raw)), "the cancelled call is never answered")

    # The server killed: its job object ends ffmpeg.exe.
    s = Session(exe, env)
    initialize(s)
    long_call(s, 9, "long killed.mp4")
    check(wait_until(encoding("long killed"), 30), "an encode is running when the server is killed")
    s.proc.kill()
    killed_at = time.time()
    s.proc.wait()
    gone = wait_until(lambda: not windows_processes(ENCODER), 15)
    check(gone, "the server killed: ffmpeg.exe ends with it (%.1f s)" % (time.time() - killed_at))
    # What it was writing stays, named as a run's own file, never as the output.
    check(not os.path.exists(os.path.join(out_dir, "long killed.mp4")), "the killed run left no output")
    for f in hidden_leftovers(out_dir):
        os.remove(f)


def s_progress(s):
    """A progress notification has come (reads what is waiting without blocking)."""
    s.read_waiting()
    return any(m.get("method") == "notifications/progress" for m, _ in s.others)


# ---------------------------------------------------------------------------

bin_dir = os.path.join(work, "bin")
temp_dir = os.path.join(work, "temp dir d'été")
# The Windows command lines of the programs: they are the ones of this run.
ENCODER = "%s\\bin\\ff" % os.path.basename(work)
verdicts = []
try:
    os.makedirs(bin_dir)
    for name in ("ffmpeg.exe", "ffprobe.exe"):
        shutil.copy(os.path.join(ffmpeg_dir, name), bin_dir)
        os.chmod(os.path.join(bin_dir, name), 0o755)
    os.makedirs(drive_root)
    os.symlink(drive_root, drive_link)
    make_fixtures()
    env = dict(os.environ)
    env["KINOROLL_FFMPEG_PATH"] = winpath(os.path.join(bin_dir, "ffmpeg.exe"))
    env["KINOROLL_FFPROBE_PATH"] = winpath(os.path.join(bin_dir, "ffprobe.exe"))
    env["KINOROLL_TEMP_DIR"] = winpath(temp_dir)
    env["KINOROLL_MAX_CONCURRENT"] = str(max(2, len(os.sched_getaffinity(0))))
    # However slow the machine, the table's calls are answered, not sent to the background.
    env["KINOROLL_BACKGROUND_AFTER"] = "900"
    version = run_wine([exe, "--check"], timeout=60, env=env)
    check(version.returncode == 0 and "ffmpeg version 5." in version.stdout.decode(),
          "--check finds the real ffmpeg.exe: %s" % version.stdout.decode().splitlines()[:1])
    verdicts = table_session(env)
    covered = {r["tool"] for r in ROWS}
    media_tools = CATALOGUE_TOOLS - NOT_FFMPEG - AROUND
    check(media_tools <= covered, "every media tool has a row: missing %s" % sorted(media_tools - covered))
    long_work(env)
    check(not windows_processes(ENCODER), "no ffmpeg.exe is left at the end")
    left = [os.path.join(top, n) for top, _, names in os.walk(temp_dir) for n in names]
    check(left == [], "nothing is left in the scratch folder: %s" % left)
finally:
    for pid in windows_processes(ENCODER):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if os.path.islink(drive_link):
        os.remove(drive_link)
    shutil.rmtree(work, ignore_errors=True)

print("\n%-20s %-28s %s" % ("tool", "call", "with ffmpeg.exe 5.1 under Wine"))
for r, verdict in verdicts:
    print("%-20s %-28s %s" % (r["tool"], (r["note"] or "")[:28], verdict))
print("(%.0f s)" % (time.time() - started))
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
