##
## sendword's protocol decoder for sigrok (sigrok-cli, PulseView).
## Copyright 2026 The sendword developers. MIT licence: see LICENSE in the
## sendword sources. SPDX-License-Identifier: MIT
##

'''
The message sendword clocks out on the PC parallel port: a length byte
(the word's length minus one), then the word's bytes. Each byte goes out
as two transfers on D0-D7, first the byte shifted right by four with D4-D7
copying its bit 7, then the byte itself; each transfer is latched when the
strobe (pin 14, Auto-Linefeed, high = asserted) goes up and taken when the
device's acknowledge (pin 15, Error) goes up.

Channels are named as the signals in the VCD that sendword's simulated
device writes (SENDWORD_SIM_VCD), so that each maps to itself.

Annotation rows: transfers, bytes (with their offset in the message, 0 the
length byte), messages (the word, non-printing bytes and the backslash
escaped as \\xNN, and its length), warnings.

Only levels and edges count, never the sample rate, with one exception: a
message still short of its length when the strobe has been released and
both handshake lines have stayed still for the 'gap' option (seconds) is
reported as cut short, and whatever follows starts a new message. Without
a sample rate, or with a gap of 0, messages end only when complete.
'''

from .pd import Decoder
