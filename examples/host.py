#!/usr/bin/env python3
"""host.py: a host in Python (ctypes) for the native library. It loads libtvmsg.so, registers a
callback object of the C form, waits for the server groups, asks for a server list, builds a
request and hands the library a reply. Run by the tests against the Linux archive.

Usage: host.py [path of libtvmsg.so.1]

The library keeps its files (SGFILE.dat, the logs, tvmcdn_config.ini) beside the host
executable, which for this host is the Python interpreter: run it from a virtual environment
made with `python3 -m venv --copies` so that they land there."""
import ctypes
import sys
import threading

library = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libtvmsg.so.1")


class SenderAddress(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint32), ("port", ctypes.c_uint16)]


class ServerAddress(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("address", ctypes.c_uint8 * 4), ("port", ctypes.c_uint16)]


class MessageBuffer(ctypes.Structure):
    _fields_ = [("good", ctypes.c_uint8), ("base", ctypes.POINTER(ctypes.c_uint8)),
                ("cursor", ctypes.POINTER(ctypes.c_uint8)), ("capacity", ctypes.c_uint32)]


class Item10(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("size", ctypes.c_uint8), ("value1", ctypes.c_uint32),
                ("value2", ctypes.c_uint16), ("value3", ctypes.c_uint16),
                ("value4", ctypes.c_uint8)]


class Item20(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("size", ctypes.c_uint8), ("value1", ctypes.c_uint16),
                ("value2", ctypes.c_uint16), ("value3", ctypes.c_uint16),
                ("value4", ctypes.c_float), ("value5", ctypes.c_float),
                ("value6to10", ctypes.c_uint8 * 5)]


class Reply58(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("field1Count", ctypes.c_uint8), ("field1", ctypes.POINTER(ctypes.c_uint8)),
                ("field2", ctypes.c_uint32), ("field3", Item10), ("tail", ctypes.c_uint8 * 7)]


class MrfbmsRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("field1", ctypes.c_uint32), ("field2Count", ctypes.c_uint8),
                ("field2", ctypes.POINTER(ctypes.c_uint8)), ("field3", ctypes.c_uint8),
                ("field4", ctypes.c_uint8), ("field5", ctypes.c_uint32),
                ("field6Count", ctypes.c_uint8), ("field6", ctypes.POINTER(ctypes.c_uint8)),
                ("field7", Item20), ("field8", ctypes.c_uint8), ("tail", ctypes.c_uint8 * 3)]


# The callback object of the C form: its first word points to the table of slots, and each slot
# takes the object first (natively there is no thiscall). Slot 1 is OnGroupsUpdated, slot 6
# OnReply58; every slot the library may call must be a function.
ReplySlot = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(SenderAddress), ctypes.c_void_p)
UpdatedSlot = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)
SLOTS = ["OnReply81", "OnGroupsUpdated", "OnReply52", "OnReply42", "OnReply22", "OnReply54",
         "OnReply58", "OnReply34", "OnReply49", "OnReply33"]


class GroupCallbackVtbl(ctypes.Structure):
    _fields_ = [(name, UpdatedSlot if name == "OnGroupsUpdated" else ReplySlot)
                for name in SLOTS]


class GroupCallbackObject(ctypes.Structure):
    _fields_ = [("vtbl", ctypes.POINTER(GroupCallbackVtbl))]


updated = threading.Event()


def on_groups_updated(_self, one, zero):
    # The library's refresh thread calls this one; ctypes takes the interpreter lock for it.
    if one == 1 and zero == 0:
        updated.set()


def on_reply58(_self, sender, record):
    # The record lives until this function returns: copy what you keep.
    reply = ctypes.cast(record, ctypes.POINTER(Reply58)).contents
    text = ctypes.string_at(reply.field1, reply.field1Count).decode("ascii")
    print(f'reply 58 from port {sender.contents.port}: {reply.field1Count} bytes "{text}", '
          f"field2 0x{reply.field2:08X}", flush=True)


def ignore(_self, _sender, _record):
    pass


# The table, the object and the function objects stay alive as long as the library may call them:
# module globals, kept until the process ends.
slots = {name: ReplySlot(ignore) for name in SLOTS if name != "OnGroupsUpdated"}
slots["OnGroupsUpdated"] = UpdatedSlot(on_groups_updated)
slots["OnReply58"] = ReplySlot(on_reply58)
table = GroupCallbackVtbl(**slots)
groups = GroupCallbackObject(ctypes.pointer(table))

library.LSG.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
library.LSG.restype = ctypes.c_uint8
library.IL.restype = ctypes.c_uint8
library.PSGBF.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint32,
                          ctypes.POINTER(ctypes.POINTER(ServerAddress)),
                          ctypes.POINTER(ctypes.c_uint16)]
library.PSGBF.restype = ctypes.c_uint8
library.MRFBMS.argtypes = [ctypes.POINTER(MrfbmsRequest), ctypes.POINTER(MessageBuffer)]
library.MRFBMS.restype = ctypes.c_uint16
library.OUDPMR.argtypes = [ctypes.c_uint32, ctypes.c_uint16, ctypes.c_uint16,
                           ctypes.POINTER(MessageBuffer)]
library.OUDPMR.restype = ctypes.c_uint8

library.LSG(ctypes.addressof(groups), None, 60000)
updated.wait(10)
print(f"groups {'updated' if updated.is_set() else 'not updated'}, IL = {library.IL()}")

key = ctypes.c_uint8(0x05)
servers = ctypes.POINTER(ServerAddress)()
count = ctypes.c_uint16(0)
used = library.PSGBF(ctypes.byref(key), 0, ctypes.byref(servers), ctypes.byref(count))
listed = "".join(" {}.{}.{}.{}:{}".format(*servers[i].address, servers[i].port)
                 for i in range(count.value))
print(f"PSGBF(0x{key.value:02X}) = group {used} with {count.value} servers:{listed}")

ident = (ctypes.c_uint8 * 4)(*b"host")
request = MrfbmsRequest(field1=42, field2Count=4, field2=ident)
storage = (ctypes.c_uint8 * 128)()
out = MessageBuffer(1, storage, storage, len(storage))
length = library.MRFBMS(ctypes.byref(request), ctypes.byref(out))
print(f"MRFBMS wrote {length} bytes, good = {out.good}")

# A received datagram: the 7-byte header the host reads itself, then the body of a Reply58.
datagram = (ctypes.c_uint8 * 32)(32, 0, 0x43, 0x58, 0x17, 0xFF, 0x00, 3, *b"abc",
                                 0x78, 0x56, 0x34, 0x12, 10, 1, 0, 0, 0, 2, 0, 3, 0, 4,
                                 0, 0, 0, 0, 0, 0, 0)
kind = datagram[3] | datagram[4] << 8
header = 7 if datagram[5] > 0x80 else 6
body = ctypes.cast(ctypes.byref(datagram, header), ctypes.POINTER(ctypes.c_uint8))
received = MessageBuffer(1, datagram, body, len(datagram))
print(f"OUDPMR(0x{kind:04X}) = {library.OUDPMR(0x01000A0A, 8000, kind, ctypes.byref(received))}",
      flush=True)
sys.exit(0 if updated.is_set() else 1)
