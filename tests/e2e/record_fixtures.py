"""Fixture files for header verification (/V), shared by the end-to-end suite
(run_e2e.py, cases.py) and the false-positive benchmark (bench/false_positives.py).

Every fixture is (first bytes, total length); the rest of the file is zeros.
A file control record is the first page of a Btrieve file: for 5.x its first
sixteen bytes hold the signature 00 00, two more zero bytes, and the page size
at offset 8 (16 bits, little-endian); for 6.x and later the signature "FC" and
two zero bytes.  The bytes no rule looks at are given values that are not zero,
so that a rule reading the wrong offset shows.

TRAPS begin with 00 00 and have a length that is a multiple of 512, like the
files that pass the two-byte test on ordinary machines; /V must drop them all.
BTRIEVE are files in the shape of Btrieve files; /V must pass them all.
BROKEN are Btrieve-shaped files with exactly one rule broken; /V must drop them.
"""

import struct


def record5(page_size, byte2=0, byte3=0):
    """The first sixteen bytes of a Btrieve 5.x file with this page size."""
    return (b"\0\0" + bytes([byte2, byte3]) + b"\x11\x22\x33\x44"
            + struct.pack("<H", page_size) + b"\x55\x66\x77\x88\x99\xaa")


def record6(byte2=0, byte3=0):
    """The first sixteen bytes of a Btrieve 6.x file."""
    return b"FC" + bytes([byte2, byte3]) + b"\x5a" * 12


def boot_sector():
    """A FAT boot sector: a jump, an OEM name, 512 bytes a sector, the mark."""
    sector = bytearray(512)
    sector[0:3] = b"\xeb\x3c\x90"
    sector[3:11] = b"MSDOS5.0"
    sector[11:13] = struct.pack("<H", 512)
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


TRAPS = {
    # An ISO 9660 image: 32 KiB of zeros, then the first volume descriptor.
    "ISO.DAT": (b"\0" * 32768 + b"\x01CD001\x01", 65536),
    # A preallocated file that nothing has been written to yet.
    "ZEROS.DAT": (b"", 8192),
    # Another engine's 8 KiB pages: a zero log position, then small numbers
    # (the page's flags and free-space pointers) from offset 8 on.
    "PAGES8K.DAT": (b"\0" * 8 + struct.pack("<HHHH", 4, 0, 28, 8160), 3 * 8192),
    # An MP4 video: the size of its first box (00 00 00 18), then "ftyp".
    "MOVIE.MP4": (b"\0\0\0\x18ftypisom\0\0\x02\0isomiso2", 4096),
    # A raw disk image: empty sectors, then a boot sector.
    "DISK.IMG": (b"\0" * 32768 + boot_sector(), 65536),
}

BTRIEVE = {
    "B5P512.DAT": (record5(512), 4 * 512),
    "B5P1024.DAT": (record5(1024), 3 * 1024),
    "B5P4096.DAT": (record5(4096), 3 * 4096),
    # A page size that is no power of two still divides a length of whole pages.
    "B5P1536.DAT": (record5(1536), 3 * 1536),
    "B6.DAT": (record6(), 2 * 4096),
}

BROKEN = {
    "B5BYTE2.DAT": (record5(1024, byte2=0x01), 3 * 1024),
    "B5BYTE3.DAT": (record5(1024, byte3=0x80), 3 * 1024),
    # 0 is a multiple of 512, but no page size.
    "B5PAGE0.DAT": (record5(0), 4096),
    # Lengths of whole pages, but page sizes no 5.x file has.
    "B5PAGE768.DAT": (record5(768), 4 * 768),
    "B5PAGE8192.DAT": (record5(8192), 2 * 8192),
    # 512 written big-endian, 02 00, which reads as 2.
    "B5PAGEBE.DAT": (record5(0x0002), 4 * 512),
    # A page size that fits, but a length that is no whole number of pages.
    "B5PARTPAGE.DAT": (record5(4096), 4096 + 2048),
    "B6BYTE2.DAT": (record6(byte2=0x01), 4096),
    "B6BYTE3.DAT": (record6(byte3=ord("C")), 4096),
}

# Sparse files of 3 GiB (the length reads as a negative 32-bit number): a
# 5.x record of 1536-byte pages, whose true length is a whole number of them.
SPARSE = {
    "S3GB5P1536.DAT": (record5(1536), 3 << 30),
}

ALL = {**TRAPS, **BTRIEVE, **BROKEN}
