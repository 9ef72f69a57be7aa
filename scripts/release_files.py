#!/usr/bin/env python3
"""The files scripts/release writes besides the builds, from one set of facts:

  notices PLATFORM OUT            third-party notices of what is linked into the build
  zip STAGE NAME OUT              STAGE/NAME as a zip archive with fixed times
  manifest PLATFORM OUT           the desktop bundle's manifest.json (linux, win32)
  server-json LINUX WIN32 OUT     the MCP registry entry for the npm package and both bundles

--self names the server's own initialize and tools/list answers (one per
line): its description and its tools come from there, never typed here.
"""
import argparse
import hashlib
import json
import os
import sys
import time
import zipfile

NAME = "reelwright"
REGISTRY_NAME = "io.github.reelwright/reelwright"
REPOSITORY = "https://github.com/reelwright/reelwright"
AUTHOR = "The Reelwright authors"
LICENSE = "MIT"


def download_url(version, file):
    return "%s/releases/download/v%s/%s" % (REPOSITORY, version, file)


# The settings a bundle asks for, each passed as the server's own environment
# variables (name, what the registry entry says of it). An empty value is the
# server's own default: the output folder in the user's Downloads, ffmpeg and
# ffprobe on PATH. (A default naming ${DOWNLOADS} would reach the server
# unexpanded where a host substitutes the user_config values only once.)
SETTINGS = [
    {
        "key": "output_dir", "type": "directory", "title": "Output folder",
        "description": "Where the edited videos, pictures and subtitles go (created when missing); leave "
                       "empty for kinoroll-output in your Downloads folder.",
        "default": "", "format": "filepath",
        "env": [("KINOROLL_OUTPUT_DIR", "Where results go (created when missing); default ~/Downloads/kinoroll-output.")],
    },
    {
        "key": "ffmpeg_folder", "type": "directory", "title": "Folder holding ffmpeg and ffprobe",
        "description": "The folder with ffmpeg and ffprobe (ffmpeg.exe and ffprobe.exe on Windows); "
                       "leave empty to use the ones on PATH.",
        "default": "", "format": "filepath",
        "env": [("KINOROLL_FFMPEG_PATH", "The ffmpeg program, or the folder holding it; default ffmpeg on PATH."),
                ("KINOROLL_FFPROBE_PATH", "The ffprobe program, or the folder holding it; default ffprobe on PATH.")],
    },
    {
        "key": "background_after", "type": "number", "title": "Seconds before a long call goes to the background",
        "description": "A media call still at work after this many seconds is answered \"running\" and goes on "
                       "as a job; 0 answers every call at its end.",
        "default": 40, "min": 0, "format": "number",
        "env": [("KINOROLL_BACKGROUND_AFTER", "Seconds after which a media call still at work goes on as a "
                                              "background job; 0: every call is answered at its end.")],
    },
]

NOTICE_PACKAGES = {
    # Debian's copyright files of what the static builds hold: the JSON
    # library and tl::expected (headers), the C++ runtime, and the C library
    # (glibc on Linux, the mingw-w64 runtime on Windows).
    "linux": ["nlohmann-json3-dev", "libexpected-dev", "gcc-12-base", "libc6"],
    "windows": ["nlohmann-json3-dev", "libexpected-dev", "gcc-mingw-w64-base", "mingw-w64-common"],
}
NOTICE_WHAT = {
    "nlohmann-json3-dev": "JSON for Modern C++ (nlohmann/json), compiled in",
    "libexpected-dev": "tl::expected, compiled in",
    "gcc-12-base": "the GNU C++ runtime (libstdc++, libgcc), linked statically",
    "libc6": "the GNU C Library (glibc), linked statically",
    "gcc-mingw-w64-base": "the GNU C++ runtime (libstdc++, libgcc, winpthreads), linked statically",
    "mingw-w64-common": "the mingw-w64 runtime, linked statically",
}


def read_self(path):
    info, tools = None, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            msg = json.loads(line)
            if msg.get("id") == 1:
                info = msg["result"]["serverInfo"]
            elif msg.get("id") == 2:
                tools = msg["result"]["tools"]
    if info is None or tools is None:
        sys.exit("release_files: the server did not answer initialize and tools/list")
    return info, tools


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def write_json(path, value):
    write(path, json.dumps(value, indent=2, ensure_ascii=False) + "\n")


def notices(args):
    parts = [
        "Third-party software in this build of Reelwright %s\n" % args.version,
        "The notices below are those of the Debian 12 packages the build was made with. The\n"
        "source of Reelwright is at %s; scripts/release rebuilds and\n"
        "relinks it with these libraries. The sources of the libraries are Debian's source\n"
        "packages of the same names (https://sources.debian.org).\n" % REPOSITORY,
    ]
    for package in NOTICE_PACKAGES[args.platform]:
        with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8", errors="replace") as f:
            text = f.read()
        parts.append("\n%s\n%s (Debian package %s)\n%s\n\n%s" % ("=" * 78, NOTICE_WHAT[package], package,
                                                                "=" * 78, text.rstrip() + "\n"))
    write(args.out, "".join(parts))


def make_zip(args):
    stamp = time.gmtime(max(args.epoch, 315532800))[:6]  # zip times start in 1980
    top = os.path.join(args.stage, args.name)
    entries = []
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in filenames:
            full = os.path.join(dirpath, name)
            entries.append((os.path.relpath(full, args.stage).replace(os.sep, "/"), full))
    with zipfile.ZipFile(args.out, "w") as z:
        for arcname, full in sorted(entries):
            info = zipfile.ZipInfo(arcname, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (0o100755 if os.access(full, os.X_OK) else 0o100644) << 16
            with open(full, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


def manifest(args):
    info, tools = read_self(args.self)
    exe = "server/reelwright.exe" if args.platform == "win32" else "server/reelwright"
    env = {}
    user_config = {}
    for s in SETTINGS:
        for var, _ in s["env"]:
            env[var] = "${user_config.%s}" % s["key"]
        entry = {"type": s["type"], "title": s["title"], "description": s["description"], "required": False,
                 "default": s["default"]}
        if "min" in s:
            entry["min"] = s["min"]
        user_config[s["key"]] = entry
    value = {
        "manifest_version": "0.3",
        "name": NAME,
        "display_name": info.get("title", "Reelwright"),
        "version": args.version,
        "description": info["description"],
        "author": {"name": AUTHOR, "url": REPOSITORY},
        "repository": {"type": "git", "url": REPOSITORY},
        "homepage": REPOSITORY,
        "documentation": REPOSITORY + "#readme",
        "license": LICENSE,
        "keywords": ["video", "ffmpeg", "editing", "subtitles"],
        "server": {
            "type": "binary",
            "entry_point": exe,
            "mcp_config": {"command": "${__dirname}/" + exe, "args": [], "env": env},
        },
        "tools": [{"name": t["name"], "description": t["description"]} for t in tools],
        "tools_generated": False,
        "compatibility": {"platforms": [args.platform]},
        "user_config": user_config,
    }
    write_json(args.out, value)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def server_json(args):
    env = []
    for s in SETTINGS:
        for var, description in s["env"]:
            item = {"name": var, "description": description, "format": s["format"], "isRequired": False}
            if s["key"] == "background_after":
                item["default"] = str(s["default"])
            env.append(item)
    packages = [{
        "registryType": "npm",
        "registryBaseUrl": "https://registry.npmjs.org",
        "identifier": NAME,
        "version": args.version,
        "transport": {"type": "stdio"},
        "environmentVariables": env,
    }]
    for bundle in (args.linux, args.win32):
        packages.append({
            "registryType": "mcpb",
            "identifier": download_url(args.version, os.path.basename(bundle)),
            "version": args.version,
            "fileSha256": sha256(bundle),
            "transport": {"type": "stdio"},
            "environmentVariables": env,
        })
    value = {
        "$schema": "https://static.modelcontextprotocol.io/schemas/2025-12-11/server.schema.json",
        "name": REGISTRY_NAME,
        "title": "Reelwright",
        "description": "Edits, joins, subtitles and looks at local videos with ffmpeg: one native program.",
        "version": args.version,
        "repository": {"url": REPOSITORY, "source": "github"},
        "websiteUrl": REPOSITORY,
        "packages": packages,
    }
    write_json(args.out, value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--self", required=True)
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("notices")
    p.add_argument("platform", choices=sorted(NOTICE_PACKAGES))
    p.add_argument("out")
    p = sub.add_parser("zip")
    p.add_argument("stage")
    p.add_argument("name")
    p.add_argument("out")
    p = sub.add_parser("manifest")
    p.add_argument("platform", choices=["linux", "win32"])
    p.add_argument("out")
    p = sub.add_parser("server-json")
    p.add_argument("linux")
    p.add_argument("win32")
    p.add_argument("out")
    args = parser.parse_args()
    {"notices": notices, "zip": make_zip, "manifest": manifest, "server-json": server_json}[args.what](args)


if __name__ == "__main__":
    main()
