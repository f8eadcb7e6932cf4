#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the tests' fixtures.

Photos are made as the tests make them (a small JPEG and TIFF, their dates set with ExifTool),
and the cameras' files of the tests are taken as they are;
ExifTool's answers are its real output about them; date texts, file names and command lines are
the cases the unit tests hold. Each seed is named after a hash of its bytes, so running the
script again adds only what is new. Needs exiftool and ffmpeg.

Usage: make_fuzz_corpus.py [CORPUS_FOLDER]   (default: fuzz/corpus beside this script)
"""
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CORPUS = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus")


def seed(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def run(args, check=True):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=check)
    return done.stdout, done.stderr


def test_strings(path, pattern):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        text = f.read()
    return [m.encode().decode("unicode_escape") for m in re.findall(pattern, text)]


def photos(work):
    """The photos of the EXIF tests: plain, with zones and sub-seconds, with XMP and IPTC."""
    jpeg = os.path.join(work, "plain.jpg")
    run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
         "-frames:v", "1", "-y", jpeg])
    tiff = os.path.join(work, "plain.tif")
    run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=4x4",
         "-frames:v", "1", "-pix_fmt", "rgb24", "-y", tiff])
    variants = {
        "dates.jpg": ["-EXIF:DateTimeOriginal=2014:07:04 10:00:00",
                      "-EXIF:CreateDate=2014:07:04 10:00:00", "-EXIF:ModifyDate=2015:01:02 08:30:00"],
        "zones.jpg": ["-EXIF:DateTimeOriginal=2014:07:04 10:00:00",
                      "-EXIF:OffsetTimeOriginal=+05:30", "-EXIF:SubSecTimeOriginal=123",
                      "-EXIF:OffsetTime=-03:00", "-Make=Canon"],
        "xmp.jpg": ["-EXIF:DateTimeOriginal=2014:07:04 10:00:00",
                    "-XMP-exif:DateTimeOriginal=2014:07:04 10:00:00+02:00"],
        "iptc.jpg": ["-EXIF:DateTimeOriginal=2014:07:04 10:00:00", "-IPTC:DateCreated=2014:07:04",
                     "-IPTC:TimeCreated=10:00:00+02:00"],
        "bigendian.jpg": ["-ExifByteOrder=Big-endian", "-EXIF:DateTimeOriginal=2001:02:03 04:05:06",
                          "-EXIF:ModifyDate=2001:02:03 04:05:06", "-IFD1:ModifyDate=2001:02:03 04:05:06"],
        "dates.tif": ["-EXIF:DateTimeOriginal=2014:07:04 10:00:00", "-EXIF:ModifyDate=2015:01:02 08:30:00"],
    }
    made = []
    for name, tags in variants.items():
        path = os.path.join(work, name)
        with open(tiff if name.endswith(".tif") else jpeg, "rb") as f, open(path, "wb") as out:
            out.write(f.read())
        run(["exiftool", "-q", "-overwrite_original"] + tags + [path])
        made.append(path)
    return [jpeg, tiff] + made


def main():
    with tempfile.TemporaryDirectory() as work:
        files = photos(work)
        cameras = os.path.join(ROOT, "tests", "metadata", "cameras")
        for path in files + sorted(os.path.join(cameras, name) for name in os.listdir(cameras)
                                   if name != "README.md"):
            with open(path, "rb") as f:
                seed("fuzz_exiflocator", f.read())

        # ExifTool's answers: the listing, the short listings of copies, the error output.
        listings = []
        for path in files[2:]:
            out, err = run(["exiftool", "-fast", "-G", "-t", "-m", path], check=False)
            listings.append(out)
            copies, _ = run(["exiftool", "-s", "-a", "-G1", "-e", "-time:all", path], check=False)
            listings.append(copies)
        several, _ = run(["exiftool", "-s", "-a", "-G1", "-e", "-time:all"] + files[2:5], check=False)
        listings.append(several)
        _, errors = run(["exiftool", "-EXIF:DateTimeOriginal=bad", "-o", os.path.join(work, "x.jpg"),
                         files[2], os.path.join(work, "missing.jpg")], check=False)
        listings.append(errors)
        created, _ = run(["exiftool", "-o", os.path.join(work, "y.jpg"), files[2]], check=False)
        listings.append(created)
        for text in listings:
            seed("fuzz_answers", text)
        # The frame: 8 bytes that choose the chunks, then answers closed by their markers.
        for n, text in enumerate(listings[:6], start=1):
            stream = text + b"{ready%d}\n" % n + listings[-1] + b"{ready%d}\r\n" % (n + 1)
            seed("fuzz_answerframe", struct.pack("<Q", n * 7919) + stream)
        seed("fuzz_answerframe", struct.pack("<Q", 3) + b"old\n{ready1}\nnew\n{ready2}\n{ready3}\r\n")

    # Date texts: those of the metadata tests, each alone and as the lines of a file's copies.
    texts = sorted(set(test_strings("tests/metadata/capturedate_test.cpp", r'"(\d{4}:\d\d:\d\d[^"]*)"') +
                       test_strings("tests/metadata/metadata_unit_test.cpp", r'"(\d{4}:\d\d:\d\d[^"]*)"')))
    for text in texts[:40]:
        seed("fuzz_datetext", text)
    seed("fuzz_datetext", "2014:07:04 10:00:00\n+05:30\n2014:07:04 10:00:00+02:00\n2014:07:04\n"
                          "10:00:00+02:00\n2014:07:04 08:00:00\n2014:07:04 10:00:00+02:00\n"
                          "2015:01:02 08:30:00")
    seed("fuzz_datetext", "0000:00:00 00:00:00\n\n\n\n\n0000:00:00 00:00:00")

    # File names: the cases of the file-name date tests.
    for name in test_strings("tests/metadata/metadata_unit_test.cpp",
                             r'\{"([^"]*(?:IMG|PXL|VID|Screenshot|\d{8})[^"]*)", (?:at\(|std::nullopt)'):
        seed("fuzz_filenamedate", name)

    # List files: the extension's (UTF-16LE with its mark) and --files-from lists.
    paths = ["/home/u/Pictures/IMG_0001.jpg", "/tmp/ä ö/ü.jpg", "/m\u00e9dia/\U0001F600.png"]
    seed("fuzz_listfile", b"\xff\xfe" + "".join(p + "\n" for p in paths).encode("utf-16-le"))
    seed("fuzz_listfile", "\n".join(paths).encode() + b"\n\n/a\xff\xfe/b\n")
    seed("fuzz_listfile", b"\0".join(p.encode() for p in paths) + b"\0")

    # Command lines: the batch option tests' cases, arguments separated by NUL.
    source = open(os.path.join(ROOT, "tests/batch/batchoptions_test.cpp"), encoding="utf-8").read()
    for group in re.findall(r'(?:Args\(\{|std::vector<const char\*>\{)([^}]*)\}', source):
        arguments = re.findall(r'"((?:[^"\\]|\\.)*)"', group)
        if arguments:
            seed("fuzz_batchargs", "\0".join(a.encode().decode("unicode_escape") for a in arguments))
    for span in re.findall(r'SpanCase\{"([^"]*)"', source):
        seed("fuzz_batchargs", "\0".join(["adjust", "--add", span, "a.jpg"]))

    # Journals as a run writes them.
    def change(kind, path, dates):
        line = {"kind": kind, "path": path.encode().hex(), "device": "2049", "inode": "1234"}
        if dates:
            line["dates_before"] = [["ExifIFD", "DateTimeOriginal", "2014:07:04 10:00:00"]]
            line["dates_after"] = [["ExifIFD", "DateTimeOriginal", "2014:07:04 11:00:00"],
                                   ["XMP-exif", "DateTimeOriginal", "2014:07:04 11:00:00+02:00"]]
        else:
            line["times_before"] = {"modified": "1404468000000000000", "accessed": "1404468000123456789"}
            line["times_after"] = {"modified": "1404471600000000000"}
        return json.dumps(line, separators=(",", ":"))
    head = json.dumps({"kind": "run", "started": "2026-12-17T10:00:00.123Z", "action": "adjust",
                       "options": ["adjust", "--add", "1h", "/home/u/a.jpg"]}, separators=(",", ":"))
    seed("fuzz_journal", "\n".join([head, change("before", "/home/u/a.jpg", True),
                                    change("done", "/home/u/a.jpg", True),
                                    change("before", "/home/u/b\xff.jpg", False),
                                    change("unchanged", "/home/u/b\xff.jpg", False),
                                    change("before", "/home/u/c.jpg", False), '{"kind":"do']) + "\n")
    seed("fuzz_journal", head + "\n")


if __name__ == "__main__":
    main()
