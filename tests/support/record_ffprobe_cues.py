#!/usr/bin/env python3
"""Records how ffprobe reads text subtitle files: each packet's start and raw
text, for the test that compares the library's cues with them.  Run once,
by hand, where ffprobe is installed; the tests read only its output.

    tests/support/record_ffprobe_cues.py [FORMAT=]FILE... > EXPECTATIONS

FORMAT= forces ffprobe's demuxer (-f FORMAT) for a file its probe refuses.
Output lines:
    file NAME FORMAT CODEC FRAME_MS    (FORMAT "-" when ffprobe chose it; FRAME_MS
                                        the time base of frame-counted formats, else 0)
    cue START_MS TEXT                  (TEXT escaped: \\\\ \\n \\r \\t)
"""
import json
import os
import subprocess
import sys


def packet_bytes(dump):
    """The bytes of ffprobe's -show_data hex dump."""
    data = bytearray()
    for line in dump.splitlines():
        if ':' not in line:
            continue
        hex_part = line.split(':', 1)[1][1:40]
        data += bytes.fromhex(hex_part.replace(' ', ''))
    return bytes(data)


def escape(text):
    return (text.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t'))


def record(arg):
    forced, _, path = arg.rpartition('=')
    command = ['ffprobe', '-v', 'error', '-of', 'json', '-show_streams', '-show_packets', '-show_data']
    if forced:
        command += ['-f', forced]
    probe = json.loads(subprocess.run(command + [path], check=True, capture_output=True).stdout)
    stream = probe['streams'][0]
    num, den = (int(x) for x in stream['time_base'].split('/'))
    frame_ms = 1000.0 * num / den if stream['codec_name'] == 'microdvd' else 0
    print('file %s %s %s %.3f' % (os.path.basename(path), forced or '-', stream['codec_name'], frame_ms))
    for packet in probe['packets']:
        text = packet_bytes(packet.get('data', '')).decode('utf-8')
        print('cue %.3f %s' % (float(packet['pts_time']) * 1000.0, escape(text)))


def main():
    version = subprocess.run(['ffprobe', '-version'], check=True, capture_output=True, text=True)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    print('# made in %s by: tests/support/record_ffprobe_cues.py %s'
          % (os.path.relpath(os.getcwd(), root), ' '.join(sys.argv[1:])))
    print('# with: ' + version.stdout.splitlines()[0])
    for arg in sys.argv[1:]:
        record(arg)


if __name__ == '__main__':
    main()
