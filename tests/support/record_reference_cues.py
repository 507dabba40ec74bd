#!/usr/bin/env python3
"""Records how ffprobe reads the real SRT, LRC and ASS fixtures, once, into
tests/fixtures/subtitle/reference_cues.txt, which reference_cues_test.cpp
checks the library against (ffprobe is not needed when the tests run).

Run from the project root:  tests/support/record_reference_cues.py

For every file: ffprobe -v error -of json -show_packets -show_data -f FORMAT FILE;
each packet's start (pts_time, in ms) and its bytes.  Files in a legacy
character set have their packet bytes converted with
`iconv -f CHARSET -t UTF-8`, as `-sub_charenc CHARSET` converts them.  An LRC
file with an offset tag is probed without that line (ffprobe takes the tag
only in lower case, and as microseconds); its offset is recorded and the test
applies it as the format defines it.
"""
import json
import os
import re
import subprocess

FIXTURES = 'tests/fixtures/subtitle'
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
}
OFFSET_LINE = re.compile(rb'^\[\s*offset\s*:\s*([+-]?\d+)\s*\]\s*$', re.I)


def packets(fmt, data):
    cmd = ['ffprobe', '-v', 'error', '-of', 'json', '-show_packets', '-show_data', '-f', fmt, '-']
    out = json.loads(subprocess.run(cmd, input=data, capture_output=True, check=True).stdout)
    for packet in out.get('packets', []):
        raw = b''
        for line in packet.get('data', '').split('\n'):
            if line.strip():
                raw += bytes.fromhex(line.split(':', 1)[1][:41].replace(' ', ''))
        yield float(packet['pts_time']) * 1000, raw


def escape(text):
    return text.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')


def main():
    lines = ['# Cues of the real fixtures as ffprobe reads them; written by',
             '# tests/support/record_reference_cues.py (see there for the commands).',
             '# file NAME CHARSET OFFSET_MS, then one line per cue: START_MS<TAB>TEXT',
             '# (TEXT in UTF-8 with \\n, \\r, \\t and \\\\ escaped), then "end".']
    names = sorted(n for n in os.listdir(FIXTURES) if n.rsplit('.', 1)[-1] in ('srt', 'lrc', 'ass'))
    for name in names:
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
        lines.append('file %s %s %d' % (name, charset, offset))
        for start, raw in packets(fmt, data):
            if not charset.startswith('UTF-'):  # ffprobe reads UTF-16 into UTF-8 itself
                raw = subprocess.run(['iconv', '-f', charset, '-t', 'UTF-8'], input=raw,
                                     capture_output=True, check=True).stdout
            lines.append('%.3f\t%s' % (start, escape(raw.decode('utf-8'))))
        lines.append('end')
    with open(OUT, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
