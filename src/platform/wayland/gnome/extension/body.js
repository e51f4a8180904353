// The body shared by both entry forms: a D-Bus service on the session bus that serves only the
// programs named in metadata.json's "velq-callers" (checked by the caller's /proc/PID/exe). It
// takes no paths and runs nothing it is sent: every method reads or changes the desktop in one
// fixed way, and every answer is a JSON text, PNG bytes or nothing.
// makeService(gi, metadata) -> { enable(), disable() }; gi holds GLib, Gio, Meta, Shell, Clutter
// and the shell's Main.

const BUS_NAME = 'com.velquor.dictation.Shell';
const OBJECT_PATH = '/com/velquor/dictation/Shell';
const IFACE = `<node><interface name="com.velquor.dictation.Shell">
  <method name="Windows"><arg type="s" direction="out" name="json"/></method>
  <method name="Pointer"><arg type="s" direction="out" name="json"/></method>
  <method name="Window">
    <arg type="t" direction="in" name="id"/><arg type="s" direction="in" name="action"/>
    <arg type="b" direction="out" name="done"/></method>
  <method name="MoveResize">
    <arg type="t" direction="in" name="id"/><arg type="i" direction="in" name="x"/>
    <arg type="i" direction="in" name="y"/><arg type="i" direction="in" name="width"/>
    <arg type="i" direction="in" name="height"/><arg type="b" direction="out" name="done"/></method>
  <method name="Workspaces"><arg type="s" direction="out" name="json"/></method>
  <method name="SwitchWorkspace">
    <arg type="i" direction="in" name="index"/><arg type="b" direction="out" name="done"/></method>
  <method name="MoveToWorkspace">
    <arg type="t" direction="in" name="id"/><arg type="i" direction="in" name="index"/>
    <arg type="i" direction="out" name="index"/></method>
  <method name="RemoveWorkspace">
    <arg type="i" direction="in" name="index"/><arg type="b" direction="out" name="done"/></method>
  <method name="Screenshot"><arg type="ay" direction="out" name="png"/></method>
  <method name="Keys">
    <arg type="a(bub)" direction="in" name="events"/><arg type="b" direction="out" name="done"/></method>
  <method name="PointerMove">
    <arg type="i" direction="in" name="x"/><arg type="i" direction="in" name="y"/>
    <arg type="b" direction="out" name="done"/></method>
  <method name="PointerButton">
    <arg type="u" direction="in" name="button"/><arg type="b" direction="in" name="pressed"/>
    <arg type="b" direction="out" name="done"/></method>
  <method name="PointerScroll">
    <arg type="b" direction="in" name="up"/><arg type="b" direction="out" name="done"/></method>
  <method name="WatchChords">
    <arg type="as" direction="in" name="accelerators"/><arg type="as" direction="out" name="refused"/></method>
  <method name="GrabEscape"><arg type="b" direction="in" name="on"/></method>
  <method name="RecordChord"><arg type="b" direction="in" name="on"/></method>
  <signal name="ChordPressed"><arg type="s" name="accelerator"/></signal>
  <signal name="ChordReleased"><arg type="s" name="accelerator"/></signal>
  <signal name="Recorded"><arg type="au" name="keyvals"/></signal>
</interface></node>`;

// eslint-disable-next-line no-unused-vars
function makeService(gi, metadata) {
    const {GLib, Gio, Meta, Shell, Clutter, Main} = gi;
    const callers = Array.isArray(metadata['velq-callers']) ? metadata['velq-callers'] : [];
    const MODS = Clutter.ModifierType.SHIFT_MASK | Clutter.ModifierType.CONTROL_MASK |
        Clutter.ModifierType.MOD1_MASK | Clutter.ModifierType.SUPER_MASK |
        Clutter.ModifierType.MOD4_MASK;
    const ESCAPE = 'Escape';

    let exported = null, ownerId = 0, accelId = 0, keyboard = null, pointer = null;
    const allowed = new Map();  // unique name -> whether its executable is one of ours
    const grabs = new Map();    // action -> accelerator
    const held = new Set();     // accelerators pressed and not yet let go
    const pressedBy = new Map();  // pointer button held down -> unique name of its caller
    let escapeAction = 0, recorder = null;

    const now = () => global.get_current_time();
    const meta = id => global.get_window_actors().map(a => a.meta_window)
        .find(w => String(w.get_id()) === String(id));

    function describe(w) {
        const r = w.get_frame_rect();
        const b = w.get_buffer_rect();
        const ws = w.get_workspace();
        const desc = w.get_description() || '';
        const xid = /^0x[0-9a-f]+/i.test(desc) ? parseInt(desc, 16) : 0;
        return {
            id: String(w.get_id()), title: w.get_title() || '', wm_class: w.get_wm_class() || '',
            wm_class_instance: w.get_wm_class_instance() || '', pid: w.get_pid(),
            x: r.x, y: r.y, width: r.width, height: r.height,
            buffer: [b.x, b.y, b.width, b.height],
            workspace: w.is_on_all_workspaces() || !ws ? -1 : ws.index(),
            other_workspace: !!ws && !w.is_on_all_workspaces() &&
                ws !== global.workspace_manager.get_active_workspace(),
            focus: w.has_focus(), maximized: w.get_maximized() === Meta.MaximizeFlags.BOTH,
            minimized: w.minimized, fullscreen: w.is_fullscreen(),
            normal: w.get_window_type() === Meta.WindowType.NORMAL, skip_taskbar: w.is_skip_taskbar(),
            transient: w.get_transient_for() !== null, decorated: w.decorated,
            closable: w.can_close(),
            wayland: w.get_client_type() === Meta.WindowClientType.WAYLAND, xid,
        };
    }

    function stacked() {
        const windows = global.get_window_actors().map(a => a.meta_window)
            .filter(w => w.get_window_type() !== Meta.WindowType.DESKTOP && !w.is_override_redirect());
        return global.display.sort_windows_by_stacking(windows).reverse();  // top first
    }

    const Api = {
        Windows() {
            return JSON.stringify(stacked().map(describe));
        },
        Pointer() {
            const [x, y, mods] = global.get_pointer();
            const active = global.workspace_manager.get_active_workspace();
            const under = stacked().find(w => {
                if (w.minimized || !w.showing_on_its_workspace() ||
                    !(w.is_on_all_workspaces() || w.get_workspace() === active))
                    return false;
                const r = w.get_frame_rect();
                return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
            });
            return JSON.stringify({x, y, mods, window: under ? describe(under) : null});
        },
        Window(id, action) {
            const w = meta(id);
            if (!w) return false;
            switch (action) {
            case 'activate':
                if (Main.overview.visible) Main.overview.hide();
                Main.activateWindow(w, now());
                return true;
            case 'minimize': w.minimize(); return true;
            case 'unminimize': w.unminimize(); return true;
            case 'maximize': w.maximize(Meta.MaximizeFlags.BOTH); return true;
            case 'restore':
                if (w.minimized) w.unminimize();
                if (w.get_maximized()) w.unmaximize(Meta.MaximizeFlags.BOTH);
                return true;
            case 'close': w.delete(now()); return true;
            case 'stick': w.stick(); return true;
            default: return false;
            }
        },
        MoveResize(id, x, y, width, height) {
            const w = meta(id);
            if (!w) return false;
            if (w.get_maximized()) w.unmaximize(Meta.MaximizeFlags.BOTH);
            w.move_resize_frame(true, x, y, width, height);
            return true;
        },
        Workspaces() {
            const m = global.workspace_manager;
            return JSON.stringify({
                count: m.get_n_workspaces(), current: m.get_active_workspace_index(),
                dynamic: Meta.prefs_get_dynamic_workspaces(),
            });
        },
        SwitchWorkspace(index) {
            const ws = global.workspace_manager.get_workspace_by_index(index);
            if (!ws) return false;
            ws.activate(now());
            return true;
        },
        // A window moved into a new last workspace, or into `index` when it names one. The new
        // one is made and filled in the same call: with dynamic workspaces an empty new one
        // would be collapsed again.
        MoveToWorkspace(id, index) {
            const w = meta(id);
            if (!w) return -1;
            const m = global.workspace_manager;
            let ws = index >= 0 ? m.get_workspace_by_index(index) : null;
            if (index >= 0 && !ws) return -1;
            if (!ws) ws = m.append_new_workspace(false, now());
            w.change_workspace(ws);
            return ws.index();
        },
        RemoveWorkspace(index) {
            const m = global.workspace_manager;
            const ws = m.get_workspace_by_index(index);
            if (!ws || m.get_n_workspaces() < 2) return false;
            m.remove_workspace(ws, now());
            return true;
        },
        // The pointer onto a point of the screen (held inside it).
        PointerMove(x, y) {
            if (!pointer) return false;
            const [width, height] = global.display.get_size();
            pointer.notify_absolute_motion(GLib.get_monotonic_time(),
                Math.max(0, Math.min(width - 1, x)), Math.max(0, Math.min(height - 1, y)));
            return true;
        },
        // Button 1 (left), 2 (middle) or 3 (right) where the pointer is: the device takes
        // Clutter's numbers and makes the evdev code (BTN_LEFT ...) itself. A button held is
        // noted with its caller, to be let go if that caller leaves first.
        PointerButton(button, pressed, sender) {
            if (!pointer || button < 1 || button > 3) return false;
            pointer.notify_button(GLib.get_monotonic_time(), button,
                pressed ? Clutter.ButtonState.PRESSED : Clutter.ButtonState.RELEASED);
            if (pressed) pressedBy.set(button, sender);
            else pressedBy.delete(button);
            return true;
        },
        // One wheel notch where the pointer is.
        PointerScroll(up) {
            if (!pointer) return false;
            pointer.notify_discrete_scroll(GLib.get_monotonic_time(),
                up ? Clutter.ScrollDirection.UP : Clutter.ScrollDirection.DOWN,
                Clutter.ScrollSource.WHEEL);
            return true;
        },
        WatchChords(accelerators) {
            for (const [action, accel] of grabs) {
                if (accel === ESCAPE) continue;
                global.display.ungrab_accelerator(action);
                grabs.delete(action);
            }
            held.clear();
            return accelerators.filter(accel => !grab(accel));
        },
        GrabEscape(on) {
            if (on && !escapeAction) {
                escapeAction = grab(ESCAPE);
            } else if (!on && escapeAction) {
                global.display.ungrab_accelerator(escapeAction);
                grabs.delete(escapeAction);
                escapeAction = 0;
                held.delete(ESCAPE);
            }
        },
        RecordChord(on) {
            if (on) startRecording();
            else stopRecording();
        },
    };

    function grab(accel) {
        const action = global.display.grab_accelerator(accel, Meta.KeyBindingFlags.NONE);
        if (action === Meta.KeyBindingAction.NONE) return 0;
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.ALL);
        grabs.set(action, accel);
        return action;
    }

    function emit(name, signature, values) {
        if (exported) exported.emit_signal(name, new GLib.Variant(signature, values));
    }

    // The press comes as the accelerator; mutter re-fires it while the key repeats (dropped
    // here) and tells no release, so the chord's modifiers are polled until they are let go.
    // A chord of one key without modifiers ends when its repeats stop.
    function onAccelerator(display, action) {
        const accel = grabs.get(action);
        if (accel === undefined) return;
        if (held.has(accel)) {
            lastRepeat.set(accel, GLib.get_monotonic_time());
            return;
        }
        held.add(accel);
        emit('ChordPressed', '(s)', [accel]);
        const [, , mods] = global.get_pointer();
        const want = mods & MODS;
        const started = GLib.get_monotonic_time();
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20, () => {
            if (!held.has(accel)) return GLib.SOURCE_REMOVE;
            const [, , m] = global.get_pointer();
            let up;
            if (want) {
                up = (m & want) !== want;
            } else {
                const last = lastRepeat.get(accel) || started;
                up = GLib.get_monotonic_time() - last > (last === started ? 700000 : 120000);
            }
            if (!up) return GLib.SOURCE_CONTINUE;
            held.delete(accel);
            lastRepeat.delete(accel);
            emit('ChordReleased', '(s)', [accel]);
            return GLib.SOURCE_REMOVE;
        });
    }
    const lastRepeat = new Map();

    // The next chord the person presses: the shell takes the keyboard for it (nothing reaches
    // the window in front) and hands back the keys held when the first non-modifier key goes
    // down.
    function startRecording() {
        if (recorder) return;
        const actor = new Clutter.Actor({reactive: true, width: 1, height: 1});
        Main.uiGroup.add_child(actor);
        const grab = Main.pushModal(actor);
        if (!(grab.get_seat_state() & Clutter.GrabState.KEYBOARD)) {
            Main.popModal(grab);
            actor.destroy();
            return;
        }
        const down = [];
        const id = actor.connect('key-press-event', (a, event) => {
            const keyval = event.get_key_symbol();
            if (!down.includes(keyval)) down.push(keyval);
            if (!isModifier(keyval)) {
                emit('Recorded', '(au)', [down.slice()]);
                stopRecording();
            }
            return Clutter.EVENT_STOP;
        });
        recorder = {actor, id, grab};
        actor.grab_key_focus();
    }
    function stopRecording() {
        if (!recorder) return;
        const {actor, id, grab} = recorder;
        recorder = null;
        actor.disconnect(id);
        Main.popModal(grab);
        actor.destroy();
    }
    // Lets go of the buttons `sender` holds (all of them without one): a caller gone mid-drag
    // would leave the person's pointer held.
    function releaseButtons(sender) {
        for (const [button, by] of pressedBy) {
            if (sender !== undefined && by !== sender) continue;
            pressedBy.delete(button);
            if (pointer) {
                pointer.notify_button(GLib.get_monotonic_time(), button,
                    Clutter.ButtonState.RELEASED);
            }
        }
    }
    function isModifier(keyval) {
        return keyval >= 0xffe1 && keyval <= 0xffee;  // Shift_L .. Hyper_R
    }

    // Whether the caller is one of our programs, told by its process's executable.
    function checkCaller(sender, done) {
        if (allowed.has(sender)) {
            done(allowed.get(sender));
            return;
        }
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus',
            'org.freedesktop.DBus', 'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]),
            new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, -1, null, (conn, res) => {
                let ok = false;
                try {
                    const [pid] = conn.call_finish(res).deepUnpack();
                    const exe = GLib.file_read_link(`/proc/${pid}/exe`);
                    ok = callers.includes(exe);
                } catch (e) {
                    ok = false;
                }
                allowed.set(sender, ok);
                done(ok);
            });
    }

    // Runs `answer` for one of our programs; refuses any other caller.
    function serve(invocation, answer) {
        checkCaller(invocation.get_sender(), ok => {
            if (ok) {
                answer();
                return;
            }
            invocation.return_dbus_error('com.velquor.dictation.Shell.Refused',
                'Only Velquor Ziduviz may call this service.');
        });
    }

    const SIGNATURES = {
        Windows: '(s)', Pointer: '(s)', Window: '(b)', MoveResize: '(b)', Workspaces: '(s)',
        SwitchWorkspace: '(b)', MoveToWorkspace: '(i)', RemoveWorkspace: '(b)',
        PointerMove: '(b)', PointerButton: '(b)', PointerScroll: '(b)',
        WatchChords: '(as)', GrabEscape: null, RecordChord: null,
    };

    // Every method goes through the caller check and gets the caller's unique name after its
    // arguments; the screenshot answers once the shell has painted it.
    const Dispatch = {};
    for (const [name, signature] of Object.entries(SIGNATURES)) {
        Dispatch[`${name}Async`] = (params, invocation) => {
            serve(invocation, () => {
                try {
                    const value = Api[name](...params, invocation.get_sender());
                    invocation.return_value(signature ? new GLib.Variant(signature, [value]) : null);
                } catch (e) {
                    invocation.return_dbus_error('com.velquor.dictation.Shell.Failed', String(e));
                }
            });
        };
    }
    Dispatch.ScreenshotAsync = (params, invocation) => {
        serve(invocation, () => {
            const stream = Gio.MemoryOutputStream.new_resizable();
            new Shell.Screenshot().screenshot(false, stream, (shot, res) => {
                try {
                    shot.screenshot_finish(res);
                    stream.close(null);
                    const png = GLib.Variant.new_from_bytes(new GLib.VariantType('ay'),
                        stream.steal_as_bytes(), true);
                    invocation.return_value(GLib.Variant.new_tuple([png]));
                } catch (e) {
                    invocation.return_dbus_error('com.velquor.dictation.Shell.Failed', String(e));
                }
            });
        });
    };

    // Key events at least a few milliseconds apart, also from one call to the next: mutter
    // drops a modifier whose press and the next key come back to back. Each call is answered
    // once its last event is sent.
    const KEY_GAP_US = 8000;
    const IDLE_US = 500000;
    const KEY_UNKNOWN = 240;
    const keyQueue = [];  // {events, next, invocation}
    let lastKey = 0, pumpId = 0;
    function pumpKeys() {
        while (keyQueue.length) {
            const call = keyQueue[0];
            if (!keyboard) {
                keyQueue.shift().invocation.return_value(new GLib.Variant('(b)', [false]));
                continue;
            }
            if (call.next >= call.events.length) {
                keyQueue.shift().invocation.return_value(new GLib.Variant('(b)', [true]));
                continue;
            }
            const now = GLib.get_monotonic_time();
            if (now - lastKey < KEY_GAP_US) {
                if (!pumpId) {
                    pumpId = GLib.timeout_add(GLib.PRIORITY_DEFAULT,
                        Math.ceil((KEY_GAP_US - (now - lastKey)) / 1000), () => {
                            pumpId = 0;
                            pumpKeys();
                            return GLib.SOURCE_REMOVE;
                        });
                }
                return;
            }
            if (now - lastKey > IDLE_US && !call.woken) {
                // After a pause (another keyboard may have typed meanwhile) the seat can drop
                // the first event: a key that types nothing goes first.
                call.woken = true;
                keyboard.notify_key(now, KEY_UNKNOWN, Clutter.KeyState.PRESSED);
                keyboard.notify_key(now, KEY_UNKNOWN, Clutter.KeyState.RELEASED);
                lastKey = now;
                continue;
            }
            const [keyval, code, pressed] = call.events[call.next++];
            const state = pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED;
            if (keyval) keyboard.notify_keyval(now, code, state);
            else keyboard.notify_key(now, code, state);
            lastKey = now;
        }
    }
    Dispatch.KeysAsync = ([events], invocation) => {
        serve(invocation, () => {
            keyQueue.push({events, next: 0, invocation});
            pumpKeys();
        });
    };

    function onNameOwnerChanged(conn, sender, path, iface, signal, params) {
        const [name, , newOwner] = params.deepUnpack();
        if (newOwner !== '' || !name.startsWith(':')) return;
        allowed.delete(name);
        releaseButtons(name);
    }
    let ownerWatch = 0;

    return {
        enable() {
            exported = Gio.DBusExportedObject.wrapJSObject(IFACE, Dispatch);
            exported.export(Gio.DBus.session, OBJECT_PATH);
            ownerId = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
                null, null, null);
            ownerWatch = Gio.DBus.session.signal_subscribe('org.freedesktop.DBus',
                'org.freedesktop.DBus', 'NameOwnerChanged', '/org/freedesktop/DBus', null,
                Gio.DBusSignalFlags.NONE, onNameOwnerChanged);
            accelId = global.display.connect('accelerator-activated', onAccelerator);
            const seat = Clutter.get_default_backend().get_default_seat();
            keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
            pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            // The virtual keyboard's first event only makes the seat's keyboard appear: a
            // Shift tap that reaches no one.
            keyboard.notify_key(GLib.get_monotonic_time(), 42, Clutter.KeyState.PRESSED);
            keyboard.notify_key(GLib.get_monotonic_time(), 42, Clutter.KeyState.RELEASED);
        },
        disable() {
            stopRecording();
            if (accelId) global.display.disconnect(accelId);
            accelId = 0;
            for (const action of grabs.keys()) global.display.ungrab_accelerator(action);
            grabs.clear();
            held.clear();
            escapeAction = 0;
            if (pumpId) GLib.source_remove(pumpId);
            pumpId = 0;
            releaseButtons();
            keyboard = null;
            pointer = null;
            pumpKeys();  // answers what is left
            if (ownerWatch) Gio.DBus.session.signal_unsubscribe(ownerWatch);
            ownerWatch = 0;
            if (ownerId) Gio.bus_unown_name(ownerId);
            ownerId = 0;
            if (exported) exported.unexport();
            exported = null;
            keyboard = null;
            allowed.clear();
        },
    };
}
