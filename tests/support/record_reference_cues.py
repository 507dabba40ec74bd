#!/usr/bin/env python3
"""Records how ffprobe reads the real subtitle fixtures and the samples of the
SAMI and SUB family, once, into tests/fixtures/subtitle/reference_cues.txt,
which reference_cues_test.cpp checks the library against (ffprobe is not
needed when the tests run).

Run from the project root:  tests/support/record_reference_cues.py [NAME...]
With NAMEs, only those files' entries are recorded again; the rest of the
file stays as it is.

SRT, LRC and ASS: every fixture of those extensions, as
ffprobe -v error -of json -show_streams -show_packets -show_data -f FORMAT - < FILE;
files in a legacy character set have their packet bytes converted with
`iconv -f CHARSET -t UTF-8`, as `-sub_charenc CHARSET` converts them; files
in UTF-32, which ffprobe does not read, are given to it as
`iconv -f UTF-32 -t UTF-8` gives them.  An LRC
file with an offset tag is probed without that line (ffprobe takes the tag
only in lower case, and as microseconds); its offset is recorded and the test
applies it as the format defines it.

SAMI and SUB: the files listed below, as
ffprobe -v error -of json -show_streams -show_packets -show_data [-f FORMAT] FILE,
with -f only where ffprobe's probe refuses the file; the raw text of each
packet.  MicroDVD's frame length (the stream's time base) is recorded for the
test's tolerance.

For every packet: its start (pts_time, in ms) and its text.
"""
import json
import os
import re
import subprocess
import sys

FIXTURES = 'tests/fixtures/subtitle'
SAMPLES = 'samples'
OUT = os.path.join(FIXTURES, 'reference_cues.txt')
# Legacy character sets of the SRT files, as their provenance judges them.
CHARSETS = {
    'UniversalMediaServer__chinese-big5.srt': 'BIG5',
    'UniversalMediaServer__chinese-gb18030.srt': 'GB18030',
    'UniversalMediaServer__czech-cp1250.srt': 'CP1250',
    'UniversalMediaServer__hebrew-iso-8859-8.srt': 'CP1255',
    'UniversalMediaServer__hungarian-iso-8859-2.srt': 'ISO-8859-2',
    'UniversalMediaServer__russian-cp1251.srt': 'CP1251',
    'UniversalMediaServer__russian-koi8-r.srt': 'KOI8-R',
    'UniversalMediaServer__russian-utf16-be.srt': 'UTF-16BE',
    'aspasia__gbk.srt': 'GBK',
    'pysrt__windows-1252.srt': 'CP1252',
    'russian-utf32-be.srt': 'UTF-32BE',
    'russian-utf32-le.srt': 'UTF-32LE',
    'subtitles-utf32-le.ass': 'UTF-32LE',
}
# SAMI and SUB-family files with the demuxer ffprobe is told to use, None
# where it chooses itself: its MicroDVD probe wants three lines, and the
# fixture has two.
RAW_PACKET_FILES = [
    (FIXTURES, 'UniversalMediaServer__subtitles.smi', None),
    (FIXTURES, 'editor-style.smi', None),
    (FIXTURES, 'one-line-body.smi', None),
    (FIXTURES, 'UniversalMediaServer__subtitles-microdvd.sub', 'microdvd'),
    (FIXTURES, 'UniversalMediaServer__subtitles-subviewer.sub', None),
    (FIXTURES, 'UniversalMediaServer__subtitles-subviewer-v2.sub', None),
    (SAMPLES, 'movie.kor.smi', None),
    (SAMPLES, 'microdvd.fre.sub', None),
    (SAMPLES, 'subviewer.ger.sub', None),
]
OFFSET_LINE = re.compile(rb'^\[\s*offset\s*:\s*([+-]?\d+)\s*\]\s*$', re.I)


def probe(forced, path, data=None):
    """ffprobe's stream and packets of a file, or of data given on stdin."""
    cmd = ['ffprobe', '-v', 'error', '-of', 'json', '-show_streams', '-show_packets', '-show_data']
    if forced:
        cmd += ['-f', forced]
    cmd.append(path if data is None else '-')
    out = json.loads(subprocess.run(cmd, input=data, capture_output=True, check=True).stdout)
    packets = []
    for packet in out.get('packets', []):
        raw = b''
        for line in packet.get('data', '').split('\n'):
            if ':' in line:
                raw += bytes.fromhex(line.split(':', 1)[1][:41].replace(' ', ''))
        packets.append((float(packet['pts_time']) * 1000, raw))
    return out['streams'][0], packets


def escape(text):
    return text.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')


def record(lines, name, codec, charset, offset, frame_ms, packets):
    lines.append('file %s %s %s %d %.3f' % (name, codec, charset, offset, frame_ms))
    for start, text in packets:
        lines.append('%.3f\t%s' % (start, escape(text)))
    lines.append('end')


def record_text_file(lines, name):
    fmt = name.rsplit('.', 1)[-1]
    with open(os.path.join(FIXTURES, name), 'rb') as f:
        data = f.read()
    offset = 0
    if fmt == 'lrc':
        kept = []
        for line in data.split(b'\n'):
            match = OFFSET_LINE.match(line.strip(b'\r\xef\xbb\xbf'))
            if match:
                offset = int(match.group(1))
            else:
                kept.append(line)
        data = b'\n'.join(kept)
    charset = CHARSETS.get(name, 'UTF-8')
    if charset.startswith('UTF-32'):
        # ffprobe reads no UTF-32: it is given the same text in UTF-8.
        data = subprocess.run(['iconv', '-f', 'UTF-32', '-t', 'UTF-8'], input=data,
                              capture_output=True, check=True).stdout
    stream, packets = probe(fmt, '-', data)
    texts = []
    for start, raw in packets:
        if not charset.startswith('UTF-'):  # ffprobe reads UTF-16 into UTF-8 itself
            raw = subprocess.run(['iconv', '-f', charset, '-t', 'UTF-8'], input=raw,
                                 capture_output=True, check=True).stdout
        texts.append((start, raw.decode('utf-8')))
    record(lines, name, stream['codec_name'], charset, offset, 0, texts)


def record_raw_packet_file(lines, folder, name, forced):
    stream, packets = probe(forced, os.path.join(folder, name))
    num, den = (int(x) for x in stream['time_base'].split('/'))
    frame_ms = 1000.0 * num / den if stream['codec_name'] == 'microdvd' else 0
    record(lines, name, stream['codec_name'], 'UTF-8', 0, frame_ms,
           [(start, raw.decode('utf-8')) for start, raw in packets])


def rerecord(fresh):
    """The expectations file with the entries of the files in fresh (name:
    lines just recorded) replaced."""
    with open(OUT, encoding='utf-8') as f:
        old = f.read().split('\n')[:-1]
    lines = []
    skipping = False
    for line in old:
        name = line.split(' ')[1] if line.startswith('file ') else None
        if name in fresh:
            lines += fresh.pop(name)
            skipping = True
        elif not skipping:
            lines.append(line)
        elif line == 'end':
            skipping = False
    if fresh:
        sys.exit('not in %s: %s' % (OUT, ' '.join(sorted(fresh))))
    return lines


def main(names):
    version = subprocess.run(['ffprobe', '-version'], check=True, capture_output=True, text=True)
    lines = ['# Cues of the real subtitle files as ffprobe reads them; written by',
             '# tests/support/record_reference_cues.py (see there for the commands),',
             '# with: ' + version.stdout.splitlines()[0],
             '# file NAME CODEC CHARSET OFFSET_MS FRAME_MS, then one line per cue:',
             '# START_MS<TAB>TEXT (TEXT in UTF-8 with \\n, \\r, \\t and \\\\ escaped), then "end".',
             '# NAME is a fixture of tests/fixtures/subtitle, else a sample of samples/.']
    fresh = {}
    text_files = sorted(n for n in os.listdir(FIXTURES) if n.rsplit('.', 1)[-1] in ('srt', 'lrc', 'ass'))
    for name in text_files:
        if not names or name in names:
            record_text_file(fresh.setdefault(name, []), name)
    for folder, name, forced in RAW_PACKET_FILES:
        if not names or name in names:
            record_raw_packet_file(fresh.setdefault(name, []), folder, name, forced)
    unknown = set(names) - set(fresh)
    if unknown:
        sys.exit('no such file: ' + ' '.join(sorted(unknown)))
    if names:
        lines = rerecord(fresh)
    else:
        for entry in fresh.values():
            lines += entry
    with open(OUT, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main(sys.argv[1:])
