"""Walks the boxes of an MP4 file held in memory, for the test data scripts."""
import struct


def boxes(data, start, end):
    """Yields (kind, body start, box end) for each box between start and end."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        yield kind.decode('latin-1'), pos + header, pos + size
        pos += size


def child(data, start, end, path):
    """The (body start, end) of the box at path below start..end, or None."""
    for name in path:
        for kind, body, stop in boxes(data, start, end):
            if kind == name:
                start, end = body, stop
                break
        else:
            return None
    return start, end


def streamable_copy(source, copy):
    """Writes the movie at source as most files on the web are laid out, its movie box first and
    its media data last (the boxes after the media data left out); returns the copy's size."""
    with open(source, 'rb') as f:
        data = f.read()
    media_end = 0
    for kind, _, end in boxes(data, 0, len(data)):
        if end <= 0 or end > len(data):
            break
        if kind == 'mdat':
            media_end = end
    with open(copy, 'wb') as f:
        f.write(data[:media_end])
    return media_end
