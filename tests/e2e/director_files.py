"""Director files that hold Flash cast members, made as Director writes
them: an uncompressed movie or cast (RIFX/XFIR with imap, mmap, KEY*, CAS*,
CASt and XMED), an Afterburner movie (FGDM: Fver, Fcdr, ABMP, FGEI and its
zlib-compressed initial load segment), and a Windows Director projector
whose last four bytes point at its PJ01 header and APPL archive."""
import struct
import zlib


def u32(value, little):
    return struct.pack("<I" if little else ">I", value)


def code(text, little):
    """A four-character code in the file's byte order."""
    return text[::-1] if little else text


def chunk(name, body, little):
    data = code(name, little) + u32(len(body), little) + body
    return data + (b"\0" if len(body) % 2 else b"")


def key_table(little, entries):
    """KEY*: (child, owner, code) entries, in the file's byte order."""
    body = struct.pack("<HH" if little else ">HH", 12, 12) + u32(len(entries), little) * 2
    for child, owner, name in entries:
        body += u32(child, little) + u32(owner, little) + code(name, little)
    return body


def cast_member(name, symbol=b"flash"):
    """CASt of an Xtra member (type 15), always big-endian: its info list
    with item 1 its name, then the Xtra's symbol."""
    info = struct.pack(">I", 20) + b"\0" * 16 + struct.pack(">HIII", 2, 0, 0, 1 + len(name)) + bytes([len(name)]) + name
    specific = struct.pack(">I", len(symbol)) + symbol + struct.pack(">I", 0)
    return struct.pack(">III", 15, len(info), len(specific)) + info + specific


def director_file(movie, name=b"intro", little=False, codec=b"MV93", base=0, symbol=b"flash", prefix=b""):
    """An uncompressed Director movie (or cast) with one Flash member
    holding movie (its XMED payload is prefix + movie), its offsets
    absolute from base (the place the file will have in a larger one)."""
    resources = [(b"KEY*", key_table(little, [(6, 5, b"XMED"), (4, 1024, b"CAS*")])), (b"CAS*", struct.pack(">I", 5)),
                 (b"CASt", cast_member(name, symbol)), (b"XMED", prefix + movie)]
    entries = 3 + len(resources)
    head_length = 12 + 8 + 24 + 8 + 24 + entries * 20
    offsets, body = [], b""
    for name_, data in resources:
        offsets.append(head_length + len(body))
        body += chunk(name_, data, little)
    total = head_length + len(body)
    mmap_at = 12 + 8 + 24
    table = struct.pack("<HH" if little else ">HH", 24, 20) + u32(entries, little) * 2 + b"\xff" * 12
    rows = [(b"RIFX", total - 8, 0), (b"imap", 24, 12), (b"mmap", 24 + entries * 20, mmap_at)]
    rows += [(n, len(d), o) for (n, d), o in zip(resources, offsets)]
    for name_, length, at in rows:
        table += code(name_, little) + u32(length, little) + u32(at + base, little) + b"\0" * 8
    head = (b"XFIR" if little else b"RIFX") + u32(total - 8, little) + code(codec, little)
    head += chunk(b"imap", u32(1, little) + u32(mmap_at + base, little) + u32(0x640, little) + b"\0" * 12, little)
    head += chunk(b"mmap", table, little)
    assert len(head) == head_length
    return head + body


def varint(value):
    """Director's big-endian base-128 number; -1 as 8F FF FF FF 7F."""
    value &= 0xFFFFFFFF
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | value & 0x7F)
        value >>= 7
    return bytes(reversed(out))


def afterburner_file(movie, name=b"intro", codec=b"FGDM", packed_movie=None):
    """An Afterburner (Shockwave) movie with one Flash member: its XMED,
    zlib-compressed (or stored as packed_movie, said to inflate to movie's
    length), outside the initial load segment."""
    key = key_table(False, [(6, 5, b"XMED"), (4, 1024, b"CAS*")])
    cas = struct.pack(">I", 5)
    cast = cast_member(name)
    segment = b"".join(varint(i) + data for i, data in ((3, key), (4, cas), (5, cast)))
    packed_segment = zlib.compress(segment)
    if packed_movie is None:
        packed_movie = zlib.compress(movie)
    compressions = zlib.compress(bytes.fromhex("0001AC99E90400700B360000080007377A34") + b"zlib\0")
    entries = [(2, 0, len(packed_segment), len(segment), 0, b"ILS "), (3, -1, len(key), len(key), 0, b"KEY*"),
               (4, -1, len(cas), len(cas), 0, b"CAS*"), (5, -1, len(cast), len(cast), 0, b"CASt"),
               (6, len(packed_segment), len(packed_movie), len(movie), 0, b"XMED")]
    table = varint(1) + varint(len(entries)) + varint(len(entries))
    for resource, offset, stored, inflated, compression, name_ in entries:
        table += varint(resource) + varint(offset) + varint(stored) + varint(inflated) + varint(compression) + name_
    rest = varint(0) + varint(len(table)) + zlib.compress(table)
    body = codec + b"Fver" + bytes.fromhex("058A00018947") + b"Fcdr" + varint(len(compressions)) + compressions
    body += b"ABMP" + varint(len(rest)) + rest + b"FGEI" + varint(0) + packed_segment + packed_movie
    return b"RIFX" + struct.pack(">I", len(body)) + body


def director_projector(player, files):
    """A Windows Director projector: player, then an APPL archive (List,
    Dict and one File entry for each of files, (name, bytes), made with
    base = its place), then its PJ01 header, the last four bytes pointing
    at it."""
    little = True
    count = len(files)
    entries = 3 + 2 + count
    head_length = 12 + 8 + 24 + 8 + 24 + entries * 20
    archive_at = len(player)
    names = b"".join(u32(len(n), little) + n + b"\0" * (-len(n) % 4) for n, _ in files)
    list_body = u32(0, little) * 2 + u32(count, little) * 2 + struct.pack("<HH", 20, 8)
    list_body += b"".join(u32(5 + i, little) + u32(0, little) for i in range(count))
    # Its count 16 bytes in, its first name at 56 + 8 x count.
    dict_body = b"\0" * 16 + u32(count, little) + b"\0" * (56 + 8 * count - 20) + names
    chunks = chunk(b"List", list_body, little) + chunk(b"Dict", dict_body, little)
    list_at, dict_at = head_length, head_length + 8 + len(list_body) + len(list_body) % 2
    embedded, at = b"", head_length + len(chunks)
    places = []
    for name, make in files:
        data = make(archive_at + at)
        places.append((at, len(data)))
        embedded += data + (b"\0" if len(data) % 2 else b"")
        at += len(data) + len(data) % 2
    total = at
    mmap_at = 12 + 8 + 24
    table = struct.pack("<HH", 24, 20) + u32(entries, little) * 2 + b"\xff" * 12
    rows = [(b"RIFX", total - 8, 0), (b"imap", 24, 12), (b"mmap", 24 + entries * 20, mmap_at),
            (b"List", len(list_body), list_at), (b"Dict", len(dict_body), dict_at)]
    rows += [(b"File", length, offset) for offset, length in places]
    for name_, length, offset in rows:
        table += code(name_, little) + u32(length, little) + u32(archive_at + offset, little) + b"\0" * 8
    head = b"XFIR" + u32(total - 8, little) + code(b"APPL", little)
    head += chunk(b"imap", u32(1, little) + u32(archive_at + mmap_at, little) + u32(0x640, little) + b"\0" * 12, little)
    head += chunk(b"mmap", table, little)
    archive = head + chunks + embedded
    header_at = len(player) + len(archive)
    return player + archive + b"10JP" + u32(archive_at, True) + b"\0" * 24 + struct.pack("<I", header_at)
