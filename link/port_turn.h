// Runs of sendword take turns at the port: two at once would interleave their
// transfers, and the device would latch a mixture of both messages.
#pragma once

enum class TurnOutcome : unsigned char { Ours, Interrupted, Held, Failed };

struct Turn {
    TurnOutcome Outcome;
    const char* Reason;  // when Failed: the lock's name and the system's words
};

// Waits up to WaitLimitMs for the port, or until StopRequested. Called after
// the word is read and before the first port access.
Turn TakePortTurn();

// After the last port access: the next run may go.
void EndPortTurn();
