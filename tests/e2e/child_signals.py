"""The signal dispositions a test relies on for the program it starts.

A program inherits the signals its starter ignores, and lmtpatch rightly
keeps an ignored signal ignored: started from a background job of a script
(SIGINT and SIGQUIT ignored) or under nohup (SIGHUP ignored), it would never
see the signal a test sends it. Every test that sends a signal therefore
starts the program through with_default_signals, which puts every signal back
to its default action and unblocks them all before the program starts,
whatever the shell that started the tests did.
"""

import signal

# Signals whose disposition cannot be set.
_FIXED = {signal.SIGKILL, signal.SIGSTOP}


def default_signals():
    """In the child, before it runs the program: every signal at its default
    action, none blocked."""
    for number in range(1, signal.NSIG):
        if number in _FIXED:
            continue
        try:
            signal.signal(number, signal.SIG_DFL)
        except (OSError, ValueError):
            pass  # a number the C library keeps for itself
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def with_default_signals(then=None):
    """A preexec_fn for subprocess: default_signals(), then the test's own
    set-up of the child (then), such as a signal it wants ignored."""

    def preexec():
        default_signals()
        if then is not None:
            then()

    return preexec
