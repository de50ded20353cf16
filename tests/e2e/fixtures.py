"""Fixtures for the end-to-end tests: SWF movies, PE-shaped hosts and projectors."""
import struct
import zlib

WINE_PE_FOLDER = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def movie(version=8, compressed=False, frames=1, padding=0):
    """A small valid SWF movie: a 550 x 400 stage, a background colour and `frames` frames."""
    # RECT with 15-bit fields: 0, 11000, 0, 8000 twips.
    nbits, values = 15, (0, 550 * 20, 0, 400 * 20)
    bits = format(nbits, "05b") + "".join(format(v, "0%db" % nbits) for v in values)
    bits += "0" * (-len(bits) % 8)
    rect = int(bits, 2).to_bytes(len(bits) // 8, "big")
    def tag(code, data=b""):
        return struct.pack("<H", code << 6 | len(data)) + data if len(data) < 63 else \
            struct.pack("<HI", code << 6 | 63, len(data)) + data
    body = rect + struct.pack("<HH", 24 << 8, frames) + tag(9, b"\x33\x66\x99")
    body += tag(1) * frames + (tag(0x4D, b"x" * padding) if padding else b"") + tag(0)
    length = 8 + len(body)
    if compressed:
        return b"CWS" + bytes([version]) + struct.pack("<I", length) + zlib.compress(body)
    return b"FWS" + bytes([version]) + struct.pack("<I", length) + body


def small_pe_host(code_size=4096):
    """A PE-shaped player stand-in: DOS header and stub, PE header, one code section."""
    dos = bytearray(b"MZ" + b"\0" * 62)
    struct.pack_into("<I", dos, 0x3C, 0x80)
    stub = b"This program cannot be run in DOS mode.\r\r\n$".ljust(0x80 - 64, b"\0")
    file_header = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x102)
    optional = bytearray(0xE0)
    struct.pack_into("<HBB", optional, 0, 0x10B, 6, 0)
    struct.pack_into("<I", optional, 16, 0x1000)       # entry point
    struct.pack_into("<I", optional, 28, 0x400000)     # image base
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<H", optional, 68, 2)            # GUI subsystem
    section = struct.pack("<8sIIIIIIHHI", b".text", code_size, 0x1000, code_size, 0x200,
                          0, 0, 0, 0, 0x60000020)
    headers = bytes(dos) + stub + b"PE\0\0" + file_header + bytes(optional) + section
    code = bytes((i * 7 + 0x55) & 0xFF for i in range(code_size))  # no "WS" pairs in it
    return headers.ljust(0x200, b"\0") + code


def wine_pe(name="notepad.exe"):
    """A real Windows executable that Wine ships."""
    with open("%s/%s" % (WINE_PE_FOLDER, name), "rb") as f:
        return f.read()


def projector(host, movies):
    """The host followed by each movie, as projectors carry them; returns the
    bytes and the offset of every movie."""
    data, offsets = bytearray(host), []
    for m in movies:
        offsets.append(len(data))
        data += m
    return bytes(data), offsets


def movie_starts(data):
    """Every movie start in `data` by the rules, worked out plainly: every
    offset from 2 to size - 3, with the zero stored after the data ending a
    header there; (offset, version, write length) for each."""
    size, starts = len(data), []
    for o in range(2, size - 2):
        if data[o + 1:o + 3] != b"WS" or data[o] not in b"FC":
            continue
        header = (data[o:o + 8] + b"\0")[:8]
        if len(header) < 8 or not 1 <= header[3] <= 10:
            continue
        length = struct.unpack("<i", header[4:8])[0]
        if length > 0:
            starts.append((o, header[3], min(length, size - o)))
    return starts


def expected_report(data):
    """What the box must say for `data`, and the (offset, length) of each movie:
    whole lines, up to the first that would not leave room for the summary
    in the 8192-byte report."""
    starts, lines, full = movie_starts(data), "", False
    for n, (o, version, _) in enumerate(starts, 1):
        line = "%d ofs=%x ver=%d\r\n" % (n, o, version)
        full = full or len(lines) + len(line) + 80 > 8192
        if not full:
            lines += line
    return lines + "\r\nfound %d SWF files" % len(starts), [(o, length) for o, _, length in starts]
