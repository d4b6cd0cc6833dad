"""Frame of an analysis: runs with progress reports, a per-run memo and a logger.

Runs and wrapped entries form one stack. The memo belongs to the outermost
scope on it: whatever nests inside (a run opened by a wrapped entry, a run
opened inside another run) shares it, and it is dropped when the outermost
scope closes, so no later, unrelated analysis ever sees a stale value.

Each thread, and each asyncio task, has a stack and a memo of its own: analyses
running at once never see each other's runs or values. A task or thread that
starts inside another's run (a task inherits a copy of its creator's context)
starts with none, and so does a call that user code makes while a run is open
(a client function that calls an analysis, say): the package's entries set
the run aside for it (the module's ``_set_aside``) and give it back when it returns.
"""
import contextvars
import functools
import logging
import sys
import threading


class _ContextLogger(logging.LoggerAdapter):
    def __init__(self, logger):
        super().__init__(logger, {})

    def process(self, msg, kwargs):
        return msg, kwargs

    def warn(self, msg, *args, **kwargs):
        # Callers use `warn`; the stdlib spelling is deprecated.
        self.warning(msg, *args, **kwargs)


class _Scope:
    __slots__ = ("is_run", "name", "progress_count", "analysis_id", "step", "width")

    def __init__(self, is_run, name, progress_count, analysis_id=None):
        self.is_run = is_run
        self.name = name
        self.progress_count = progress_count
        self.analysis_id = analysis_id
        self.step = 0
        self.width = 0

    def label(self):
        if self.analysis_id is None:
            return "[%s]" % (self.name,)
        return "[%s %s]" % (self.name, self.analysis_id)


class _Run:
    def __init__(self, context, scope):
        self._context = context
        self._scope = scope

    def __enter__(self):
        self._context._open(self._scope)
        return self

    def __exit__(self, exc_type, exc, tb):
        self._context._close(self._scope)
        return False


class _Stack:
    """The open scopes and the memo of one thread or task."""

    __slots__ = ("owner", "scopes", "data")

    def __init__(self, owner):
        self.owner = owner
        self.scopes = []
        self.data = {}


def _owner():
    """The asyncio task running now, else the current thread."""
    # No task can run before asyncio is imported: not imported here for that.
    asyncio = sys.modules.get("asyncio")
    if asyncio is not None:
        try:
            task = asyncio.current_task()
        except RuntimeError:  # no event loop runs in this thread
            task = None
        if task is not None:
            return task
    return threading.current_thread()


def _is_tty(stream):
    try:
        return stream is not None and stream.isatty()
    except (AttributeError, ValueError):
        return False


class AnalysisContext:
    """Runs of analyses with progress reports, a per-run memo and a logger.

    The module's one instance is ``analysis_context``; it tests true while a
    run is open in the calling thread or asyncio task. ``logger`` logs under
    "norvane.analysis".
    """

    def __init__(self):
        self._stack = contextvars.ContextVar("norvane.analysis.context", default=None)
        self.logger = _ContextLogger(logging.getLogger("norvane.analysis"))

    def _own_stack(self):
        """The stack of this thread or task, None when it has no scope open."""
        stack = self._stack.get()
        if stack is None or stack.owner is not _owner():
            return None
        return stack

    @property
    def _scopes(self):
        stack = self._own_stack()
        return () if stack is None else tuple(stack.scopes)

    def __bool__(self):
        return any(scope.is_run for scope in self._scopes)

    def _open(self, scope):
        stack = self._own_stack()
        if stack is None:
            stack = _Stack(_owner())
            self._stack.set(stack)
        stack.scopes.append(scope)
        if scope.is_run:
            self.logger.debug("%s run started, %s steps", scope.label(), scope.progress_count)

    def _close(self, scope):
        stack = self._own_stack()
        if stack is not None:
            scopes = stack.scopes
            for i in range(len(scopes) - 1, -1, -1):
                if scopes[i] is scope:
                    del scopes[i:]
                    break
            if not scopes:
                # The memo goes with the outermost scope.
                self._stack.set(None)
        if scope.is_run:
            if scope.width and _is_tty(sys.stderr):
                sys.stderr.write("\n")
                sys.stderr.flush()
            self.logger.debug("%s run finished after %s of %s steps",
                              scope.label(), scope.step, scope.progress_count)

    def do(self, progress_count, name, analysis_id=None):
        """Context manager around one analysis run.

        Opening a run inside an open run is allowed: it is a sub-run that takes
        the progress reports until it ends and shares the outer memo.
        """
        return _Run(self, _Scope(True, name, progress_count, analysis_id))

    def analysis_func(self, progress_count, model):
        """Decorator for an analysis entry: its memo lives until the outermost entry returns."""

        def decorator(func):
            @functools.wraps(func)
            def wrapper(*args, **kwargs):
                scope = _Scope(False, model, progress_count)
                self._open(scope)
                try:
                    return func(*args, **kwargs)
                finally:
                    self._close(scope)

            return wrapper

        return decorator

    def report_progress(self, text):
        """Count one step of the innermost open run and show ``text`` with it.

        On a terminal the line "[name id] step/count text" is rewritten on
        stderr; otherwise it is logged at INFO, as is ``text`` outside a run.
        """
        run = next((s for s in reversed(self._scopes) if s.is_run), None)
        if run is None:
            self.logger.info("%s", text)
            return
        run.step += 1
        line = "%s %s/%s %s" % (run.label(), run.step, run.progress_count, text)
        stream = sys.stderr
        if _is_tty(stream):
            # Pad over the remains of a longer previous line.
            stream.write("\r" + line.ljust(run.width))
            stream.flush()
            run.width = max(run.width, len(line))
        else:
            self.logger.info("%s", line)

    def _set_aside(self):
        """Start a stack of no scopes for a call that user code makes inside a run;
        the token restores the run's stack (``_restore``)."""
        return self._stack.set(None)

    def _restore(self, token):
        self._stack.reset(token)

    def get_data(self, key):
        """The value the current run's memo holds under ``key``, or None (always None outside a run)."""
        stack = self._own_stack()
        return None if stack is None else stack.data.get(key)

    def set_data(self, key, value):
        """Keep ``value`` under ``key`` until the outermost run or entry ends; outside one nothing is kept."""
        # Outside every scope nothing would ever clear it, so it is not kept.
        stack = self._own_stack()
        if stack is not None:
            stack.data[key] = value


analysis_context = AnalysisContext()


def _set_aside():
    """The package's entries' hook for a call that user code makes inside a run:
    it starts with no scope; the token gives the run back (``_restore``)."""
    return analysis_context._set_aside()


def _restore(token):
    analysis_context._restore(token)
