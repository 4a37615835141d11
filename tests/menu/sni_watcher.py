#!/usr/bin/python3
# A StatusNotifierWatcher stand-in for the tray tests: no tray host runs headless, so this small
# Gio program takes the watcher's name on the session bus and plays the host. On each
# registration it reads the item's properties and clicks the first entry of its menu through
# dbusmenu; it records the item signals it hears; when a later item changes its title it looks
# whether the earlier item is still on the bus. Every finding is one JSON line in the log file.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LOG, READY = sys.argv[1], sys.argv[2]
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
</interface></node>"""
items = []  # (sender, path) in registration order
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def log(record):
    with open(LOG, "a") as out:
        out.write(json.dumps(record) + "\n")


def call(sender, path, interface, method, args, reply):
    return bus.call_sync(sender, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def inspect(sender, path):
    props = call(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})").unpack()[0]
    pixmaps = props["IconPixmap"]
    log({"props": {"path": path, "Id": props["Id"], "Title": props["Title"], "ToolTip": props["ToolTip"][2],
                   "Status": props["Status"], "ItemIsMenu": props["ItemIsMenu"],
                   "pixmaps": [[w, h, len(data)] for (w, h, data) in pixmaps]}})
    menu = props["Menu"]
    layout = call(sender, menu, "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    children = layout[1][2]
    if children:
        first = children[0]
        call(sender, menu, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (first[0], "clicked", GLib.Variant("i", 0), 0)), None)
        log({"clicked": first[1].get("label", "")})
    return False


def on_signal(connection, sender, path, interface, name, params, *_):
    record = {"signal": name, "path": path}
    if name == "NewStatus":
        record["status"] = params.unpack()[0]
    log(record)
    if name == "NewTitle" and len(items) >= 2:
        first_sender, first_path = items[0]
        try:
            call(first_sender, first_path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
            log({"gone": False})
        except GLib.Error as e:
            log({"gone": True, "error": e.message})


def on_method(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        items.append((sender, service))
        log({"registered": service})
        invocation.return_value(None)
        # The item answers only once its call to us has returned.
        if len(items) == 1:
            GLib.idle_add(inspect, sender, service)
        return
    invocation.return_value(None)


def on_property(connection, sender, path, interface, name):
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return GLib.Variant("as", [p for (_, p) in items])


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_method, on_property, None)
bus.signal_subscribe(None, "org.kde.StatusNotifierItem", None, None, None, Gio.DBusSignalFlags.NONE, on_signal)


def on_name(*_):
    open(READY, "w").close()


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_name, None)
GLib.MainLoop().run()
