"""Output files written whole or not at all.

Each output is written to a temporary file beside its target and renamed
into place only when the whole run has succeeded; on any failure (an
error, a full disk, a file-size limit, Ctrl-C) the temporary files are
removed and the files already there keep their content.  The outputs of
one run are committed together: every target is checked first, and when
one of them cannot be put in place the ones already replaced get their
old content back.

A target that is a symbolic link is written through it: the file it points
to is replaced (the link stays a link).  A target that is not a regular
file (a FIFO, a terminal, /dev/null) is written to as a stream, never
replaced by a file.
"""

from __future__ import annotations

import io
import os
import shutil
import stat
import sys
import tempfile
from collections.abc import Sequence
from dataclasses import dataclass
from typing import IO

from vantorel.io.errors import DataError, UsageError

STDOUT = "-"


def is_stdout(path: str | None) -> bool:
    return path is None or path == STDOUT


def describe(path: str | None) -> str:
    return "standard output" if is_stdout(path) else str(path)


def write_error(path: str | None, error: OSError) -> DataError:
    return DataError(f"cannot write {describe(path)}: {error.strerror or error}")


def refuse_inputs_as_outputs(outputs: Sequence[str], inputs: Sequence[str]) -> None:
    """DataError when an output is one of the input files (the same file by
    any name or link): it would be replaced by its own ephemeris."""
    input_stats = []
    for path in inputs:
        try:
            input_stats.append((path, os.stat(path)))
        except OSError:
            pass
    for output in outputs:
        try:
            found = os.stat(output)
        except OSError:
            continue
        for path, given in input_stats:
            if (found.st_dev, found.st_ino) == (given.st_dev, given.st_ino):
                raise DataError(f"the output {output} is the input file {path}")


def is_stream(path: str) -> bool:
    """Whether an output path names something other than a regular file or
    a folder (a FIFO, a device, a socket): it is written to, not replaced."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not (stat.S_ISREG(mode) or stat.S_ISDIR(mode))


def written_path(path: str) -> str:
    """The file an output path stands for: the end of its chain of symbolic
    links (so that the link itself is kept), else the path itself."""
    return os.path.realpath(path) if os.path.islink(path) else path


def refuse_outputs_twice(outputs: Sequence[str]) -> None:
    """UsageError when two outputs of one run are the same file."""
    seen: dict[str, str] = {}
    for path in outputs:
        key = os.path.realpath(path)
        if key in seen:
            raise UsageError(f"{seen[key]} and {path} are the same output file")
        seen[key] = path


def _stdout_buffer() -> IO[bytes]:
    if sys.stdout is None:
        raise UsageError("standard output is closed; give -o FILE")
    return sys.stdout.buffer


@dataclass
class _Pending:
    stream: IO[str] | IO[bytes]  # what the writer writes to
    raw: IO[bytes] | None  # the temporary file (None: straight to stdout)
    temporary: str | None  # its name beside the target (None: unnamed)
    path: str | None  # the target (None: standard output)
    # A target written to as a stream (a FIFO, a device): its own file
    # when written as the run goes, else None (opened on commit).
    stream_target: str | None = None
    direct: IO[bytes] | None = None


class OutputFiles:
    """The output files of one run, committed together.

    `open_text(path)` and `open_binary(path)` give a stream whose content
    becomes `path` (standard output for None or "-"); `commit()` puts them
    all in place; leaving the `with` block without a commit removes the
    temporary files and leaves the targets as they were.

    Files are written to a temporary file beside the target, renamed over
    it on commit.  Standard output is written as it comes (`seekable`
    False), or through an unnamed temporary file copied out on commit
    (`seekable` True: for formats patched after they are written, and
    for output that must be complete to be shown at all).
    """

    def __init__(self) -> None:
        self._pending: list[_Pending] = []
        self._committed = False

    def __enter__(self) -> OutputFiles:
        return self

    def __exit__(self, *exc_info: object) -> None:
        if not self._committed:
            self.discard()

    def open_binary(self, path: str | None, *, seekable: bool = True) -> IO[bytes]:
        if path is not None and not is_stdout(path) and is_stream(path):
            return self._open_stream_target(path, seekable)
        if is_stdout(path):
            if not seekable:
                buffer = _stdout_buffer()
                self._pending.append(_Pending(buffer, None, None, None))
                return buffer
            _stdout_buffer()
            raw: IO[bytes] = tempfile.TemporaryFile()
            self._pending.append(_Pending(raw, raw, None, None))
            return raw
        assert path is not None
        written = os.path.abspath(written_path(path))
        try:
            descriptor, temporary = tempfile.mkstemp(
                dir=os.path.dirname(written),
                prefix=f".{os.path.basename(written)}.",
                suffix=".part",
            )
        except OSError as error:
            raise write_error(path, error) from None
        raw = os.fdopen(descriptor, "w+b")
        self._pending.append(_Pending(raw, raw, temporary, path))
        return raw

    def _open_stream_target(self, path: str, seekable: bool) -> IO[bytes]:
        """A FIFO or device: written as the run goes, or (`seekable`) through
        an unnamed temporary file copied to it on commit."""
        if seekable:
            raw: IO[bytes] = tempfile.TemporaryFile()
            self._pending.append(_Pending(raw, raw, None, path, stream_target=path))
            return raw
        try:
            direct = open(path, "wb")  # noqa: SIM115 - closed by commit or discard
        except OSError as error:
            raise write_error(path, error) from None
        self._pending.append(_Pending(direct, None, None, path, direct=direct))
        return direct

    def open_text(self, path: str | None, *, seekable: bool = True) -> IO[str]:
        """A UTF-8 text stream (lines end in LF) whose content becomes `path`."""
        if is_stdout(path) and not seekable:
            _stdout_buffer()
            assert sys.stdout is not None
            self._pending.append(_Pending(sys.stdout, None, None, None))
            return sys.stdout
        raw = self.open_binary(path, seekable=seekable)
        text = io.TextIOWrapper(raw, encoding="utf-8", newline="\n")
        self._pending[-1].stream = text
        return text

    def finish_last(self) -> None:
        """The output opened last is complete: put its data on disk and close
        its temporary file (it is renamed into place by `commit`), so that a
        run of many files keeps one open at a time."""
        pending = self._pending[-1]
        if pending.temporary is None or pending.raw is None or pending.raw.closed:
            return
        try:
            self._make_durable(pending)
            pending.stream.close()
        except OSError as error:
            raise write_error(pending.path, error) from None

    @staticmethod
    def _make_durable(pending: _Pending) -> None:
        assert pending.raw is not None and pending.temporary is not None
        pending.stream.flush()
        os.fsync(pending.raw.fileno())
        os.chmod(pending.temporary, _mode_for(pending.path))

    def commit(self) -> None:
        """Put every output in place: all of them, or (an error) none."""
        files = [p for p in self._pending if p.temporary is not None]
        for pending in files:
            assert pending.path is not None
            if os.path.isdir(written_path(pending.path)):
                raise write_error(pending.path, IsADirectoryError(21, "Is a directory"))
        for pending in self._pending:
            try:
                if pending.raw is None:
                    pending.stream.flush()
                elif pending.temporary is None:
                    pending.stream.flush()
                    pending.raw.seek(0)
                    self._copy_out(pending)
                elif not pending.raw.closed:
                    self._make_durable(pending)
            except OSError as error:
                raise write_error(pending.path, error) from None
        _replace_all(files)
        self._committed = True
        self._close_all()

    @staticmethod
    def _copy_out(pending: _Pending) -> None:
        assert pending.raw is not None
        if pending.stream_target is None:
            target = _stdout_buffer()
            shutil.copyfileobj(pending.raw, target, 1 << 20)
            target.flush()
            return
        with open(pending.stream_target, "wb") as target:
            shutil.copyfileobj(pending.raw, target, 1 << 20)

    def discard_last(self) -> None:
        """Drop the output opened last: it is not written at all."""
        self._close([self._pending.pop()])

    def discard(self) -> None:
        """Remove every temporary file; the targets stay as they were."""
        self._close_all()

    def _close_all(self) -> None:
        self._close(self._pending)
        self._pending.clear()

    @staticmethod
    def _close(entries: Sequence[_Pending]) -> None:
        for pending in entries:
            if pending.direct is not None:
                try:
                    pending.direct.close()
                except OSError:
                    pass
            if pending.raw is not None:
                try:
                    pending.raw.close()
                except OSError:
                    pass
            if pending.temporary is not None:
                try:
                    os.unlink(pending.temporary)
                except OSError:
                    pass


def _replace_all(files: Sequence[_Pending]) -> None:
    """Renames each temporary file over its target; when one rename fails,
    the targets already replaced get their old content back (kept under a
    hard link meanwhile) or are removed where there was none, and the error
    is raised."""
    done: list[tuple[str, str | None]] = []  # (target, its old content)
    try:
        for pending in files:
            assert pending.path is not None and pending.temporary is not None
            target = written_path(pending.path)
            keep = _keep_old(target) if len(files) > 1 else None
            try:
                os.replace(pending.temporary, target)
            except OSError as error:
                if keep is not None:
                    os.unlink(keep)
                raise write_error(pending.path, error) from None
            pending.temporary = None
            done.append((target, keep))
    except BaseException:
        for target, keep in reversed(done):
            try:
                if keep is not None:
                    os.replace(keep, target)
                else:
                    os.unlink(target)
            except OSError:
                pass
        raise
    for _, keep in done:
        if keep is not None:
            try:
                os.unlink(keep)
            except OSError:
                pass


def _keep_old(target: str) -> str | None:
    """A hard link to the file at `target` beside it (None when there is
    none, or the file system takes no hard links)."""
    if not os.path.isfile(target):
        return None
    folder, name = os.path.split(target)
    for attempt in range(100):
        keep = os.path.join(folder or ".", f".{name}.{os.getpid()}.{attempt}.old")
        try:
            os.link(target, keep)
        except FileExistsError:
            continue
        except OSError:
            return None
        return keep
    return None


def _mode_for(path: str | None) -> int:
    """The permissions of the file being replaced, else those a new file
    gets under the umask."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode) if path else 0o644
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask
