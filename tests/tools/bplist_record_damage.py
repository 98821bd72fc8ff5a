"""Damages one record of a binary "playlists.bin" where a flipped byte would: inside the record of
the given title, in place, leaving every other object of the file as it was.

    python3 bplist_record_damage.py FILE TITLE KIND

KIND: "reference" (the title's value refers past the object table), "nesting" (the title's value
is the record itself), "key" (a key of the record is a number), "date" (the creation date's marker
is no date's), "real" (the user's cue point's size is none a real has), "text" (the title's length
is given by no number)."""
import sys


def be(b):
    return int.from_bytes(b, "big")


def main(path, title, kind):
    data = bytearray(open(path, "rb").read())
    off_size, ref_size = data[-26], data[-25]
    count, top, table = be(data[-24:-16]), be(data[-16:-8]), be(data[-8:])

    def offset(ref):
        at = table + ref * off_size
        return be(data[at:at + off_size])

    def length(at):
        marker = data[at]
        n = marker & 0x0F
        at += 1
        if n == 0x0F:
            size = 1 << (data[at] & 0x0F)
            n = be(data[at + 1:at + 1 + size])
            at += 1 + size
        return n, at

    def text(ref):
        at = offset(ref)
        if data[at] & 0xF0 != 0x50:
            return None
        n, at = length(at)
        return data[at:at + n].decode("ascii")

    def entries(ref):
        """(key ref place, value ref place, key) of a dictionary."""
        at = offset(ref)
        assert data[at] & 0xF0 == 0xD0, "not a dictionary"
        n, at = length(at)
        out = []
        for k in range(n):
            kp, vp = at + k * ref_size, at + (n + k) * ref_size
            out.append((kp, vp, text(be(data[kp:kp + ref_size]))))
        return out

    def refAt(place):
        return be(data[place:place + ref_size])

    records = next(vp for kp, vp, key in entries(top) if key == "mediaItems")
    at = offset(refAt(records))
    n, at = length(at)
    record = None
    for k in range(n):
        ref = refAt(at + k * ref_size)
        fields = entries(ref)
        if any(key == "title" and text(refAt(vp)) == title for kp, vp, key in fields):
            record = ref
            break
    assert record is not None, "no record titled " + title
    fields = {key: (kp, vp) for kp, vp, key in entries(record)}

    def setRef(place, ref):
        data[place:place + ref_size] = ref.to_bytes(ref_size, "big")

    if kind == "reference":
        setRef(fields["title"][1], (1 << (8 * ref_size)) - 1)
    elif kind == "nesting":
        setRef(fields["title"][1], record)
    elif kind == "key":
        number = next(refAt(vp) for key, (kp, vp) in fields.items() if data[offset(refAt(vp))] & 0xF0 == 0x10)
        setRef(fields["title"][0], number)
    elif kind == "date":
        at = offset(refAt(fields["dateCreated"][1]))
        assert data[at] == 0x33
        data[at] = 0x37
    elif kind == "real":
        at = offset(refAt(fields["userCuePointPosition"][1]))
        assert data[at] & 0xF0 == 0x20
        data[at] = 0x25
    elif kind == "text":
        at = offset(refAt(fields["title"][1]))
        assert data[at] & 0xF0 == 0x50
        data[at] = 0x5F  # a length follows, as a number's marker: the title's first letter is none
        data[at + 1] = 0x00
    else:
        raise SystemExit("unknown kind " + kind)
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    main(*sys.argv[1:4])
