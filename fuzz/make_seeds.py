#!/usr/bin/env python3
"""Writes the checked-in seed inputs of both fuzz targets, in the byte format fuzz_input.h reads.

Each seed spells out one hostile host session so the fuzzers start from paths deep in the pipeline
instead of having to discover the op encoding first. Run it from anywhere; it rewrites corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# HostileU32 specials: 0 1 2 16 20 21 22 255 480 4096 16384 65535 0x7FFFFFFF 0x80000000 0xFFFFFFFE 0xFFFFFFFF
U32 = {v: i for i, v in enumerate([0, 1, 2, 16, 20, 21, 22, 255, 480, 4096, 16384, 65535,
                                    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF])}
# HostileFloat specials, by position.
F_NAN, F_NNAN, F_INF, F_NINF, F_1E30, F_N1E30, F_MAX, F_LOWEST, F_DENORM = range(9)
F_ONE, F_MONE, F_TWO, F_THREE = 14, 15, 16, 17
# HostileDouble specials.
D_NAN, D_INF, D_NINF, D_MONE, D_NBIG, D_ZERO, D_1E300 = range(7)


def u32(v):
    if v in U32:
        return bytes([U32[v]])
    if v < 256:
        return bytes([100, v])
    return bytes([255]) + struct.pack('<I', v)


def hf(special=None, raw=None):
    if raw is not None:
        return bytes([255]) + struct.pack('<f', raw)
    return bytes([special])


def hd(special=None, seconds=None):
    if seconds is not None:
        return bytes([100]) + struct.pack('<H', int(seconds * 64))
    return bytes([special])


# ---- frame target ----
# Most seeds give the instance a 4 : 1 viewport: its analysis fields are then 120 rows high instead of
# 16:9's 270, and frames cost about half as much. plain_frames keeps 16:9; the resize seeds go tall.
WIDE = (128, 32)


def frame_seed(host, vw, vh, ops):
    return bytes([host]) + u32(vw) + u32(vh) + b''.join(ops)


def set_param(index, value):
    return bytes([0, 0, index]) + value


def set_time(t):
    return bytes([2]) + t


def beat(bpm, phase):
    return bytes([3]) + bpm + phase


def resize(w, h, raw=False):
    if raw:
        return bytes([4]) + u32(0) + u32(0) + u32(w) + u32(h) + bytes([255])
    return bytes([4, 0, 0, 0, 0, 0]) + u32(w) + u32(h)


def connect(on):
    return bytes([5, 1 if on else 0])


def debris(on, material):
    # Off sends the float 0.0 (special 12) through the hostile-float path.
    return bytes([6, 1, material]) if on else bytes([6, 0, 12, material])


def scale(index):
    return bytes([7, index])


def host(index):
    return bytes([8, index])


def frame(shape, count_zero=False):
    return bytes([10, shape, 0 if count_zero else 200])


FRAME_SEEDS = {
    'plain_frames': frame_seed(0, 160, 90, [set_time(hd(seconds=t)) + frame(0) for t in (0.0, 0.016, 0.033, 0.05)]),
    'nonfinite_params': frame_seed(0, *WIDE, [set_param(i, hf(s)) for i in range(21) for s in (F_NAN,)] +
                                   [frame(0), frame(2)] + [set_param(i, hf(F_INF)) for i in range(21)] + [frame(0)]),
    'huge_params': frame_seed(6, *WIDE, [set_param(i, hf(F_1E30)) for i in range(21)] + [frame(0)] +
                              [set_param(i, hf(F_N1E30)) for i in range(21)] + [frame(2)]),
    'time_jumps': frame_seed(0, *WIDE, [set_time(hd(D_NAN)), frame(0), set_time(hd(D_INF)), frame(0),
                                         set_time(hd(D_MONE)), frame(0), set_time(hd(D_1E300)), frame(0),
                                         set_time(hd(seconds=5.0)), frame(0), set_time(hd(D_NBIG)), frame(0)]),
    'beats': frame_seed(0, *WIDE, [beat(hf(F_NAN), hf(F_INF)), frame(0), beat(hf(F_MONE), hf(F_1E30)), frame(0)]),
    'resize_degenerate': frame_seed(1, 0, 0, [frame(0), resize(1, 1), frame(1), resize(0, 0), frame(0),
                                              resize(4096, 1), host(4), frame(2), resize(1, 4096), frame(6)]),
    'resize_huge': frame_seed(0, *WIDE, [resize(1, 0xFFFFFFFF, raw=True), frame(0),
                                          resize(0xFFFFFFFF, 1, raw=True), frame(0),
                                          resize(0x80000000, 0x7FFFFFFF, raw=True), frame(0)]),
    'odd_inputs': frame_seed(0, *WIDE, [frame(k) for k in range(7)] + [frame(0, count_zero=True)]),
    'debris_all_materials': frame_seed(0, *WIDE, [debris(True, m) + set_time(hd(seconds=0.02 * m)) + frame(2)
                                                  for m in range(1, 11)]),
    'debris_scaled_switch': frame_seed(6, *WIDE, [debris(True, 3), frame(0), scale(3), frame(0), debris(False, 0),
                                                  frame(0), scale(2), frame(2), connect(False), frame(0),
                                                  connect(True), frame(0)]),
    'option_indices': frame_seed(0, *WIDE, [set_param(i, hf(v)) for i in range(10, 21)
                                             for v in (F_MONE, F_MAX, F_LOWEST, F_DENORM)] + [frame(0)]),
}

# ---- host interface target ----
def call(code, instance_slot, payload=b'', null=False):
    # Below(56), instance pick Below(4), null-record byte, then the code's own fields.
    return bytes([100, code, instance_slot, 0 if null else 200]) + payload


def make(slot):
    return bytes([0, slot])


HOST_SEEDS = {
    'queries': b''.join(call(c, 3, b'\x00' + bytes([i])) for c in (4, 5, 6, 15, 31, 32, 43, 45, 47)
                        for i in range(0, 24, 5)),
    'instance_calls': make(0) + b''.join(call(c, 0, b'\x00\x07') for c in (7, 9, 16, 21, 21, 22, 40, 19)),
    'records': make(1) + call(8, 1, b'\x64\x0c\x00' + b'\xc8\x00' + hf(F_NAN)) +
               call(41, 1, u32(0xFFFFFFFF)) + call(42, 1) + call(46, 1, b'\x01\xc8') + call(46, 1, b'\x00\x00') +
               call(50, 1, u32(3) + b'\x00\x01') + call(51, 1, u32(0) + b'\x01\x03') +
               call(35, 1, u32(11) + u32(2)) + call(36, 1, u32(11) + u32(0xFFFFFFFF)) +
               call(37, 1, u32(11) + u32(0) + hf(F_INF)) + call(39, 1, b'\x00\xc8' + b'host'.ljust(47, b'\0')),
    'null_records': make(2) + b''.join(call(c, 2, null=True) for c in (8, 17, 18, 20, 23, 35, 36, 37, 38, 39, 41,
                                                                       42, 44, 46, 48, 50, 51)),
    'deinit_cycle': call(34, 3) + call(2, 3) + call(4, 3) + call(2, 3) + call(2, 3) + call(55, 3),
}


def main():
    for folder, seeds in (('frame_fuzz', FRAME_SEEDS), ('host_interface_fuzz', HOST_SEEDS)):
        out = os.path.join(HERE, 'corpus', folder)
        os.makedirs(out, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(out, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
