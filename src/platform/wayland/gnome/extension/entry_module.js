// The entry of GNOME Shell 45 and later (the ES-module form), installed as extension.js; the
// body is installed with an export line of its own.
import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import Clutter from 'gi://Clutter';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import {makeService} from './body.js';

export default class ZiduvizExtension extends Extension {
    enable() {
        this._service = makeService({GLib, Gio, Meta, Shell, Clutter, Main}, this.metadata);
        this._service.enable();
    }

    disable() {
        if (this._service) this._service.disable();
        this._service = null;
    }
}
