"""Connection-point events: a Python object as the sink of an object's event interface."""

import ctypes
import threading
import uuid
from ctypes import POINTER, byref, c_int32, c_uint16, c_uint32, c_void_p

from . import _apartment, _text, _typeinfo, _types, _variant, _vtable
from ._types import DISPPARAMS, EXCEPINFO, GUID, VARIANT
from .errors import ComError, check, clear_error_info


class _SinkObject(ctypes.Structure):
    _fields_ = [("vtable", c_void_p)]


class _Sink:
    """The Python side of one sink object: its reference count, the event interface it
    answers for and the handler object. Kept while C code holds a reference."""

    def __init__(self, handler, events, iid):
        self.handler = handler
        self.events = events
        self.iid = bytes(iid)
        self.count = 0
        self.struct = _SinkObject(ctypes.cast(_vtable_array, c_void_p))

    @property
    def address(self):
        return ctypes.addressof(self.struct)


_sinks_lock = threading.Lock()
_sinks = {}
_retired = []


def _sink_at(this):
    with _sinks_lock:
        return _sinks.get(this)


@_apartment.callback
def _query_interface(this, riid, out):
    if not out:
        return _types.E_POINTER - (1 << 32)
    out[0] = None
    sink = _sink_at(this)
    if sink is None or not riid:
        return _types.E_NOINTERFACE - (1 << 32)
    wanted = ctypes.string_at(riid, 16)
    if wanted not in (sink.iid, bytes(_vtable.iid("IID_IUnknown")),
                      bytes(_vtable.iid("IID_IDispatch"))):
        return _types.E_NOINTERFACE - (1 << 32)
    sink.count += 1
    out[0] = this
    return 0


@_apartment.callback
def _add_ref(this):
    sink = _sink_at(this)
    if sink is None:
        return 0
    sink.count += 1
    return sink.count


@_apartment.callback
def _release(this):
    sink = _sink_at(this)
    if sink is None:
        return 0
    sink.count -= 1
    if sink.count == 0:
        with _sinks_lock:
            _sinks.pop(this, None)
            # The handler goes; the few bytes the source pointed at stay, so that a count lost
            # to an interrupted callback can never leave the source a freed pointer.
            _retired.append(sink.struct)
        sink.handler = sink.events = None
    return sink.count


@_apartment.callback
def _get_type_info_count(this, count):
    if count:
        count[0] = 0
    return 0


@_apartment.callback
def _get_type_info(this, index, lcid, out):
    if out:
        out[0] = None
    return _types.E_NOTIMPL - (1 << 32)


@_apartment.callback
def _get_ids_of_names(this, riid, names, count, lcid, ids):
    return _types.E_NOTIMPL - (1 << 32)


def _fill_exception(excep, where, error):
    if not excep:
        return
    info = excep.contents
    ctypes.memset(excep, 0, ctypes.sizeof(EXCEPINFO))
    info.bstrSource = _text.alloc_bstr(where)
    info.bstrDescription = _text.alloc_bstr(f"{type(error).__name__}: {error}")
    info.scode = _types.DISP_E_EXCEPTION - (1 << 32)


@_apartment.callback
def _invoke(this, dispid, riid, lcid, flags, params, result, excep, argerr):
    sink = _sink_at(this)
    if sink is None:
        return _types.E_UNEXPECTED - (1 << 32)
    name = sink.events.name_of(dispid)
    if name is None:
        return _types.DISP_E_MEMBERNOTFOUND - (1 << 32)
    handler = getattr(sink.handler, name, None)
    if handler is None:
        return 0
    try:
        args = []
        if params:
            p = params.contents
            # DISPPARAMS holds the last argument first.
            for i in range(p.cArgs - 1, -1, -1):
                args.append(_variant.read(p.rgvarg[i]))
        handler(*args)
    except BaseException as error:
        _apartment.report_callback_failure(f"the {name} handler")
        _fill_exception(excep, f"{sink.events.name}.{name}", error)
        return _types.DISP_E_EXCEPTION - (1 << 32)
    return 0


_HRESULT = c_int32
_THUNKS = [
    ctypes.CFUNCTYPE(_HRESULT, c_void_p, c_void_p, POINTER(c_void_p))(_query_interface),
    ctypes.CFUNCTYPE(c_uint32, c_void_p)(_add_ref),
    ctypes.CFUNCTYPE(c_uint32, c_void_p)(_release),
    ctypes.CFUNCTYPE(_HRESULT, c_void_p, POINTER(c_uint32))(_get_type_info_count),
    ctypes.CFUNCTYPE(_HRESULT, c_void_p, c_uint32, c_uint32, POINTER(c_void_p))(_get_type_info),
    ctypes.CFUNCTYPE(_HRESULT, c_void_p, c_void_p, c_void_p, c_uint32, c_uint32,
                     c_void_p)(_get_ids_of_names),
    ctypes.CFUNCTYPE(_HRESULT, c_void_p, c_int32, c_void_p, c_uint32, c_uint16,
                     POINTER(DISPPARAMS), POINTER(VARIANT), POINTER(EXCEPINFO),
                     POINTER(c_uint32))(_invoke),
]
# One vtable for every sink, never freed: a source may call a sink until its last Release.
_vtable_array = (c_void_p * len(_THUNKS))(*[ctypes.cast(t, c_void_p) for t in _THUNKS])


class Connection:
    """One sink advised on an object's connection point; close() (or leaving a with block)
    unadvises it. It also ends when the object it was made on is released."""

    def __init__(self, source, point, cookie, events):
        # The source's reference, not its wrapper: a connection does not keep the object alive.
        self._source = source._comrt_reference
        self._point = point
        self.cookie = cookie
        self.events = events
        self._source.on_release.append(self._close_here)

    @property
    def interface(self):
        """The name of the event interface."""
        return self.events.name

    @property
    def connected(self):
        return self._point is not None

    def close(self):
        if self._point is None:
            return
        self._source.check_thread()
        self._close_here()
        try:
            self._source.on_release.remove(self._close_here)
        except ValueError:
            pass

    def _close_here(self):
        point, self._point = self._point, None
        if point is None:
            return
        try:
            _vtable.Point_Unadvise(point, self.cookie)
        finally:
            _vtable.Release(point)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "connected" if self.connected else "closed"
        return f"<comrt.Connection {self.events.name} cookie={self.cookie} {state}>"


def connect(source, handler):
    """Advises handler on the default event interface of source (a comrt.Dispatch).

    handler is any object; an event is delivered to its method of the same name (say
    ChangeOccured(cfi)), with the event's arguments converted as Dispatch converts results:
    by-reference arguments arrive as their values, objects as Dispatch wrappers. Events
    without a method are accepted and ignored. The event interface and its dispatch ids come
    from the object's IProvideClassInfo, else from its own type library (the coclass with the
    object's CLSID, or the one whose default interface the object has).

    Handlers run on the thread that raises the event, which for an in-process object is the
    thread that called into it. An exception in a handler is printed and fails that one event;
    KeyboardInterrupt and SystemExit are raised when the outermost call into the object returns.
    Returns a Connection; events flow until its close() or the release of source."""
    reference = source._comrt_reference
    reference.check_thread()
    _apartment.enter()
    pointer = reference.pointer
    events = _typeinfo.events_of(pointer, source._comrt_clsid)
    if events is None:
        raise ComError(_types.E_NOINTERFACE,
                       "the object's type information names no event interface",
                       source="comrt.connect")
    iid = GUID.from_uuid(uuid.UUID(events.guid))
    container = _vtable.query(pointer, "IID_IConnectionPointContainer")
    if container is None:
        raise ComError(_types.E_NOINTERFACE, "the object has no connection points",
                       source="comrt.connect")
    point = c_void_p()
    try:
        clear_error_info()
        check(_vtable.Container_FindConnectionPoint(container, byref(iid), byref(point)),
              "IConnectionPointContainer::FindConnectionPoint")
    finally:
        _vtable.Release(container)
    sink = _Sink(handler, events, iid)
    with _sinks_lock:
        _sinks[sink.address] = sink
    # The sink's own reference while Advise runs; the source takes its own.
    sink.count = 1
    cookie = c_uint32()
    try:
        clear_error_info()
        check(_vtable.Point_Advise(point.value, sink.address, byref(cookie)),
              "IConnectionPoint::Advise")
    except BaseException:
        _vtable.Release(point.value)
        raise
    finally:
        _release(sink.address)
    return Connection(source, point.value, cookie.value, events)
