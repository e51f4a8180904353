// The entry of GNOME Shell 43 and 44 (the `imports` form), installed as extension.js.
/* exported init, enable, disable */
const {GLib, Gio, Meta, Shell, Clutter} = imports.gi;
const Main = imports.ui.main;
const Me = imports.misc.extensionUtils.getCurrentExtension();

let service = null;

function init() {}

function enable() {
    service = Me.imports.body.makeService({GLib, Gio, Meta, Shell, Clutter, Main}, Me.metadata);
    service.enable();
}

function disable() {
    if (service) service.disable();
    service = null;
}
