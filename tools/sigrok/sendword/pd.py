##
## sendword's protocol decoder for sigrok (sigrok-cli, PulseView).
## Copyright 2026 The sendword developers. MIT licence: see LICENSE in the
## sendword sources. SPDX-License-Identifier: MIT
##

import sigrokdecode as srd

# Channel indices: D0-D7, then the strobe and the acknowledge.
STROBE, ACK = 8, 9

# Annotation classes, in the order of `annotations`.
TRANSFER, BYTE, MESSAGE, WARNING = range(4)


def channel(id, name, desc):
    return {'id': id, 'name': name, 'desc': desc}


def high_transfer(byte):
    '''The first transfer of a byte: its top nibble, D4-D7 copying bit 7.'''
    return (((byte ^ 0x80) - 0x80) >> 4) & 0xFF


def shown(byte):
    '''A byte as the message row shows it: printable ASCII as itself.'''
    if 0x20 <= byte < 0x7F and byte != 0x5C:
        return chr(byte)
    return '\\x%02x' % byte


class Transfer:
    '''One strobe pulse: the value latched as it went up, when the device
    acknowledged it, and where the data lines moved under it.'''

    def __init__(self, ss, value):
        self.ss = self.es = ss
        self.value = value
        self.acked = False
        self.changes = []  # (sample, value) while the strobe was asserted


class Message:
    def __init__(self, ss):
        self.ss = ss
        self.transfers = []  # acknowledged ones
        self.bytes = []      # the length byte first

    def announced(self):
        return self.bytes[0] + 1


class Decoder(srd.Decoder):
    api_version = 3
    id = 'sendword'
    name = 'sendword'
    longname = 'sendword parallel-port handshake'
    desc = 'Length byte and word, two transfers per byte under strobe/acknowledge.'
    license = 'mit'
    inputs = ['logic']
    outputs = []
    tags = ['PC']
    channels = tuple(channel('pin%d_D%d' % (bit + 2, bit), 'D%d' % bit, 'Data line D%d (pin %d)' % (bit, bit + 2))
                     for bit in range(8)) + (
        channel('pin14_AutoLF', 'STROBE', 'Strobe: Auto-Linefeed (pin 14), high = asserted'),
        channel('pin15_Error', 'ACK', 'Acknowledge: Error (pin 15), high = taken'),
    )
    options = (
        {'id': 'gap', 'desc': 'Idle gap (s) that ends a message short of its length; 0: none',
         'default': 1.0},
    )
    annotations = (
        ('transfer', 'Transfer'),
        ('byte', 'Byte'),
        ('message', 'Message'),
        ('warning', 'Warning'),
    )
    annotation_rows = (
        ('transfers', 'Transfers', (TRANSFER,)),
        ('bytes', 'Bytes', (BYTE,)),
        ('messages', 'Messages', (MESSAGE,)),
        ('warnings', 'Warnings', (WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.pending = None   # the transfer under the strobe
        self.message = None   # the message being received
        self.last_edge = 0    # the last edge of the strobe or the acknowledge

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def annotate(self, ss, es, kind, texts):
        self.put(ss, es, self.out_ann, [kind, texts])

    def gap_samples(self):
        gap = self.options['gap']
        if self.samplerate is None or gap <= 0:
            return None
        return max(1, int(gap * self.samplerate))

    def decode(self):
        gap = self.gap_samples()
        pins = self.wait()
        data, strobe, ack = self.levels(pins)
        any_edge = [{STROBE: 'e'}, {ACK: 'e'}]
        under_strobe = any_edge + [{bit: 'e'} for bit in range(8)]
        while True:
            conditions = any_edge
            if strobe:
                conditions = under_strobe
            elif gap is not None and self.message is not None:
                left = self.last_edge + gap - self.samplenum
                if left <= 0:
                    self.idle_gap()
                    continue
                conditions = any_edge + [{'skip': left}]
            pins = self.wait(conditions)
            now = self.samplenum
            new_data, new_strobe, new_ack = self.levels(pins)
            # Within one sample: data set with the strobe counts as set
            # before it, an acknowledge with the release as before it.
            if new_strobe and not strobe:
                self.last_edge = now
                self.pending = Transfer(now, new_data)
            elif strobe and new_strobe and new_data != data and self.pending is not None:
                self.pending.changes.append((now, new_data))
            if new_ack != ack:
                self.last_edge = now
                if new_ack and self.pending is not None:
                    self.pending.acked = True
            if strobe and not new_strobe:
                self.last_edge = now
                if self.pending is not None:
                    self.pending.es = now
                    self.finish(self.pending)
                    self.pending = None
            data, strobe, ack = new_data, new_strobe, new_ack

    @staticmethod
    def levels(pins):
        data = 0
        for bit in range(8):
            data |= pins[bit] << bit
        return data, pins[STROBE], pins[ACK]

    def finish(self, t):
        if t.changes:
            first, last = t.changes[0][0], t.changes[-1][0]
            moved = ' -> '.join('0x%02X' % value for value in [t.value] + [v for _, v in t.changes])
            self.annotate(first, last + 1, WARNING,
                          ['data changed while the strobe was asserted: ' + moved,
                           'data changed under the strobe', 'data changed'])
        if not t.acked:
            self.annotate(t.ss, t.es, TRANSFER, ['transfer 0x%02X, not acknowledged' % t.value,
                                                 '0x%02X' % t.value, '%02X' % t.value])
            self.annotate(t.ss, t.es, WARNING,
                          ['strobe released with no acknowledge (transfer 0x%02X)' % t.value,
                           'no acknowledge', 'no ack'])
            return
        if self.message is None:
            self.message = Message(t.ss)
        m = self.message
        m.transfers.append(t)
        half = 'high' if len(m.transfers) % 2 else 'low'
        self.annotate(t.ss, t.es, TRANSFER, ['%s transfer 0x%02X' % (half, t.value),
                                             '%s 0x%02X' % (half, t.value), '%02X' % t.value])
        if half == 'low':
            self.byte(m, m.transfers[-2], t)

    def byte(self, m, high, low):
        value = low.value
        offset = len(m.bytes)
        wanted = high_transfer(value)
        if high.value != wanted:
            self.annotate(high.ss, high.es, WARNING,
                          ['high transfer 0x%02X is not the sign-filled top nibble of 0x%02X (0x%02X)'
                           % (high.value, value, wanted), 'high transfer not sign-filled', 'not sign-filled'])
        m.bytes.append(value)
        if offset == 0:
            texts = ['length byte 0x%02X: %d bytes follow' % (value, value + 1),
                     'length 0x%02X' % value, 'L']
        else:
            char = " '%s'" % shown(value) if shown(value) == chr(value) else ''
            texts = ['byte %d: 0x%02X%s' % (offset, value, char), '%d: 0x%02X' % (offset, value),
                     '%02X' % value]
        self.annotate(high.ss, low.es, BYTE, texts)
        if len(m.bytes) == 1 + m.announced():
            text = ''.join(shown(b) for b in m.bytes[1:])
            count = len(m.bytes) - 1
            self.annotate(m.ss, low.es, MESSAGE, ['"%s" (%d bytes)' % (text, count), '"%s"' % text, text])
            self.message = None

    def idle_gap(self):
        '''The handshake has stood still, idle, with a message unfinished.'''
        m, self.message = self.message, None
        es = m.transfers[-1].es
        if not m.bytes:
            value = m.transfers[0].value
            self.annotate(m.ss, es, WARNING,
                          ['stray transfer 0x%02X: a lone transfer, then an idle gap' % value,
                           'stray transfer', 'stray'])
            return
        got = len(m.bytes) - 1
        text = ''.join(shown(b) for b in m.bytes[1:])
        self.annotate(m.ss, es, WARNING,
                      ['message cut short: %d of the %d bytes its length byte announced ("%s")'
                       % (got, m.announced(), text), 'cut short: %d of %d bytes' % (got, m.announced()),
                       'cut short'])
