#!/usr/bin/env python3
"""A stand-in for the desktop panel's org.kde.StatusNotifierWatcher.

Usage: fake_status_notifier_watcher.py [--host] [--name NAME]

Runs on the session bus named by DBUS_SESSION_BUS_ADDRESS (the tests start a
private dbus-daemon) and prints "ready" once it owns its name. It answers
the watcher's properties and registrations as a panel's watcher does, and
offers the tests a control interface on the same object:

  org.pelorin.test.FakeWatcher.SetHost(b)        a host registers or leaves
                                                 (with the watcher's signal)
  org.pelorin.test.FakeWatcher.DelayNextReplies(ai)
                                                 the next "Get" calls of
                                                 IsStatusNotifierHostRegistered
                                                 answer after these delays (ms),
                                                 with the value they had when
                                                 asked
  org.pelorin.test.FakeWatcher.Counts() -> (ii)  host queries asked, answered
  org.pelorin.test.FakeWatcher.Items() -> as     registered items
  org.pelorin.test.FakeWatcher.DumpItem() -> s   JSON of the first item's
                                                 ToolTip and its menu layout
  org.pelorin.test.FakeWatcher.ClickItem(s) -> b the first item's menu entry
                                                 with this label is clicked
                                                 (false: no such entry)
"""

import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
CONTROL = "org.pelorin.test.FakeWatcher"
PATH = "/StatusNotifierWatcher"


def plain(value):
    """A D-Bus value as plain JSON data."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Byte,)):
        return int(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64)):
        return int(value)
    if isinstance(value, (dbus.Double,)):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    return str(value)


def layout_node(node):
    """A dbusmenu layout node (id, properties, children) as a dict."""
    node_id, props, children = node
    props = plain(props)
    props.pop("icon-data", None)
    return {"id": int(node_id), "props": props,
            "children": [layout_node(child) for child in children]}


class Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, PATH)
        self.bus = bus
        self.host = host
        self.items = []
        self.delays = []
        self.asked = 0
        self.answered = 0

    # The watcher's own interface.
    @dbus.service.method(WATCHER, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        item = sender + service if service.startswith("/") else service
        if item not in self.items:
            self.items.append(item)
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.SetHost(True)

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        props = self.properties()
        if interface != WATCHER or name not in props:
            error(dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return
        value = props[name]
        if name != "IsStatusNotifierHostRegistered":
            reply(value)
            return
        self.asked += 1
        delay = self.delays.pop(0) if self.delays else 0

        def answer():
            self.answered += 1
            reply(value)
            return False

        if delay > 0:
            GLib.timeout_add(delay, answer)
        else:
            answer()

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        # The generated description lacks the properties, which Qt's
        # interface objects read from it before they ask for a value.
        xml = super().Introspect(object_path, connection)
        props = (
            '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
            '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
            '<property name="ProtocolVersion" type="i" access="read"/>')
        marker = '<interface name="%s">' % WATCHER
        return xml.replace(marker, marker + props, 1)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == WATCHER else {}

    # The tests' control interface.
    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetHost(self, host):
        self.host = bool(host)
        if self.host:
            self.StatusNotifierHostRegistered()
        else:
            self.StatusNotifierHostUnregistered()

    @dbus.service.method(CONTROL, in_signature="ai", out_signature="")
    def DelayNextReplies(self, delays):
        self.delays = [int(d) for d in delays]

    @dbus.service.method(CONTROL, in_signature="", out_signature="ii")
    def Counts(self):
        return self.asked, self.answered

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Items(self):
        return self.items

    def first_item(self):
        item = self.items[0]
        service, _, path = item.partition("/")
        path = "/" + path if path else "/StatusNotifierItem"
        obj = self.bus.get_object(service, path)
        props = dbus.Interface(obj, dbus.PROPERTIES_IFACE)
        return service, props.GetAll("org.kde.StatusNotifierItem")

    def menu_of(self, service, item_props):
        return dbus.Interface(self.bus.get_object(service, item_props["Menu"]),
                              "com.canonical.dbusmenu")

    @dbus.service.method(CONTROL, in_signature="s", out_signature="b")
    def ClickItem(self, label):
        if not self.items:
            return False
        service, item_props = self.first_item()
        menu = self.menu_of(service, item_props)
        _, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        pending = [layout_node(root)]
        while pending:
            node = pending.pop(0)
            if node["props"].get("label") == label:
                menu.Event(dbus.Int32(node["id"]), "clicked", dbus.String("", variant_level=1),
                           dbus.UInt32(0))
                return True
            pending.extend(node["children"])
        return False

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def DumpItem(self):
        if not self.items:
            return "{}"
        service, item_props = self.first_item()
        tool_tip = plain(item_props.get("ToolTip", ["", [], "", ""]))
        result = {
            "service": service,
            "toolTipTitle": tool_tip[2],
            "toolTipText": tool_tip[3],
            "title": plain(item_props.get("Title", "")),
            "status": plain(item_props.get("Status", "")),
            "iconName": plain(item_props.get("IconName", "")),
            "pixmaps": len(item_props.get("IconPixmap", [])),
            "menu": None,
        }
        menu_path = item_props.get("Menu")
        if menu_path:
            menu = self.menu_of(service, item_props)
            _, root = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
            result["menu"] = layout_node(root)
        return json.dumps(result, ensure_ascii=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", action="store_true", help="a host is registered at start")
    parser.add_argument("--name", default=WATCHER)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, args.host)
    name = dbus.service.BusName(args.name, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    del name, watcher
    return 0


if __name__ == "__main__":
    sys.exit(main())
