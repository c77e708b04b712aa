"""A stand-in for the desktop portal on a private session bus: the GlobalShortcuts calls Lirra
makes (CreateSession, BindShortcuts, the Activated and Deactivated signals), the RemoteDesktop
keyboard (CreateSession, SelectDevices, Start, NotifyKeyboardKeysym) and the host registry. The
tests drive it through org.lirra.test.FakePortal: Press and Release emit the shortcut's edges,
State and Typing answer what Lirra asked for. --refuse makes the user turn the shortcut down in
the (imagined) consent dialog, --refuse-typing the keyboard.

Run with the system python3 (python3-dbus, python3-gi)."""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DESKTOP = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
CONTROL = "org.lirra.test.FakePortal"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.discard(str(self._object_path))
        self.remove_from_connection()


class RemoteDesktop(dbus.service.Object):
    """The RemoteDesktop keyboard. A class of its own: both portals have a CreateSession, and
    dbus-python finds a method by its name along the classes, then by its interface."""

    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        return self.new_session(sender, options)

    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender):
        self.restore_tokens.append(str(options.get("restore_token", "")))
        return self.answer(sender, options["handle_token"], 0, dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender):
        if self.refuse_typing:
            return self.answer(sender, options["handle_token"], 1, dbus.Dictionary({}, signature="sv"))
        token = "token-%d" % len(self.restore_tokens)
        return self.answer(sender, options["handle_token"], 0,
                           {"devices": dbus.UInt32(1), "restore_token": dbus.String(token)})

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.DBus.Error.AccessDenied")
        self.keys.append((int(keysym), int(state)))


class Portal(RemoteDesktop):
    def __init__(self, bus, refuse, refuse_typing):
        super().__init__(bus, DESKTOP)
        self.bus = bus
        self.refuse = refuse
        self.refuse_typing = refuse_typing
        self.keys = []
        self.restore_tokens = []
        self.sessions = set()
        self.bindings = []
        self.registered = ""

    def answer(self, sender, token, response, results):
        path = "%s/request/%s/%s" % (DESKTOP, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        # The answer follows the call's reply, as the real portal sends it.
        GLib.idle_add(lambda: (request.Response(dbus.UInt32(response), results), request.remove_from_connection(), False)[-1])
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface in (SHORTCUTS, REMOTE) and name == "version":
            return dbus.UInt32(1 if interface == SHORTCUTS else 2)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method("org.freedesktop.host.portal.Registry", in_signature="sa{sv}", out_signature="")
    def Register(self, app_id, options):
        self.registered = str(app_id)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        return self.new_session(sender, options)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
        if self.refuse:
            return self.answer(sender, options["handle_token"], 1, dbus.Dictionary({}, signature="sv"))
        self.bindings = [(str(sid), str(props.get("preferred_trigger", ""))) for sid, props in shortcuts]
        bound = dbus.Array([(sid, {"description": props["description"],
                                   "trigger_description": props.get("preferred_trigger", "")})
                            for sid, props in shortcuts], signature="(sa{sv})")
        return self.answer(sender, options["handle_token"], 0, {"shortcuts": bound})

    def new_session(self, sender, options):
        session = "%s/session/%s/%s" % (DESKTOP, sender[1:].replace(".", "_"), options["session_handle_token"])
        Session(self.bus, session, self)
        self.sessions.add(session)
        return self.answer(sender, options["handle_token"], 0, {"session_handle": dbus.String(session)})

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(iu)as")
    def Typing(self):
        """The keysyms typed with their states, and the restore tokens each SelectDevices brought."""
        return dbus.Array(self.keys, signature="(iu)"), dbus.Array(self.restore_tokens, signature="s")

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    def emit(self, signal, shortcut_id):
        for session in list(self.sessions):
            signal(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Press(self, shortcut_id):
        self.emit(self.Activated, shortcut_id)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Release(self, shortcut_id):
        self.emit(self.Deactivated, shortcut_id)

    @dbus.service.method(CONTROL, in_signature="", out_signature="sa(ss)u")
    def State(self):
        """The registered app id, the bindings and how many sessions are open."""
        return self.registered, dbus.Array(self.bindings, signature="(ss)"), dbus.UInt32(len(self.sessions))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, refuse="--refuse" in sys.argv, refuse_typing="--refuse-typing" in sys.argv)
    # The name last, so a client that sees it finds the objects ready.
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
