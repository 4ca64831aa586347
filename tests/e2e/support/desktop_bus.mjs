// The host's desktop shell, as far as the agent's tray icon and notifications see it: a
// private D-Bus session bus, a notification server and a StatusNotifier watcher that reads
// the tray item the way a panel does. The agent talks to them through its real libnotify
// and AppIndicator code.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import dbus from 'dbus-next';

const { Message, Variant, interface: { Interface, ACCESS_READ } } = dbus;
const DO_NOT_QUEUE = 4;  // RequestName flag: fail at once when the name is taken
const PRIMARY_OWNER = 1;

// A session bus of its own, with nothing activatable: a service that the test does not
// start itself (a real notification daemon, the accessibility bus) never appears on it.
// Resolves with { address, stop() }.
export async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'zemrix-bus-'));
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
`);
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=3'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const ended = new Promise((resolve) => daemon.on('exit', resolve));
  try {
    const address = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('dbus-daemon did not report its address')), 10000);
      daemon.stdio[3].on('data', (data) => {
        text += data;
        if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
      });
      daemon.on('error', (error) => { clearTimeout(timer); reject(error); });
      ended.then((code) => { clearTimeout(timer); reject(new Error(`dbus-daemon ended (${code})`)); });
    });
    return {
      address,
      async stop() {
        daemon.kill();
        await ended;
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    daemon.kill();
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}

// A connection to `address` that owns `name` and serves `object` at `path`.
async function serve(address, name, path, object) {
  const bus = dbus.sessionBus({ busAddress: address });
  try {
    bus.export(path, object);
    const reply = await bus.requestName(name, DO_NOT_QUEUE);
    if (reply !== PRIMARY_OWNER) throw new Error(`${name} is already owned on the test bus`);
    return bus;
  } catch (error) {
    bus.disconnect();
    throw error;
  }
}

class Notifications extends Interface {
  constructor() {
    super('org.freedesktop.Notifications');
    this.shown = [];
    this.closed = [];
  }

  GetServerInformation() { return ['fake', 'zemrix tests', '1.0', '1.2']; }
  GetCapabilities() { return ['body', 'actions']; }

  Notify(appName, replacesId, icon, summary, body, actions, hints) {
    const id = this.shown.length + 1;
    const imagePath = hints['image-path']?.value;
    this.shown.push({ id, appName, summary, body, actions, imagePath });
    return id;
  }

  CloseNotification(id) {
    this.closed.push(id);
    this.NotificationClosed(id, 3);  // closed by a call, as a real server reports it
  }
  ActionInvoked(id, key) { return [id, key]; }
  NotificationClosed(id, reason) { return [id, reason]; }
}

Notifications.configureMembers({
  methods: {
    GetServerInformation: { outSignature: 'ssss' },
    GetCapabilities: { outSignature: 'as' },
    Notify: { inSignature: 'susssasa{sv}i', outSignature: 'u' },
    CloseNotification: { inSignature: 'u' },
  },
  signals: {
    ActionInvoked: { signature: 'us' },
    NotificationClosed: { signature: 'uu' },
  },
});

// org.freedesktop.Notifications on the bus at `address`. `shown` lists every notification
// as { id, appName, summary, body, actions (key, label, key, label...), imagePath };
// `closed` the ids the agent withdrew.
export async function startNotificationServer(address) {
  const service = new Notifications();
  const bus = await serve(address, 'org.freedesktop.Notifications', '/org/freedesktop/Notifications', service);
  return {
    get shown() { return service.shown; },
    get closed() { return service.closed; },
    // The user pressed the button labelled `label` on notification `shown`.
    press(shown, label) {
      const at = shown.actions.findIndex((text, i) => i % 2 === 1 && text === label);
      if (at < 0) throw new Error(`notification ${shown.id} has no button "${label}": ${shown.actions}`);
      service.ActionInvoked(shown.id, shown.actions[at - 1]);
    },
    stop() { bus.disconnect(); },
  };
}

class StatusNotifierWatcher extends Interface {
  constructor() {
    super('org.kde.StatusNotifierWatcher');
    this.items = [];
  }

  get RegisteredStatusNotifierItems() { return this.items.map(({ sender, path }) => sender + path); }
  get IsStatusNotifierHostRegistered() { return true; }
  get ProtocolVersion() { return 0; }
}

StatusNotifierWatcher.configureMembers({
  properties: {
    RegisteredStatusNotifierItems: { signature: 'as', access: ACCESS_READ },
    IsStatusNotifierHostRegistered: { signature: 'b', access: ACCESS_READ },
    ProtocolVersion: { signature: 'i', access: ACCESS_READ },
  },
});

// org.kde.StatusNotifierWatcher on the bus at `address`, with a panel registered. `items`
// lists the registered tray items as { sender, path }; `menu(item)` reads an item's menu
// as a panel does (dbusmenu) and `click(item, entry)` clicks one of its entries.
export async function startStatusNotifierWatcher(address) {
  const watcher = new StatusNotifierWatcher();
  const bus = await serve(address, 'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', watcher);
  // Registration needs the caller's bus name, which exported methods do not see.
  bus.addMethodHandler((msg) => {
    if (msg.interface !== 'org.kde.StatusNotifierWatcher' || msg.member !== 'RegisterStatusNotifierItem') return false;
    const [service] = msg.body;
    // An item names itself by its object path (AppIndicator) or by a bus name.
    watcher.items.push(service.startsWith('/') ? { sender: msg.sender, path: service }
      : { sender: service, path: '/StatusNotifierItem' });
    bus.send(Message.newMethodReturn(msg, '', []));
    return true;
  });

  const call = async (destination, path, iface, member, signature = '', body = []) =>
    (await bus.call(new Message({ destination, path, interface: iface, member, signature, body }))).body;
  const menuPath = async (item) => {
    const [menu] = await call(item.sender, item.path, 'org.freedesktop.DBus.Properties', 'Get', 'ss',
      ['org.kde.StatusNotifierItem', 'Menu']);
    return menu.value;
  };

  return {
    get items() { return watcher.items; },
    // The top level of the item's menu: [{ id, label, enabled, separator }].
    async menu(item) {
      const [, [, , children]] = await call(item.sender, await menuPath(item), 'com.canonical.dbusmenu', 'GetLayout',
        'iias', [0, -1, []]);
      return children.map(({ value: [id, properties] }) => ({
        id,
        label: properties.label?.value ?? '',
        enabled: properties.enabled?.value ?? true,
        separator: properties.type?.value === 'separator',
      }));
    },
    async click(item, entry) {
      await call(item.sender, await menuPath(item), 'com.canonical.dbusmenu', 'Event', 'isvu',
        [entry.id, 'clicked', new Variant('i', 0), 0]);
    },
    stop() { bus.disconnect(); },
  };
}
